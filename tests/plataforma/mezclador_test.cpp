// The sound server's mixer against the private PulseAudio of scripts/con-pulseaudio (null sink
// "kuvo_nulo", sine source "kuvo_seno"); the tests skip themselves when another server, or none,
// answers. The test without a server runs everywhere.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "comun/json.hpp"
#include "plataforma/audio.hpp"
#include "tests/plataforma/pactl.hpp"

namespace kuvo::plataforma::audio {
namespace {

using prueba::ejecutar;

// The server's own view of one sink or source: volume per channel and mute.
Json estado(const std::string& tipo, const std::string& nombre) {
    // Asks pactl instead of the mixer, so a change made through the mixer is checked against what
    // the server holds. An unknown name gives a null Json.
    for (const auto& d : prueba::pactl_lista(tipo))
        if (d.value("name", "") == nombre) return d;
    return Json();
}

// Each test gets three extra null sinks with kuvo_beta as the default, on a server that outlives
// the test, so whatever a test changes has to be put back in TearDown.
struct MezcladorEscritorio : ::testing::Test {
    std::shared_ptr<Mezclador> m = mezclador_pulseaudio();
    std::vector<std::string> modulos;

    void SetUp() override {
        // This check comes before any pactl command, so on another server no sinks are loaded and
        // no default is changed here. GoogleTest still runs TearDown after a skip, with modulos
        // empty.
        auto salidas = m->extremos(Direccion::Salida);
        if (!salidas || std::ranges::none_of(*salidas, [](const auto& e) { return e.id == "kuvo_nulo"; }))
            GTEST_SKIP() << "sin el servidor de sonido de pruebas (scripts/con-pulseaudio)";
        for (const char* s : {"kuvo_beta:beta", "kuvo_alpha:Alpha", "kuvo_echo:ÉCHO"}) {
            std::string par = s;
            const auto dos = par.find(':');
            // "kuvo_beta:beta" becomes sink_name=kuvo_beta with the description "beta". pactl
            // prints the index of the new module, which is kept to unload it later.
            modulos.push_back(ejecutar("pactl load-module module-null-sink sink_name=" + par.substr(0, dos) +
                                       " sink_properties=device.description=" + par.substr(dos + 1)));
        }
        ejecutar("pactl set-default-sink kuvo_beta");
        ejecutar("pactl set-default-source kuvo_seno");
    }

    void TearDown() override {
        for (const auto& id : modulos) ejecutar("pactl unload-module " + id);
        // The default sink was one of those just unloaded, so it is named again, and the volume
        // and mute of the lasting devices are reset for the next test.
        ejecutar("pactl set-default-sink kuvo_nulo");
        ejecutar("pactl set-default-source kuvo_seno");
        ejecutar("pactl set-sink-volume kuvo_nulo 100%");
        ejecutar("pactl set-sink-mute kuvo_nulo 0");
        ejecutar("pactl set-source-mute kuvo_seno 0");
    }
};

TEST_F(MezcladorEscritorio, ListasSinMonitoresConLaPredeterminada) {
    auto salidas = m->extremos(Direccion::Salida);
    ASSERT_TRUE(salidas);
    std::map<std::string, std::pair<std::string, bool>> vistas;
    for (const auto& e : *salidas) vistas[e.id] = {e.nombre, e.predeterminado};
    // The name shown is the description, not the sink name. An id missing from the list would give
    // an empty pair here and fail the comparison. The map also means the order of the list is not
    // checked.
    EXPECT_EQ(vistas["kuvo_beta"], std::make_pair(std::string("beta"), true));
    EXPECT_EQ(vistas["kuvo_echo"], std::make_pair(std::string("ÉCHO"), false));
    EXPECT_EQ(vistas["kuvo_alpha"].first, "Alpha");

    auto entradas = m->extremos(Direccion::Entrada);
    ASSERT_TRUE(entradas);
    // Every null sink brings a monitor source, so the server has at least four of them besides
    // kuvo_seno.
    ASSERT_EQ(entradas->size(), 1u) << "monitors are never listed";
    EXPECT_EQ(entradas->front().id, "kuvo_seno");
    EXPECT_TRUE(entradas->front().predeterminado);
}

TEST_F(MezcladorEscritorio, CambiaLaPredeterminada) {
    ASSERT_TRUE(m->poner_predeterminado("kuvo_echo"));
    EXPECT_NE(ejecutar("pactl get-default-sink").find("kuvo_echo"), std::string::npos);
    // A monitor is a source that exists on the server, yet it is refused as a default just like an
    // unknown name.
    EXPECT_FALSE(m->poner_predeterminado("kuvo_echo.monitor"));
    EXPECT_EQ(m->poner_predeterminado("no_existe").error().mensaje, "no existe el dispositivo de audio: no_existe");
    // poner_predeterminado takes only an id, with no direction, so this checks that choosing an
    // output left the default input alone.
    EXPECT_NE(ejecutar("pactl get-default-source").find("kuvo_seno"), std::string::npos);
}

TEST_F(MezcladorEscritorio, VolumenConservaElBalanceYSilencio) {
    // Left 40 %, right 80 %: the loudest channel is the volume.
    ejecutar("pactl set-sink-volume kuvo_beta 26214 52429");
    auto v = m->volumen(Direccion::Salida);
    ASSERT_TRUE(v);
    // PulseAudio counts 65536 as 100 %, so the right channel gives 52429 / 65536, about 0.8.
    EXPECT_FLOAT_EQ(v->escalar, 52429.0F / 65536.0F);
    EXPECT_FALSE(v->silenciado);

    // The loudest channel goes to 0.4, which is 26214 of 65536. That halves the right channel, so
    // the left one is halved too, from 26214 to 13107, and the balance stays 1 to 2. The margin of
    // 2 absorbs rounding.
    ASSERT_TRUE(m->poner_escalar(Direccion::Salida, 0.4F));
    auto canales = estado("sinks", "kuvo_beta")["volume"];
    EXPECT_NEAR(canales["front-left"]["value"].get<double>(), 13107, 2);
    EXPECT_NEAR(canales["front-right"]["value"].get<double>(), 26214, 2);
    // Clamped to 100 %.
    ASSERT_TRUE(m->poner_escalar(Direccion::Salida, 3.0F));
    EXPECT_FLOAT_EQ(m->volumen(Direccion::Salida)->escalar, 1.0F);

    ASSERT_TRUE(m->silenciar(Direccion::Salida, true));
    EXPECT_TRUE(estado("sinks", "kuvo_beta")["mute"].get<bool>());
    EXPECT_TRUE(m->volumen(Direccion::Salida)->silenciado);
    // The other sinks were never touched.
    EXPECT_FALSE(estado("sinks", "kuvo_alpha")["mute"].get<bool>());
}

TEST_F(MezcladorEscritorio, MicrofonoYMonitorComoPredeterminado) {
    ASSERT_TRUE(m->silenciar_microfono(true));
    EXPECT_EQ(m->microfono_silenciado(), true);
    EXPECT_TRUE(estado("sources", "kuvo_seno")["mute"].get<bool>());
    ASSERT_TRUE(m->silenciar_microfono(false));
    EXPECT_EQ(m->microfono_silenciado(), false);

    // With only a monitor as the default source there is no microphone, and nothing is muted.
    ejecutar("pactl set-default-source kuvo_beta.monitor");
    EXPECT_EQ(m->microfono_silenciado().error().mensaje, "la entrada predeterminada es el monitor de una salida");
    EXPECT_FALSE(m->silenciar_microfono(true));
    // Read from the server, because the refusal alone would not show that the monitor was left
    // unmuted.
    EXPECT_FALSE(estado("sources", "kuvo_beta.monitor")["mute"].get<bool>());
}

TEST(MezcladorSinServidor, FallaSinColgarse) {
    const char* antes = std::getenv("PULSE_SERVER");
    // Copied before setenv, which may invalidate the pointer getenv returned. After that, antes
    // only tells whether the variable was set.
    const std::string guardado = antes ? antes : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/kuvo-sin-servidor", 1);
    // A mixer of its own: the shared one may hold a live connection.
    auto m = mezclador_pulseaudio();
    // These are EXPECT and not ASSERT, so a failure still reaches the lines that restore
    // PULSE_SERVER for the other tests of the process.
    EXPECT_FALSE(m->extremos(Direccion::Salida));
    EXPECT_FALSE(m->microfono_silenciado());
    EXPECT_FALSE(m->volumen(Direccion::Salida));
    if (antes)
        setenv("PULSE_SERVER", guardado.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace kuvo::plataforma::audio
