/*
 * Tests opening things by name: abrir gets a request and an Abridor whose functions read from and
 * record into a Prueba, so no real program, window or browser is touched. Each test fills the
 * Prueba with apps, windows or a browser, makes requests, and compares the reply or error with
 * what was recorded. The last test calls the lookup functions for settings, sites and web
 * addresses directly.
 */
#include "app/acciones/abrir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kuvo::acciones {
namespace {

// Fake apps and a recording opener.
struct Prueba {
    std::vector<apps::AppInstalada> lista;
    // Empty stands for a system without a default browser.
    std::optional<apps::ProgramaPredeterminado> navegador;
    std::vector<win::VentanaVisible> ventanas;
    // In order: targets the opener accepted, notices as "name|kind|target", app ids noted for the
    // launcher, and numbers of the windows raised.
    std::vector<std::string> abiertos, avisos, anotadas, al_frente;
    bool abrir_falla = false;

    // The lambdas hold this pointer, so the Prueba must outlive the Abridor and stay where it is.
    // They read the fields when called, so a test can change lista or ventanas between requests.
    Abridor abridor() {
        Abridor a;
        a.apps = [this] { return lista; };
        // The argument is ignored: the same browser answers whatever kind of address is asked
        // about.
        a.programa_predeterminado = [this](std::string_view) { return navegador; };
        a.ventanas = [this] { return ventanas; };
        // Only window 9 can be identified, by desktop id and executable; any other gives nothing
        // to match. ElNavegador relies on that number.
        a.app_de_ventana = [](win::Ventana v) {
            return v == 9 ? std::vector<std::string>{"google-chrome.desktop", "/opt/google/chrome/chrome"}
                          : std::vector<std::string>{};
        };
        a.traer_al_frente = [this](win::Ventana v) { al_frente.push_back(std::to_string(v)); };
        a.abrir = [this](std::string_view d) -> Resultado<void> {
            // Fails before recording, so abiertos holds only successful openings.
            if (abrir_falla) return fallo("el sistema no pudo abrir " + std::string(d));
            abiertos.emplace_back(d);
            return {};
        };
        a.aviso = [this](std::string n, std::string t, std::string o) { avisos.push_back(n + "|" + t + "|" + o); };
        a.anotar = [this](std::string_view id) { anotadas.emplace_back(id); };
        return a;
    }
};

// Gives "" both for a success and for an error of another kind. Comparing the result with a
// non-empty text therefore also proves that abrir failed with a Preguntar.
std::string pregunta(const Resultado<std::string>& r) {
    if (r || !r.error().como<Preguntar>()) return "";
    return r.error().como<Preguntar>()->texto;
}

// Checks in one table how a request is cleaned up, which target it ends at and what is answered.
TEST(AbrirPorNombre, PedidoDestinoYRespuesta) {
    struct Caso {
        std::string pedido;
        std::string destino;  // what the opener got; "" for nothing
        std::string respuesta;
    };
    Prueba p;
    // Two apps are called Calculadora and the first is the one expected. The YouTube app must win
    // over any web address, and the uninstaller must not get in the way of the other names.
    p.lista = {{"Calculadora", "org.gnome.Calculator.desktop"},
               {"Firefox", "firefox-esr.desktop"},
               {"YouTube", "youtube-app.desktop"},
               {"Desinstalar Juego", "desinstalar.desktop"},
               {"Spotify", "spotify.desktop"},
               {"Calculadora", "otra-calculadora.desktop"},
               {"Word", "word.desktop"}};
    const std::vector<Caso> casos = {
        {"configuración del sonido", "ms-settings:sound", "Abrí configuracion del sonido"},
        {"Ajustes de la pantalla por favor", "ms-settings:display", "Abrí ajustes de la pantalla"},
        {"administrador de tareas", "ms-settings:taskmgr", "Abrí administrador de tareas"},
        {"windows update", "ms-settings:windowsupdate", "Abrí windows update"},
        {"la papelera", "trash:///", "Abrí papelera"},
        {"  La app de Calculadora ", "shell:AppsFolder\\org.gnome.Calculator.desktop", "Abrí Calculadora"},
        {"youtube", "shell:AppsFolder\\youtube-app.desktop", "Abrí YouTube"},
        {"wikipedia", "https://es.wikipedia.org", "Abrí wikipedia en el navegador"},
        {"calc", "shell:AppsFolder\\org.gnome.Calculator.desktop", "Abrí Calculadora"},
        {"example.org", "https://example.org", "Abrí example.org"},
        {"http.sh", "https://http.sh", "Abrí http.sh"},
        {"https://kuvo.example/ruta", "https://kuvo.example/ruta", "Abrí https://kuvo.example/ruta"},
        {"uord", "shell:AppsFolder\\word.desktop", "Abrí Word (se oyó «uord», pero no hay otra que suene así)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.pedido);
        // Emptied for each case so that the size check below counts one request. avisos and
        // anotadas keep growing, because the checks after the loop need their first entries.
        p.abiertos.clear();
        auto r = abrir(p.abridor(), c.pedido);
        // Stops here on failure, because the next line dereferences the result.
        ASSERT_TRUE(r) << r.error().mensaje;
        EXPECT_EQ(*r, c.respuesta);
        ASSERT_EQ(p.abiertos.size(), 1u);
        EXPECT_EQ(p.abiertos[0], c.destino);
    }
    // The first app opened is the sixth case. Finding it at the front shows that the four settings
    // and the trash before it left neither a note nor a notice.
    EXPECT_EQ(p.anotadas.front(), "org.gnome.Calculator.desktop");
    EXPECT_EQ(p.avisos.front(), "Calculadora|app|org.gnome.Calculator.desktop");
}

TEST(AbrirPorNombre, PreguntasYFallos) {
    Prueba p;
    // "Fotos" comes close to two names and equals neither, while "espotifi" is near Spotify alone;
    // its uninstaller must not be offered.
    p.lista = {{"Fotos Pro", "org.kuvo.Fotos.desktop"}, {"Photos", "photos.desktop"}, {"Spotify", "spotify.desktop"},
               {"Desinstalar Spotify", "quitar.desktop"}};
    // Two candidates give a question that names both, instead of a guess.
    EXPECT_EQ(pregunta(abrir(p.abridor(), "Fotos")),
              "No se abrió nada: «Fotos» puede ser «Photos» o «Fotos Pro». Pregúntale cuál quiere, sin buscar en internet.");
    EXPECT_EQ(pregunta(abrir(p.abridor(), "espotifi")),
              "No se abrió nada: no hay ninguna app que se llame «espotifi»; la más parecida es «Spotify». Pregúntale "
              "si es esa, sin buscar en internet.");
    // Either outcome is accepted for these, within limits: a refusal must be a plain error that
    // quotes the request unchanged, not a question, and whatever was opened must pass the web
    // address check after the loop.
    for (std::string_view malo : {"file:///etc/passwd.txt", "javascript:alert(1).x", "rm -rf ~; echo.hola",
                                  "$(reboot).sh", "../../etc.passwd", "/etc/passwd", "~/.bashrc"}) {
        auto r = abrir(p.abridor(), malo);
        if (r) continue;
        EXPECT_FALSE(r.error().como<Preguntar>()) << malo;
        EXPECT_TRUE(r.error().mensaje.starts_with("no hay ninguna app instalada que se llame «" + std::string(malo)))
            << r.error().mensaje;
    }
    for (const auto& d : p.abiertos)
        EXPECT_TRUE(d.starts_with("https://") || d.starts_with("http://")) << "only web addresses: " << d;
    // A request of courtesy words alone is quoted back whole, spaces included; one of blanks alone
    // gets the different error below.
    EXPECT_TRUE(abrir(p.abridor(), "  por favor ")
                    .error()
                    .mensaje.starts_with("no hay ninguna app instalada que se llame «  por favor »"));
    EXPECT_EQ(abrir(p.abridor(), " \t ").error().mensaje, "no sé qué abrir");

    // The uninstaller only when asked for.
    auto quitar = abrir(p.abridor(), "desinstalar spotify");
    ASSERT_TRUE(quitar);
    EXPECT_EQ(p.abiertos.back(), "shell:AppsFolder\\quitar.desktop");

    // From here the fake refuses, and its message must reach the caller word for word.
    p.abrir_falla = true;
    auto r = abrir(p.abridor(), "spotify");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "el sistema no pudo abrir shell:AppsFolder\\spotify.desktop");
}

TEST(AbrirPorNombre, ElNavegador) {
    Prueba p;
    // navegador is still empty at this point.
    EXPECT_EQ(abrir(p.abridor(), "el navegador").error().mensaje, "no hay navegador predeterminado");
    p.navegador = apps::ProgramaPredeterminado{"/opt/google/chrome/google-chrome", "google-chrome.desktop", "Google Chrome"};
    // The browser's window is second and window 4 has no identity, so raising the first window in
    // the list would fail the test.
    p.ventanas = {{"Notas", 4, "gedit"}, {"Inicio - Google Chrome", 9, "chrome"}};
    EXPECT_EQ(*abrir(p.abridor(), "mi navegador"), "Ya estaba abierto Google Chrome");
    EXPECT_EQ(p.al_frente, std::vector<std::string>{"9"});
    // Raising an open window launches nothing, so no notice is sent.
    EXPECT_TRUE(p.avisos.empty());

    // With window 9 gone, the same browser has to be launched through its desktop id, and this
    // time a notice goes out.
    p.ventanas = {{"Notas", 4, "gedit"}};
    EXPECT_EQ(*abrir(p.abridor(), "internet"), "Abrí Google Chrome");
    EXPECT_EQ(p.abiertos.back(), "shell:AppsFolder\\google-chrome.desktop");
    EXPECT_EQ(p.avisos.back(), "Google Chrome|app|google-chrome.desktop");
    EXPECT_TRUE(p.anotadas.empty()) << "the browser is not recorded for the launcher";
}

TEST(AbrirPorNombre, TablasDeAjustes) {
    EXPECT_EQ(ajustes_de_windows("configuracion del sonido"), "ms-settings:sound");
    // The doubled article is deliberate: both are dropped before the topic is looked up.
    EXPECT_EQ(ajustes_de_windows("opciones de la la red"), "ms-settings:network-wifi");
    EXPECT_EQ(ajustes_de_windows("ajustes del almacenamiento"), "ms-settings:storagesense");
    // The bare prefix, with no topic, leads to the main settings page.
    EXPECT_EQ(ajustes_de_windows("configuracion"), "ms-settings:home");
    EXPECT_EQ(ajustes_de_windows("administrador de dispositivos"), "devmgmt.msc");
    EXPECT_FALSE(ajustes_de_windows("sonido")) << "a topic needs a prefix";
    // A valid prefix is not enough either: the topic must be known.
    EXPECT_FALSE(ajustes_de_windows("ajustes de la cocina"));
    EXPECT_EQ(sitio_conocido("google maps"), "https://www.google.com/maps");
    // One trailing space is enough to miss, so the name has to arrive already trimmed.
    EXPECT_FALSE(sitio_conocido("youtube "));
    EXPECT_EQ(direccion_web("kuvo.example"), "https://kuvo.example");
    // Never a local file or a script: at most an https address whose host is the first word.
    for (std::string_view otra : {"file:///etc/passwd", "javascript:alert(1)", "ftp://kuvo.example"})
        if (auto d = direccion_web(otra)) {
            EXPECT_TRUE(d->starts_with("https://")) << *d;
        }
    // Stricter than the loop: here not even an https address may come out.
    EXPECT_FALSE(direccion_web("javascript:alert(1)"));
}

}  // namespace
}  // namespace kuvo::acciones
