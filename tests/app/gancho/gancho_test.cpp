/*
 * Exercises the keyboard shortcut code with fakes in place of a real keyboard: shortcut texts, key
 * hook, job runner, hold watcher, registration, handlers and diagnostic log. The hook and the
 * watcher decide and queue jobs; the fixtures collect those jobs and run them afterwards, so a
 * test can check the verdict on a key apart from the actions it causes. Time comes from an instant
 * that the fixtures move by hand, which makes the thresholds checkable to the millisecond. Real
 * time still counts where a tap job takes its time and where detached release threads are awaited.
 */
#include "app/gancho/gancho.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "app/estado/estado.hpp"
#include "plataforma/teclado_falso.hpp"

namespace kuvo::gancho {
namespace {

namespace tk = plataforma::teclado;
using namespace std::chrono_literals;

// ---- Shortcut texts ----

TEST(LeerAtajo, Tabla) {
    struct Caso {
        std::string_view texto;
        std::optional<Combinacion> esperado;
    };
    // A text needs one key and at least one modifier, or no key and at least two different
    // modifiers. Repeated modifiers merge, so Meta+Ctrl+Ctrl is Win and Ctrl, while Ctrl+Ctrl is a
    // single modifier and is refused. Function keys count up from 0x70, so F13 is 0x70 + 12 =
    // 0x7C; F0 and F25 fall outside. The digits after VK are hexadecimal and must fit 32 bits:
    // FFFFFFFF passes, 100000000 does not. Empty pieces between plus signs are skipped.
    const Caso casos[] = {
        {"Win+T", Combinacion{WIN, 0x54}},
        {"Ctrl+Shift", Combinacion{CTRL | SHIFT, std::nullopt}},
        {"control+shift", Combinacion{CTRL | SHIFT, std::nullopt}},
        {"CTRL + SHIFT", Combinacion{CTRL | SHIFT, std::nullopt}},
        {"super+alt", Combinacion{WIN | ALT, std::nullopt}},
        {"Meta+Ctrl+Ctrl", Combinacion{WIN | CTRL, std::nullopt}},
        {"Win+t", Combinacion{WIN, 0x54}},
        {"Alt+7", Combinacion{ALT, 0x37}},
        {"Win+F1", Combinacion{WIN, 0x70}},
        {"Win+F13", Combinacion{WIN, 0x7C}},
        {"Win+f24", Combinacion{WIN, 0x87}},
        {"Win+F", Combinacion{WIN, 0x46}},
        {"Win+VK41", Combinacion{WIN, 0x41}},
        {"Win+vkE8", Combinacion{WIN, 0xE8}},
        {"Win+vkFFFFFFFF", Combinacion{WIN, 0xFFFFFFFFu}},
        {"Ctrl+space", Combinacion{CTRL, 0x20}},
        {"Ctrl+PgDn", Combinacion{CTRL, 0x22}},
        {"Ctrl+arrowleft", Combinacion{CTRL, 0x25}},
        {"Ctrl+RETURN", Combinacion{CTRL, 0x0D}},
        {"Ctrl+`", Combinacion{CTRL, 0xC0}},
        {"Ctrl+\\", Combinacion{CTRL, 0xDC}},
        {"Shift+/", Combinacion{SHIFT, 0xBF}},
        {"++Win++T++", Combinacion{WIN, 0x54}},
        {"T", std::nullopt},
        {"Win", std::nullopt},
        {"Ctrl+Ctrl", std::nullopt},
        {"Win+T+Y", std::nullopt},
        {"Win+F25", std::nullopt},
        {"Win+F0", std::nullopt},
        {"Win+Ñ", std::nullopt},
        {"Win+VK", std::nullopt},
        {"Win+VK100000000", std::nullopt},
        {"Win+VKzz", std::nullopt},
        {"Win+Hyper", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(leer_atajo(c.texto), c.esperado) << c.texto;
}

// ---- The hook ----

// Records what the hook hands out; running the queued jobs shows which actions they call.
struct Gancho : ::testing::Test {
    Teclado t;
    std::vector<Trabajo> trabajos;
    int mudas = 0;
    std::vector<std::string> llamadas;
    // The third output is left null, so the hook has to work without it.
    Salidas salidas{[this](Trabajo j) { trabajos.push_back(std::move(j)); }, [this] { ++mudas; }, nullptr};

    // The name is copied into the action, which writes to llamadas only when its job runs, as "T
    // down" or "T up".
    Accion anotar(std::string nombre) {
        return accion([this, nombre](bool soltado) { llamadas.push_back(nombre + (soltado ? " up" : " down")); });
    }
    // True means that the hook swallowed the key, false that it passes on.
    bool tecla(std::uint32_t vk, bool pulsada, Mascara m = 0, bool inyectada = false) {
        return procesar_tecla(t, tk::Evento{vk, pulsada, inyectada, m}, salidas);
    }
    // Empties both the queue and the record, so a second call returns only what happened since the
    // first.
    std::vector<std::string> correr() {
        for (auto& j : trabajos) j();
        trabajos.clear();
        return std::exchange(llamadas, {});
    }
    void SetUp() override {
        // Y is bound with Ctrl, which lets the question tests tell the answer Y from a shortcut on
        // the same key.
        t.atajos = {{0x54, WIN, anotar("T")}, {0x59, CTRL, anotar("ctrl-Y")}};
    }
    // guarda is the fixed result of the condition that decides whether the answer keys are live.
    void abrir_pregunta(bool guarda) {
        t.teclas_confirmar = {{0x59, anotar("si")}, {0x4E, anotar("no")}};
        t.condicion = std::make_shared<const std::function<bool()>>([guarda] { return guarda; });
    }
};

TEST_F(Gancho, AtajoSostenidoCorreUnaVezYAvisaAlSoltar) {
    EXPECT_TRUE(tecla(0x54, true, WIN));
    EXPECT_EQ(mudas, 1);
    EXPECT_EQ(correr(), (std::vector<std::string>{"T down"}));
    // Automatic repeats are swallowed and run nothing, also once Win is let go.
    EXPECT_TRUE(tecla(0x54, true, WIN));
    EXPECT_TRUE(tecla(0x54, true, 0));
    EXPECT_TRUE(correr().empty());
    // The release is matched by key and not by mask: Win is already up, yet this T must be
    // swallowed and its action told, or the window would see a release without a press.
    EXPECT_TRUE(tecla(0x54, false, 0));
    EXPECT_EQ(correr(), (std::vector<std::string>{"T up"}));
    // Still one: the silent key goes with the first press, not with the repeats or the release.
    EXPECT_EQ(mudas, 1);
    // Everything was settled: the next release passes.
    EXPECT_FALSE(tecla(0x54, false, WIN));
    // A key left behind in these tables could affect a later release that has nothing to do with
    // this press.
    EXPECT_TRUE(t.tragadas.empty());
    EXPECT_TRUE(t.al_soltar.empty());
}

TEST_F(Gancho, LaMascaraDebeSerIgual) {
    // The mask is compared whole: an extra Shift fails just as a missing Win does. 0x55 is U, a
    // key with the right mask but no shortcut.
    EXPECT_FALSE(tecla(0x54, true, WIN | SHIFT));
    EXPECT_FALSE(tecla(0x54, true, 0));
    EXPECT_FALSE(tecla(0x55, true, WIN));
    EXPECT_TRUE(correr().empty());
    EXPECT_EQ(mudas, 0);
}

TEST_F(Gancho, ModificadoresEInyectadasPasanSiempre) {
    // Generic Shift, Ctrl and Alt, both Win keys, left Shift and right Alt. Swallowing one would
    // leave programs with a wrong idea of which modifiers are down.
    for (std::uint32_t vk : {0x10u, 0x11u, 0x12u, 0x5Bu, 0x5Cu, 0xA0u, 0xA5u}) {
        EXPECT_FALSE(tecla(vk, true, WIN)) << vk;
        EXPECT_FALSE(tecla(vk, false, WIN)) << vk;
    }
    // The same T and mask that fire the shortcut above; only the injected flag differs.
    EXPECT_FALSE(tecla(0x54, true, WIN, /*inyectada=*/true));
    EXPECT_TRUE(correr().empty());
    // A key held before the hook came is released afterwards: it passes.
    EXPECT_FALSE(tecla(0x41, false, 0));
}

TEST_F(Gancho, PreguntaAbiertaContestaConYYN) {
    abrir_pregunta(true);
    // An answer runs on the press alone: the repeat and the release are swallowed but call
    // nothing, unlike a shortcut, which also reports its release.
    EXPECT_TRUE(tecla(0x59, true, 0));
    EXPECT_TRUE(tecla(0x59, true, 0));  // repeat
    EXPECT_TRUE(tecla(0x59, false, 0));
    EXPECT_EQ(correr(), (std::vector<std::string>{"si down"}));
    // Shift is tolerated, so a capital N answers too.
    EXPECT_TRUE(tecla(0x4E, true, SHIFT));
    EXPECT_TRUE(tecla(0x4E, false, SHIFT));
    EXPECT_EQ(correr(), (std::vector<std::string>{"no down"}));
    EXPECT_EQ(mudas, 0);
    // Ctrl+Y is not an answer, but here it is a tap shortcut of its own.
    EXPECT_TRUE(tecla(0x59, true, CTRL));
    EXPECT_TRUE(tecla(0x59, false, CTRL));
    EXPECT_EQ(correr(), (std::vector<std::string>{"ctrl-Y down", "ctrl-Y up"}));
    // With one of these masks N is no answer, and the fixture has no shortcut on it, so the press
    // passes and its release with it.
    for (Mascara m : {ALT, WIN, Mascara(SHIFT | ALT)}) {
        EXPECT_FALSE(tecla(0x4E, true, m)) << int(m);
        EXPECT_FALSE(tecla(0x4E, false, m));
    }
    EXPECT_TRUE(correr().empty());
}

TEST_F(Gancho, GuardaFalsaDejaPasarLaTecla) {
    abrir_pregunta(false);
    // With the condition false the answer keys count as absent, and bare Y matches no shortcut
    // because the fixture binds it with Ctrl.
    EXPECT_FALSE(tecla(0x59, true, 0));
    EXPECT_FALSE(tecla(0x59, false, 0));
    EXPECT_TRUE(correr().empty());
}

TEST_F(Gancho, SinPreguntaYPasa) {
    EXPECT_FALSE(tecla(0x59, true, 0));
    EXPECT_FALSE(tecla(0x59, false, 0));
}

// ---- The runner ----

TEST(Trabajos, UnTrabajoQueFallaNoParaAlCorredor) {
    // The thread gets its own copy of the pointer, so the queue lives as long as either side uses
    // it.
    auto cola = std::make_shared<ColaTrabajos>();
    // Written by the runner thread and read only after the join, hence no lock.
    std::vector<int> hechos;
    cola->enviar([&] { hechos.push_back(1); });
    cola->enviar([] { throw std::runtime_error("roto"); });
    cola->enviar([&] { hechos.push_back(3); });
    std::thread corredor(ejecutar_trabajos, cola);
    cola->enviar([&] { hechos.push_back(4); });
    // Closing refuses new jobs but lets the queued ones run: 4 is expected even if the runner has
    // not reached it yet.
    cola->cerrar();
    corredor.join();
    EXPECT_EQ(hechos, (std::vector<int>{1, 3, 4}));
    EXPECT_FALSE(cola->enviar([] {}));
}

// ---- The hold watcher ----

// A hold shortcut list with a scripted keyboard and clock; each `ciclo` is one 5 ms cycle and runs
// the jobs it queued. Actions write "voz down@150" with the fake milliseconds since the start.
struct Vigilante : ::testing::Test {
    tk::TecladoFalso teclado;
    Instante inicio{std::chrono::seconds(1000)};
    Instante ahora = inicio;
    // The watcher measures with this function, so time passes only when a test changes ahora.
    Reloj reloj{nullptr, [this] { return ahora; }};
    AtajosSostenidos a;
    Vigia v;
    std::vector<std::string> pasos;

    void SetUp() override {
        // The pairs overlap, Win being in the first two and Ctrl in the last two, so the tests can
        // tell an exact match from a partial one. The last argument says whether a short press
        // counts as a tap.
        anadir("voz", WIN | ALT, 150ms, true);
        anadir("dictado", CTRL | WIN, 250ms, true);
        anadir("rodear", CTRL | SHIFT, 250ms, false);
    }
    void anadir(std::string nombre, Mascara m, std::chrono::milliseconds espera, bool toque) {
        // ms() is read when the job runs, and ciclo runs the jobs before the clock moves again, so
        // the stamp is the time of the cycle that queued them.
        auto acc = accion([this, nombre](bool soltado) {
            pasos.push_back(nombre + (soltado ? " up@" : " down@") + std::to_string(ms()));
        });
        a.lista.push_back({espera, {}, acc, toque, m});
    }
    // Modifiers by their left-hand codes, plus the generic ones, as the keyboard gives them.
    void abajo(std::initializer_list<std::uint32_t> vks, std::initializer_list<std::uint32_t> botones = {}) {
        // Both sets start empty, so a call replaces the whole state: whatever is not listed is up.
        // Alt is let go by listing Win alone.
        tk::Teclas t, b;
        for (auto vk : vks) {
            t.set(vk);
            if (vk == 0xA2) t.set(0x11);
            if (vk == 0xA0) t.set(0x10);
            if (vk == 0xA4) t.set(0x12);
        }
        for (auto x : botones) b.set(x);
        teclado.poner_teclas(t);
        teclado.poner_botones(b);
    }
    void ciclo() {
        // The clock moves before the cycle, so the first cycle sees 5 ms, and a 150 ms shortcut
        // armed there fires at 155.
        ahora += 5ms;
        std::vector<Trabajo> cola;
        vuelta_vigia(v, a, teclado, reloj, [&](Trabajo t) { cola.push_back(std::move(t)); });
        // The actions run once vuelta_vigia has returned, not inside the watcher's cycle.
        for (auto& t : cola) t();
    }
    void ciclos(int n) {
        for (int i = 0; i < n; ++i) ciclo();
    }
    long ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>(ahora - inicio).count(); }
    using Pasos = std::vector<std::string>;
};

constexpr std::uint32_t LWIN = 0x5B, LCTRL = 0xA2, LSHIFT = 0xA0, LALT = 0xA4, ESPACIO = 0x20;

TEST_F(Vigilante, WinAltSostenidoPulsaALos150YSueltaAlSoltar) {
    abajo({LWIN, LALT});
    ciclo();  // armed at 5
    // These bring the clock to 150, but that is only 145 ms since the arming.
    ciclos(29);
    EXPECT_TRUE(pasos.empty()) << ms();
    ciclo();  // 150 ms after arming
    EXPECT_EQ(pasos, (Pasos{"voz down@155"}));
    EXPECT_EQ(teclado.mudas(), 1);
    // Nine cycles lead to 200, and the next one sees Alt up at 205. One missing modifier ends the
    // hold although Win stays down.
    ciclos(9);
    abajo({LWIN});
    ciclo();
    EXPECT_EQ(pasos, (Pasos{"voz down@155", "voz up@205"}));
    EXPECT_EQ(teclado.mudas(), 1);  // a release sends no silent key
}

TEST_F(Vigilante, OtroModificadorImpideElAtajo) {
    // Three modifiers match nothing, though they contain Win+Alt and Ctrl+Win; the next set does
    // the same with Ctrl+Win and Ctrl+Shift. The 500 ms exceed every delay in the list.
    abajo({LWIN, LALT, LCTRL});
    ciclos(100);
    abajo({LWIN, LCTRL, LSHIFT});
    ciclos(100);
    // Letting go of everything is no tap either, because nothing was armed.
    abajo({});
    ciclos(2);
    EXPECT_TRUE(pasos.empty());
}

TEST_F(Vigilante, UnaTeclaAlArmarBloqueaHastaSoltarUnModificador) {
    abajo({LWIN, LALT});
    ciclos(5);
    // Space comes down at 30, before the 150 ms are up. One cycle with it is enough to block, so
    // another 500 ms of Win+Alt fire nothing.
    abajo({LWIN, LALT, ESPACIO});
    ciclo();
    abajo({LWIN, LALT});
    ciclos(100);
    EXPECT_TRUE(pasos.empty());
    abajo({LWIN});  // Alt up: free again, no tap from a blocked state
    ciclo();
    EXPECT_TRUE(pasos.empty());
    abajo({LWIN, LALT});
    // One cycle to arm and thirty more to reach 150 ms.
    ciclos(31);
    EXPECT_EQ(pasos.size(), 1u);
}

TEST_F(Vigilante, UnaTeclaDespuesDePulsarSueltaEnCuatroCiclos) {
    abajo({LWIN, LALT});
    ciclos(31);
    ASSERT_EQ(pasos, (Pasos{"voz down@155"}));
    abajo({LWIN, LALT, ESPACIO});
    // While a shortcut is held, other keys are looked at in one cycle out of four, so four cycles
    // are sure to include a check.
    ciclos(4);
    EXPECT_EQ(pasos, (Pasos{"voz down@155", "voz up@160"}));  // cycle 32 is a multiple of 4
    abajo({LWIN, LALT});
    ciclos(100);
    EXPECT_EQ(pasos.size(), 2u);  // blocked until a modifier goes up
}

TEST_F(Vigilante, ElRatonBloqueaAlArmarPeroNoSuelta) {
    // The button is down from the first cycle, so nothing fires although 300 ms is twice the
    // delay.
    abajo({LWIN, LALT}, {1});
    ciclos(60);
    EXPECT_TRUE(pasos.empty());
    abajo({});
    ciclo();
    abajo({LWIN, LALT});
    ciclos(31);
    ASSERT_EQ(pasos.size(), 1u);
    // After the press the button is ignored: 100 ms with it down bring no release, where a key
    // would have.
    abajo({LWIN, LALT}, {1});
    ciclos(20);
    EXPECT_EQ(pasos.size(), 1u);
}

TEST_F(Vigilante, ToqueCortoDeCtrlWinEsPulsarYSoltarEnUnTrabajo) {
    abajo({LWIN, LCTRL});
    // 100 ms fall short of the 250 ms delay, so letting go at 105 becomes a tap.
    ciclos(20);
    abajo({});
    // Measured on the real clock: the single job that makes both calls takes at least 40 ms, while
    // the fake clock stands still, which is why both stamps read 105.
    auto antes = std::chrono::steady_clock::now();
    ciclo();
    EXPECT_GE(std::chrono::steady_clock::now() - antes, 40ms);
    EXPECT_EQ(pasos, (Pasos{"dictado down@105", "dictado up@105"}));
    EXPECT_EQ(teclado.mudas(), 1);
}

TEST_F(Vigilante, ToqueCortoDeCtrlShiftNoHaceNada) {
    abajo({LCTRL, LSHIFT});
    // Armed at 5 and let go at 205, so held for 200 ms, below the 250 needed. This entry was added
    // without taps, so the short press is dropped and no silent key is sent.
    ciclos(40);
    abajo({});
    ciclo();
    EXPECT_TRUE(pasos.empty());
    EXPECT_EQ(teclado.mudas(), 0);
}

TEST_F(Vigilante, CtrlWinEnCualquierOrden) {
    abajo({LWIN});
    ciclos(10);
    // The wait starts when the pair is complete, not when Win went down: armed at 55, fired at 55
    // + 250 = 305.
    abajo({LWIN, LCTRL});
    ciclos(51);
    EXPECT_EQ(pasos, (Pasos{"dictado down@305"}));
}

TEST_F(Vigilante, UnRelojQueRetrocedeNoCuentaTiempo) {
    abajo({LCTRL, LSHIFT});
    ciclo();
    // The clock falls from 5 to -995, and forty cycles bring it to -795. The elapsed time is
    // negative and has to count as none.
    ahora -= 1s;
    ciclos(40);  // 200 ms of cycles, but the clock is still behind the armed instant
    EXPECT_TRUE(pasos.empty());
    // The clock ends at 505, past 5 + 250 = 255, and the shortcut has fired just once.
    ciclos(260);
    EXPECT_EQ(pasos.size(), 1u);
}

TEST_F(Vigilante, EnReposoNoLeeElRaton) {
    abajo({});
    ciclos(50);
    // An ordinary key alone arms nothing, so the buttons still go unread.
    abajo({0x41});
    ciclos(50);
    EXPECT_EQ(teclado.lecturas_de_botones(), 0);
    EXPECT_EQ(v.vueltas, 100u);
}

// ---- Registration ----

TEST(RegistroDeAtajos, DefinicionesEInstalacion) {
    std::vector<std::string> hecho;
    auto app = std::make_shared<App>();
    app->estado = *estado::AppState::nuevo(nullptr);
    app->servicios.escribir = [&] { hecho.push_back("escribir"); };
    app->servicios.abrir_panel = [&](std::string_view p) { hecho.push_back(std::string(p)); };
    app->servicios.rodear_terminar = [&] { hecho.push_back("rodear fin"); };
    auto defs = definiciones(app);
    // Three hold shortcuts and seven tapped ones; the checks below rely on their order.
    ASSERT_EQ(defs.size(), 10u);
    EXPECT_EQ(defs[0].combinacion, (Combinacion{WIN | ALT, std::nullopt}));
    EXPECT_EQ(defs[0].espera, 150ms);
    EXPECT_TRUE(defs[1].avisa_toque);
    EXPECT_FALSE(defs[2].avisa_toque);
    EXPECT_EQ(defs[2].espera, 250ms);

    Teclado t;
    AtajosSostenidos s;
    // A hold shortcut held while the tables change gets its release.
    s.lista.push_back({0ms, {Fase::Sostenido, {}}, accion([&](bool x) { hecho.push_back(x ? "viejo up" : "viejo down"); }),
                       false, CTRL | SHIFT});
    // An entry that was only armed has reported no press, so it is dropped without a release call.
    s.lista.push_back({0ms, {Fase::Armado, {}}, accion([&](bool) { hecho.push_back("armado"); }), true, CTRL | WIN});
    std::vector<Trabajo> cola;
    // The release is queued rather than called by instalar, so it is recorded once the loop below
    // runs the queue.
    instalar(std::move(defs), s, t, [&](Trabajo j) { cola.push_back(std::move(j)); });
    for (auto& j : cola) j();
    EXPECT_EQ(hecho, (std::vector<std::string>{"viejo up"}));
    hecho.clear();

    ASSERT_EQ(s.lista.size(), 3u);
    // New entries start blocked, the phase that lasts until a modifier goes up, so modifiers
    // already down during the change cannot begin a hold.
    for (const auto& e : s.lista) EXPECT_EQ(e.estado.fase, Fase::Bloqueado);
    // The handler called directly after this is what puts "rodear fin" first in the final list.
    EXPECT_EQ(s.lista[2].modificadores, CTRL | SHIFT);
    (*s.lista[2].manejador)(true);
    ASSERT_EQ(t.atajos.size(), 7u);
    // T, A, V, Z, C, W and X, in the order of the results expected below: T calls escribir, A
    // opens the apps panel and X the power one.
    const std::uint32_t teclas[] = {0x54, 0x41, 0x56, 0x5A, 0x43, 0x57, 0x58};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(t.atajos[i].tecla, teclas[i]);
        EXPECT_EQ(t.atajos[i].modificadores, WIN);
        (*t.atajos[i].accion)(false);
        (*t.atajos[i].accion)(true);  // nothing on release
    }
    EXPECT_EQ(hecho, (std::vector<std::string>{"rodear fin", "escribir", "apps", "clipboard", "today", "controls",
                                               "wallpaper", "power"}));
}

TEST(RegistroDeAtajos, TextoInvalidoNoAnadeNada) {
    auto app = std::make_shared<App>();
    std::vector<DefinicionAtajo> l;
    // One modifier without a key, and two keys at once: both are texts that leer_atajo refuses,
    // and the list must stay as it was.
    anadir_atajo(app, l, "Win", 150ms, true, atajo_voz);
    anadir_atajo(app, l, "Win+T+Y", 0ms, false, atajo_voz);
    EXPECT_TRUE(l.empty());
}

// ---- Handlers ----

// The application with recording fakes and a scripted clock.
struct Manejadores : ::testing::Test {
    Instante ahora{std::chrono::seconds(500)};
    // Guards llamadas, which the detached release threads write as well as the test.
    std::mutex cerrojo;
    std::condition_variable cambio;
    std::vector<std::string> llamadas;
    bool nota = false;
    // Counts the waits finished since the test began; atomic because the release threads raise it.
    std::atomic<int> dormidos{0};
    std::function<void()> al_dormir;  // runs inside the release thread's wait
    AppPtr app;

    void anotar(std::string s) {
        std::lock_guard g(cerrojo);
        llamadas.push_back(std::move(s));
        cambio.notify_all();
    }
    void SetUp() override {
        auto a = std::make_shared<App>();
        a->estado = *estado::AppState::nuevo(nullptr);
        a->reloj = Reloj{nullptr, [this] { return ahora; }};
        a->dormir = [this](std::chrono::milliseconds m) {
            // The fake does not sleep. It runs al_dormir before counting, so once dormidos has
            // risen the effects of al_dormir are in place.
            EXPECT_EQ(m, 260ms);
            if (al_dormir) al_dormir();
            ++dormidos;
        };
        auto& s = a->servicios;
        // nota is read at the time of the call, so a test can switch it after SetUp.
        s.nota_grabando = [this] { return nota; };
        s.pulsar_voz = [this] { anotar("pulsar"); };
        s.soltar_voz = [this](bool c) { anotar(c ? "soltar cancelar" : "soltar enviar"); };
        s.alternar_isla = [this] { anotar("alternar"); };
        s.empezar_grabacion = [this] { anotar("empezar"); };
        s.terminar_grabacion = [this] { anotar("terminar"); };
        s.rodear_empezar = [this] { anotar("rodear"); };
        s.rodear_terminar = [this] { anotar("rodear fin"); };
        app = a;
    }
    // Waits (bounded) for the detached release threads started so far.
    void esperar_hilos(int n) {
        // n is the total since the test began, not the number still to come. The loop gives up
        // after 200 times 5 ms, one second, and the assertion then fails.
        for (int i = 0; i < 200 && dormidos.load() < n; ++i) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(dormidos.load(), n);
        // The count rises before the thread goes on to decide whether to stop the dictation; this
        // pause gives it time for that.
        std::this_thread::sleep_for(10ms);
    }
    std::vector<std::string> tomar() {
        std::lock_guard g(cerrojo);
        return std::exchange(llamadas, {});
    }
    using L = std::vector<std::string>;
};

TEST_F(Manejadores, VozLargaEnviaYCortaCancelaYAlterna) {
    atajo_voz(app, false);
    // Exactly 300 ms already counts as long and sends; one microsecond less, as tried below,
    // cancels and toggles the island.
    ahora += 300ms;
    atajo_voz(app, true);
    EXPECT_EQ(tomar(), (L{"pulsar", "soltar enviar"}));
    // The release uses up the stored press, so none is left for a later release to measure.
    EXPECT_FALSE(app->estado->pulsado_voz.leer());

    atajo_voz(app, false);
    ahora += 299ms + 999us;
    atajo_voz(app, true);
    EXPECT_EQ(tomar(), (L{"pulsar", "soltar cancelar", "alternar"}));

    atajo_voz(app, false);
    ahora -= 5s;  // a clock that went back counts as short
    atajo_voz(app, true);
    EXPECT_EQ(tomar(), (L{"pulsar", "soltar cancelar", "alternar"}));
}

TEST_F(Manejadores, VozNoHaceNadaMientrasSeDicta) {
    // While nota_grabando says yes, neither the press nor the release after a full second may
    // reach the voice services.
    nota = true;
    atajo_voz(app, false);
    ahora += 1s;
    atajo_voz(app, true);
    EXPECT_TRUE(tomar().empty());
}

TEST_F(Manejadores, DictadoSostenidoParaAlSoltar) {
    atajo_dictado(app, false);
    // A lone press: its release starts a thread that waits 260 ms for a second press, and since
    // none comes the thread stops the dictation.
    ahora += 2s;
    atajo_dictado(app, true);
    esperar_hilos(1);
    EXPECT_EQ(tomar(), (L{"empezar", "terminar"}));
    EXPECT_FALSE(app->estado->dictado_fijo.leer());
}

TEST_F(Manejadores, DoblePulsacionFijaYLaTerceraPara) {
    atajo_dictado(app, false);
    ahora += 100ms;
    // The second press comes during the first release's wait, before it looks.
    bool una = false;
    al_dormir = [&] {
        // The release thread started further down runs this too and must not add another press.
        if (una) return;
        una = true;
        // This makes 100 + 100 = 200 ms since the first press, inside the 500 ms window, so the
        // second press locks the dictation.
        ahora += 100ms;
        atajo_dictado(app, false);
    };
    atajo_dictado(app, true);
    esperar_hilos(1);
    EXPECT_TRUE(app->estado->dictado_fijo.leer());
    atajo_dictado(app, true);  // released while locked: no release thread
    EXPECT_EQ(dormidos.load(), 1);
    ahora += 5s;
    // The third press unlocks and stops; its release then starts a thread that stops again, hence
    // two "terminar" in the list.
    atajo_dictado(app, false);
    EXPECT_FALSE(app->estado->dictado_fijo.leer());
    atajo_dictado(app, true);
    esperar_hilos(2);
    EXPECT_EQ(tomar(), (L{"empezar", "empezar", "terminar", "terminar"}));
}

TEST_F(Manejadores, PulsacionA500msNoFija) {
    atajo_dictado(app, false);
    atajo_dictado(app, true);
    esperar_hilos(1);
    // The limit is exclusive: a press 500 ms after the first is too late to lock and starts an
    // ordinary dictation.
    ahora += 500ms;
    atajo_dictado(app, false);
    EXPECT_FALSE(app->estado->dictado_fijo.leer());
    atajo_dictado(app, true);
    esperar_hilos(2);
    EXPECT_EQ(tomar(), (L{"empezar", "terminar", "empezar", "terminar"}));
}

TEST_F(Manejadores, RodearYSinServiciosNoPasaNada) {
    atajo_rodear(app, false);
    atajo_rodear(app, true);
    EXPECT_EQ(tomar(), (L{"rodear", "rodear fin"}));
    // Services that have not arrived yet are empty: every handler just returns.
    auto vacia = std::make_shared<App>();
    vacia->estado = *estado::AppState::nuevo(nullptr);
    vacia->dormir = [](std::chrono::milliseconds) {};
    for (bool s : {false, true}) {
        atajo_voz(vacia, s);
        atajo_dictado(vacia, s);
        atajo_rodear(vacia, s);
    }
}

// ---- Diagnostics ----

TEST(Diagnostico, Formatos) {
    // Nine characters wide with three rounded decimals: .6789 becomes .679, and five digits before
    // the point fill the width.
    EXPECT_EQ(sello(2.047), "    2.047");
    EXPECT_EQ(sello(0), "    0.000");
    EXPECT_EQ(sello(12345.6789), "12345.679");
    // Key code and mask are printed in hexadecimal: WIN alone is 8, all four modifiers are F.
    EXPECT_EQ(linea_tecla(0x54, true, WIN, true), "vk=54 down mods=8 take=true");
    EXPECT_EQ(linea_tecla(0x09, false, CTRL | SHIFT | ALT | WIN, false), "vk=09 up mods=F take=false");
}

struct ArchivoDeDiagnostico : ::testing::Test {
    std::filesystem::path dir;
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char plantilla[] = "/tmp/kuvo-gancho-XXXXXX";
        ASSERT_NE(mkdtemp(plantilla), nullptr);
        dir = plantilla;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(ArchivoDeDiagnostico, ElRegistroEsDelUsuarioYNoSigueEnlaces) {
    auto fd = abrir_registro(dir.string());
    ASSERT_TRUE(fd) << fd.error().mensaje;
    // The descriptor belongs to the caller, so the test closes it itself.
    ASSERT_EQ(write(*fd, "a\n", 2), 2);
    close(*fd);
    struct stat st {};
    ASSERT_EQ(stat((dir / "kuvo-keyhook.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Appends, never truncates; a loose mode is tightened.
    chmod((dir / "kuvo-keyhook.log").c_str(), 0644);
    fd = abrir_registro(dir.string());
    ASSERT_TRUE(fd);
    ASSERT_EQ(write(*fd, "b\n", 2), 2);
    close(*fd);
    ASSERT_EQ(stat((dir / "kuvo-keyhook.log").c_str(), &st), 0);
    // Two writes of two bytes each: the second opening kept the first line.
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::filesystem::remove(dir / "kuvo-keyhook.log");
    // The link's target does not exist, so following the link while creating the log would make
    // otro appear, which the check below rules out.
    std::filesystem::create_symlink(dir / "otro", dir / "kuvo-keyhook.log");
    EXPECT_FALSE(abrir_registro(dir.string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "otro"));

    std::filesystem::remove(dir / "kuvo-keyhook.log");
    ASSERT_EQ(mkfifo((dir / "kuvo-keyhook.log").c_str(), 0600), 0);
    EXPECT_FALSE(abrir_registro(dir.string()));  // and does not hang waiting for a reader

    // The directory has to be an absolute path.
    EXPECT_FALSE(abrir_registro(""));
    EXPECT_FALSE(abrir_registro("relativa"));
}

}  // namespace
}  // namespace kuvo::gancho
