// The file, document and mail arms.

#include "app/herramientas/brazos_archivos.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/acciones/acciones.hpp"
#include "app/acciones/normalizar.hpp"
#include "app/estado/estado.hpp"
#include "app/herramientas/confirmacion.hpp"
#include "app/herramientas/interno.hpp"
#include "app/isla.hpp"
#include "app/main/despacho.hpp"
#include "app/win.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"
#include "plataforma/escritorio.hpp"
#include "sistema/discos/indice.hpp"
#include "sistema/portapapeles.hpp"

namespace kuvo::herramientas {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_view_literals;

// Shared by the whole process: poner_direcciones_correo replaces it, and redactar_correo reads it
// afresh for each draft.
estado::Celda<DireccionesCorreo> CORREO_EN_USO;

// Virtual-key codes of the placing keys.
constexpr std::uint16_t VK_SHIFT = 0x10;
constexpr std::uint16_t VK_CONTROL = 0x11;
constexpr std::uint16_t VK_END = 0x23;
constexpr std::uint16_t VK_HOME = 0x24;

// Matched whole and with case by no_es_documento, so the program name must arrive in this same
// form: "nemo" matches, "Nemo" does not.
constexpr std::array NO_DOCUMENTOS = {
    "kuvo"sv,
    // the desktop's own shell
    "gnome-shell"sv, "plasmashell"sv, "xfdesktop"sv, "xfce4-panel"sv,
    // lock screens
    "gnome-screensaver"sv, "light-locker"sv, "xscreensaver"sv, "i3lock"sv, "xsecurelock"sv,
    "cinnamon-screensaver"sv, "mate-screensaver"sv, "xfce4-screensaver"sv,
    // file managers and the system monitor
    "nautilus"sv, "nemo"sv, "caja"sv, "thunar"sv, "dolphin"sv, "pcmanfm"sv, "gnome-system-monitor"sv,
};

// The first look is immediate and the other 39 each follow a 100 ms sleep, so the search sleeps at
// most 3.9 s in total.
constexpr std::size_t INTENTOS_DOCUMENTO = 40;
constexpr auto RECIEN_CREADO = 20s;

// The marks are tried in a fixed order, so nested ones may need another round: "«x»" in double
// quotes first loses the quotes, then the angle marks on the second pass. Marks inside the text
// stay, an unpaired one at either end goes, and a text made only of marks comes out empty.
std::string sin_comillas(std::string_view t) {
    for (bool cambio = true; cambio && !t.empty();) {
        cambio = false;
        for (auto marca : {"«"sv, "»"sv, "\""sv, "'"sv}) {
            while (t.starts_with(marca)) t.remove_prefix(marca.size()), cambio = true;
            while (t.ends_with(marca)) t.remove_suffix(marca.size()), cambio = true;
        }
    }
    return std::string(t);
}

std::string unir(const std::vector<std::string>& v, std::string_view sep) {
    std::string r;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) r += sep;
        r += v[i];
    }
    return r;
}

// The index's folding with every blank gone.
std::string compacto(std::string_view t) {
    std::string n = discos::normalizar(t);
    std::erase(n, ' ');
    return n;
}

// `hijo` lies in `padre` (or is it), by whole components.
bool bajo(const fs::path& hijo, const fs::path& padre) {
    auto h = hijo.begin();
    for (auto p = padre.begin(); p != padre.end(); ++p, ++h) {
        // A folder written with a final slash ends in an empty component, which has no counterpart
        // in `hijo` and must not count as a difference.
        if (p->empty()) continue;
        if (h == hijo.end() || *h != *p) return false;
    }
    return true;
}

// The refusal goes back as an instruction rather than an error, so the model is told how to find
// the address and try again.
Salida::Instruccion sin_abrir_correo(std::string_view motivo) {
    return {"No se abrió nada: " + std::string(motivo) +
            ". Busca su correo en sus reglas o en sus notas (buscar_notas) y, si no está, pídeselo (y guárdalo con "
            "recordar)."};
}

// Every line end CR LF: "\r\n" kept, a bare "\n" given its "\r". Copied a line at a time.
std::string con_crlf(std::string_view t) {
    std::string r;
    // Leaves room for one added "\r" in every 16 bytes; a text with shorter lines just makes the
    // string grow.
    r.reserve(t.size() + t.size() / 16);
    for (std::size_t i = 0; i < t.size();) {
        const std::size_t fin = t.find('\n', i);
        if (fin == std::string_view::npos) {
            r.append(t.substr(i));
            break;
        }
        r.append(t.substr(i, fin - i));
        // The first test covers an empty line, and at the very start of the text it also keeps
        // t[fin - 1] from reading before the first byte. "a\n\nb" becomes "a\r\n\r\nb".
        if (fin == i || t[fin - 1] != '\r') r += '\r';
        r += '\n';
        i = fin + 1;
    }
    return r;
}

std::string_view palabras_de_coincidencia(discos::Coincidencia c) {
    switch (c) {
        case discos::Coincidencia::Exacta: return "se llama así";
        case discos::Coincidencia::Fuerte: return "tiene esas palabras";
        // Leaves the switch for the weakest wording, which any value other than the two above also
        // gets.
        case discos::Coincidencia::Parcial: break;
    }
    return "solo se parece en parte: seguramente no es lo que busca";
}

}  // namespace

void poner_direcciones_correo(DireccionesCorreo d) { CORREO_EN_USO.poner(std::move(d)); }

DireccionesCorreo direcciones_correo() { return CORREO_EN_USO.leer(); }

// Each value is encoded by itself, after the addresses are joined with commas, so an "&" in the
// subject or body cannot start a new parameter. The cc parameter is left out when there are no
// copies, while su and body are present even when empty.
std::string direccion_de_borrador(std::string_view base, const std::vector<std::string>& para,
                                  const std::vector<std::string>& cc, std::string_view asunto, std::string_view cuerpo) {
    std::string d(base);
    d += "/mail/?view=cm&fs=1&to=";
    d += acciones::codificar_url(unir(para, ","));
    if (!cc.empty()) d += "&cc=" + acciones::codificar_url(unir(cc, ","));
    d += "&su=" + acciones::codificar_url(texto::recortar(asunto));
    d += "&body=" + acciones::codificar_url(texto::recortar(cuerpo));
    return d;
}

bool no_es_documento(std::string_view exe) { return std::ranges::find(NO_DOCUMENTOS, exe) != NO_DOCUMENTOS.end(); }

bool es_archivo(std::string_view ruta) {
    std::error_code ec;
    const fs::path p{std::string(ruta)};
    // Looks at the entry itself without following a link. A missing path, a folder or a device
    // ends up as false; a link whose target is gone is still accepted, because its target does not
    // read as a folder.
    const auto propio = fs::symlink_status(p, ec);
    if (ec) return false;
    if (fs::is_regular_file(propio)) return true;
    if (!fs::is_symlink(propio)) return false;
    // The link itself is what would go; one that leads to a folder reads as a folder.
    return !fs::is_directory(fs::status(p, ec));
}

std::optional<std::string> ruta_dentro_de(std::string_view ruta, const std::vector<acciones::CarpetaConocida>& carpetas) {
    const fs::path p{std::string(ruta)};
    // A relative path has no fixed place to judge, and one ending in a slash has no name to keep.
    if (!p.is_absolute() || !p.has_filename()) return std::nullopt;
    const auto nombre = p.filename();
    // The name is not resolved below, so a final ".." would pass the component comparison as a
    // child of the folder while really meaning its parent.
    if (nombre == "." || nombre == "..") return std::nullopt;
    std::error_code ec;
    // The parent resolved, the name kept: a link is judged by where it lies, never by its target.
    const fs::path padre = fs::canonical(p.parent_path(), ec);
    if (ec) return std::nullopt;
    // With /datos/docs as the known folder, /datos/docs/../otro/f becomes /datos/otro/f and is
    // refused, while a link /datos/docs/e keeps its own path wherever it points.
    const fs::path real = padre / nombre;
    for (const auto& c : carpetas) {
        // Resolved like the parent above, so both sides are compared without links in the way. A
        // known folder that cannot be resolved is skipped and the rest are still tried.
        const fs::path carpeta = fs::canonical(c.ruta, ec);
        if (ec) continue;
        if (carpeta == carpeta.root_path()) continue;  // never the whole disk
        // bajo also accepts the folder itself, hence the second test. The result is the resolved
        // path, not the text that came in.
        if (bajo(real, carpeta) && real != carpeta) return real.string();
    }
    return std::nullopt;
}

Salida salida_de_abrir_archivo(acciones::ResultadoAbrirArchivo r) {
    using Tipo = acciones::ResultadoAbrirArchivo::Tipo;
    switch (r.tipo) {
        case Tipo::Abierto: return Salida::Texto{std::move(r.texto)};
        case Tipo::ConMatiz: return Salida::Matiz{std::move(r.texto)};
        // Nothing was opened, so the text found is wrapped in an instruction that has the model
        // ask the user and call again with the chosen path.
        case Tipo::SinAbrir: break;
    }
    return Salida::Instruccion{"No se abrió nada. " + r.texto +
                               " Díselo en una frase y pregúntale si es alguno de esos, nombrándolos como lo diría "
                               "una persona (sin rutas). Si elige uno, vuelve a llamar a abrir_archivo con su ruta en "
                               "nombre."};
}

// ---- redactar_correo ----

Resultado<Salida> redactar_correo(const ServiciosArchivos& s, std::string_view para, std::string_view cc,
                                  std::string_view asunto, std::string_view cuerpo) {
    // Both address lists are parsed before anything is built or opened. An empty list stops the
    // draft here, while an empty `cc` is fine.
    auto destinos = acciones::direcciones_de_correo(para);
    if (!destinos) return Salida{sin_abrir_correo(destinos.error().mensaje)};
    if (destinos->empty()) return Salida{sin_abrir_correo("falta para quién es el correo")};
    auto copias = acciones::direcciones_de_correo(cc);
    if (!copias) return Salida{sin_abrir_correo(copias.error().mensaje)};

    const std::string direccion = direccion_de_borrador(direcciones_correo().gmail, *destinos, *copias, asunto, cuerpo);
    // The limit is on the finished address, with the base and the encoded text counted, not on the
    // body alone.
    if (direccion.size() > LARGO_MAXIMO_CORREO)
        return Salida{sin_abrir_correo("el correo es demasiado largo para dejarlo listo así: acórtalo")};

    // Under test the address is only logged, and the notice and the answer below still follow. A
    // browser that fails to open returns an error before either of them.
    if (s.en_pruebas()) {
        diag::linea("correo", "se abriría " + direccion);
    } else if (auto r = s.abrir(direccion); !r) {
        return std::unexpected(r.error());
    }

    // The browser's own icon on the notice: its desktop entry, else its program file.
    std::string tipo, origen;
    if (auto p = s.programa_predeterminado("https")) {
        if (p->id) tipo = "app", origen = *p->id;
        else if (p->ruta) tipo = "file", origen = *p->ruta;
    }
    s.popup("Borrador en Gmail", std::string(para), tipo, origen, 3500);
    return Salida{Salida::Texto{"Abrí en Gmail un correo para " + std::string(para) + " con el asunto «" +
                                std::string(texto::recortar(asunto)) + "», listo para revisar y enviar (no se envió)"}};
}

// ---- escribir_en_documento ----

Resultado<Salida> escribir_en_documento(const ServiciosArchivos& s, std::string_view texto, std::string_view donde) {
    if (texto.empty()) return fallo("no hay nada que escribir");

    std::optional<acciones::DocumentoNuevo> nuevo;
    {
        // The lock is held just for the copy, since the search below can sleep for seconds.
        std::lock_guard g(acciones::DOCUMENTO_NUEVO.cerrojo);
        nuevo = acciones::DOCUMENTO_NUEVO.documento;
    }
    win::Ventana ventana = 0;
    // A document made 19 s ago is looked for by its title; one made 20 s ago is not, and the
    // window in front is used.
    if (nuevo && s.ahora() - nuevo->creado < RECIEN_CREADO) {
        for (std::size_t i = 0; i < INTENTOS_DOCUMENTO && ventana == 0; ++i) {
            if (i) s.dormir(100ms);
            // Only the title is lowercased here, so the stored name has to be lowercase already to
            // be found. The first window in list order whose title contains it wins.
            for (const auto& v : s.ventanas())
                if (texto::minusculas(v.titulo).find(nuevo->nombre) != std::string::npos) {
                    ventana = v.hwnd;
                    break;
                }
        }
    }
    // Reached with no recent document, or when its window never showed up.
    if (ventana == 0) {
        auto delante = s.ventana_delante();
        if (!delante) return std::unexpected(delante.error());
        ventana = *delante;
    }

    // Checked before any key is sent: in a terminal the pasted lines could run as commands, and in
    // a file manager the keys would act on files.
    if (no_es_documento(s.exe(ventana)) || s.terminal(ventana))
        return fallo("lo que tiene delante no es un documento; ábrelo o crea uno antes");
    // The key and paste calls name no window, so the text lands in whatever is in front. The pause
    // gives the switch time to take effect.
    if (s.activa() != ventana) {
        s.traer_al_frente(ventana);
        s.dormir(200ms);
    }

    // Any other value, an empty one included, means the end of the document.
    const std::string sitio = acciones::normalizar(donde);
    std::string_view palabras;
    if (sitio == "reemplazar") {
        // Goes to the start, then selects through to the end, so the paste replaces the whole
        // content.
        s.teclas({VK_CONTROL}, VK_HOME);
        s.teclas({VK_CONTROL, VK_SHIFT}, VK_END);
        palabras = "en lugar de lo que había";
    } else if (sitio == "cursor") {
        palabras = "donde estaba el cursor";
    } else {
        s.teclas({VK_CONTROL}, VK_END);
        palabras = "al final";
    }
    // Lets the program handle the caret keys before the paste arrives.
    s.dormir(60ms);

    if (auto r = s.pegar(con_crlf(texto)); !r) return std::unexpected(r.error());

    // Read after the paste, so it is the title the window has now. If the window is no longer
    // listed, the answer shows an empty «».
    std::string titulo;
    for (const auto& v : s.ventanas())
        if (v.hwnd == ventana) {
            titulo = v.titulo;
            break;
        }
    return Salida{Salida::Texto{"Escrito " + std::string(palabras) + " en «" + titulo + "»"}};
}

// ---- borrar_archivo ----

Resultado<Salida> borrar_archivo(const ServiciosArchivos& s, std::string_view que, bool confirmado,
                                 std::string_view dicho, std::uint32_t turno) {
    if (que.empty()) return fallo("no sé qué archivo borrar");
    const std::string nombre = sin_comillas(que);
    // The same folders limit the search here and the final check by ruta_dentro_de, so both work
    // from one reading of the list.
    const auto carpetas = s.carpetas();
    std::vector<std::string> dentro;
    for (const auto& c : carpetas) dentro.push_back(c.ruta);

    std::vector<std::string> candidatos;
    if (fs::path(nombre).is_absolute()) {
        // A full path that is not a file leaves no candidates and gets the not-found answer with
        // the recent files.
        if (es_archivo(nombre)) candidatos.push_back(nombre);
    } else if (!nombre.empty()) {
        // No folders known: nothing can be searched "inside" them.
        auto hits = dentro.empty() ? std::vector<acciones::ArchivoEncontrado>{} : s.buscar(nombre, 12, dentro);
        // One better match is enough to drop the partial ones; when all are partial they stay as
        // candidates.
        const bool alguno_bueno = std::ranges::any_of(hits, [](const auto& h) {
            return h.coincidencia != discos::Coincidencia::Parcial;
        });
        for (const auto& h : hits) {
            if (alguno_bueno && h.coincidencia == discos::Coincidencia::Parcial) continue;
            // The search asks for 12 because partial hits may be dropped. With 5 partial and 7
            // better ones, the first 6 of the better ones are kept.
            if (candidatos.size() == 6) break;
            candidatos.push_back(h.ruta);
        }
    }

    // Compared with the file name both with and without its extension: "informe 2" matches
    // informe2.pdf through its stem.
    const std::string buscado = compacto(que);
    std::vector<std::string> exactos;
    for (const auto& c : candidatos) {
        const fs::path p(c);
        if (compacto(p.filename().string()) == buscado || compacto(p.stem().string()) == buscado) exactos.push_back(c);
    }
    std::optional<std::string> archivo;
    // A single exact name wins over any number of looser candidates. Two exact ones settle nothing
    // and lead to the question below. A lone candidate is taken even if its name only resembles
    // the request, but it still has to get past retener_borrado.
    if (exactos.size() == 1) archivo = exactos.front();
    else if (candidatos.size() == 1) archivo = candidatos.front();

    if (!archivo) {
        std::vector<std::string> lista = candidatos;
        std::string apertura, cierre;
        if (candidatos.empty()) {
            // Without known folders the list stays empty, and the call ends in the plain failure
            // below instead of an instruction.
            if (!dentro.empty()) lista = s.recientes(8, dentro);
            apertura = "No hay ningún archivo que se llame «" + std::string(que) + "». Los últimos que cambió son:";
            cierre = "Dile que no lo encontraste y nómbrale los tres primeros (nombre y carpeta) por si es uno de esos";
        } else {
            apertura = "Hay varios archivos que pueden ser «" + std::string(que) + "»:";
            cierre = "Nómbrale los que hay (nombre y carpeta) y pregúntale cuál";
        }
        if (lista.empty()) return fallo("no encontré ningún archivo que se llame «" + std::string(que) + "»");
        std::vector<std::string> lineas;
        // Each line carries the full path so that the next call can send it back as `que`; being
        // absolute, it skips the search.
        for (std::size_t i = 0; i < lista.size(); ++i)
            lineas.push_back(std::to_string(i + 1) + ". " + acciones::donde_esta(lista[i]) + " (ruta: " + lista[i] + ")");
        return Salida{Salida::Instruccion{apertura + " " + unir(lineas, "; ") + ". No se borró nada. " + cierre +
                                          "; nunca digas las rutas en voz alta. Cuando elija, vuelve a llamar con la "
                                          "ruta de ese archivo en que."}};
    }

    const std::string donde = acciones::donde_esta(*archivo);
    // When this returns a value, that is the whole answer and nothing is deleted. It runs before
    // the checks on the file, with the readable place as well as the path.
    if (auto retenida = retener_borrado(*archivo, donde, confirmado, dicho, turno)) return *retenida;

    // Candidates from the search have not been checked against the disk until now, and one given
    // as a path may have changed since.
    if (!es_archivo(*archivo)) return fallo(donde + " no es un archivo: las carpetas no las borro");
    // The path that goes to the trash is the resolved one that passed the folder check, not the
    // one that was asked for.
    const auto real = ruta_dentro_de(*archivo, carpetas);
    if (!real) return fallo("solo borro archivos de su Escritorio, Documentos, Descargas o Imágenes");
    if (auto r = s.papelera(*real); !r) return std::unexpected(r.error());
    return Salida{Salida::Texto{"Mandé " + donde + " a la papelera (se puede recuperar desde ahí)"}};
}

// ---- buscar_archivos ----

Resultado<Salida> buscar_archivos(const ServiciosArchivos& s, std::string_view nombre) {
    // No folders are passed, unlike in borrar_archivo, so the search is not tied to the known
    // ones. An empty name skips it and gets the same answer as no hits, which is ordinary text and
    // not an error.
    const auto hits = nombre.empty() ? std::vector<acciones::ArchivoEncontrado>{} : s.buscar(nombre, 6, {});
    if (hits.empty())
        return Salida{Salida::Texto{"No hay nada que se llame ni se parezca a «" + std::string(nombre) + "» en sus discos."}};
    std::vector<std::string> lineas;
    // Each entry says how well it matched, so a weak hit is not presented as the file asked for.
    for (const auto& h : hits)
        lineas.push_back(acciones::describir_archivo(h) + " (" + std::string(palabras_de_coincidencia(h.coincidencia)) +
                         "; ruta: " + h.ruta + ")");
    return Salida{Salida::Texto{"Encontré: " + unir(lineas, "; ") + "."}};
}

// ---- The program's services ----

ServiciosArchivos servicios_de_archivos(const App& app) {
    namespace esc = plataforma::escritorio;
    // Gathers every outside effect in replaceable functions, which is what lets the tools above
    // run without a real desktop. The functions that need the app copy its pointers instead of
    // referring to the `app` argument, so they do not depend on how long that lives.
    ServiciosArchivos s;
    s.en_pruebas = [] { return main::en_pruebas(); };
    s.abrir = [](std::string_view d) { return win::abrir(d); };
    s.programa_predeterminado = [](std::string_view tipo) { return apps::programa_predeterminado(tipo); };
    s.popup = [aplicacion = app.app](std::string titulo, std::string detalle, std::string tipo, std::string origen,
                                     std::uint64_t ms) {
        if (aplicacion) isla::mostrar_popup(aplicacion, std::move(titulo), std::move(detalle), std::move(tipo),
                                            std::move(origen), ms);
    };
    s.ventanas = [] { return win::ventanas_visibles(); };
    s.ventana_delante = [aplicacion = app.app, estado = app.estado]() -> Resultado<win::Ventana> {
        auto escritorio = esc::actual();
        if (!aplicacion || !estado || !escritorio) return fallo("no hay ninguna ventana delante");
        return acciones::ventana_delante(*aplicacion, *estado, *escritorio);
    };
    // With no desktop this gives 0, which differs from any real window, so escribir_en_documento
    // then asks for its window to be brought forward.
    s.activa = [] {
        auto e = esc::actual();
        return e ? e->ventana_delante() : win::Ventana{0};
    };
    s.exe = [](win::Ventana v) { return win::exe_de_ventana(v); };
    s.terminal = [](win::Ventana v) { return win::es_terminal(v); };
    s.traer_al_frente = [](win::Ventana v) { win::traer_al_frente(v); };
    s.teclas = [](const std::vector<std::uint16_t>& m, std::uint16_t t) { win::pulsar_teclas(m, t); };
    s.pegar = [](std::string_view t) { return portapapeles::pegar_texto(t, win::teclado_para_pegar()); };
    s.dormir = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    // A steady clock, so changing the system time does not alter the age of a new document.
    s.ahora = [] { return std::chrono::steady_clock::now(); };
    s.buscar = [](std::string_view pedido, std::size_t limite, const std::vector<std::string>& carpetas) {
        return discos::buscar(pedido, limite, carpetas);
    };
    s.recientes = [](std::size_t n, const std::vector<std::string>& carpetas) { return discos::recientes(n, carpetas); };
    s.carpetas = [] { return acciones::carpetas_conocidas(); };
    s.papelera = [](std::string_view ruta) { return win::a_la_papelera(ruta); };
    return s;
}

// ---- The arms ----

namespace brazos {

// The herramientas:: prefix selects the function above; without it the name would find this arm
// first.
Resultado<Salida> redactar_correo(const Llamada& llamada, const args::RedactarCorreo& a) {
    return herramientas::redactar_correo(servicios_de_archivos(llamada.app), a.para, a.cc, a.asunto, a.cuerpo);
}

// Calls the action directly, with no services in between, and its text becomes the answer as it
// is.
Resultado<Salida> crear_documento(const Llamada&, const args::CrearDocumento& a) {
    auto r = acciones::crear_documento(a.nombre, a.texto, a.donde);
    if (!r) return std::unexpected(r.error());
    return Salida{Salida::Texto{std::move(*r)}};
}

Resultado<Salida> escribir_en_documento(const Llamada& llamada, const args::EscribirEnDocumento& a) {
    return herramientas::escribir_en_documento(servicios_de_archivos(llamada.app), a.texto, a.donde);
}

// `confirmado` comes from the tool's arguments, while `dicho` and `turno` come from the call
// itself; retener_borrado receives all three.
Resultado<Salida> borrar_archivo(const Llamada& llamada, const args::BorrarArchivo& a) {
    return herramientas::borrar_archivo(servicios_de_archivos(llamada.app), a.que, a.confirmado, llamada.dicho,
                                        llamada.turno);
}

// Only a failed action is an error here; a file that was not opened but has suggestions comes back
// as an instruction.
Resultado<Salida> abrir_archivo(const Llamada&, const args::AbrirArchivo& a) {
    auto r = acciones::abrir_archivo(a.nombre);
    if (!r) return std::unexpected(r.error());
    return salida_de_abrir_archivo(std::move(*r));
}

Resultado<Salida> buscar_archivos(const Llamada& llamada, const args::BuscarArchivos& a) {
    return herramientas::buscar_archivos(servicios_de_archivos(llamada.app), a.nombre);
}

}  // namespace brazos

}  // namespace kuvo::herramientas
