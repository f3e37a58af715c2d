// Power through logind, against python3-dbusmock's logind on the private system bus; locking with
// its fallbacks, a screensaver on the private session bus and an xdg-screensaver of the test's own.

#include "sistema/energia.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/plataforma/dbusmock.hpp"
#include "tests/sistema/ajustes_escritorio.hpp"
#include "tests/sistema/datos/temporal.hpp"

namespace kuvo::controles {
namespace {

namespace dbus = plataforma::dbus;
using pruebas::Simulacro;

constexpr const char* GESTOR = "/org/freedesktop/login1";

constexpr const char* SESION = "/org/freedesktop/login1/session/auto";

struct EnergiaEscritorio : ::testing::Test {
    void SetUp() override {
        KUVO_EXIGIR_BUS_DE_SISTEMA_PRIVADO();
        logind = std::make_unique<Simulacro>(dbus::Bus::sistema, "org.freedesktop.login1",
                                             std::vector<std::string>{"--template", "logind"});
        ASSERT_TRUE(logind->listo());
        // Never the machine's own xdg-screensaver: ours notes that it ran and locks nothing.
        xdg_screensaver("exit 1");
    }
    // Our xdg-screensaver: notes its arguments, then runs `cuerpo`.
    void xdg_screensaver(const std::string& cuerpo) {
        const auto ruta = programas.ruta / "xdg-screensaver";
        std::ofstream(ruta) << "#!/bin/sh\necho \"$@\" >> '" << (programas.ruta / "llamado").string() << "'\n"
                            << cuerpo << "\n";
        ::chmod(ruta.c_str(), 0755);
    }
    std::string llamado() {
        std::ifstream f(programas.ruta / "llamado");
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    void sesion() {
        // The template's GetSession only builds a path: the caller's session must exist.
        ASSERT_TRUE(logind->mock(GESTOR, "AddSession", g_variant_new("(ssusb)", "auto", "seat0", 1000u, "kuvo", TRUE)));
    }

    std::unique_ptr<Simulacro> logind;
    datos::prueba::CarpetaTemporal programas;
    prueba::Variable ruta{"PATH", programas.ruta.string() + ":" + std::getenv("PATH")};
};

TEST_F(EnergiaEscritorio, CadaPalabraLlamaALogindYLasDemasNada) {
    sesion();
    // A session with a locker: it reports itself locked.
    logind->metodo(SESION, "org.freedesktop.login1.Session", "Lock", "", "",
                   "self.UpdateProperties('org.freedesktop.login1.Session', {'LockedHint': dbus.Boolean(True)})");

    for (auto palabra : {"apagar", "Lock", "suspend", ""}) {
        auto r = energia(palabra);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().mensaje, "acción desconocida: " + std::string(palabra));
    }
    for (auto metodo : {"Suspend", "Reboot", "PowerOff"}) EXPECT_TRUE(logind->llamadas(GESTOR, metodo).empty());

    auto bloqueo = energia("lock");
    ASSERT_TRUE(bloqueo) << bloqueo.error().cadena();
    EXPECT_EQ(logind->llamadas(SESION, "Lock").size(), 1u);
    EXPECT_EQ(llamado(), "") << "logind's lock was seen: nothing else asked";
    struct Caso {
        const char* palabra;
        const char* metodo;
    };
    for (auto [palabra, metodo] : {Caso{"sleep", "Suspend"}, Caso{"restart", "Reboot"}, Caso{"shutdown", "PowerOff"}}) {
        ASSERT_TRUE(energia(palabra)) << palabra;
        auto vistas = logind->llamadas(GESTOR, metodo);
        ASSERT_EQ(vistas.size(), 1u) << metodo;
        // Interactive: logind may ask the user to authenticate.
        EXPECT_TRUE(dbus::Variante::tomar(g_variant_get_child_value(vistas[0].get(), 0)).desenvuelta().booleano());
    }
}

TEST_F(EnergiaEscritorio, UnaNegativaDiceQueAccionFalloYUnServicioMuertoTambien) {
    logind->metodo(GESTOR, "org.freedesktop.login1.Manager", "PowerOff", "b", "",
                   "raise dbus.exceptions.DBusException('no', name='org.freedesktop.login1.OperationInProgress')");
    auto r = energia("shutdown");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "el sistema no pudo hacerlo (shutdown)");
    EXPECT_EQ(r.error().cadena(), "el sistema no pudo hacerlo (shutdown): org.freedesktop.login1.OperationInProgress: no");

    // No session for the caller: locking fails with logind's own reason.
    auto bloqueo = energia("lock");
    ASSERT_FALSE(bloqueo);
    EXPECT_TRUE(bloqueo.error().cadena().starts_with("no se pudo bloquear el equipo: org.freedesktop.DBus.Error.Unknown"))
        << bloqueo.error().cadena();

    logind->parar();
    auto muerto = energia("sleep");
    ASSERT_FALSE(muerto);
    EXPECT_EQ(muerto.error().mensaje, "el sistema no pudo hacerlo (sleep)");
}

// logind's Lock that nothing acts on (a bare window manager): the screensaver is asked next, then
// xdg-screensaver; success only once something is seen locked, else the failure.
TEST_F(EnergiaEscritorio, BloquearSoloEsExitoSiAlgoBloquea) {
    sesion();
    auto visto = [&] { return dbus::propiedad(*logind->conexion(), {"org.freedesktop.login1", SESION,
                                                                     "org.freedesktop.login1.Session"},
                                              "LockedHint"); };
    {
        // The desktop's screensaver, which locks when asked.
        Simulacro salvapantallas(
            dbus::Bus::sesion, "org.freedesktop.ScreenSaver",
            {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"});
        ASSERT_TRUE(salvapantallas.listo());
        salvapantallas.metodo("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "GetActive", "", "b",
                              "ret = getattr(self, 'activo', False)");
        salvapantallas.metodo("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "Lock", "", "",
                              "self.activo = True");
        auto r = energia("lock");
        ASSERT_TRUE(r) << r.error().cadena();
        EXPECT_EQ(logind->llamadas(SESION, "Lock").size(), 1u);
        EXPECT_EQ(salvapantallas.llamadas("/org/freedesktop/ScreenSaver", "Lock").size(), 1u);
        EXPECT_EQ(llamado(), "");
    }

    // No screensaver: xdg-screensaver, whose locker tells logind.
    xdg_screensaver(
        "gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1/session/auto "
        "--method org.freedesktop.login1.Session.SetLockedHint true >/dev/null");
    auto r = energia("lock");
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_EQ(llamado(), "lock\n");
    ASSERT_TRUE(visto());
    EXPECT_TRUE(visto()->booleano());

    // Nothing that locks: a failure, with what was tried.
    ASSERT_TRUE(logind->mock(SESION, "SetLockedHint", g_variant_new("(b)", FALSE), "org.freedesktop.login1.Session"));
    xdg_screensaver("exit 0");
    auto nada = energia("lock");
    ASSERT_FALSE(nada);
    EXPECT_EQ(nada.error().mensaje, "no se pudo bloquear el equipo");
    EXPECT_EQ(llamado(), "lock\nlock\n");
}

}  // namespace
}  // namespace kuvo::controles
