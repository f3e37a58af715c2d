// Push-to-talk over the fake sound devices and a scripted mixer: the voice check, what a silent
// recording shows, taps, and a press that cuts the assistant off.

#include <cmath>

#include "plataforma/audio_falso.hpp"
#include "tests/app/voz/fixture_voz.hpp"

namespace kuvo::voz {
namespace {

using namespace pruebas_voz;
namespace pa = plataforma::audio;

// n samples of a 440 Hz tone of this amplitude.
std::vector<std::int16_t> tono(std::size_t n, double amplitud) {
    std::vector<std::int16_t> m(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::int16_t>(amplitud * std::sin(i * 2 * M_PI * 440 / 16000));
    return m;
}

TEST(VozDeLaGrabacion, OchoTramasBastanSieteNo) {
    auto con = [](std::size_t tramas, std::size_t resto) {
        auto m = tono(tramas * 320, 1000);
        auto fin = tono(resto, 1000);
        std::vector<std::int16_t> silencio(3200, 0);
        m.insert(m.begin(), silencio.begin(), silencio.end());
        m.insert(m.end(), fin.begin(), fin.end());
        return m;
    };
    EXPECT_EQ(audio::tramas_con_voz(con(8, 0)), 8u);
    EXPECT_TRUE(tiene_voz(con(8, 0)));
    EXPECT_FALSE(tiene_voz(con(7, 0)));
    // A trailing part under one frame is not examined.
    EXPECT_FALSE(tiene_voz(con(7, 319)));
    EXPECT_FALSE(tiene_voz({}));
    // The threshold: an RMS of 120 is voice, just under is not (a square wave's RMS is its height).
    EXPECT_EQ(audio::tramas_con_voz(std::vector<std::int16_t>(320, 120)), 1u);
    EXPECT_EQ(audio::tramas_con_voz(std::vector<std::int16_t>(320, 119)), 0u);
}

struct VozPulsar : FixtureVoz {
    std::shared_ptr<pa::AnfitrionFalso> anfitrion = std::make_shared<pa::AnfitrionFalso>();
    std::shared_ptr<MezcladorDePrueba> mezclador = std::make_shared<MezcladorDePrueba>();
    std::shared_ptr<pa::Anfitrion> anfitrion_anterior = pa::anfitrion();
    std::shared_ptr<pa::Mezclador> mezclador_anterior = pa::mezclador();

    void SetUp() override {
        FixtureVoz::SetUp();
        pa::GuionDispositivo microfono;
        microfono.configuracion = {1, 16000, pa::Formato::I16};
        anfitrion->poner_entrada(microfono);
        pa::usar_anfitrion(anfitrion);
        pa::usar_mezclador(mezclador);
    }
    void TearDown() override {
        pa::usar_anfitrion(anfitrion_anterior);
        pa::usar_mezclador(mezclador_anterior);
        FixtureVoz::TearDown();
    }
    // The microphone speaks into the stream the press opened.
    void hablar(const std::vector<std::int16_t>& m) {
        auto flujos = anfitrion->flujos();
        ASSERT_FALSE(flujos.empty());
        ASSERT_TRUE(flujos.back()->entregar(std::span<const std::int16_t>(m)));
    }
    std::vector<Json> turnos_de_audio() {
        std::vector<Json> r;
        for (auto& t : enviados())
            if (t.contains("clientContent") && t["clientContent"]["turns"][0]["parts"].size() == 2) r.push_back(t);
        return r;
    }
};

TEST_F(VozPulsar, ConVozSeEnviaTrasEscuchar) {
    const auto antes = std::chrono::steady_clock::now();
    Voz::pulsar_atajo(v);
    EXPECT_TRUE(v->grabando.load());
    // The microphone's stream leaves out what it captured before the press.
    const auto desde = anfitrion->flujos().back()->desde;
    ASSERT_TRUE(desde);
    EXPECT_GE(*desde, antes);
    EXPECT_LE(*desde, std::chrono::steady_clock::now());
    hablar(tono(8000, 3000));
    ASSERT_TRUE(esperar_que([&] { return emitido(R"(isla-actividad {"actividad":"escuchando"})"); }));
    // The press readied the session while the user spoke.
    ASSERT_TRUE(esperar_que([&] { return v->salida.leer().has_value(); }));
    Voz::soltar_atajo(v, false);
    EXPECT_FALSE(v->grabando.load());
    {
        std::lock_guard g(v->microfono.cerrojo);
        EXPECT_FALSE(v->microfono.valor.has_value());
    }
    EXPECT_EQ(audio::leer_nivel(*v->nivel), 0.0F);
    ASSERT_TRUE(esperar_que([&] { return turnos_de_audio().size() == 1; }));
    const Json partes = turnos_de_audio()[0]["clientContent"]["turns"][0]["parts"];
    // Whole frames of 640 samples reach the recording: 12 of them.
    EXPECT_EQ(partes[1]["inlineData"]["data"].get<std::string>().size(), 4 * ((12 * 640 * 2 + 2) / 3));
    EXPECT_TRUE(partes[0]["text"].get<std::string>().find(LEAD_AUDIO) != std::string::npos);
    EXPECT_EQ(v->actividad.leer(), "pensando");
    EXPECT_EQ(servidor.rutas().size(), 1u);
}

TEST_F(VozPulsar, SilencioMuestraPorQue) {
    struct Caso {
        const char* nombre;
        Resultado<bool> silenciado;
        const char* evento;
    };
    const Caso casos[] = {
        {"silenciado", true, R"(isla-aviso {"tipo":"microfono"})"},
        {"con sonido", false, R"(isla-gesto {"gesto":"confusion"})"},
        {"ilegible", fallo("sin fuente"), R"(isla-gesto {"gesto":"confusion"})"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        mezclador->silenciado = c.silenciado;
        {
            std::lock_guard g(app->cerrojo);
            app->eventos.clear();
        }
        Voz::pulsar_atajo(v);
        hablar(std::vector<std::int16_t>(32000, 0));
        ASSERT_TRUE(esperar_que([&] { return emitido(R"(isla-actividad {"actividad":"escuchando"})"); }));
        Voz::soltar_atajo(v, false);
        ASSERT_TRUE(esperar_que([&] { return emitidos().back() == c.evento; }));
        EXPECT_EQ(emitidos().size(), 3u);  // escuchando, null, the reason
        EXPECT_EQ(emitidos()[1], R"(isla-actividad {"actividad":null})");
        EXPECT_TRUE(turnos_de_audio().empty());
    }
}

TEST_F(VozPulsar, ToqueNoEnviaNada) {
    Voz::pulsar_atajo(v);
    hablar(tono(4000, 3000));
    Voz::soltar_atajo(v, true);
    std::this_thread::sleep_for(150ms);
    // Released within 60 ms: never "escuchando"; the session is still readied.
    EXPECT_FALSE(emitido(R"(isla-actividad {"actividad":"escuchando"})"));
    EXPECT_FALSE(v->actividad.leer());
    ASSERT_TRUE(esperar_que([&] { return servidor.rutas().size() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(enviados().empty());
    EXPECT_TRUE(v->grabacion->muestras.empty());
}

TEST_F(VozPulsar, SinMicrofonoCaminoDelSilencio) {
    anfitrion->poner_entrada(std::nullopt);
    mezclador->silenciado = true;
    testing::internal::CaptureStderr();
    Voz::pulsar_atajo(v);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("micrófono: no hay micrófono"), std::string::npos) << log;
    EXPECT_TRUE(v->grabando.load());
    Voz::soltar_atajo(v, false);
    ASSERT_TRUE(esperar_que([&] { return emitido(R"(isla-aviso {"tipo":"microfono"})"); }));
    // The press readied the session; it must not reach the next test's server.
    ASSERT_TRUE(esperar_que([&] { return servidor.rutas().size() == 1; }));
}

TEST_F(VozPulsar, PulsarMientrasHablaCortaYRehace) {
    v->salida.poner(conectar());
    const auto gen = v->generacion.load();
    v->hablando = true;
    altavoz->cola->muestras.assign(48000, 0.5F);
    v->altavoz.poner(altavoz);
    Voz::pulsar_atajo(v);
    EXPECT_EQ(en_altavoz(), 0u);
    EXPECT_TRUE(v->descartar.load());
    hablar(tono(8000, 3000));
    // The rebuild ends while the user still speaks.
    ASSERT_TRUE(esperar_que([&] { return !v->descartar.load() && v->salida.leer().has_value(); }));
    Voz::soltar_atajo(v, false);
    ASSERT_TRUE(esperar_que([&] { return turnos_de_audio().size() == 1; }));
    EXPECT_EQ(v->generacion.load(), gen + 2);  // rebuilt once
    EXPECT_EQ(servidor.rutas().size(), 2u);
    EXPECT_FALSE(v->descartar.load());
}

}  // namespace
}  // namespace kuvo::voz
