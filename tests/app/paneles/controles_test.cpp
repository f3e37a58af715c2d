// The Controls panel's commands: the bounded radio wait with scripted work, the replies' shapes
// over scripted readings and the fake mixer; then the real services on the private system bus
// (NetworkManager and BlueZ from python3-dbusmock) and the private sound server.

#include "app/paneles/controles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "plataforma/audio_falso.hpp"
#include "sistema/bluetooth.hpp"
#include "sistema/brillo.hpp"
#include "tests/app/main/despacho_fixture.hpp"
#include "tests/plataforma/dbusmock.hpp"
#include "tests/plataforma/pactl.hpp"
#include "tests/sistema/ajustes_escritorio.hpp"
#include "tests/sistema/datos/temporal.hpp"

namespace kuvo::paneles {
namespace {

using namespace std::chrono_literals;
namespace audio = plataforma::audio;
using controles::InfoRadio;

// A computation held until the test lets it go.
struct Retenida {
    std::promise<void> suelta;
    // Taken from suelta, so it must be declared after it. It is shared because several
    // computations may wait on the same release, while a promise gives out its future once.
    std::shared_future<void> espera = suelta.get_future().share();
    // Atomic because the computation may run on another thread while the test reads the count.
    std::atomic<int> veces{0};
    // The returned function keeps a pointer to this object, so the object has to outlive any run
    // in progress. The tests see to that by releasing the work and then waiting for the flag to
    // clear.
    std::function<int()> calculo(int valor) {
        return [this, valor] {
            ++veces;
            // Bounded, so a test that never releases the work does not hang a thread for good. The
            // value is returned after a timeout as well.
            espera.wait_for(10s);
            return valor;
        };
    }
};

// Until the flag clears (bounded).
bool libre(const ValorConEspera<int>& v) {
    // At most 500 sleeps of 2 ms, about one second, before giving up and returning false.
    for (int i = 0; i < 500 && v.ocupado(); ++i) std::this_thread::sleep_for(2ms);
    return !v.ocupado();
}

// Follows one cached value through a fast, a slow and an overlapping call, then repeats the slow
// case with a cache that has no value yet.
TEST(LeerConEspera, RapidaLentaYColgada) {
    ValorConEspera<int> v;
    // Fast work: the fresh value, stored, the flag cleared.
    EXPECT_EQ(leer_con_espera<int>(v, 5s, [] { return 1; }), 1);
    // The flag is polled rather than assumed clear on return. If it were still set, the next call
    // would answer from the cache without starting its work.
    ASSERT_TRUE(libre(v));
    EXPECT_EQ(v.ultimo(), 1);

    // Slow work: the wait ends at the limit with the last value; the late result still lands.
    Retenida lenta;
    // The work is held, so the 30 ms run out and the earlier 1 is returned instead of 2.
    EXPECT_EQ(leer_con_espera<int>(v, 30ms, lenta.calculo(2)), 1);
    EXPECT_TRUE(v.ocupado());
    // A second call while it runs answers at once with the last value and starts nothing.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(leer_con_espera<int>(v, 5s, lenta.calculo(3)), 1);
    // The limit was 5 s, so finishing in under one second shows that a busy cache is answered
    // without waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    lenta.suelta.set_value();
    ASSERT_TRUE(libre(v));
    EXPECT_EQ(v.ultimo(), 2);
    // Both computations count on the same object, so a total of 1 proves that calculo(3) never
    // started.
    EXPECT_EQ(lenta.veces.load(), 1);

    // Work that never answers in time, before any value: none, then none again at once.
    ValorConEspera<int> vacio;
    Retenida colgada;
    EXPECT_EQ(leer_con_espera<int>(vacio, 20ms, colgada.calculo(7)), std::nullopt);
    // The limit is long here, but the first computation still holds the flag, so the call has
    // neither a value to give nor work to start.
    EXPECT_EQ(leer_con_espera<int>(vacio, 5s, colgada.calculo(8)), std::nullopt);
    colgada.suelta.set_value();
    ASSERT_TRUE(libre(vacio));
    // 7 and not 8: the first computation stored its value late, and the second one was not
    // started.
    EXPECT_EQ(vacio.ultimo(), 7);
}

// A failed computation behaves like a slow one for the caller, which gets the last good value, and
// it must not leave the cache marked as busy.
TEST(LeerConEspera, UnCalculoQueLanzaDejaElValorYLiberaLaMarca) {
    ValorConEspera<int> v;
    EXPECT_EQ(leer_con_espera<int>(v, 5s, [] { return 4; }), 4);
    ASSERT_TRUE(libre(v));
    // The return type is spelled out because a lambda that only throws would be deduced as void.
    // The exception does not reach the caller, and 4 is still the answer.
    EXPECT_EQ(leer_con_espera<int>(v, 5s, []() -> int { throw std::runtime_error("roto"); }), 4);
    ASSERT_TRUE(libre(v));
    // A fresh 5 shows that the flag was released after the throw; with the flag stuck this would
    // still be 4.
    EXPECT_EQ(leer_con_espera<int>(v, 5s, [] { return 5; }), 5);
}

// In EstadoRadios the first two numbers are Wi-Fi and Bluetooth: 0 is off, 1 is on and 2 is
// undetermined. The network name and signal are filled in only when Wi-Fi is on and connected.
TEST(EstadoRadios, DeLaListaDeRadiosYLaConexion) {
    const controles::EstadoWifi conectada{"Casa", true, 71};
    const controles::EstadoWifi suelta{"Casa", false, 0};
    struct Caso {
        const char* que;
        Resultado<std::vector<InfoRadio>> radios;
        controles::EstadoWifi wifi;
        EstadoRadios esperado;
        // Whether the connection may be asked for at all. It is expected only when the first Wi-Fi
        // radio in the list is on.
        bool pregunta_wifi;
    };
    // The first radio of a kind decides: in "apagada", wlan0 is off and wlan1 is on, and the
    // result is 0. The mobile radio is ignored. In "encendida sin red" the reading still carries
    // the name "Casa", but without a connection it is dropped.
    const Caso casos[] = {
        {"sin lista", fallo("no se pudieron leer las radios"), conectada, {2, 2, "", std::nullopt}, false},
        {"conectada", std::vector<InfoRadio>{{"wifi", "wlan0", true}, {"bluetooth", "hci0", false}}, conectada,
         {1, 0, "Casa", 71u}, true},
        {"encendida sin red", std::vector<InfoRadio>{{"wifi", "wlan0", true}}, suelta, {1, 2, "", std::nullopt}, true},
        {"apagada", std::vector<InfoRadio>{{"mobile", "wwan0", true}, {"wifi", "wlan0", false}, {"wifi", "wlan1", true},
                                          {"bluetooth", "hci0", true}},
         conectada, {0, 1, "", std::nullopt}, false},
        {"sin wifi", std::vector<InfoRadio>{{"bluetooth", "hci0", true}}, conectada, {2, 1, "", std::nullopt}, false},
    };
    for (const auto& c : casos) {
        bool preguntada = false;
        // The connection is passed as a function and not as a value, so the question can be
        // skipped when the list already settles the answer.
        auto r = estado_radios_de(c.radios, [&] {
            preguntada = true;
            return c.wifi;
        });
        EXPECT_EQ(r, c.esperado) << c.que;
        EXPECT_EQ(preguntada, c.pregunta_wifi) << c.que;
    }
}

// Compares whole dumps, so the order of the keys in the reply is checked along with the values.
TEST(EstadoControles, ClavesEnOrdenRedondeoYNulos) {
    LecturaControles l;
    l.radios = EstadoRadios{1, 2, "Casa", 64u};
    // A percentage, not a fraction: 33.7 is rounded to 34.0 in the reply.
    l.volumen = controles::LecturaVolumen{33.7F, true, std::nullopt};
    l.salida = "Altavoces";
    l.luz_nocturna = 1;
    // The stored setting is "light theme", the opposite of the reply's field, so 0 gives
    // "dark_mode":true.
    l.tema_claro = 0u;
    EXPECT_EQ(json_estado_controles(l).dump(),
              R"({"wifi":{"on":true,"ssid":"Casa","signal":64},"bluetooth":{"on":null},)"
              R"("audio":{"name":"Altavoces","volume":34.0,"muted":true},"night_light":true,"dark_mode":true})");

    // Before the first reading; nothing else readable either.
    LecturaControles vacia;
    // With no radio reading the whole "wifi" entry is null, whereas a reading that could not
    // determine the state gives an object with "on":null. A missing volume becomes 0.0 and
    // unmuted, not null.
    EXPECT_EQ(json_estado_controles(vacia).dump(),
              R"({"wifi":null,"bluetooth":null,"audio":{"name":null,"volume":0.0,"muted":false},)"
              R"("night_light":null,"dark_mode":null})");

    // Wi-Fi off; a half rounds up; any theme value but 0 is light.
    l.radios = EstadoRadios{0, 0, "", std::nullopt};
    // This is exactly 12.5 in binary floating point, so the case tests the rounding of a half and
    // not a representation error: the result is 13.0.
    l.volumen = controles::LecturaVolumen{0.125F * 100.0F, false, std::nullopt};
    l.luz_nocturna = 0;
    l.tema_claro = 1u;
    auto o = json_estado_controles(l);
    // The name and signal keys stay present when Wi-Fi is off, so the shape of the object does not
    // depend on the state.
    EXPECT_EQ(o["wifi"].dump(), R"({"on":false,"ssid":"","signal":null})");
    EXPECT_EQ(o["bluetooth"].dump(), R"({"on":false})");
    EXPECT_EQ(o["audio"]["volume"], 13.0);
    EXPECT_EQ(o["night_light"], false);
    EXPECT_EQ(o["dark_mode"], false);
}

// The fake mixer as the default output, recording every call.
struct ControlesConMezclador : ::testing::Test {
    // Shared with the audio layer, so the test can inspect the same object that the commands write
    // to.
    std::shared_ptr<audio::MezcladorFalso> m = std::make_shared<audio::MezcladorFalso>();
    // Starts from one output at half volume and muted. The mute matters: it lets the tests see
    // whether a change of level lifts it.
    void SetUp() override {
        audio::usar_mezclador(m);
        m->poner_extremos(audio::Direccion::Salida, {{"s", "Altavoces", {0.5F, true, {}}}}, "s");
    }
    // Withdraws the fake, since the installed mixer is not tied to the lifetime of the fixture.
    void TearDown() override { audio::usar_mezclador(nullptr); }
    // Keeps the two kinds of write and drops any other recorded call, so the expected lists do not
    // depend on how often the device is read.
    std::vector<std::string> escrituras() const {
        std::vector<std::string> r;
        for (auto& l : m->llamadas())
            if (l.starts_with("poner_escalar") || l.starts_with("silenciar")) r.push_back(l);
        return r;
    }
};

// A level above zero also lifts the mute, and an explicit mute is applied after that. In the
// opposite order, asking for 30 and muted would end with sound.
TEST_F(ControlesConMezclador, PrimeroElNivelLuegoElSilencio) {
    struct Caso {
        std::optional<double> valor;
        std::optional<bool> silencio;
        std::vector<std::string> llamadas;
        float escalar;
        bool silenciado;
    };
    // The levels are percentages and the device takes a fraction: 30 becomes 0.3, and 150 is
    // capped at 1. A level of 0 leaves the mute as it was, and a call with neither argument
    // succeeds without writing anything.
    const Caso casos[] = {
        {30, true, {"poner_escalar Salida 0.3", "silenciar Salida false", "silenciar Salida true"}, 0.3F, true},
        {0, std::nullopt, {"poner_escalar Salida 0"}, 0.0F, true},
        {150, std::nullopt, {"poner_escalar Salida 1", "silenciar Salida false"}, 1.0F, false},
        {std::nullopt, false, {"silenciar Salida false"}, 0.5F, false},
        {std::nullopt, std::nullopt, {}, 0.5F, true},
    };
    for (const auto& c : casos) {
        m = std::make_shared<audio::MezcladorFalso>();
        // Called by hand to install the new fake. Without it, the commands would go on writing to
        // the previous row's device while the checks looked at the new one.
        SetUp();  // a fresh device at 50 %, muted
        ASSERT_TRUE(controls_volume(c.valor, c.silencio));
        EXPECT_EQ(escrituras(), c.llamadas) << c.valor.value_or(-1);
        EXPECT_FLOAT_EQ(m->volumen_de("s")->escalar, c.escalar);
        EXPECT_EQ(m->volumen_de("s")->silenciado, c.silenciado);
    }
}

// A level that could not be set ends the command, so a half-applied request does not leave the
// output muted at the old level.
TEST_F(ControlesConMezclador, UnNivelRechazadoNoTocaElSilencio) {
    m->poner_error("el servidor de sonido no contesta");
    auto r = controls_volume(40, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "el servidor de sonido no contesta");
    // The refused write is still recorded by the fake, and no mute call follows it.
    EXPECT_EQ(escrituras(), std::vector<std::string>{"poner_escalar Salida 0.4"});
}

// Goes through the three situations of the radio cache: no value yet, a reading in progress, and a
// stored value with a newer reading stuck behind it.
TEST_F(ControlesConMezclador, ElEstadoNoEsperaMasDeLaCuentaPorLasRadios) {
    prueba::AjustesEnMemoria ajustes;
    ASSERT_TRUE(ajustes.listo());
    prueba::EscritorioEnUso gnome("GNOME");
    ValorConEspera<EstadoRadios> cache;
    std::promise<void> suelta;
    auto espera = suelta.get_future().share();
    // Captures its own copy of the future, so the work does not refer back to a local variable of
    // the test.
    auto lenta = [espera] {
        espera.wait_for(10s);
        return EstadoRadios{1, 1, "Casa", 50u};
    };
    // Before any reading: the radios are null, the rest is filled.
    auto primero = estado_controles(cache, 30ms, lenta);
    EXPECT_EQ(primero.dump(),
              R"({"wifi":null,"bluetooth":null,"audio":{"name":"Altavoces","volume":50.0,"muted":true},)"
              R"("night_light":false,"dark_mode":false})");
    // Another call while the reading runs answers at once.
    auto t0 = std::chrono::steady_clock::now();
    // The 5 s limit is not used up, because the first reading still holds the flag.
    EXPECT_EQ(estado_controles(cache, 5s, lenta)["wifi"], nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    suelta.set_value();
    for (int i = 0; i < 500 && cache.ocupado(); ++i) std::this_thread::sleep_for(2ms);
    // Once stored, the reading is served even while the next one hangs.
    std::promise<void> nunca;
    // The promise is never fulfilled, so this runs for its full 200 ms: far beyond the 20 ms limit
    // of the calls, but short enough to be waited for at the end.
    auto colgada = [f = nunca.get_future().share()] {
        f.wait_for(200ms);
        return EstadoRadios{};
    };
    // The values come from the earlier reading. The empty one returned by the stuck work has not
    // been stored yet.
    EXPECT_EQ(estado_controles(cache, 20ms, colgada)["wifi"].dump(), R"({"on":true,"ssid":"Casa","signal":50})");
    // A volume that cannot be read is 0, not muted; the output name stays null with it.
    m->poner_error("sin servidor");
    auto sin_sonido = estado_controles(cache, 20ms, colgada);
    // The failure of the sound server stays inside the reply as neutral values, and the call
    // itself still returns an object.
    EXPECT_EQ(sin_sonido["audio"].dump(), R"({"name":null,"volume":0.0,"muted":false})");
    // Lets the reading in progress finish before the locals of the test are destroyed.
    for (int i = 0; i < 500 && cache.ocupado(); ++i) std::this_thread::sleep_for(2ms);
}

// The same commands are run on a desktop that supports the settings and on one that does not, so
// the second half shows that installed settings alone are not enough.
TEST_F(ControlesConMezclador, LuzNocturnaYTemaEnLosAjustes) {
    using main::prueba::llamar;
    ValorConEspera<EstadoRadios> cache;
    auto estado = [&] { return estado_controles(cache, 10ms, [] { return EstadoRadios{}; }); };
    {
        // The inner block ends the life of these settings and of the GNOME desktop before the
        // second half sets up its own.
        prueba::AjustesEnMemoria ajustes;
        ASSERT_TRUE(ajustes.listo());
        prueba::EscritorioEnUso gnome("GNOME");
        // The rows depend on their order, because a missing or null value only reads: 120 is
        // stored as 100 and read back, then 33.3 becomes 33 and is read back. A negative value is
        // stored as 0.
        struct Caso {
            Json args;
            const char* respuesta;
        };
        // Set first, then read back what is stored; 120 is full strength.
        for (const auto& c : {Caso{Json{{"value", 120}}, "100"}, Caso{Json::object(), "100"},
                              Caso{Json{{"value", 33.3}}, "33"}, Caso{Json{{"value", nullptr}}, "33"},
                              Caso{Json{{"value", -4}}, "0"}})
            EXPECT_EQ(llamar({}, "night_strength", c.args).valor, c.respuesta) << c.args.dump();
        // Changing the strength does not turn the night light on.
        EXPECT_EQ(estado()["night_light"], false);
        // A command with nothing to return answers with the JSON text null, which here means
        // success.
        EXPECT_EQ(llamar({}, "controls_toggle", Json{{"key", "night_light"}, {"on", true}}).valor, "null");
        EXPECT_EQ(llamar({}, "controls_toggle", Json{{"key", "dark"}, {"on", true}}).valor, "null");
        auto r = estado();
        EXPECT_EQ(r["night_light"], true);
        EXPECT_EQ(r["dark_mode"], true);
        EXPECT_EQ(llamar({}, "controls_toggle", Json{{"key", "dark"}, {"on", false}}).valor, "null");
        EXPECT_EQ(estado()["dark_mode"], false);
    }
    // Another desktop with GNOME's settings installed: no night light, and no dark mode it could keep.
    prueba::AjustesEnMemoria instalados;
    ASSERT_TRUE(instalados.listo());
    prueba::EscritorioEnUso xfce("XFCE");
    // Reading the strength where there is no night light gives null, while setting it below is an
    // error.
    EXPECT_EQ(llamar({}, "night_strength", Json::object()).valor, "null");
    auto puesta = llamar({}, "night_strength", Json{{"value", 50}});
    EXPECT_FALSE(puesta.ok);
    EXPECT_EQ(puesta.valor, "este equipo no tiene luz nocturna");
    EXPECT_EQ(llamar({}, "controls_toggle", Json{{"key", "night_light"}, {"on", true}}).valor,
              "este equipo no tiene luz nocturna");
    EXPECT_EQ(llamar({}, "controls_toggle", Json{{"key", "dark"}, {"on", true}}).valor,
              "este escritorio no deja cambiar el modo oscuro");
    auto r = estado();
    // Null rather than false: the control is unavailable, not switched off.
    EXPECT_EQ(r["night_light"], nullptr);
    EXPECT_EQ(r["dark_mode"], nullptr);
    for (int i = 0; i < 500 && cache.ocupado(); ++i) std::this_thread::sleep_for(2ms);
}

// The switches are passed in as functions that only write down what was asked, so the choice made
// by the key can be checked without touching a device.
TEST(CambiarControl, PorLaClaveExacta) {
    std::vector<std::string> hechas;
    Interruptores i{[&](std::string_view tipo, bool on) -> Resultado<void> {
                        hechas.push_back("radio " + std::string(tipo) + (on ? " on" : " off"));
                        return {};
                    },
                    [&](bool on) -> Resultado<void> {
                        hechas.push_back(std::string("luz ") + (on ? "on" : "off"));
                        // Fails on purpose after recording the call, to show that the error of a
                        // switch reaches the caller unchanged.
                        return fallo("este equipo no tiene luz nocturna");
                    },
                    [&](bool on) -> Resultado<void> {
                        hechas.push_back(std::string("oscuro ") + (on ? "on" : "off"));
                        return {};
                    }};
    struct Caso {
        const char* clave;
        bool on;
        const char* hecha;  // nullptr: nothing switched
        const char* error;  // nullptr: no error
    };
    // Keys are compared without trimming or folding case. "dark_mode" is the field in the state
    // reply but not a key here, where it is "dark". For " wifi" the message has two spaces,
    // because the key is quoted as received.
    const Caso casos[] = {
        {"wifi", false, "radio wifi off", nullptr},
        {"bluetooth", true, "radio bluetooth on", nullptr},
        {"night_light", true, "luz on", "este equipo no tiene luz nocturna"},
        {"dark", true, "oscuro on", nullptr},
        {"dark_mode", true, nullptr, "control desconocido: dark_mode"},
        {"Wifi", true, nullptr, "control desconocido: Wifi"},
        {" wifi", true, nullptr, "control desconocido:  wifi"},
        {"", false, nullptr, "control desconocido: "},
    };
    for (const auto& c : casos) {
        hechas.clear();
        auto r = cambiar_control(c.clave, c.on, i);
        // For an unknown key the list must be empty, so the error comes without any switch having
        // been tried.
        EXPECT_EQ(hechas, c.hecha ? std::vector<std::string>{c.hecha} : std::vector<std::string>{}) << c.clave;
        if (c.error) {
            ASSERT_FALSE(r) << c.clave;
            EXPECT_EQ(r.error().mensaje, c.error);
        } else {
            EXPECT_TRUE(r) << c.clave;
        }
    }
}

// The list functions receive the radio state as 0, 1 or 2 and turn failures into an "error" field
// next to empty lists, so the panel gets the same shape in either case.
TEST(ListasDeControles, WifiSoloConLaRadioEncendidaYBluetoothSinFallos) {
    int pedidas = 0;
    bool con_escaneo = false;
    auto redes = [&](bool escanear) -> Resultado<std::vector<controles::RedWifi>> {
        ++pedidas;
        con_escaneo = escanear;
        controles::RedWifi r;
        r.ssid = "Casa";
        r.signal = 75;
        r.secure = true;
        r.auth = "WPA2";
        r.connected = true;
        return std::vector<controles::RedWifi>{r};
    };
    EXPECT_EQ(json_lista_wifi(0, redes, true).dump(), R"({"on":false,"networks":[]})");
    EXPECT_EQ(json_lista_wifi(2, redes, true).dump(), R"({"on":null,"networks":[]})");
    // With the radio off or undetermined the networks were not requested, even though a scan was
    // asked for.
    EXPECT_EQ(pedidas, 0);
    EXPECT_EQ(json_lista_wifi(1, redes, true).dump(),
              R"({"on":true,"networks":[{"ssid":"Casa","signal":75,"secure":true,"auth":"WPA2","known":false,)"
              R"("connected":true}]})");
    // The scan flag reaches the function that reads the networks as it was given.
    EXPECT_TRUE(con_escaneo);
    auto rota = [](bool) -> Resultado<std::vector<controles::RedWifi>> { return fallo("este equipo no tiene Wi-Fi"); };
    EXPECT_EQ(json_lista_wifi(1, rota, false).dump(),
              R"({"on":true,"networks":[],"error":"este equipo no tiene Wi-Fi"})");

    std::vector<controles::DispositivoEncontrado> encontrados{{"bluetooth-aa:bb:cc:dd:ee:ff", "Altavoz"}};
    // A paired list that cannot be read is reported, not shown as empty.
    EXPECT_EQ(json_lista_bluetooth(2, fallo("el servicio de Bluetooth no responde"), encontrados).dump(),
              R"({"on":null,"paired":[],"found":[{"id":"bluetooth-aa:bb:cc:dd:ee:ff","name":"Altavoz"}],)"
              R"("error":"el servicio de Bluetooth no responde"})");
    // The last field, 17, does not appear in the reply.
    std::vector<controles::DispositivoBluetooth> emparejados{{"bluetooth-11", "Cascos", true, "audio", 17}};
    EXPECT_EQ(json_lista_bluetooth(1, emparejados, {}).dump(),
              R"({"on":true,"paired":[{"id":"bluetooth-11","name":"Cascos","connected":true,"kind":"audio"}],)"
              R"("found":[]})");
}

// False is an ordinary outcome with its own word, "needs_pin" when pairing and "not_audio" when
// connecting. Only a failure travels as an error.
TEST(ListasDeControles, PalabrasDeEstado) {
    EXPECT_EQ(*palabra_emparejar(true), "ok");
    EXPECT_EQ(*palabra_emparejar(false), "needs_pin");
    EXPECT_EQ(palabra_emparejar(fallo("ya no está a la vista")).error().mensaje, "ya no está a la vista");
    EXPECT_EQ(*palabra_conectar(true), "ok");
    EXPECT_EQ(*palabra_conectar(false), "not_audio");
    EXPECT_EQ(palabra_conectar(fallo("no está emparejado")).error().mensaje, "no está emparejado");
}

// Tells apart two kinds of refusal: an argument that is missing or of the wrong type is reported
// with its name and the command's, while a well-formed but unknown key gets the command's own
// message.
TEST(ListasDeControles, ArgumentosLeidosAntesDelCuerpo) {
    using main::prueba::llamar;
    auto texto = llamar({}, "brightness_set", Json{{"value", "50"}});
    EXPECT_FALSE(texto.ok);
    // Only the beginning is compared, since the text after the colon describes the parsing problem
    // and may vary.
    EXPECT_TRUE(texto.valor.starts_with("invalid args `value` for command `brightness_set`: ")) << texto.valor;
    auto clave = llamar({}, "controls_toggle", Json{{"key", "dark_mode"}, {"on", true}});
    EXPECT_FALSE(clave.ok);
    EXPECT_EQ(clave.valor, "control desconocido: dark_mode");
    auto sin_on = llamar({}, "controls_toggle", Json{{"key", "wifi"}});
    EXPECT_FALSE(sin_on.ok);
    EXPECT_TRUE(sin_on.valor.starts_with("invalid args `on` for command `controls_toggle`: ")) << sin_on.valor;
}

// ---- The real services ----

namespace dbus = plataforma::dbus;
using pruebas::Simulacro;

// Where the NetworkManager simulation takes its control calls. The BlueZ one takes them on an
// interface of its own, which is why the next name is passed explicitly.
constexpr const char* NM_RAIZ = "/org/freedesktop";
constexpr const char* BLUEZ_MOCK = "org.bluez.Mock";

// NetworkManager with one Wi-Fi device and BlueZ with one adapter, on the private system bus.
struct ControlesEscritorio : ::testing::Test {
    // Pointers, because the simulations can be created only after SetUp has checked which bus is
    // in use.
    std::unique_ptr<Simulacro> nm, bluez;
    // The object path the simulated NetworkManager gave the device; access points are attached to
    // it.
    std::string wlan;

    void SetUp() override {
        // Must stay first: the simulations take the well-known names of real services, which must
        // not happen on the machine's own bus.
        KUVO_EXIGIR_BUS_DE_SISTEMA_PRIVADO();
        nm = std::make_unique<Simulacro>(dbus::Bus::sistema, "org.freedesktop.NetworkManager",
                                         std::vector<std::string>{"--template", "networkmanager"});
        ASSERT_TRUE(nm->listo());
        auto d = nm->mock(NM_RAIZ, "AddWiFiDevice", g_variant_new("(ssu)", "wlan0", "wlan0", 30u));
        ASSERT_TRUE(d);
        // The reply is a tuple, and its first element is the path of the new device.
        wlan = dbus::Variante::tomar(g_variant_get_child_value(d->get(), 0)).texto();
        bluez = std::make_unique<Simulacro>(dbus::Bus::sistema, "org.bluez",
                                            std::vector<std::string>{"--template", "bluez5"});
        ASSERT_TRUE(bluez->listo());
        ASSERT_TRUE(bluez->mock("/", "AddAdapter", g_variant_new("(ss)", "hci0", "kuvo"), BLUEZ_MOCK));
    }
    // Stops any search a test left running. This happens before the members are destroyed, so the
    // simulated BlueZ is still there unless the test stopped it. The result is discarded because
    // there may be no search to stop.
    void TearDown() override { (void)controles::buscar_bluetooth(false); }

    // Adds one visible network. A failed ASSERT in here leaves only this helper, so the test that
    // called it goes on.
    void punto(const char* nombre, const char* ssid, std::uint32_t senal, std::uint32_t seguridad) {
        ASSERT_TRUE(nm->mock(NM_RAIZ, "AddAccessPoint",
                             g_variant_new("(ssssuuuyu)", wlan.c_str(), nombre, ssid, "00:11:22:33:44:55", 2u, 2437u,
                                           54000u, static_cast<guchar>(senal), seguridad)));
    }
    // Creates the device, pairs it and then gives it its class and service, the details that later
    // set headphones apart from a keyboard.
    void emparejado(const char* direccion, const char* nombre, std::uint32_t clase, const char* uuid) {
        auto r = bluez->mock("/", "AddDevice", g_variant_new("(sss)", "hci0", direccion, nombre), BLUEZ_MOCK);
        ASSERT_TRUE(r);
        auto ruta = dbus::Variante::tomar(g_variant_get_child_value(r->get(), 0)).texto();
        ASSERT_TRUE(bluez->mock("/", "PairDevice", g_variant_new("(ssi)", "hci0", direccion, 0), BLUEZ_MOCK));
        // Done after pairing, because PairDevice was given a class of 0. The class is written in
        // decimal, so 0x240404 becomes <uint32 2360324>.
        ASSERT_TRUE(bluez->mock(ruta, "UpdateProperties",
                                g_variant_new_parsed(("('org.bluez.Device1', {'Class': <uint32 " + std::to_string(clase) +
                                                      ">, 'UUIDs': <['" + uuid + "']>})")
                                                         .c_str())));
    }
    // A new cache per call forces a reading from the services. A kept one could answer with the
    // state from before the change being tested.
    static Json estado() {
        ValorConEspera<EstadoRadios> cache;
        return estado_controles(cache, 5s);
    }
    static main::Respuesta orden(std::string_view nombre, Json args) {
        return main::prueba::llamar({}, nombre, std::move(args));
    }
};

// The steps build on one another: the network is joined, left and forgotten, and the radio is
// switched off last.
TEST_F(ControlesEscritorio, WifiLeidaUnidaCambiadaYOlvidada) {
    punto("ap1", "Casa", 70, 0x100);
    punto("ap2", "Bar", 40, 0);
    auto r = estado();
    EXPECT_EQ(r["wifi"].dump(), R"({"on":true,"ssid":"","signal":null})");
    EXPECT_EQ(r["bluetooth"].dump(), R"({"on":true})");

    // An unknown name is reported as such even with a password, and the secured network asks for
    // one when it is null. Both are words in a normal reply.
    EXPECT_EQ(orden("wifi_connect", Json{{"ssid", "Otra"}, {"password", "x"}}).valor, R"("not_found")");
    EXPECT_EQ(orden("wifi_connect", Json{{"ssid", "Casa"}, {"password", nullptr}}).valor, R"("needs_password")");
    auto unida = orden("wifi_connect", Json{{"ssid", "Casa"}, {"password", "secreta123"}});
    EXPECT_EQ(unida.valor, R"("ok")");
    EXPECT_EQ(estado()["wifi"].dump(), R"({"on":true,"ssid":"Casa","signal":70})");
    auto lista = Json::parse(orden("wifi_list", Json{{"scan", false}}).valor);
    // ASSERT, because the entries are indexed below. The joined network is expected first.
    ASSERT_EQ(lista["networks"].size(), 2u) << lista.dump();
    EXPECT_EQ(lista["on"], true);
    EXPECT_EQ(lista["networks"][0]["ssid"], "Casa");
    EXPECT_EQ(lista["networks"][0]["connected"], true);
    // Joining the network also made it known, which is what forgetting it undoes later.
    EXPECT_EQ(lista["networks"][0]["known"], true);

    // The template's device has no Disconnect: one that drops to "disconnected", as the service does.
    nm->metodo(wlan, "org.freedesktop.NetworkManager.Device", "Disconnect", "", "",
               "self.UpdateProperties('org.freedesktop.NetworkManager.Device', {'State': dbus.UInt32(30)})");
    EXPECT_EQ(orden("wifi_disconnect", Json::object()).valor, "null");
    EXPECT_EQ(estado()["wifi"].dump(), R"({"on":true,"ssid":"","signal":null})");
    EXPECT_EQ(orden("wifi_forget", Json{{"ssid", "Casa"}}).valor, "null");
    // The first call removed what was stored, so a second one has nothing to forget and fails.
    auto otra_vez = orden("wifi_forget", Json{{"ssid", "Casa"}});
    EXPECT_FALSE(otra_vez.ok);

    EXPECT_EQ(orden("controls_toggle", Json{{"key", "wifi"}, {"on", false}}).valor, "null");
    // The scan request makes no difference: with the radio off the list is empty and there is no
    // error.
    EXPECT_EQ(orden("wifi_list", Json{{"scan", true}}).valor, R"({"on":false,"networks":[]})");
    EXPECT_EQ(estado()["wifi"].dump(), R"({"on":false,"ssid":"","signal":null})");
    EXPECT_EQ(orden("controls_toggle", Json{{"key", "bluetooth"}, {"on", false}}).valor, "null");
    EXPECT_EQ(estado()["bluetooth"].dump(), R"({"on":false})");
}

// The two paired devices differ in class and service, and only the headphones can be connected as
// audio.
TEST_F(ControlesEscritorio, BluetoothListaEmparejaYConecta) {
    emparejado("00:1A:7D:DA:71:13", "Auriculares", 0x240404, "0000110b-0000-1000-8000-00805f9b34fb");
    emparejado("11:22:33:44:55:66", "Teclado", 0x2540, "00001124-0000-1000-8000-00805f9b34fb");
    auto lista = Json::parse(orden("bt_list", Json::object()).valor);
    EXPECT_EQ(lista["on"], true);
    ASSERT_EQ(lista["paired"].size(), 2u) << lista.dump();
    // The identifier is the address in lower case with a prefix, although the device was added
    // with capitals.
    EXPECT_EQ(lista["paired"][0].dump(),
              R"({"id":"bluetooth-00:1a:7d:da:71:13","name":"Auriculares","connected":false,"kind":"audio"})");
    // No search has been started at this point, so nothing has been found.
    EXPECT_EQ(lista["found"], Json::array());

    EXPECT_EQ(orden("bt_connect", Json{{"id", "bluetooth-11:22:33:44:55:66"}, {"on", true}}).valor, R"("not_audio")");
    EXPECT_EQ(orden("bt_connect", Json{{"id", "bluetooth-00:1a:7d:da:71:13"}, {"on", true}}).valor, R"("ok")");
    // An unknown identifier is an error, unlike the keyboard above, which is a known device that
    // gets a plain "not_audio".
    auto ajeno = orden("bt_connect", Json{{"id", "bluetooth-99:99:99:99:99:99"}, {"on", true}});
    EXPECT_EQ(ajeno.valor, "no está emparejado");

    // A device no longer in the search's list cannot be paired.
    auto c = dbus::conectar(dbus::Bus::sistema);
    ASSERT_TRUE(c);
    // The argument is one empty dictionary. Its type is written out because an empty literal does
    // not reveal one.
    ASSERT_TRUE(dbus::llamar(**c, {"org.bluez", "/org/bluez/hci0", "org.bluez.Adapter1"}, "SetDiscoveryFilter",
                             dbus::Variante::tomar(g_variant_new_parsed("(@a{sv} {},)"))));
    EXPECT_EQ(orden("bt_scan", Json{{"on", true}}).valor, "null");
    EXPECT_EQ(orden("bt_scan", Json{{"on", false}}).valor, "null");
    // The search has been started and stopped without finding this address, so pairing is refused.
    auto lejos = orden("bt_pair", Json{{"id", "bluetooth-aa:bb:cc:dd:ee:ff"}});
    EXPECT_FALSE(lejos.ok);
    EXPECT_EQ(lejos.valor, "ya no está a la vista");
}

// BlueZ is stopped first and NetworkManager second, so the Bluetooth replies are checked while the
// other service still answers.
TEST_F(ControlesEscritorio, SinBluetoothNiRedesLasRadiosQuedanSinDeterminar) {
    bluez->parar();
    EXPECT_EQ(estado()["bluetooth"].dump(), R"({"on":null})");
    // A service that does not answer is reported as such, never as a missing adapter or an empty list.
    EXPECT_EQ(orden("bt_list", Json::object()).valor,
              R"({"on":null,"paired":[],"found":[],"error":"el servicio de Bluetooth no responde"})");
    auto pareo = orden("controls_toggle", Json{{"key", "bluetooth"}, {"on", true}});
    EXPECT_EQ(pareo.valor, "el servicio de Bluetooth no responde");
    nm->parar();
    EXPECT_EQ(orden("controls_toggle", Json{{"key", "wifi"}, {"on", true}}).valor, "el gestor de redes no responde");
    auto r = estado();
    // The reading did finish, so there is an object with "on":null and not the plain null of a
    // cache without a value.
    EXPECT_EQ(r["wifi"].dump(), R"({"on":null,"ssid":"","signal":null})");
    // With an undetermined radio the networks are not requested, so no error is added, unlike in
    // the Bluetooth list above.
    EXPECT_EQ(orden("wifi_list", Json{{"scan", false}}).valor, R"({"on":null,"networks":[]})");
    // Joining a network reports this as a word in the reply, while the switch above gives the
    // service's message.
    EXPECT_EQ(orden("wifi_connect", Json{{"ssid", "Casa"}, {"password", "x"}}).valor, R"("failed")");
}

// A backlight fixture set through dbusmock's logind, whose session gets the SetBrightness it lacks.
TEST(BrilloControlesEscritorio, LeidoYPuestoPorLogind) {
    KUVO_EXIGIR_BUS_DE_SISTEMA_PRIVADO();
    datos::prueba::CarpetaTemporal t;
    // Copies the layout the kernel uses under /sys, so the code can be pointed at this folder as
    // if it were the root.
    const auto carpeta = t.ruta / "class" / "backlight" / "acpi_video0";
    std::filesystem::create_directories(carpeta);
    // Each stream is a temporary closed at the end of its statement, so the contents are on disk
    // before anything reads them.
    std::ofstream(carpeta / "type") << "firmware\n";
    std::ofstream(carpeta / "max_brightness") << "100\n";
    std::ofstream(carpeta / "brightness") << "50\n";
    Simulacro logind(dbus::Bus::sistema, "org.freedesktop.login1", {"--template", "logind"});
    ASSERT_TRUE(logind.listo());
    // Python run by the simulation: args[1] is the device name and args[2] the level, and it
    // overwrites the same file the reading uses. That closes the loop between setting and getting.
    const std::string codigo = "open('" + (t.ruta / "class" / "backlight").string() +
                               "/' + args[1] + '/brightness', 'w').write(str(args[2]))";
    GVariantBuilder metodos;
    g_variant_builder_init(&metodos, G_VARIANT_TYPE("a(ssss)"));
    // The four strings are the method's name, its input types, its output types and its code. The
    // output is empty because the method returns nothing.
    g_variant_builder_add(&metodos, "(ssss)", "SetBrightness", "ssu", "", codigo.c_str());
    ASSERT_TRUE(logind.mock("/org/freedesktop/login1", "AddObject",
                            g_variant_new("(ssa{sv}a(ssss))", "/org/freedesktop/login1/session/auto",
                                          "org.freedesktop.login1.Session", nullptr, &metodos)));
    // Process-wide, so it is undone at the end. The ASSERTs come before it, and a failed one
    // therefore cannot leave the temporary folder in place.
    pantalla::probar_brillo_con(t.ruta);
    using main::prueba::llamar;
    EXPECT_EQ(llamar({}, "brightness_get", Json::object()).valor, "50");
    // 70.4 is rounded to 70, and further down 140 is limited to 100, the maximum of the range.
    EXPECT_EQ(llamar({}, "brightness_set", Json{{"value", 70.4}}).valor, "null");
    EXPECT_EQ(llamar({}, "brightness_get", Json::object()).valor, "70");
    EXPECT_EQ(llamar({}, "brightness_set", Json{{"value", 140}}).valor, "null");
    EXPECT_EQ(llamar({}, "brightness_get", Json::object()).valor, "100");
    pantalla::probar_brillo_con("/sys");
}

// The private sound server's default sink, read back with its own tool.
TEST(SonidoControlesEscritorio, VolumenYSilencioEnElServidor) {
    // Only the private server: never the volume of the machine's own.
    if (prueba::ejecutar("pactl get-default-sink 2>/dev/null") != "kuvo_nulo\n")
        GTEST_SKIP() << "sin el servidor de sonido de pruebas (scripts/con-pulseaudio)";
    using main::prueba::llamar;
    // The server is shared with the tests that play and listen after this one: full and unmuted again.
    struct Devolver {
        // A destructor, so the restoring also happens if a check throws or the test returns early.
        ~Devolver() { prueba::ejecutar("pactl set-sink-volume @DEFAULT_SINK@ 100% && pactl set-sink-mute @DEFAULT_SINK@ 0"); }
    } devolver;
    EXPECT_EQ(llamar({}, "controls_volume", Json{{"value", 150}}).valor, "null");
    EXPECT_NE(prueba::ejecutar("pactl get-sink-volume @DEFAULT_SINK@").find("100%"), std::string::npos);
    EXPECT_EQ(llamar({}, "controls_volume", Json{{"value", 30}, {"muted", true}}).valor, "null");
    // The leading space keeps "130%" from matching.
    EXPECT_NE(prueba::ejecutar("pactl get-sink-volume @DEFAULT_SINK@").find(" 30%"), std::string::npos);
    EXPECT_NE(prueba::ejecutar("pactl get-sink-mute @DEFAULT_SINK@").find("yes"), std::string::npos);
    ValorConEspera<EstadoRadios> cache;
    auto audio = estado_controles(cache, 10ms, [] { return EstadoRadios{}; })["audio"];
    // The state reply agrees with what the server's own tool reports, so writing and reading use
    // the same scale.
    EXPECT_EQ(audio["volume"], 30.0);
    EXPECT_EQ(audio["muted"], true);
    EXPECT_TRUE(audio["name"].is_string()) << audio.dump();
    EXPECT_EQ(llamar({}, "controls_volume", Json{{"value", 0}}).valor, "null");
    EXPECT_NE(prueba::ejecutar("pactl get-sink-mute @DEFAULT_SINK@").find("yes"), std::string::npos) << "0 keeps the mute";
    // Without a level, only the mute changes; it is what finally lifts the mute that the level of
    // 0 had kept.
    EXPECT_EQ(llamar({}, "controls_volume", Json{{"muted", false}}).valor, "null");
    EXPECT_NE(prueba::ejecutar("pactl get-sink-mute @DEFAULT_SINK@").find("no"), std::string::npos);
}

}  // namespace
}  // namespace kuvo::paneles
