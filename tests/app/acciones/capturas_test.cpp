// Screenshots: the monitor under the pointer, the saved PNG (never overwritten), and the cut-out
// through a screenshot portal mocked on the session bus.

#include "app/acciones/capturas.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plataforma/portapapeles_falso.hpp"
#include "plataforma/shell_falso.hpp"
#include "tests/plataforma/dbusmock.hpp"

// Last: Xlib's macros clash with the names above.
#include <X11/Xlib.h>

namespace kuvo::acciones {
namespace {

namespace fs = std::filesystem;
namespace dbus = plataforma::dbus;
using plataforma::shell::Monitor;

// A monitor covers its left and top edges but not its right and bottom ones, so 1919 is on the
// first and 1920 on the second. Points on neither go to the principal: (2000, 1024) is just below
// the second, which is 1024 high, and gives x 0.
TEST(Capturas, ElMonitorBajoElPuntero) {
    const std::vector<Monitor> dos{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    const std::optional<Monitor> principal = dos[0];
    struct Caso {
        int x, y, esperado_x;
    };
    for (auto [x, y, esperado] : {Caso{10, 10, 0}, Caso{1919, 1079, 0}, Caso{1920, 10, 1920}, Caso{3199, 1023, 1920},
                                  Caso{3200, 10, 0}, Caso{2000, 1024, 0}, Caso{-1, 0, 0}}) {
        auto m = monitor_bajo(dos, principal, x, y);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->x, esperado) << x << "," << y;
    }
    // Without a principal to fall back on, a point outside both monitors gives nothing.
    EXPECT_FALSE(monitor_bajo(dos, std::nullopt, 5000, 5000));
}

// Gives each test a new directory of its own and deletes it afterwards with all it holds.
struct CapturasArchivos : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char plantilla[] = "/tmp/kuvo-capturas-XXXXXX";
        ASSERT_NE(mkdtemp(plantilla), nullptr);
        dir = plantilla;
    }
    void TearDown() override { fs::remove_all(dir); }
};

// One instant is passed three times to force the same name. The number goes at the end of the
// stem, before the extension, and starts at 2.
TEST_F(CapturasArchivos, DosCapturasEnElMismoSegundoSeGuardanLasDos) {
    // One red and one blue pixel, both opaque: 2 × 1 × 4 = 8 bytes of RGBA.
    imagen::Imagen im{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}};
    auto instante = std::chrono::system_clock::now();
    auto carpeta = dir / "Imágenes" / "Screenshots";  // created with its parents
    auto a = guardar_captura(im, carpeta, instante);
    auto b = guardar_captura(im, carpeta, instante);
    auto c = guardar_captura(im, carpeta, instante);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a->filename().string().starts_with("Captura "));
    EXPECT_EQ(b->stem().string(), a->stem().string() + " (2)");
    EXPECT_EQ(c->stem().string(), a->stem().string() + " (3)");
    // The numbered file is read back, to show that it holds the whole picture. PNG loses nothing,
    // so the bytes must match exactly.
    auto leida = imagen::leer_archivo(*b);
    ASSERT_TRUE(leida);
    EXPECT_EQ(leida->rgba, im.rgba);
    // Only the owner may read or write a screenshot. The mask leaves out the special mode bits.
    EXPECT_EQ(fs::status(*a).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A folder that cannot be made is the system's error.
    std::ofstream(dir / "archivo") << "x";
    // "archivo" is a regular file, so no folder can be made below it, whatever rights the user
    // running the test has.
    auto mal = guardar_captura(im, dir / "archivo" / "Screenshots", instante);
    ASSERT_FALSE(mal);
    EXPECT_TRUE(mal.error().mensaje.starts_with("no se pudo crear la carpeta Screenshots"));
}

// captura() takes no folder, so the desktop's own Pictures setting is pointed into the temporary
// directory.
struct CapturasEscritorio : CapturasArchivos {
    void SetUp() override {
        CapturasArchivos::SetUp();
        // The Pictures folder as the desktop names it.
        fs::create_directories(dir / "config");
        std::ofstream(dir / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << (dir / "Imagenes").string() << "\"\n";
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        // GLib keeps the special folders in memory for the whole process. Without the reload, an
        // earlier lookup would still decide where the files go.
        g_reload_user_special_dirs_cache();
    }
};

TEST_F(CapturasEscritorio, UnaVentanaPintadaSeGuardaYSeLeeDeVuelta) {
    const char* nombre = std::getenv("DISPLAY");
    ASSERT_TRUE(nombre && *nombre) << "needs the private X display of scripts/con-escritorio";
    Display* d = XOpenDisplay(nombre);
    ASSERT_NE(d, nullptr);
    XSetWindowAttributes a{};
    // The window manager leaves such a window alone, so it stays at 100,120 with no frame and the
    // pixel checked below falls inside it.
    a.override_redirect = True;
    // The server paints the background by itself when the window is mapped, so nothing has to be
    // drawn.
    a.background_pixel = 0x20C040;
    Window w = XCreateWindow(d, DefaultRootWindow(d), 100, 120, 300, 200, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, w);
    // Sends the queued requests and waits until the server has handled them. The pause after it
    // leaves time for a compositor, if one runs, to show the window.
    XSync(d, False);
    usleep(100000);

    plataforma::shell::AplicacionFalsa app;
    app.monitor = Monitor{0, 0, 1920, 1080};
    for (auto tipo : {"pantalla", "Recorte"}) {  // a capital letter is not the cut-out
        auto r = captura(app, tipo);
        ASSERT_TRUE(r) << r.error().cadena();
        // No clipboard in use here; the reply says "copiada" all the same.
        EXPECT_EQ(*r, "Captura guardada en Imágenes, en Screenshots, y copiada");
    }
    // With one, it gets the picture the file holds.
    auto portapapeles = std::make_shared<plataforma::portapapeles::PortapapelesFalso>();
    // Installed for the whole process, and taken out again before the first assertion that could
    // leave the test early.
    plataforma::portapapeles::usar(portapapeles);
    auto r = captura(app, "pantalla");
    plataforma::portapapeles::usar(nullptr);
    ASSERT_TRUE(r) << r.error().cadena();
    // A single call: the two captures of the loop ran before this clipboard was in place.
    EXPECT_EQ(portapapeles->llamadas(), (std::vector<std::string>{"imagen 1920x1080"}));
    std::vector<fs::path> archivos;
    for (auto& e : fs::directory_iterator(dir / "Imagenes" / "Screenshots")) archivos.push_back(e.path());
    // Two files from the loop and one from the clipboard capture.
    ASSERT_EQ(archivos.size(), 3u);
    // The directory is listed in no fixed order, so this may be any of the three. Comparing it
    // with the clipboard works because the screen did not change between captures.
    auto leida = imagen::leer_archivo(archivos[0]);
    ASSERT_TRUE(leida) << leida.error().mensaje;
    auto copiada = portapapeles->contenido();
    ASSERT_TRUE(std::holds_alternative<imagen::Imagen>(copiada));
    EXPECT_EQ(std::get<imagen::Imagen>(copiada).rgba, leida->rgba);
    EXPECT_EQ(leida->ancho, 1920u);
    EXPECT_EQ(leida->alto, 1080u);
    // Row 200, column 250 is inside the window, which spans x 100 to 399 and y 120 to 319. The
    // offset is (200 × 1920 + 250) × 4 = 1537000 bytes.
    const std::uint8_t* px = &leida->rgba[(std::size_t(200) * leida->ancho + 250) * 4];
    EXPECT_EQ(px[0], 0x20);
    EXPECT_EQ(px[1], 0xC0);
    EXPECT_EQ(px[2], 0x40);

    app.monitor.reset();
    auto sin = captura(app, "pantalla");
    ASSERT_FALSE(sin);
    EXPECT_EQ(sin.error().mensaje, "no hay pantalla");
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

// The mock lives only inside the inner block, so the second call finds no portal on the bus and
// gets the error text.
TEST(CapturasRecorteEscritorio, ElPortalInteractivoOSuFallo) {
    plataforma::shell::AplicacionFalsa app;
    {
        pruebas::Simulacro portal(dbus::Bus::sesion, "org.freedesktop.portal.Desktop",
                                  {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                   "org.freedesktop.portal.Screenshot"});
        ASSERT_TRUE(portal.listo());
        // The body is Python run by the mock. It builds the request path from the caller's
        // handle_token, so a call without that option fails.
        portal.metodo("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Screenshot", "Screenshot", "sa{sv}",
                      "o", "ret = '/org/freedesktop/portal/desktop/request/1/' + args[1]['handle_token']");
        auto r = captura(app, "recorte");
        ASSERT_TRUE(r) << r.error().cadena();
        // The mock never reports a finished cut-out, so this reply cannot depend on the user
        // having chosen an area.
        EXPECT_EQ(*r, "Elige lo que quieres recortar");
        auto llamadas = portal.mock("/org/freedesktop/portal/desktop", "GetMethodCalls", g_variant_new("(s)", "Screenshot"));
        ASSERT_TRUE(llamadas);
        // g_variant_get_child_value returns a reference that the caller must release, so it is
        // handed to the wrapper at once.
        auto hijo = [](const dbus::Variante& v, gsize i) { return dbus::Variante::tomar(g_variant_get_child_value(v.get(), i)); };
        auto lista = hijo(*llamadas, 0);
        ASSERT_EQ(g_variant_n_children(lista.get()), 1u);
        // Each recorded call is a timestamp and its list of arguments: call 0, then its arguments,
        // then the second one, which is the options dictionary inside a variant.
        auto opciones = hijo(hijo(hijo(lista, 0), 1), 1).desenvuelta();
        gboolean interactiva = FALSE;
        // The lookup also fails when the entry is there but is not a boolean.
        EXPECT_TRUE(g_variant_lookup(opciones.get(), "interactive", "b", &interactiva));
        EXPECT_TRUE(interactiva);
    }
    auto sin_portal = captura(app, "recorte");
    ASSERT_FALSE(sin_portal);
    EXPECT_EQ(sin_portal.error().mensaje, "el sistema no pudo abrir el recorte de pantalla");
}

}  // namespace
}  // namespace kuvo::acciones
