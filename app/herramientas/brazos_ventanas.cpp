// The window, browser, screen, opening and panel arms.

#include "app/herramientas/brazos_ventanas.hpp"

#include <unicode/uchar.h>

#include <thread>

#include "app/acciones/abrir.hpp"
#include "app/estado/estado.hpp"
#include "app/herramientas/brazos_archivos.hpp"
#include "app/isla.hpp"
#include "app/main/despacho.hpp"
#include "comun/texto.hpp"
#include "plataforma/escritorio.hpp"
#include "sistema/controles.hpp"

namespace kuvo::herramientas {

namespace {

using namespace std::chrono_literals;
using acciones::ControlLeido;
using win::Ventana;

// The codes that win::pulsar_teclas takes for modifiers. None of them is 0, which leaves 0 free to
// mark an unused modifier slot in the table below.
constexpr std::uint16_t SHIFT = 0x10, CTRL = 0x11, ALT = 0x12;

// clang-format off
constexpr AccionDeNavegador ACCIONES_DE_NAVEGADOR[] = {
    {"atras",             {ALT, 0},      0x25, "Página anterior",           false},
    {"adelante",          {ALT, 0},      0x27, "Página siguiente",          false},
    {"recargar",          {0, 0},        0x74, "Página recargada",          false},
    {"bajar",             {0, 0},        0x22, "Más abajo",                 false},
    {"subir",             {0, 0},        0x21, "Más arriba",                false},
    {"inicio",            {CTRL, 0},     0x24, "Al principio de la página", false},
    {"final",             {CTRL, 0},     0x23, "Al final de la página",     false},
    {"zoom_mas",          {CTRL, 0},     0xBB, "Más grande",                false},
    {"zoom_menos",        {CTRL, 0},     0xBD, "Más pequeño",               false},
    {"zoom_normal",       {CTRL, 0},     0x30, "Tamaño normal",             false},
    {"nueva_pestana",     {CTRL, 0},     0x54, "Pestaña nueva",             true},
    {"cerrar_pestana",    {CTRL, 0},     0x57, "Pestaña cerrada",           true},
    {"reabrir_pestana",   {CTRL, SHIFT}, 0x54, "Pestaña recuperada",        true},
    {"siguiente_pestana", {CTRL, 0},     0x09, "Siguiente pestaña",         true},
    {"anterior_pestana",  {CTRL, SHIFT}, 0x09, "Pestaña anterior",          true},
};

// The name the model uses, then the island's own id for the panel. id_de_panel compares the first
// exactly, so a new panel needs its row here.
constexpr std::pair<std::string_view, std::string_view> PANELES[] = {
    {"hoy", "today"},         {"apps", "apps"},         {"notas", "notes"},         {"fondos", "wallpaper"},
    {"claves", "clave"},      {"energia", "power"},     {"ajustes", "settings"},    {"recursos", "resources"},
    {"controles", "controls"}, {"portapapeles", "clipboard"},
};
// clang-format on

// The program itself and the desktop's own shell: their windows are never closed.
constexpr std::string_view PROTEGIDOS[] = {"kuvo", "gnome-shell", "plasmashell", "xfdesktop", "xfce4-panel"};

// A shorter key is in the name or title of nearly every window.
constexpr std::size_t LETRAS_MINIMAS_PARA_CERRAR = 3;
// The most controls one reading asks for and stores. It is larger than what is printed, so a
// control beyond the printed lines can still be found by a filter.
constexpr std::size_t MAXIMO_DE_CONTROLES = 600;
// The most control lines given to the model in one reading.
constexpr std::size_t LINEAS_DE_LECTURA = 120;

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool es_espacio_ascii(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Lower case (a character at a time) and accents folded, appended to `destino`, white space left
// out when asked. One pass with no allocation of its own: listings and window lists are long.
void plegar_en(std::string_view texto, bool sin_espacios, std::string& destino) {
    // Scratch space for one character, reused on each round so that long texts do not allocate
    // again and again.
    std::string uno;
    for (std::size_t i = 0; i < texto.size();) {
        const char b = texto[i];
        // A byte below 0x80 is a whole character in UTF-8, so plain text skips the decoding and
        // the Unicode tables.
        if (static_cast<unsigned char>(b) < 0x80) {
            if (!(sin_espacios && es_espacio_ascii(b)))
                destino.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
            ++i;
            continue;
        }
        // This call also moves `i` past the character, which is why this path has no increment of
        // its own.
        const auto c = static_cast<UChar32>(texto::siguiente_caracter(texto, i));
        if (sin_espacios && u_isUWhiteSpace(c)) continue;
        // Lower case first, then the accent: "É" becomes "é" and then "e". The result is appended,
        // so whatever `destino` held before stays.
        uno.clear();
        texto::anadir_caracter(uno, static_cast<char32_t>(u_tolower(c)));
        texto::quitar_tildes_en(uno, destino);
    }
}

// Spaces are kept by default, as a filter of several words needs them; clave_de_app asks for them
// to be dropped.
std::string plegar(std::string_view texto, bool sin_espacios = false) {
    std::string s;
    s.reserve(texto.size());
    plegar_en(texto, sin_espacios, s);
    return s;
}

// The executable name as cerrar_app compares it: without white space.
bool exe_contiene(std::string_view exe, std::string_view clave) {
    // A name of plain ASCII without spaces is searched where it is. Any other is first copied
    // without its white space, because the key has none: "mi editor" has to match "mieditor". Case
    // and accents of the name are left as they come.
    bool limpio = true;
    for (char c : exe) limpio = limpio && static_cast<unsigned char>(c) < 0x80 && !es_espacio_ascii(c);
    if (limpio) return exe.find(clave) != std::string_view::npos;
    std::string sin;
    for (std::size_t i = 0; i < exe.size();) {
        const char32_t c = texto::siguiente_caracter(exe, i);
        if (!u_isUWhiteSpace(static_cast<UChar32>(c))) texto::anadir_caracter(sin, c);
    }
    return sin.find(clave) != std::string::npos;
}

std::string entre_comillas(std::string_view texto) { return "«" + std::string(texto) + "»"; }

// Shares its name with the `texto` namespace. Both work side by side because a name followed by
// "::" is not looked up among functions.
Salida texto(std::string t) { return Salida{Salida::Texto{std::move(t)}}; }

// May be null, so each user tests it. Holding the shared pointer keeps the desktop alive for the
// length of the call.
std::shared_ptr<plataforma::escritorio::Escritorio> escritorio() { return plataforma::escritorio::actual(); }

// None without an app, or when the island has no window; callers then treat no window as the
// island's.
std::optional<Ventana> ventana_de_isla(const App& app) {
    return app.app ? isla::ventana_isla(*app.app) : std::nullopt;
}

// The island hands the keyboard focus back to the window that had it, if the island has it now.
void paso_de_foco(const App& app, const ServiciosDeVentanas& s) {
    auto e = escritorio();
    auto isla = ventana_de_isla(app);
    // Does nothing unless the island really is in front: handing the focus back at another moment
    // would take it from the window the user is in.
    if (!e || !isla || !app.estado || e->ventana_delante() != *isla) return;
    isla::devolver_foco(*app.estado, *e);
    // The focus changes some time after it is asked for, so it is polled up to 10 times, 30 ms
    // apart, and then given 60 ms to settle: 360 ms of waiting at worst. If the island is still in
    // front after that, ventana_delante refuses it.
    for (int i = 0; i < 10; ++i) {
        s.dormir(30ms);
        if (e->ventana_delante() != *isla) break;
    }
    s.dormir(60ms);
}

constexpr std::string_view SIN_VENTANA = "no hay ninguna ventana delante";

// The focus step, then the window in front unless it is the island. With `de_kwin`, on Plasma,
// KWin's window when X11 has none in front; the controls are read only from X11's.
Resultado<Ventana> ventana_delante(const App& app, const ServiciosDeVentanas& s, bool de_kwin = true) {
    // Has to run before the window is looked up, or a request made from the island would find the
    // island in front and fail.
    paso_de_foco(app, s);
    auto e = escritorio();
    // Without KWin's answer and without a desktop the window is 0, which the test below turns into
    // the usual failure.
    const Ventana v = de_kwin ? win::ventana_delante() : (e ? e->ventana_delante() : 0);
    auto isla = ventana_de_isla(app);
    if (v == 0 || (isla && v == *isla)) return fallo(std::string(SIN_VENTANA));
    return v;
}

// Keys that reached no window are a failure, never a success.
Resultado<Salida> tras_las_teclas(bool enviadas, std::string respuesta) {
    // The reply is prepared by the caller before the outcome is known, so it must be dropped when
    // the keys were not sent.
    if (!enviadas) return fallo(std::string(SIN_VENTANA));
    return texto(std::move(respuesta));
}

// Asks the desktop afresh, as the front window can change between steps. With no desktop the
// answer is no, which stops clicks and typing.
bool delante_esta(Ventana v) {
    auto e = escritorio();
    return e && e->ventana_delante() == v;
}

// The control to act on, from the last reading or a fresh one, with its window brought forward
// when another is in front; and the reading as it was before acting, for the change report.
struct Objetivo {
    // `ventana` is the window the control was read from, which need not be the one in front.
    Ventana ventana = 0;
    ControlLeido control;
    std::vector<ControlLeido> antes;
};

Resultado<Objetivo> objetivo(const App& app, std::optional<std::uint64_t> numero, std::string_view texto,
                             const ServiciosDeVentanas& s) {
    // All three are dereferenced in the choice of control below, so they are tested together
    // first.
    auto e = escritorio();
    if (!e || !app.app || !app.estado) return fallo("no hay ninguna ventana delante");
    auto elegido = acciones::pulsar(*app.app, *app.estado, *e, numero, texto);
    if (!elegido) return std::unexpected(elegido.error());
    // The copy of the reading is taken after the choice, which may have made a fresh one, and
    // before anything is pressed. Taken later, it could already hold the effects of the action and
    // the change report would compare the wrong states.
    Objetivo o{elegido->first, std::move(elegido->second), acciones::copiar_lectura().controles};
    // Bringing a window forward takes a moment, hence the pause. Whether it worked is not decided
    // here: `actuar` checks before it clicks and `escribir_en` before it types.
    if (e->ventana_delante() != o.ventana) {
        win::traer_al_frente(o.ventana);
        s.dormir(150ms);
    }
    return o;
}

// Acts on the control through the accessibility bus; else clicks its centre, but only on its own
// window: a reading's window that did not come to the front would have the click land on another.
Resultado<void> actuar(const Objetivo& o, bool enfocar, const ServiciosDeVentanas& s) {
    // The bus is tried first because it addresses the control itself and needs no check of the
    // front window. The click goes by screen position, so the order in the next condition matters:
    // the window test has to pass before win::clic is called.
    if (s.automatizar(o.ventana, o.control, enfocar)) return {};
    if (!delante_esta(o.ventana) || !win::clic(o.control.x, o.control.y))
        return fallo("no pude poner delante esa ventana");
    return {};
}

}  // namespace

// The match is exact. The pointer leads into a constant table, so it stays valid after the call;
// null means an unknown action.
const AccionDeNavegador* accion_de_navegador(std::string_view accion) {
    for (const auto& a : ACCIONES_DE_NAVEGADOR)
        if (a.accion == accion) return &a;
    return nullptr;
}

// The site is compared in lower case and without accents, so "Imágenes" and "IMAGENES" both reach
// the image search. Spaces are kept, as "google maps" needs its own. An empty or unknown site ends
// in the general search.
Busqueda busqueda_en(std::string_view donde, std::string_view que) {
    // Encoded once up front, so that characters such as "&" in the query cannot end the parameter
    // in any of the addresses.
    const std::string q = acciones::codificar_busqueda(que);
    const std::string sitio = texto::quitar_tildes(texto::minusculas(donde));
    if (sitio == "maps" || sitio == "mapas" || sitio == "google maps")
        return {"https://www.google.com/maps/search/" + q, "Google Maps"};
    if (sitio == "youtube") return {"https://www.youtube.com/results?search_query=" + q, "YouTube"};
    if (sitio == "imagenes") return {"https://www.google.com/search?tbm=isch&q=" + q, "imágenes"};
    if (sitio == "wikipedia") return {"https://es.wikipedia.org/w/index.php?search=" + q, "Wikipedia"};
    return {"https://www.google.com/search?q=" + q, "Google"};
}

std::optional<std::string_view> id_de_panel(std::string_view panel) {
    for (const auto& [nombre, id] : PANELES)
        if (nombre == panel) return id;
    return std::nullopt;
}

// Makes what the user says comparable with window titles: "Éditor De Texto" becomes
// "editordetexto".
std::string clave_de_app(std::string_view nombre) { return plegar(nombre, true); }

std::vector<win::VentanaVisible> ventanas_de_app(const std::vector<win::VentanaVisible>& ventanas,
                                                 std::string_view clave, std::optional<win::Ventana> isla,
                                                 std::string_view gestor) {
    std::vector<win::VentanaVisible> elegidas;
    // An empty key is contained in every string and would select every window that is not
    // protected.
    if (clave.empty()) return elegidas;
    // Protected names are compared whole, unlike the key: a program whose name merely contains one
    // of them can still be closed. An empty `gestor` means none is known, and is skipped so that
    // it does not match windows without an executable name.
    auto protegido = [&](std::string_view exe) {
        if (!gestor.empty() && exe == gestor) return true;
        for (std::string_view p : PROTEGIDOS)
            if (exe == p) return true;
        return false;
    };
    std::string titulo;
    for (const auto& v : ventanas) {
        // The island and the protected programs are left out before any matching, so no key,
        // however fitting, can select them.
        if (isla && v.hwnd == *isla) continue;
        if (protegido(v.exe)) continue;
        // The executable is tried first; the title is folded only when that fails. `titulo` is one
        // buffer for all windows and is cleared because plegar_en appends.
        bool coincide = exe_contiene(v.exe, clave);
        if (!coincide) {
            titulo.clear();
            plegar_en(v.titulo, true, titulo);
            coincide = titulo.find(clave) != std::string::npos;
        }
        if (coincide) elegidas.push_back(v);
    }
    return elegidas;
}

std::string texto_de_lectura(std::string_view titulo, const std::optional<std::string>& direccion,
                             const std::vector<ControlLeido>& controles, std::string_view filtro) {
    std::string t = "Ventana " + entre_comillas(titulo) + "\n";
    if (direccion) t += "Dirección: " + *direccion + "\n";
    // Filter and control texts are folded the same way, so "busqueda" finds "Búsqueda". An empty
    // key means no filter.
    const std::string clave = plegar(filtro);
    std::size_t guardados = 0;
    std::string lineas, plegado;
    auto contiene = [&](std::string_view texto) {
        plegado.clear();
        plegar_en(texto, false, plegado);
        return plegado.find(clave) != std::string::npos;
    };
    // Stops at the line limit, counting the lines kept and not the controls looked at, so a filter
    // can reach the end of a long list.
    for (std::size_t i = 0; i < controles.size() && guardados < LINEAS_DE_LECTURA; ++i) {
        const ControlLeido& c = controles[i];
        if (!clave.empty() && !contiene(c.nombre) && !(c.valor && contiene(*c.valor))) continue;
        ++guardados;
        // The number is the place in the whole list, not among the printed lines: a filter that
        // matches the 3rd and 40th controls prints [3] and [40]. `pulsar` and `escribir_en` take
        // these numbers back, so they have to fit the stored reading.
        lineas += "[" + std::to_string(i + 1) + "] " + controles::describir_ventana(c) + "\n";
    }
    // Tells a window that exposes nothing from a filter that matches nothing, since only the
    // second is worth another try.
    if (guardados == 0)
        t += clave.empty() ? "No expone controles legibles." : "Ningún control coincide; prueba sin filtro o con otras palabras.";
    t += lineas;
    // Given only without a filter, where the difference is what the limit cut off: 600 controls
    // leave 480 more. With a filter it would count controls that simply do not match.
    if (clave.empty() && guardados < controles.size())
        t += "… y " + std::to_string(controles.size() - guardados) + " más; pide un filtro para acotar.\n";
    return t;
}

// Built once and shared by all the arms. The arms take the set as a parameter, so other services
// can be put in its place.
const ServiciosDeVentanas& servicios_de_ventanas() {
    static const ServiciosDeVentanas s{
        .abrir = [](const App& app, std::string_view que) { return acciones::abrir(app.app, app.estado, que); },
        .abrir_archivo = [](std::string_view nombre) { return acciones::abrir_archivo(nombre); },
        .abrir_direccion = [](std::string_view direccion) { return win::abrir(direccion); },
        .es_navegador = [](Ventana v) { return acciones::es_navegador(win::exe_de_ventana(v)); },
        .url_del_navegador = [](Ventana v) { return controles::url_del_navegador(v); },
        .automatizar =
            [](Ventana v, const ControlLeido& c, bool enfocar) {
                // With no accessibility bus the answer is false, not an error, and `actuar` goes
                // on to the click.
                auto a11y = plataforma::accesibilidad::actual();
                if (!a11y) return false;
                return controles::automatizar_ventana(a11y, v, c,
                                                      enfocar ? controles::AccionControl(controles::enfocar_elemento)
                                                              : controles::AccionControl(controles::activar_elemento));
            },
        .cambios =
            [](const App& app, const std::vector<ControlLeido>& antes) -> std::pair<std::string, bool> {
                auto e = escritorio();
                // Without a desktop nothing can be read again: as if something changed.
                if (!e || !app.app || !app.estado) return {"", true};
                return acciones::cambios_en_pantalla(*app.app, *app.estado, *e, antes);
            },
        .dormir = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
    return s;
}

namespace ventanas {

Resultado<Salida> abrir(const Llamada& l, const args::Abrir& a, const ServiciosDeVentanas& s) {
    // The order decides what a name means: an app, site or folder wins over a file of the same
    // name.
    auto r = s.abrir(l.app, a.que);
    if (r) return texto(std::move(*r));
    // This error is a question for the user, not a failed search. It goes back as an instruction
    // and must stop here, or a file might be opened while the question is pending.
    if (const auto* p = r.error().como<Preguntar>()) return Salida{Salida::Instruccion{p->texto}};
    // Not an app, site or folder: perhaps a file of that name (the same answer as abrir_archivo).
    auto archivo = s.abrir_archivo(a.que);
    if (archivo) return salida_de_abrir_archivo(std::move(*archivo));
    // The first failure is kept as the start of the sentence, so the model reads that both
    // searches found nothing.
    return fallo(r.error().cadena() + " ni ningún archivo que se le parezca");
}

Resultado<Salida> buscar_en(const Llamada&, const args::BuscarEn& a, const ServiciosDeVentanas& s) {
    // Stops before an empty results page is opened in the browser.
    if (a.que.empty()) return fallo("no hay nada que buscar");
    const Busqueda b = busqueda_en(a.donde, a.que);
    if (auto r = s.abrir_direccion(b.direccion); !r) return std::unexpected(r.error());
    return texto("Busqué " + entre_comillas(a.que) + " en " + std::string(b.etiqueta));
}

Resultado<Salida> manejar_navegador(const Llamada& l, const args::ManejarNavegador& a, const ServiciosDeVentanas& s) {
    // Checked before the focus step, so an unknown action leaves the focus where it was.
    const AccionDeNavegador* accion = accion_de_navegador(a.accion);
    if (!accion) return fallo("no sé hacer " + entre_comillas(a.accion) + " en el navegador");
    // The island itself counts as no window: its page must never get the browser's keys.
    auto v = ventana_delante(l.app, s);
    // Collects the modifiers in use, leaving out the empty slots marked 0, and sends them with the
    // key. It reads the table row through `accion`, already known not to be null.
    auto pulsar = [&] {
        std::vector<std::uint16_t> modificadores;
        for (auto m : accion->modificadores)
            if (m) modificadores.push_back(m);
        return tras_las_teclas(win::pulsar_teclas(modificadores, accion->tecla), std::string(accion->respuesta));
    };
    // A browser in front takes any action. The cases below are for another window, or none, in
    // front.
    if (v && s.es_navegador(*v)) return pulsar();
    // Has to come before the general refusal of tab actions, as this is the one that makes sense
    // without a browser in front: it opens one.
    if (accion->accion == "nueva_pestana") {
        auto r = s.abrir(l.app, "el navegador");
        if (!r) return std::unexpected(r.error());
        return texto(std::move(*r));
    }
    // The same keys could mean something else in another program, so tab actions are refused
    // there. Page actions such as scrolling or zoom go on to whatever window is in front.
    if (accion->de_pestana) return fallo("no hay ningún navegador delante");
    if (!v) return fallo("no hay ninguna ventana delante");
    return pulsar();
}

Resultado<Salida> ventana(const Llamada& l, const args::Ventana& a, const ServiciosDeVentanas& s) {
    // The desktop and the window switch are handled before the front window is required, as
    // neither needs one.
    if (a.accion == "escritorio") {
        win::mostrar_escritorio();
        return texto("Escritorio a la vista");
    }
    if (a.accion == "cambiar") {
        // The focus goes back first so that the switch starts from the user's window. The island
        // is passed along as a window handle, 0 when it has none.
        paso_de_foco(l.app, s);
        win::cambiar_de_ventana(ventana_de_isla(l.app).value_or(0));
        return texto("Cambié de ventana");
    }
    // The remaining actions work on this one window, found once, after the island has given up the
    // focus.
    auto v = ventana_delante(l.app, s);
    if (!v) return std::unexpected(v.error());
    if (a.accion == "cerrar") {
        win::cerrar_ventana(*v);
        return texto("Ventana cerrada");
    }
    if (a.accion == "minimizar") {
        win::minimizar(*v);
        return texto("Ventana minimizada");
    }
    if (a.accion == "maximizar") {
        if (win::maximizada(*v))
            win::restaurar(*v);
        else
            win::maximizar(*v);
        return texto("Ventana maximizada");
    }
    if (a.accion == "restaurar") {
        win::restaurar(*v);
        return texto("Ventana restaurada");
    }
    if (a.accion == "pantalla_completa") {
        // Sent as a key and not as a window operation, so the success reply depends on the key
        // having gone out.
        return tras_las_teclas(win::pulsar_teclas({}, 0x7A), "Pantalla completa");
    }
    return fallo("no sé hacer " + entre_comillas(a.accion) + " con la ventana");
}

Resultado<Salida> cerrar_app(const Llamada& l, const args::CerrarApp& a, const ServiciosDeVentanas&) {
    const std::string clave = clave_de_app(a.nombre);
    // If cutting to 2 characters changes nothing, the key has 2 or fewer: "vi" stays "vi" and is
    // refused, while "vlc" becomes "vl" and goes on. Characters are counted, not bytes, and an
    // empty key is refused too.
    if (texto::cortar(clave, LETRAS_MINIMAS_PARA_CERRAR - 1).size() == clave.size()) return fallo("no sé qué cerrar");
    // The list is a snapshot taken before anything is closed, so the count and the title in the
    // reply stay available afterwards.
    const auto elegidas = ventanas_de_app(win::ventanas_visibles(), clave, ventana_de_isla(l.app), win::exe_del_gestor());
    for (const auto& v : elegidas) win::cerrar_ventana(v.hwnd);
    if (elegidas.empty()) return fallo("no hay ninguna ventana abierta de " + entre_comillas(a.nombre));
    if (elegidas.size() == 1) return texto("Cerré " + elegidas.front().titulo);
    return texto("Cerré " + std::to_string(elegidas.size()) + " ventanas de " + a.nombre);
}

Resultado<Salida> leer_pantalla(const Llamada& l, const args::LeerPantalla& a, const ServiciosDeVentanas& s) {
    auto v = ventana_delante(l.app, s, false);
    if (!v) return std::unexpected(v.error());
    auto lista = controles::elementos_de_ventana(*v, !a.filtro.empty(), MAXIMO_DE_CONTROLES);
    if (!lista) return std::unexpected(lista.error());
    std::string titulo;
    // The title comes from the list of visible windows and stays empty when this window is not in
    // it; the reading goes on all the same.
    for (const auto& w : win::ventanas_visibles())
        if (w.hwnd == *v) {
            titulo = w.titulo;
            break;
        }
    std::optional<std::string> direccion;
    // The address is asked for in browsers only, and may still be absent, in which case its line
    // is left out.
    if (s.es_navegador(*v)) direccion = s.url_del_navegador(*v);
    std::string t = texto_de_lectura(titulo, direccion, *lista, a.filtro);
    // Stored after the text is made, because the list is moved away here. The whole list is kept,
    // unfiltered by the text, so the printed numbers lead `pulsar` and `escribir_en` to the same
    // controls.
    acciones::guardar_lectura(*v, std::move(*lista));
    return texto(std::move(t));
}

Resultado<Salida> pulsar(const Llamada& l, const args::Pulsar& a, const ServiciosDeVentanas& s) {
    // Choose, act, compare: the chosen control carries the earlier reading with it, and `cambios`
    // sets the screen against that once the press is done.
    auto o = objetivo(l.app, a.numero, a.texto, s);
    if (!o) return std::unexpected(o.error());
    if (auto r = actuar(*o, false, s); !r) return std::unexpected(r.error());
    auto [informe, cambio] = s.cambios(l.app, o->antes);
    std::string t = "Pulsé " + controles::describir_ventana(o->control) + informe;
    // A press that changed nothing is returned as a kind of its own, so it is not taken for a
    // plain success.
    if (cambio) return texto(std::move(t));
    return Salida{Salida::SinCambio{std::move(t)}};
}

Resultado<Salida> escribir_en(const Llamada& l, const args::EscribirEn& a, const ServiciosDeVentanas& s) {
    if (a.texto.empty()) return fallo("no hay nada que escribir");
    auto o = objetivo(l.app, a.numero, a.campo, s);
    if (!o) return std::unexpected(o.error());
    // Here the control is focused and not activated, as the text that follows goes to the focused
    // field.
    if (auto r = actuar(*o, true, s); !r) return std::unexpected(r.error());
    s.dormir(80ms);
    // Typed keys go to whatever has the focus: never into another window than the field's.
    if (!delante_esta(o->ventana)) return fallo("no pude poner delante esa ventana");
    // The key combination comes before the text, and a failure there stops the typing, so text is
    // never sent after keys that did not go out.
    if (!win::pulsar_teclas({CTRL}, 0x41) || !win::escribir_texto(a.texto)) return fallo("no pude poner delante esa ventana");
    std::string t = "Escribí " + entre_comillas(a.texto) + " en " + controles::describir_ventana(o->control);
    // The pause lets the typed text arrive before the key that submits it. Changes are reported
    // only in this case, against the reading made before the typing; whether anything changed is
    // not used, just the report.
    if (a.enviar) {
        s.dormir(40ms);
        if (!win::pulsar_teclas({}, 0x0D)) return fallo("no pude poner delante esa ventana");
        t += s.cambios(l.app, o->antes).first;
    }
    return texto(std::move(t));
}

Resultado<Salida> abrir_panel(const Llamada& l, const args::AbrirPanel& a, const ServiciosDeVentanas&) {
    // The name is checked before the island is touched, so an unknown panel opens nothing.
    auto id = id_de_panel(a.panel);
    if (!id) return fallo("no hay un panel " + entre_comillas(a.panel));
    if (l.app.app) isla::abrir_panel(*l.app.app, *id);
    return texto("Panel abierto en la isla");
}

}  // namespace ventanas

namespace brazos {

// Defines the public arm of each window action: it adds the real services and calls the function
// of the same name in `ventanas`. The qualified call is needed, as the bare name would find the
// arm being defined.
#define KUVO_BRAZO_DE_VENTANAS(nombre, Tipo)                                \
    Resultado<Salida> nombre(const Llamada& llamada, const args::Tipo& a) { \
        return ventanas::nombre(llamada, a, servicios_de_ventanas());       \
    }
// A new arm needs a line here and a function in `ventanas` with the same name, taking the call,
// its `args` type and the services.
KUVO_BRAZO_DE_VENTANAS(abrir, Abrir)
KUVO_BRAZO_DE_VENTANAS(buscar_en, BuscarEn)
KUVO_BRAZO_DE_VENTANAS(manejar_navegador, ManejarNavegador)
KUVO_BRAZO_DE_VENTANAS(ventana, Ventana)
KUVO_BRAZO_DE_VENTANAS(cerrar_app, CerrarApp)
KUVO_BRAZO_DE_VENTANAS(leer_pantalla, LeerPantalla)
KUVO_BRAZO_DE_VENTANAS(pulsar, Pulsar)
KUVO_BRAZO_DE_VENTANAS(escribir_en, EscribirEn)
KUVO_BRAZO_DE_VENTANAS(abrir_panel, AbrirPanel)
#undef KUVO_BRAZO_DE_VENTANAS

}  // namespace brazos

}  // namespace kuvo::herramientas
