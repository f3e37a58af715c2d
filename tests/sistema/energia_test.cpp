// Power through logind, against python3-dbusmock's logind on the private system bus.

#include "sistema/energia.hpp"

#include <gtest/gtest.h>

#include "tests/plataforma/dbusmock.hpp"

namespace kuvo::controles {
namespace {

namespace dbus = plataforma::dbus;
using pruebas::Simulacro;

constexpr const char* GESTOR = "/org/freedesktop/login1";

// The calls of one method the mock saw at a path, each as its argument tuple.
std::vector<dbus::Variante> llamadas(Simulacro& mock, const std::string& ruta, const char* metodo) {
    std::vector<dbus::Variante> r;
    auto v = mock.mock(ruta, "GetMethodCalls", g_variant_new("(s)", metodo));
    if (!v) return r;
    GVariant* lista = g_variant_get_child_value(v->get(), 0);
    for (gsize i = 0; i < g_variant_n_children(lista); ++i) {
        GVariant* par = g_variant_get_child_value(lista, i);
        r.push_back(dbus::Variante::tomar(g_variant_get_child_value(par, 1)));
        g_variant_unref(par);
    }
    g_variant_unref(lista);
    return r;
}

struct EnergiaEscritorio : ::testing::Test {
    void SetUp() override {
        KUVO_EXIGIR_BUS_DE_SISTEMA_PRIVADO();
        logind = std::make_unique<Simulacro>(dbus::Bus::sistema, "org.freedesktop.login1",
                                             std::vector<std::string>{"--template", "logind"});
        ASSERT_TRUE(logind->listo());
    }
    std::unique_ptr<Simulacro> logind;
};

TEST_F(EnergiaEscritorio, CadaPalabraLlamaALogindYLasDemasNada) {
    // The template's GetSession only builds a path: the caller's session must exist.
    ASSERT_TRUE(logind->mock(GESTOR, "AddSession", g_variant_new("(ssusb)", "auto", "seat0", 1000u, "kuvo", TRUE)));

    for (auto palabra : {"apagar", "Lock", "suspend", ""}) {
        auto r = energia(palabra);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().mensaje, "acción desconocida: " + std::string(palabra));
    }
    for (auto metodo : {"Suspend", "Reboot", "PowerOff"}) EXPECT_TRUE(llamadas(*logind, GESTOR, metodo).empty());

    ASSERT_TRUE(energia("lock"));
    EXPECT_EQ(llamadas(*logind, "/org/freedesktop/login1/session/auto", "Lock").size(), 1u);
    struct Caso {
        const char* palabra;
        const char* metodo;
    };
    for (auto [palabra, metodo] : {Caso{"sleep", "Suspend"}, Caso{"restart", "Reboot"}, Caso{"shutdown", "PowerOff"}}) {
        ASSERT_TRUE(energia(palabra)) << palabra;
        auto vistas = llamadas(*logind, GESTOR, metodo);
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

}  // namespace
}  // namespace kuvo::controles
