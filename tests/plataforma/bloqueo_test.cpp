// The locked screen and the screen saver, against python3-dbusmock: logind's template on the
// private system bus and a bare screen saver on the session bus.

#include "plataforma/bloqueo.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/plataforma/dbusmock.hpp"

namespace kuvo::plataforma::bloqueo {
namespace {

using namespace std::chrono_literals;
using pruebas::Simulacro;

constexpr const char* GESTOR = "/org/freedesktop/login1";
constexpr const char* SESION = "/org/freedesktop/login1/session/auto";
constexpr const char* SALVA = "org.gnome.ScreenSaver";
constexpr const char* RUTA_SALVA = "/org/gnome/ScreenSaver";

// Until the condition holds; a loaded machine gets ten seconds.
bool hasta(const std::function<bool()>& f) {
    for (int i = 0; i < 1000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return f();
}

struct BloqueoEscritorio : ::testing::Test {
    void SetUp() override { KUVO_EXIGIR_BUS_DE_SISTEMA_PRIVADO(); }

    std::unique_ptr<Simulacro> logind() {
        auto m = std::make_unique<Simulacro>(dbus::Bus::sistema, "org.freedesktop.login1",
                                             std::vector<std::string>{"--template", "logind"});
        EXPECT_TRUE(m->listo());
        // The template's GetSession("auto") only builds a path: the session must exist.
        EXPECT_TRUE(m->mock(GESTOR, "AddSession", g_variant_new("(ssusb)", "auto", "seat0", 1000u, "kuvo", TRUE)));
        return m;
    }
    std::unique_ptr<Simulacro> salvapantallas(bool activo) {
        auto m = std::make_unique<Simulacro>(dbus::Bus::sesion, SALVA, std::vector<std::string>{SALVA, RUTA_SALVA, SALVA});
        EXPECT_TRUE(m->listo());
        m->metodo(RUTA_SALVA, SALVA, "GetActive", "", "b", activo ? "ret = True" : "ret = False");
        return m;
    }
    static void cambiar(Simulacro& m, bool activo) {
        ASSERT_TRUE(m.mock(RUTA_SALVA, "EmitSignal",
                           g_variant_new_parsed("(%s, 'ActiveChanged', 'b', [<%b>])", SALVA, static_cast<gboolean>(activo))));
    }

    std::atomic<int> avisos{0};
    std::function<void(Estado)> contar = [this](Estado) { ++avisos; };
};

TEST_F(BloqueoEscritorio, SigueElBloqueoDeLaSesionYSeSueltaSiLogindSeVa) {
    auto l = logind();
    auto v = vigilar(contar);
    // Nothing locked at start: no change to tell of.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(v->estado(), Estado{});
    ASSERT_TRUE(l->mock(SESION, "SetLockedHint", g_variant_new("(b)", TRUE), "org.freedesktop.login1.Session"));
    ASSERT_TRUE(hasta([&] { return v->estado().bloqueada; }));
    EXPECT_TRUE(v->estado().a_oscuras());
    EXPECT_EQ(avisos, 1);
    ASSERT_TRUE(l->mock(SESION, "SetLockedHint", g_variant_new("(b)", FALSE), "org.freedesktop.login1.Session"));
    ASSERT_TRUE(hasta([&] { return !v->estado().bloqueada; }));
    EXPECT_EQ(avisos, 2);

    // Locked, then logind leaves the bus: nothing stays locked for good.
    ASSERT_TRUE(l->mock(SESION, "SetLockedHint", g_variant_new("(b)", TRUE), "org.freedesktop.login1.Session"));
    ASSERT_TRUE(hasta([&] { return v->estado().bloqueada; }));
    l->parar();
    EXPECT_TRUE(hasta([&] { return !v->estado().a_oscuras(); }));
}

TEST_F(BloqueoEscritorio, UnaSesionYaBloqueadaSeLeeAlEmpezar) {
    auto l = logind();
    ASSERT_TRUE(l->mock(SESION, "SetLockedHint", g_variant_new("(b)", TRUE), "org.freedesktop.login1.Session"));
    auto v = vigilar(contar);
    EXPECT_TRUE(hasta([&] { return v->estado().bloqueada && avisos == 1; }));
}

TEST_F(BloqueoEscritorio, SigueAlSalvapantallasYLoOlvidaSiSeVa) {
    auto s = salvapantallas(true);
    auto v = vigilar(contar);
    ASSERT_TRUE(hasta([&] { return v->estado().salvapantallas; })) << "read at start";
    cambiar(*s, false);
    ASSERT_TRUE(hasta([&] { return !v->estado().salvapantallas; }));
    cambiar(*s, true);
    ASSERT_TRUE(hasta([&] { return v->estado().salvapantallas; }));
    // Active when it goes away: counts as off.
    s->parar();
    EXPECT_TRUE(hasta([&] { return !v->estado().a_oscuras(); }));
}

TEST_F(BloqueoEscritorio, SinServiciosOConUnoQueNoContestaNadaQuedaAOscuras) {
    {
        auto v = vigilar(contar);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(v->estado(), Estado{});
    }
    // A screen saver that never answers: watching starts at once and the answer is not awaited.
    auto s = salvapantallas(true);
    s->metodo(RUTA_SALVA, SALVA, "GetActive", "", "b", "import time; time.sleep(5); ret = True");
    auto antes = std::chrono::steady_clock::now();
    auto v = vigilar(contar);
    // Well under the 5 s the answer takes, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 3s);
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(v->estado().salvapantallas) << "an answer later than its bound counts as off";
    // Its signals still count.
    cambiar(*s, true);
    EXPECT_TRUE(hasta([&] { return v->estado().salvapantallas; }));
    EXPECT_EQ(avisos, 1);
}

}  // namespace
}  // namespace kuvo::plataforma::bloqueo
