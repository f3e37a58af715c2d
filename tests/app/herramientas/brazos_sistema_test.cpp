// The system-control arms' own rules: brightness target, switches with the delayed Wi-Fi
// switch-off, the machine-state line, and the delayed power action.

#include "app/herramientas/brazos_sistema.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/acciones/energia.hpp"

namespace kuvo::herramientas {
namespace {

using namespace std::chrono_literals;

// The last argument reads the current brightness, and the result is empty when there is nothing to
// work from. An explicit value wins without needing a reading. A change is added to the reading,
// 70 + 15 = 85, and is left unclamped: 10 - 15 gives -5.
TEST(BrazosSistema, BrilloDeseado) {
    auto setenta = [] { return std::optional<std::uint32_t>(70); };
    auto diez = [] { return std::optional<std::uint32_t>(10); };
    auto nada = [] { return std::optional<std::uint32_t>(); };
    EXPECT_EQ(brillo_deseado(140.0, 5.0, nada), 140.0);  // valor wins, clamped by the arm
    EXPECT_EQ(brillo_deseado(std::nullopt, -15.0, diez), -5.0);
    EXPECT_EQ(brillo_deseado(std::nullopt, 15.0, setenta), 85.0);
    // A relative change means nothing without a current level, so a failed reading gives no target
    // rather than one counted from 0.
    EXPECT_EQ(brillo_deseado(std::nullopt, 15.0, nada), std::nullopt);
    EXPECT_EQ(brillo_deseado(std::nullopt, std::nullopt, setenta), std::nullopt);
}

// Services that record what they were asked; the sleep waits until the test lets it go.
struct Registro {
    // Guards the lists and flags below, because the delayed switch-off calls these services from
    // another thread while the test reads them. The one condition variable serves both directions:
    // news for the test, and the release for the sleeper.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> hechos;
    int dormidos = 0;
    bool soltar = false;
    // When set, the radio service still records the call and then fails with this error.
    std::optional<Error> negar;

    // The lambdas hold `this`, so the Registro has to outlive the calls made through them,
    // including the one that comes after the delay.
    Interruptores servicios() {
        return Interruptores{
            [this](std::string_view tipo, bool on) -> Resultado<void> {
                std::lock_guard g(m);
                hechos.push_back(std::string(tipo) + (on ? " on" : " off"));
                cv.notify_all();
                if (negar) return fallo(*negar);
                return {};
            },
            [this](bool on) -> Resultado<void> {
                std::lock_guard g(m);
                hechos.push_back(on ? "oscuro on" : "oscuro off");
                return {};
            },
            [this](bool on) -> Resultado<void> {
                std::lock_guard g(m);
                hechos.push_back(on ? "luz on" : "luz off");
                return {};
            },
            [this](std::chrono::milliseconds d) {
                std::unique_lock l(m);
                EXPECT_EQ(d, 4000ms);
                // Counted before blocking, so that the test can tell that the delayed part has
                // reached its sleep.
                ++dormidos;
                cv.notify_all();
                // Waiting releases the mutex, so other services can record calls while this one
                // sleeps. The predicate also covers a release that came before the wait began.
                cv.wait(l, [&] { return soltar; });
            },
        };
    }
    // Gives up after 5 s, so a switch-off that never reaches its sleep makes the test fail instead
    // of hang.
    void esperar_dormidos(int n) {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return dormidos >= n; }));
    }
    // notify_all is needed because the sleeper and the test may wait on the same condition
    // variable. `soltar` stays true, so any later sleep returns at once.
    void liberar() {
        std::lock_guard g(m);
        soltar = true;
        cv.notify_all();
    }
    // A copy made under the lock, so the caller can compare it while the delayed thread may still
    // be adding entries.
    std::vector<std::string> copia() {
        std::lock_guard g(m);
        return hechos;
    }
};

TEST(BrazosSistema, InterruptoresPorNombreExacto) {
    Registro r;
    auto s = r.servicios();
    struct Caso {
        const char* que;
        bool on;
        const char* texto;
        const char* hecho;
    };
    // The answer goes by the name asked for and `hecho` by the service reached. Switching the
    // Wi-Fi off is left out because it does not happen at once; it has a test of its own.
    for (auto [que, on, texto, hecho] : {Caso{"wifi", true, "El Wi-Fi, encendido", "wifi on"},
                                         Caso{"bluetooth", false, "El Bluetooth, apagado", "bluetooth off"},
                                         Caso{"modo_oscuro", true, "El modo oscuro, encendido", "oscuro on"},
                                         Caso{"luz_nocturna", true, "La luz nocturna, encendido", "luz on"}}) {
        auto t = interruptor(que, on, s);
        ASSERT_TRUE(t) << que;
        EXPECT_EQ(*t, texto);
        EXPECT_EQ(r.copia().back(), hecho);
    }
    // The count before and after shows that an unknown name reaches no service. "WiFi" is among
    // them: names match exactly, case included.
    const auto antes = r.copia().size();
    for (auto malo : {"WiFi", "", "nfc"}) {
        auto t = interruptor(malo, true, s);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().mensaje, "no sé encender o apagar «" + std::string(malo) + "»");
    }
    EXPECT_EQ(r.copia().size(), antes);
    // A refusal from the service must come back with its own message, not with the sentence that
    // announces success.
    r.negar = Error("no hay adaptador bluetooth");
    auto negado = interruptor("bluetooth", true, s);
    ASSERT_FALSE(negado);
    EXPECT_EQ(negado.error().mensaje, "no hay adaptador bluetooth");
}

TEST(BrazosSistema, ElWifiSeApagaLuegoSalvoQueOtraPeticionLlegue) {
    {
        Registro r;
        // The services are a temporary that dies at the end of this statement, yet the delayed
        // part calls them later, so it has to keep its own copy.
        auto t = interruptor("wifi", false, r.servicios());
        ASSERT_TRUE(t);
        EXPECT_EQ(*t, "El Wi-Fi se apagará en unos segundos y te quedarás sin conexión");
        // Waiting for the sleep first gives the next check its meaning: the delayed part is
        // running and has still switched nothing off.
        r.esperar_dormidos(1);
        EXPECT_TRUE(r.copia().empty());  // nothing before the delay
        r.liberar();
        // The lock is held from here to the end of the block, so the list is read directly.
        // Calling copia() would lock the same mutex again on the same thread.
        std::unique_lock l(r.m);
        ASSERT_TRUE(r.cv.wait_for(l, 5s, [&] { return !r.hechos.empty(); }));
        EXPECT_EQ(r.hechos, std::vector<std::string>{"wifi off"});
    }
    {
        // Off, then on within the 4 s: the switch-on is the last word.
        Registro r;
        auto s = r.servicios();
        ASSERT_TRUE(interruptor("wifi", false, s));
        // Makes sure the switch-off is already pending when the switch-on arrives; otherwise the
        // order of the two would be left to the scheduler.
        r.esperar_dormidos(1);
        ASSERT_TRUE(interruptor("wifi", true, s));
        r.liberar();
        // Something that must not happen cannot be waited for, so the released thread gets 200 ms
        // in which a stale "wifi off" would show up.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(r.copia(), std::vector<std::string>{"wifi on"});
    }
}

TEST(BrazosSistema, LineaDelEquipo) {
    LecturasEquipo base;
    base.recursos.cpu.uso = 12.4;
    base.recursos.red.nombre = "";
    base.recursos.disco.activo = 3;
    // Sizes are bytes, and the line divides by 2^30: 500 << 30 is printed as 500 and 120 << 30 as
    // 120.
    base.recursos.disco.unidades = {{"/", 500ULL << 30, 120ULL << 30}};

    // A desktop without battery, Wi-Fi off and nothing playing; nothing else readable.
    LecturasEquipo l = base;
    l.wifi = 0;
    // Readings left unset, such as volume or Bluetooth, disappear from the line, while 0 is a
    // known "off" and is printed. The network has no name here, so it gets no parentheses.
    EXPECT_EQ(linea_del_equipo(l),
              "Wi-Fi apagado; CPU 12 %; red: bajada 0.0 Mbps, subida 0.0 Mbps; disco 3 % activo; / 120 GB libres de 500");

    l = base;
    l.volumen = {35.0F, true};
    l.wifi = 1;
    l.red = "Casa";
    l.bluetooth = 0;
    l.luz_nocturna = 1;
    // The reading is about the light theme and the line about dark mode, so it is inverted: 0 is
    // printed as "modo oscuro encendido".
    l.tema_claro = 0;
    l.brillo = 70;
    // The false is the playing flag, which gives "en pausa". Only the title reaches the line; "Z"
    // and "Y" do not.
    l.sesion = controles::SesionMultimedia{"Z", "Canción", "Y", false, 0, 0, std::nullopt};
    l.recursos.cpu.ghz = 3.456;
    l.recursos.ram = {16ULL << 30, 4ULL << 30, 25};
    // Usage is rounded, not cut: 7.6 becomes 8 %, as 3.456 GHz becomes 3.5.
    l.recursos.gpus = {{"Intel", 7.6, 0, 0, false}};
    // Bytes per second turned into megabits: 1,250,000 × 8 / 1,000,000 = 10.0 down, and 125,000
    // gives 1.0 up.
    l.recursos.red = {"wlan0", 1'250'000, 125'000};
    l.recursos.disco.unidades.push_back({"/home", 100ULL << 30, 50ULL << 30});
    l.recursos.bateria = recursos::Bateria{80, true, false, std::nullopt};
    EXPECT_EQ(linea_del_equipo(l),
              "volumen 35 % (silenciado); Wi-Fi conectado a «Casa»; Bluetooth apagado; luz nocturna encendida; "
              "modo oscuro encendido; brillo 70 %; en pausa «Canción»; CPU 12 % a 3.5 GHz; memoria 25 % (4.0 de "
              "16.0 GB); GPU «Intel» 8 %; red (wlan0): bajada 10.0 Mbps, subida 1.0 Mbps; disco 3 % activo; / 120 "
              "GB libres de 500, /home 50 GB libres de 100; batería 80 %, enchufado");

    l.wifi = 1;
    l.red.clear();
    l.tema_claro = 1;
    // The battery is both plugged in and charging now, and "cargando" takes the place of
    // "enchufado".
    l.recursos.bateria->cargando = true;
    auto linea = linea_del_equipo(l);
    EXPECT_NE(linea.find("Wi-Fi encendido, sin red"), std::string::npos);
    EXPECT_NE(linea.find("modo oscuro apagado"), std::string::npos);
    EXPECT_TRUE(linea.ends_with("batería 80 %, cargando"));
}

TEST(BrazosSistema, EnergiaRespondeYaYActuaDespues) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> hechos;
    std::chrono::milliseconds dormido{0};
    acciones::EjecutorEnergia e{
        [&](std::chrono::milliseconds d) {
            std::lock_guard g(m);
            // The fake sleep returns at once and only notes the delay. The action that follows
            // stores it beside its word, which ties each delay to its own action without waiting
            // seconds.
            dormido = d;
        },
        [&](std::string_view palabra) -> Resultado<void> {
            std::lock_guard g(m);
            hechos.emplace_back(std::string(palabra), dormido);
            cv.notify_all();
            // The action fails every time, yet the answers below are still successes: the reply is
            // given before the action runs, so a late failure does not change it.
            return fallo("el sistema no pudo hacerlo (" + std::string(palabra) + ")");
        },
    };
    auto malo = acciones::energia("apagar ya", e);
    ASSERT_FALSE(malo);
    EXPECT_EQ(malo.error().mensaje, "no sé «apagar ya»");
    struct Caso {
        const char* accion;
        const char* texto;
        const char* palabra;
        std::chrono::milliseconds demora;
    };
    for (auto [accion, texto, palabra, demora] :
         {Caso{"suspender", "Suspendiendo el equipo", "sleep", 3000ms},
          Caso{"reiniciar", "Reiniciando el equipo en unos segundos", "restart", 5000ms},
          Caso{"apagar", "Apagando el equipo en unos segundos", "shutdown", 5000ms},
          Caso{"bloquear", "Bloqueando el equipo", "lock", 2000ms}}) {
        auto t = acciones::energia(accion, e);
        ASSERT_TRUE(t);
        EXPECT_EQ(*t, texto);
        std::unique_lock l(m);
        // The action runs after the reply, on another thread, so its record has to be waited for
        // before it can be compared.
        ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return !hechos.empty(); }));
        EXPECT_EQ(hechos.back().first, palabra);
        EXPECT_EQ(hechos.back().second, demora);
        // Emptied while the lock is held. A leftover entry would satisfy the next round's wait at
        // once, and the check would then compare the previous action.
        hechos.clear();
    }
}

}  // namespace
}  // namespace kuvo::herramientas
