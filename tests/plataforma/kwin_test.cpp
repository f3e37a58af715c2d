// KWin's windows through our script: the D-Bus exchange against the mock KWin of kwin_simulado.py
// on a session bus of the test's own, and the script itself run by node against stand-ins of KWin.

#include "plataforma/kwin.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "comun/json.hpp"
#include "tests/sistema/bus_privado.hpp"

namespace kuvo::plataforma::kwin {
namespace {

// The members are destroyed in reverse order, so the mock goes first: its destructor stops the
// process and asks over the bus connection whether the name is gone, which needs the bus still
// there.
struct KwinSimulado {
    prueba::BusPrivado bus{dbus::Bus::sesion};
    std::unique_ptr<pruebas::Simulacro> mock;

    // Without a bus the mock stays null and listo() is false. Tests must assert listo() first,
    // because acciones() uses the mock without checking it.
    explicit KwinSimulado(const Json& parametros) {
        if (!bus.listo()) return;
        // The windows travel to the template as JSON after "-p", and the constructor waits until
        // org.kde.KWin has an owner on this private bus.
        mock = std::make_unique<pruebas::Simulacro>(
            dbus::Bus::sesion, bus.conexion, "org.kde.KWin",
            std::vector<std::string>{"--template", std::string(KUVO_RAIZ) + "/tests/plataforma/kwin_simulado.py", "-p",
                                     json::escribir(parametros)});
    }
    bool listo() const { return mock && mock->listo(); }
    // The actions the script did, as "cerrar {a}".
    std::vector<std::string> acciones() {
        std::vector<std::string> r;
        auto hijo = [](const dbus::Variante& x, gsize i) {
            return dbus::Variante::tomar(g_variant_get_child_value(x.get(), i)).desenvuelta();
        };
        for (const auto& args : mock->llamadas("/Scripting", "Accion")) {
            // Argument 0 is the action and argument 1 the window id. An empty id adds nothing, so
            // showing the desktop reads "escritorio" with no trailing space.
            std::string id = hijo(args, 1).texto();
            r.push_back(hijo(args, 0).texto() + (id.empty() ? "" : " " + id));
        }
        return r;
    }
};

// Three of these five entries survive: {a}, {b} and {d}. The one without an id and {c}, whose
// title is a number, are dropped, while {d} stays in the list but loses its process id.
const Json VENTANAS = Json::array({
    {{"id", "{a}"}, {"titulo", "Notas"}, {"clase", "editor"}, {"pid", 40}, {"x11", 0}, {"activa", true},
     {"minimizada", false}, {"maximizada", true}},
    {{"id", "{b}"}, {"titulo", "Kuvo"}, {"clase", "kuvo"}, {"pid", nullptr}, {"x11", 6291459}, {"activa", false},
     {"minimizada", true}, {"maximizada", false}},
    // Not a window: no id, and a process id out of range.
    {{"titulo", "sin id"}},
    {{"id", "{c}"}, {"titulo", 5}, {"clase", "x"}},
    {{"id", "{d}"}, {"titulo", "Grande"}, {"clase", "x"}, {"pid", 99999999999LL}},
});

TEST(KwinPorScript, ListaYAcciones) {
    KwinSimulado kwin(Json{{"ventanas", VENTANAS}});
    ASSERT_TRUE(kwin.listo()) << "dbusmock did not start";
    auto k = scripts(kwin.bus.conexion);
    ASSERT_TRUE(k) << k.error().cadena();
    auto lista = (*k)->ventanas();
    ASSERT_TRUE(lista) << lista.error().cadena();
    ASSERT_EQ(lista->size(), 3u);
    EXPECT_EQ((*lista)[0], (Ventana{"{a}", "Notas", "editor", 40, 0, true, false, true}));
    // A null pid becomes an empty optional, whereas the x11 value 0 of {a} above is kept as a
    // plain 0.
    EXPECT_EQ((*lista)[1], (Ventana{"{b}", "Kuvo", "kuvo", std::nullopt, 6291459, false, true, false}));
    EXPECT_EQ((*lista)[2].id, "{d}");
    EXPECT_FALSE((*lista)[2].pid);

    ASSERT_TRUE((*k)->actuar("{a}", Accion::cerrar));
    ASSERT_TRUE((*k)->actuar("{b}", Accion::activar));
    ASSERT_TRUE((*k)->mostrar_escritorio());
    // No window has the id {z}, so the request comes back as an error, and the exact comparison
    // below shows that it left no action behind.
    auto r = (*k)->actuar("{z}", Accion::minimizar);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "KWin no pudo hacerlo");
    EXPECT_EQ(kwin.acciones(), (std::vector<std::string>{"cerrar {a}", "activar {b}", "escritorio"}));

    // Only KWin, and only during a request, may ask for it.
    auto otra = dbus::conectar_a(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(otra);
    // This caller is a second connection that does not own org.kde.KWin, and no request is in
    // progress, so neither condition holds.
    auto ajeno = dbus::llamar(**otra, {std::string(SERVICIO), std::string(RUTA), std::string(INTERFAZ)}, "Pedido");
    ASSERT_FALSE(ajeno);
    EXPECT_EQ(ajeno.error().nombre, "org.freedesktop.DBus.Error.AccessDenied");
}

TEST(KwinPorScript, SinRespuestaNiKwin) {
    {
        // Here the name has an owner but no answer comes, which must end in the timeout error. The
        // block ends this mock and its bus before the next bus starts.
        KwinSimulado kwin(Json{{"ventanas", VENTANAS}, {"contestar", false}});
        ASSERT_TRUE(kwin.listo()) << "dbusmock did not start";
        auto r = (*scripts(kwin.bus.conexion))->ventanas();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().mensaje, "KWin no contestó a tiempo");
    }
    prueba::BusPrivado bus(dbus::Bus::sesion);
    ASSERT_TRUE(bus.listo());
    auto r = (*scripts(bus.conexion))->ventanas();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().mensaje.starts_with("KWin no está")) << r.error().mensaje;
}

TEST(KwinPorScript, ElScriptEnNode) {
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    const auto ruta = std::filesystem::temp_directory_path() / ("kuvo-kwin-" + std::to_string(::getpid()) + ".js");
    // The temporary stream is closed at the end of this statement, so the script is entirely on
    // disk before node reads it.
    std::ofstream(ruta) << texto_del_script();
    const std::string orden = "node " + std::string(KUVO_RAIZ) + "/tests/plataforma/kwin_script.mjs " + ruta.string();
    const int estado = std::system(orden.c_str());
    std::filesystem::remove(ruta);
    // system() returns a wait status, not an exit code: on Linux an exit with 1 arrives as 256. A
    // node killed by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << orden;
}

}  // namespace
}  // namespace kuvo::plataforma::kwin
