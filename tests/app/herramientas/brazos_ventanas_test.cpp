// The window, browser, screen, opening and panel arms over fakes of the desktop, the accessibility
// bus, the island and the opening services.

#include "app/herramientas/brazos_ventanas.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/estado/estado.hpp"
#include "app/main/despacho.hpp"
#include "plataforma/accesibilidad_falsa.hpp"
#include "plataforma/escritorio_falso.hpp"
#include "plataforma/shell_falso.hpp"
#include "tests/app/herramientas/salida_texto.hpp"

namespace kuvo::herramientas {
namespace {

namespace a11y = plataforma::accesibilidad;
namespace esc = plataforma::escritorio;
using acciones::ControlLeido;
using namespace std::chrono_literals;

using prueba::texto_de;

// Only the type, name and value are filled in. The position keeps its default, so a test that
// expects a click must set x and y itself.
ControlLeido control(std::string tipo, std::string nombre, std::optional<std::string> valor = std::nullopt) {
    ControlLeido c;
    c.tipo = std::move(tipo);
    c.nombre = std::move(nombre);
    c.valor = std::move(valor);
    return c;
}

TEST(VentanasTablas, NavegadorSitiosYPaneles) {
    struct Tecla {
        const char* accion;
        std::vector<std::uint16_t> teclas;  // modifiers then key
        const char* respuesta;
        bool pestana;
    } teclas[] = {
        {"atras", {0x12, 0x25}, "Página anterior", false},
        {"zoom_mas", {0x11, 0xBB}, "Más grande", false},
        {"zoom_menos", {0x11, 0xBD}, "Más pequeño", false},
        {"reabrir_pestana", {0x11, 0x10, 0x54}, "Pestaña recuperada", true},
        {"recargar", {0x74}, "Página recargada", false},
    };
    // Each entry is flattened to its modifiers followed by the key, in the order in which they are
    // sent. `pestana` marks the actions on tabs, which manejar_navegador refuses to send to a
    // window that is not a browser.
    for (const auto& t : teclas) {
        const auto* a = accion_de_navegador(t.accion);
        ASSERT_NE(a, nullptr) << t.accion;
        std::vector<std::uint16_t> todas;
        // A zero is an unused modifier slot and not a key, so it is left out: "recargar" comes
        // down to its single key.
        for (auto m : a->modificadores)
            if (m) todas.push_back(m);
        todas.push_back(a->tecla);
        EXPECT_EQ(todas, t.teclas) << t.accion;
        EXPECT_EQ(a->respuesta, t.respuesta);
        EXPECT_EQ(a->de_pestana, t.pestana);
    }
    // Action names match exactly. A synonym or a capital letter gives null, which the arm turns
    // into an error that names the action.
    EXPECT_EQ(accion_de_navegador("volver"), nullptr);
    EXPECT_EQ(accion_de_navegador("Atras"), nullptr);

    struct Sitio {
        const char* donde;
        const char* direccion;
        const char* etiqueta;
    } sitios[] = {
        {"Mapas", "https://www.google.com/maps/search/caf%C3%A9+con+leche", "Google Maps"},
        {"google maps", "https://www.google.com/maps/search/caf%C3%A9+con+leche", "Google Maps"},
        {"Imágenes", "https://www.google.com/search?tbm=isch&q=caf%C3%A9+con+leche", "imágenes"},
        {"YouTube", "https://www.youtube.com/results?search_query=caf%C3%A9+con+leche", "YouTube"},
        {"wikipedia", "https://es.wikipedia.org/w/index.php?search=caf%C3%A9+con+leche", "Wikipedia"},
        {"bing", "https://www.google.com/search?q=caf%C3%A9+con+leche", "Google"},
        {"", "https://www.google.com/search?q=caf%C3%A9+con+leche", "Google"},
    };
    // The site name may come with capitals, and an unknown or empty one falls back to a Google web
    // search instead of failing. The query is form-encoded: "é" becomes its two UTF-8 bytes,
    // %C3%A9, and each space a plus sign.
    for (const auto& s : sitios) {
        auto b = busqueda_en(s.donde, "café con leche");
        EXPECT_EQ(b.direccion, s.direccion) << s.donde;
        EXPECT_EQ(b.etiqueta, s.etiqueta) << s.donde;
    }

    EXPECT_EQ(id_de_panel("notas"), "notes");
    EXPECT_EQ(id_de_panel("claves"), "clave");
    EXPECT_EQ(id_de_panel("portapapeles"), "clipboard");
    // Unlike the search sites, panel names must match exactly, so a capital letter is enough to
    // find nothing.
    EXPECT_EQ(id_de_panel("Notas"), std::nullopt);
    EXPECT_EQ(id_de_panel(""), std::nullopt);
}

TEST(VentanasTablas, VentanasDeApp) {
    // The key is lower case, without accents and without spaces, including the no-break space of
    // the next line. Windows are compared in this form, so spacing and accents in the request do
    // not matter.
    EXPECT_EQ(clave_de_app("Bloc de  Notas"), "blocdenotas");
    EXPECT_EQ(clave_de_app("Configuración\u00a0rápida"), "configuracionrapida");
    // Each entry tests one rule: 11 and 12 are real matches, 5 is the island, 13 belongs to the
    // shell, 14 to the program passed as the last argument, 15 to Kuvo itself, 17 has a blank
    // title, and 18 needs folding to match.
    const std::vector<win::VentanaVisible> lista = {
        {"a.txt - Bloc de notas", 11, "gedit"},
        {"Kuvo", 5, "kuvo"},
        {"b.txt - Bloc de notas", 12, "gedit"},
        {"Bloc de notas del escritorio", 13, "gnome-shell"},
        {"Bloc de notas", 14, "openbox"},
        {"Bloc de notas propio", 15, "kuvo"},
        {"Otra cosa", 16, "mousepad"},
        {"   ", 17, "mousepad"},
        {"ÉDITOR", 18, "mi editor"},
    };
    auto hwnds = [](const std::vector<win::VentanaVisible>& v) {
        std::vector<win::Ventana> h;
        for (const auto& x : v) h.push_back(x.hwnd);
        return h;
    };
    // Five titles contain the key, but 13, 14 and 15 are dropped because of the program that owns
    // them. What is left keeps the order of the list.
    EXPECT_EQ(hwnds(ventanas_de_app(lista, "blocdenotas", 5, "openbox")), (std::vector<win::Ventana>{11, 12}));
    // The key may match the program's name as well as the title: neither title mentions gedit.
    EXPECT_EQ(hwnds(ventanas_de_app(lista, "gedit", 5, "")), (std::vector<win::Ventana>{11, 12}));
    // Kuvo's own windows stay out even when the island's handle is not known, because its program
    // name is enough to exclude them.
    EXPECT_EQ(hwnds(ventanas_de_app(lista, "kuvo", std::nullopt, "")), (std::vector<win::Ventana>{}));
    EXPECT_EQ(hwnds(ventanas_de_app(lista, "escritorio", 5, "")), (std::vector<win::Ventana>{}));
    // An empty key is contained in every title, so it has to be refused outright or it would
    // select every window.
    EXPECT_EQ(hwnds(ventanas_de_app(lista, "", 5, "")), (std::vector<win::Ventana>{}));
    // The program name is folded like the request: "mi editor" becomes "mieditor". In the next
    // case the capital, accented title "ÉDITOR" matches "editor".
    EXPECT_EQ(hwnds(ventanas_de_app(lista, clave_de_app("Mi Editor"), 5, "")), (std::vector<win::Ventana>{18}));
    EXPECT_EQ(hwnds(ventanas_de_app(lista, "editor", 5, "")), (std::vector<win::Ventana>{18}));
}

TEST(VentanasTablas, TextoDeLectura) {
    std::vector<ControlLeido> muchos;
    for (int i = 1; i <= 200; ++i) muchos.push_back(control("botón", "B" + std::to_string(i)));
    // The list stops at 120 controls and the last line counts the rest: 200 - 120 = 80.
    const std::string t = texto_de_lectura("Editor", std::nullopt, muchos, "");
    EXPECT_TRUE(t.starts_with("Ventana «Editor»\n[1] botón «B1»\n")) << t;
    EXPECT_NE(t.find("[120] botón «B120»\n… y 80 más; pide un filtro para acotar.\n"), std::string::npos);
    EXPECT_EQ(t.find("[121]"), std::string::npos);
    // One line for the title, 120 for the controls and one for the remainder make 122.
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 122);

    const std::vector<ControlLeido> pocos = {control("campo", "Buscar", "Configuración"), control("botón", "Guardar"),
                                             control("texto", "Ñandú")};
    // The filter ignores case and accents and looks at the value as well as the name: the field is
    // called "Buscar" and only its value matches.
    EXPECT_EQ(texto_de_lectura("Web", std::string("https://a.es/"), pocos, "CONFIGURACION"),
              "Ventana «Web»\nDirección: https://a.es/\n[1] campo «Buscar» = «Configuración»\n");
    // The control keeps the number it has in the full list, 3, although it is the only one shown.
    // Renumbering the filtered lines would make pulsar press another control.
    EXPECT_EQ(texto_de_lectura("Web", std::nullopt, pocos, "ñandú"), "Ventana «Web»\n[3] texto «Ñandú»\n");
    EXPECT_EQ(texto_de_lectura("Web", std::nullopt, pocos, "nada"),
              "Ventana «Web»\nNingún control coincide; prueba sin filtro o con otras palabras.");
    // A window with no controls gets a different sentence from a filter that matches none, since
    // removing the filter would not help here.
    EXPECT_EQ(texto_de_lectura("", std::nullopt, {}, ""), "Ventana «»\nNo expone controles legibles.");
}

// A desktop with the island (5), an editor (7) and a second window (8); an accessibility bus that
// reads the editor; services that record what they were asked.
class BrazosVentanas : public ::testing::Test {
protected:
    // The island has a window like any other, and the arms must not act on it. That is why it sits
    // on the desktop next to the two ordinary ones.
    static constexpr esc::Ventana ISLA = 5, EDITOR = 7, OTRA = 8;

    // The desktop, the bus and the last reading are shared by the whole process, so each test sets
    // all three again. Otherwise a reading left by an earlier test, such as the one with 200
    // controls, would decide what a number means.
    void SetUp() override {
        aplicacion->ventanas["isla"].nativa = ISLA;
        escritorio->delante = EDITOR;
        escritorio->ventanas[EDITOR] = {std::nullopt, "Editor", "editor", esc::Rect{0, 0, 400, 300}};
        escritorio->ventanas[OTRA] = {std::nullopt, "Otra", "otra", esc::Rect{0, 0, 400, 300}};
        escritorio->ventanas[ISLA] = {std::nullopt, "Kuvo", "kuvo", esc::Rect{0, 0, 400, 300}};
        // From the top down, with the island above the editor. `delante` is set separately, so a
        // test can change the window in front without touching this order.
        escritorio->apiladas = {ISLA, EDITOR, OTRA};
        esc::usar(escritorio);
        a11y::usar(bus);
        ControlLeido dos = control("botón", "Dos");
        // Only this control gets a position. The click used when the bus fails is aimed at it, and
        // 30,40 is what the tests look for.
        dos.x = 30;
        dos.y = 40;
        // Stands in for a previous leer_pantalla: controls 1, 2 and 3 belong to the editor, so the
        // pressing and typing tests need no reading first.
        acciones::guardar_lectura(EDITOR, {control("botón", "Uno"), control("campo", "Nombre"), dos});
        app.app = aplicacion;
        app.estado = estado;
    }
    // Takes the fakes out of the process-wide slots, so that no later test works on the desktop or
    // bus of this one.
    void TearDown() override {
        a11y::usar(nullptr);
        esc::usar(nullptr);
    }

    // The lambdas read the fixture's members when they are called, not when they are built. A test
    // can make `s` once and then change `error_abrir`, `automatiza` or `informe` between calls.
    ServiciosDeVentanas servicios() {
        ServiciosDeVentanas s;
        s.abrir = [this](const App&, std::string_view que) -> Resultado<std::string> {
            hechos.push_back("abrir " + std::string(que));
            if (error_abrir) return fallo(*error_abrir);
            return "Abrí " + std::string(que);
        };
        s.abrir_archivo = [this](std::string_view nombre) -> Resultado<acciones::ResultadoAbrirArchivo> {
            hechos.push_back("archivo " + std::string(nombre));
            // Without a prepared result the file search fails, which is the default and the last
            // step of the opening test.
            if (archivo) return *archivo;
            return fallo("no encuentro ningún archivo");
        };
        s.abrir_direccion = [this](std::string_view d) -> Resultado<void> {
            hechos.push_back("dirección " + std::string(d));
            if (error_direccion) return fallo(*error_direccion);
            return {};
        };
        s.es_navegador = [this](win::Ventana v) { return navegadores.contains(v); };
        s.url_del_navegador = [](win::Ventana) -> std::optional<std::string> { return "https://a.es/"; };
        s.automatizar = [this](win::Ventana v, const ControlLeido& c, bool enfocar) {
            // The record says whether the control was invoked or just focused, and in which
            // window, so pressing and typing can be told apart.
            hechos.push_back(std::string(enfocar ? "enfocar " : "invocar ") + std::to_string(v) + " " + c.nombre);
            return automatiza;
        };
        s.cambios = [this](const App&, const std::vector<ControlLeido>& antes) {
            // Notes how many controls the earlier reading had, which shows that the whole reading
            // is passed for comparison, not only the control used.
            hechos.push_back("cambios " + std::to_string(antes.size()));
            return informe;
        };
        // Pauses are recorded, not slept, so a test can check their length and order without
        // taking that time.
        s.dormir = [this](std::chrono::milliseconds d) { hechos.push_back("dormir " + std::to_string(d.count())); };
        return s;
    }

    Llamada llamada() const { return Llamada{app, 1, ""}; }
    std::vector<std::string> en_escritorio() const { return escritorio->llamadas(); }
    // Compares only the start, so "clic" matches a click at any position.
    bool hizo(std::string_view que) const {
        auto l = escritorio->llamadas();
        return std::any_of(l.begin(), l.end(), [&](const std::string& s) { return s.starts_with(que); });
    }

    std::shared_ptr<plataforma::shell::AplicacionFalsa> aplicacion = std::make_shared<plataforma::shell::AplicacionFalsa>();
    std::shared_ptr<estado::AppState> estado = std::make_shared<estado::AppState>();
    std::shared_ptr<esc::EscritorioFalso> escritorio = std::make_shared<esc::EscritorioFalso>();
    std::shared_ptr<a11y::AccesibilidadFalsa> bus = std::make_shared<a11y::AccesibilidadFalsa>();
    App app;

    // What the services were asked. The calls on the desktop itself are logged apart, in
    // `escritorio->llamadas()`, so the order between the two logs cannot be checked from here.
    std::vector<std::string> hechos;
    std::optional<Error> error_abrir, error_direccion;
    std::optional<acciones::ResultadoAbrirArchivo> archivo;
    std::set<win::Ventana> navegadores;
    bool automatiza = true;
    // The text added to the answer, and whether anything changed.
    std::pair<std::string, bool> informe{"\nCambió algo", true};
};

TEST_F(BrazosVentanas, AbrirConElArchivoDeRespaldo) {
    const auto s = servicios();
    EXPECT_EQ(texto_de(ventanas::abrir(llamada(), {"spotify"}, s)), "texto: Abrí spotify");

    // A question for the user: no file is looked for.
    error_abrir = Error::preguntar("No se abrió nada: «foto» puede ser «Fotos» o «Fotor». Pregúntale cuál quiere, sin buscar en internet.");
    hechos.clear();
    EXPECT_EQ(texto_de(ventanas::abrir(llamada(), {"foto"}, s)),
              "instrucción: No se abrió nada: «foto» puede ser «Fotos» o «Fotor». Pregúntale cuál quiere, sin buscar en internet.");
    // The single entry is the proof: a fallback to files would have added "archivo foto".
    EXPECT_EQ(hechos, (std::vector<std::string>{"abrir foto"}));

    // Any other failure tries a file of that name.
    Error e("no encuentro «informe»");
    // A cause is attached to see what happens to it when the file search fails too.
    e.causas.push_back("sin apps");
    error_abrir = e;
    archivo = acciones::ResultadoAbrirArchivo{acciones::ResultadoAbrirArchivo::Tipo::Abierto, "Abrí «informe.pdf»"};
    EXPECT_EQ(texto_de(ventanas::abrir(llamada(), {"informe"}, s)), "texto: Abrí «informe.pdf»");
    // Something was found but not opened, for example because there are two candidates. That comes
    // back as an instruction for the model, not as a success or an error.
    archivo = acciones::ResultadoAbrirArchivo{acciones::ResultadoAbrirArchivo::Tipo::SinAbrir, "Hay dos."};
    EXPECT_TRUE(texto_de(ventanas::abrir(llamada(), {"informe"}, s)).starts_with("instrucción: No se abrió nada. Hay dos. Díselo"));
    archivo.reset();
    auto r = ventanas::abrir(llamada(), {"informe"}, s);
    ASSERT_FALSE(r);
    // Both failures become one sentence: the message, then its cause, then the missing file. The
    // causes are emptied afterwards, or "sin apps" would be told twice.
    EXPECT_EQ(r.error().mensaje, "no encuentro «informe»: sin apps ni ningún archivo que se le parezca");
    EXPECT_TRUE(r.error().causas.empty());
}

TEST_F(BrazosVentanas, BuscarEnYPaneles) {
    const auto s = servicios();
    // The empty query is refused before any address is built, as the empty list of calls shows.
    EXPECT_EQ(texto_de(ventanas::buscar_en(llamada(), {"Mapas", ""}, s)), "error: no hay nada que buscar");
    EXPECT_TRUE(hechos.empty());
    // The answer names the site really used: no site was given, so it says Google.
    EXPECT_EQ(texto_de(ventanas::buscar_en(llamada(), {"", "café con leche"}, s)),
              "texto: Busqué «café con leche» en Google");
    EXPECT_EQ(hechos.back(), "dirección https://www.google.com/search?q=caf%C3%A9+con+leche");
    error_direccion = Error("el sistema no pudo abrir la dirección");
    EXPECT_EQ(texto_de(ventanas::buscar_en(llamada(), {"youtube", "gatos"}, s)),
              "error: el sistema no pudo abrir la dirección");

    EXPECT_EQ(texto_de(ventanas::abrir_panel(llamada(), {"Notas"}, s)), "error: no hay un panel «Notas»");
    // A refused panel must send nothing to the island. It also shows that the queue is empty, so
    // the single event found further down belongs to the accepted call.
    EXPECT_TRUE(aplicacion->tomar_eventos().empty());
    EXPECT_EQ(texto_de(ventanas::abrir_panel(llamada(), {"notas"}, s)), "texto: Panel abierto en la isla");
    auto eventos = aplicacion->tomar_eventos();
    ASSERT_EQ(eventos.size(), 1u);
    EXPECT_EQ(eventos[0].nombre, "isla-panel");
    // Parsed before comparing, so key order and spacing in the payload do not matter. The panel
    // travels under its internal id, "notes", and not under the name that was asked for.
    EXPECT_EQ(json::leer(eventos[0].carga), (Json{{"panel", "notes"}, {"solo", true}}));
}

TEST_F(BrazosVentanas, ManejarNavegador) {
    const auto s = servicios();
    navegadores = {EDITOR};
    EXPECT_EQ(texto_de(ventanas::manejar_navegador(llamada(), {"zoom_mas"}, s)), "texto: Más grande");
    // The fake writes the codes in decimal: 17 and 187 are the 0x11 and 0xBB of the table for
    // "zoom_mas".
    EXPECT_EQ(en_escritorio().back(), "teclas 17 187");
    EXPECT_EQ(texto_de(ventanas::manejar_navegador(llamada(), {"anterior_pestana"}, s)), "texto: Pestaña anterior");
    EXPECT_EQ(en_escritorio().back(), "teclas 17 16 9");

    // A text editor in front: page keys go there anyway; tab keys do not.
    navegadores.clear();
    escritorio->olvidar();
    EXPECT_EQ(texto_de(ventanas::manejar_navegador(llamada(), {"recargar"}, s)), "texto: Página recargada");
    EXPECT_EQ(en_escritorio(), (std::vector<std::string>{"teclas 116"}));
    EXPECT_EQ(texto_de(ventanas::manejar_navegador(llamada(), {"cerrar_pestana"}, s)),
              "error: no hay ningún navegador delante");
    // Opening a new tab is the exception among the tab actions: without a browser in front it
    // opens one instead of failing.
    EXPECT_EQ(texto_de(ventanas::manejar_navegador(llamada(), {"nueva_pestana"}, s)), "texto: Abrí el navegador");
    // Still only the key of "recargar": neither the refused tab action nor the opened browser sent
    // any key to the editor.
    EXPECT_EQ(en_escritorio().size(), 1u);

    // Nothing in front, or only the island after the focus step.
    escritorio->delante = 0;
    EXPECT_EQ(texto_de(ventanas::manejar_navegador(llamada(), {"bajar"}, s)), "error: no hay ninguna ventana delante");
    // The action name is checked before the window: nothing is in front here either, yet the error
    // is about the unknown action.
    EXPECT_EQ(texto_de(ventanas::manejar_navegador(llamada(), {"volver"}, s)),
              "error: no sé hacer «volver» en el navegador");
    escritorio->delante = ISLA;
    hechos.clear();
    EXPECT_EQ(texto_de(ventanas::manejar_navegador(llamada(), {"bajar"}, s)), "error: no hay ninguna ventana delante");
    // With the island in front the arm waits for another window to take the focus: ten pauses of
    // 30 ms, then one of 60 before it looks again. The island is still there, so no key is sent.
    EXPECT_EQ(std::count(hechos.begin(), hechos.end(), "dormir 30"), 10);
    EXPECT_EQ(hechos.back(), "dormir 60");
    EXPECT_EQ(en_escritorio().size(), 1u);
}

TEST_F(BrazosVentanas, Ventana) {
    const auto s = servicios();
    struct Caso {
        const char* accion;
        const char* respuesta;
        const char* llamada;
    } casos[] = {
        {"maximizar", "texto: Ventana maximizada", "maximizar 7"},
        {"maximizar", "texto: Ventana maximizada", "restaurar 7"},  // the second one restores
        {"restaurar", "texto: Ventana restaurada", "restaurar 7"},
        {"minimizar", "texto: Ventana minimizada", "minimizar 7"},
        {"pantalla_completa", "texto: Pantalla completa", "teclas 122"},
        {"cerrar", "texto: Ventana cerrada", "cerrar 7"},
        {"escritorio", "texto: Escritorio a la vista", "escritorio"},
        {"cambiar", "texto: Cambié de ventana", "frente 8"},
    };
    // The rows run in order on the same desktop, and the order counts: the second "maximizar"
    // restores only because the first one left the window maximized. olvidar() clears the log of
    // calls, not that state.
    for (const auto& c : casos) {
        escritorio->olvidar();
        EXPECT_EQ(texto_de(ventanas::ventana(llamada(), {c.accion}, s)), c.respuesta) << c.accion;
        // The whole log is compared, so each action must make exactly one call on the desktop and
        // nothing besides.
        EXPECT_EQ(en_escritorio(), (std::vector<std::string>{c.llamada})) << c.accion;
    }
    EXPECT_EQ(texto_de(ventanas::ventana(llamada(), {"girar"}, s)), "error: no sé hacer «girar» con la ventana");
    escritorio->delante = 0;
    // Here the window is checked before the action, the reverse of manejar_navegador: the same
    // unknown action now gets the error about the missing window.
    EXPECT_EQ(texto_de(ventanas::ventana(llamada(), {"girar"}, s)), "error: no hay ninguna ventana delante");
    // Showing the desktop needs no window and no focus step.
    escritorio->delante = ISLA;
    hechos.clear();
    escritorio->olvidar();
    EXPECT_EQ(texto_de(ventanas::ventana(llamada(), {"escritorio"}, s)), "texto: Escritorio a la vista");
    EXPECT_TRUE(hechos.empty());
    EXPECT_EQ(en_escritorio(), (std::vector<std::string>{"escritorio"}));
}

TEST_F(BrazosVentanas, CerrarApp) {
    const auto s = servicios();
    // The program names are left empty, so these two can be found only by their titles.
    escritorio->ventanas[11] = {std::nullopt, "a.txt - Bloc de notas", "", std::nullopt};
    escritorio->ventanas[12] = {std::nullopt, "b.txt - Bloc de notas", "", std::nullopt};
    // The windows are closed from the top of the stack down, and the editor between the two is
    // left alone because it does not match.
    escritorio->apiladas = {ISLA, 11, EDITOR, 12};
    EXPECT_EQ(texto_de(ventanas::cerrar_app(llamada(), {"Bloc de notas"}, s)), "texto: Cerré 2 ventanas de Bloc de notas");
    EXPECT_EQ(en_escritorio(), (std::vector<std::string>{"cerrar 11", "cerrar 12"}));
    escritorio->olvidar();
    // One window is answered with its own title, several with their count and the words of the
    // request. The fake keeps its windows after a close, so 12 can be closed again here.
    EXPECT_EQ(texto_de(ventanas::cerrar_app(llamada(), {"b.txt"}, s)), "texto: Cerré b.txt - Bloc de notas");
    // The island has exactly this title and is on the desktop, but it is not offered for closing,
    // and the error says that nothing was found.
    EXPECT_EQ(texto_de(ventanas::cerrar_app(llamada(), {"Kuvo"}, s)), "error: no hay ninguna ventana abierta de «Kuvo»");
    EXPECT_EQ(texto_de(ventanas::cerrar_app(llamada(), {""}, s)), "error: no sé qué cerrar");
    EXPECT_EQ(en_escritorio(), (std::vector<std::string>{"cerrar 12"}));

    // A key of one or two letters matches nearly every window: nothing is closed. Letters are
    // counted after folding and without spaces, never as bytes.
    for (const char* corta : {"e", " E ", "é", "a b", "ñú", "\u00a0o\u00a0"}) {
        escritorio->olvidar();
        EXPECT_EQ(texto_de(ventanas::cerrar_app(llamada(), {corta}, s)), "error: no sé qué cerrar") << corta;
        EXPECT_TRUE(en_escritorio().empty()) << corta;
    }
    escritorio->olvidar();
    // Three characters are enough, and the dot counts as one. Only "a.txt" contains them, so a
    // single window is closed.
    EXPECT_EQ(texto_de(ventanas::cerrar_app(llamada(), {"a.t"}, s)), "texto: Cerré a.txt - Bloc de notas");
}

TEST_F(BrazosVentanas, LeerPantallaYPulsarPorNumero) {
    const auto s = servicios();
    a11y::Arbol arbol;
    arbol.ventana = {0, 0, 1000, 1000};
    for (int i = 1; i <= 200; ++i) {
        a11y::Nodo n;
        n.ref = {":1.2", "/b" + std::to_string(i)};
        n.rol = a11y::rol::PUSH_BUTTON;
        n.nombre = "Botón " + std::to_string(i);
        // Every box lies inside the 1000 × 1000 window, and each starts at a different x, so no
        // two of the 200 buttons share the same place.
        n.caja = a11y::Rect{i, 10, 4, 4};
        arbol.nodos.push_back(n);
    }
    bus->arboles[EDITOR] = arbol;
    // Marks the editor as a browser, which is what adds the address line to the reading.
    navegadores = {EDITOR};
    auto r = ventanas::leer_pantalla(llamada(), {""}, s);
    const std::string t = texto_de(r);
    EXPECT_TRUE(t.starts_with("texto: Ventana «Editor»\nDirección: https://a.es/\n[1] botón «Botón 1»\n")) << t;
    EXPECT_TRUE(t.ends_with("[120] botón «Botón 120»\n… y 80 más; pide un filtro para acotar.\n"));
    // All 200 controls are kept although only 120 are printed. That is why number 150, never
    // shown, can be pressed further down.
    EXPECT_EQ(acciones::copiar_lectura().controles.size(), 200u);

    // Filtering narrows only what is printed. The reading saved by this call still has every
    // control, as the press of number 150 confirms.
    EXPECT_EQ(texto_de(ventanas::leer_pantalla(llamada(), {"zzz"}, s)),
              "texto: Ventana «Editor»\nDirección: https://a.es/\nNingún control coincide; prueba sin filtro o con otras palabras.");
    EXPECT_EQ(acciones::copiar_lectura().ventana, EDITOR);

    hechos.clear();
    EXPECT_EQ(texto_de(ventanas::pulsar(llamada(), {150, ""}, s)), "texto: Pulsé botón «Botón 150»\nCambió algo");
    // The window is already in front, so there is no pause to bring it forward. The press comes
    // first and the comparison after it, against the 200 controls read before.
    EXPECT_EQ(hechos, (std::vector<std::string>{"invocar 7 Botón 150", "cambios 200"}));

    escritorio->delante = 0;
    EXPECT_EQ(texto_de(ventanas::leer_pantalla(llamada(), {""}, s)), "error: no hay ninguna ventana delante");
}

TEST_F(BrazosVentanas, PulsarSoloEnSuVentana) {
    const auto s = servicios();
    // Pressed through the bus: no click; nothing changed is its own outcome.
    informe = {"\nEn «Editor» no apareció, cambió ni se cerró nada.", false};
    // A press that worked but changed nothing is kept apart from a success and from an error, so
    // the model can tell that the button had no visible effect.
    EXPECT_EQ(texto_de(ventanas::pulsar(llamada(), {3, ""}, s)),
              "sin cambio: Pulsé botón «Dos»\nEn «Editor» no apareció, cambió ni se cerró nada.");
    EXPECT_FALSE(hizo("clic"));

    // The bus could not: a click on the control's centre, its window being in front.
    automatiza = false;
    informe = {"", true};
    EXPECT_EQ(texto_de(ventanas::pulsar(llamada(), {3, ""}, s)), "texto: Pulsé botón «Dos»");
    // The log holds only this click, so the earlier press through the bus left no call on the
    // desktop.
    EXPECT_EQ(en_escritorio(), (std::vector<std::string>{"clic 30,40"}));

    // Its window stayed behind another: brought forward, waited for, and no click anywhere.
    escritorio->olvidar();
    escritorio->delante = OTRA;
    hechos.clear();
    EXPECT_EQ(texto_de(ventanas::pulsar(llamada(), {3, ""}, s)), "error: no pude poner delante esa ventana");
    // The fake records the request but leaves the other window in front, as a desktop that refuses
    // the change would. The arm must check which window is really there before it clicks.
    EXPECT_EQ(en_escritorio(), (std::vector<std::string>{"frente 7"}));
    // The bus is still tried, since it reaches the control by itself and not by its place on the
    // screen. Only the click needs the window in front, because at 30,40 it would land on whatever
    // is there.
    EXPECT_EQ(hechos, (std::vector<std::string>{"dormir 150", "invocar 7 Dos"}));

    // Its window is gone: nothing at all.
    escritorio->olvidar();
    // With the window gone the arm stops before the bus is asked and before anything is brought
    // forward.
    escritorio->ventanas.erase(EDITOR);
    EXPECT_EQ(texto_de(ventanas::pulsar(llamada(), {3, ""}, s)),
              "error: esa ventana ya no está: vuelve a leer la pantalla");
    // The number is looked up before the window: the window is gone here too, but the error is
    // about the number, as the reading has just three controls.
    EXPECT_EQ(texto_de(ventanas::pulsar(llamada(), {9, ""}, s)),
              "error: no hay ningún control [9] en la última lectura");
    EXPECT_TRUE(en_escritorio().empty());
}

TEST_F(BrazosVentanas, EscribirEn) {
    const auto s = servicios();
    // Refused even though Enter was asked for: an empty text does not become a bare Enter in the
    // field.
    EXPECT_EQ(texto_de(ventanas::escribir_en(llamada(), {2, "", "", true}, s)), "error: no hay nada que escribir");
    // The text is typed exactly as given, outer spaces included, unlike the rules and tasks, which
    // are trimmed.
    EXPECT_EQ(texto_de(ventanas::escribir_en(llamada(), {2, "", "  hola ", false}, s)),
              "texto: Escribí «  hola » en campo «Nombre»");
    EXPECT_EQ(en_escritorio(), (std::vector<std::string>{"teclas 17 65", "escribir   hola "}));
    // The field is focused through the bus and given 80 ms before any key is sent. There is no
    // "cambios" entry, because without Enter no report is asked for.
    EXPECT_EQ(hechos, (std::vector<std::string>{"enfocar 7 Nombre", "dormir 80"}));

    // Sent with Enter: the change report follows, changed or not.
    escritorio->olvidar();
    hechos.clear();
    informe = {"\nEn «Editor» no apareció, cambió ni se cerró nada.", false};
    // The report says that nothing changed, yet the answer is an ordinary text and not "sin
    // cambio" as in pulsar, because the writing itself was done.
    EXPECT_EQ(texto_de(ventanas::escribir_en(llamada(), {2, "", "hola", true}, s)),
              "texto: Escribí «hola» en campo «Nombre»\nEn «Editor» no apareció, cambió ni se cerró nada.");
    EXPECT_EQ(en_escritorio(), (std::vector<std::string>{"teclas 17 65", "escribir hola", "teclas 13"}));
    // The report comes last, after Enter, and compares with the 3 controls of the saved reading.
    EXPECT_EQ(hechos.back(), "cambios 3");

    // The field's window is not in front: nothing is typed anywhere.
    for (bool bus_ok : {true, false}) {
        automatiza = bus_ok;
        escritorio->olvidar();
        escritorio->delante = OTRA;
        EXPECT_EQ(texto_de(ventanas::escribir_en(llamada(), {2, "", "hola", true}, s)),
                  "error: no pude poner delante esa ventana");
        // The request to bring the editor forward is the only call, so neither the text nor the
        // keys before and after it reached the other window.
        EXPECT_EQ(en_escritorio(), (std::vector<std::string>{"frente 7"}));
    }
}

}  // namespace
}  // namespace kuvo::herramientas
