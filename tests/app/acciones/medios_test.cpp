// The music and volume actions' texts, over the fake mixer and a scripted media source.

#include "app/acciones/medios.hpp"

#include <gtest/gtest.h>

#include "plataforma/audio_falso.hpp"
#include "tests/sistema/medios_falsos.hpp"

namespace kuvo::acciones {
namespace {

namespace audio = plataforma::audio;

// The actions reach the mixer and the media source through process-wide settings. Each test
// installs new fakes and TearDown removes them, so no state passes from one test to the next.
struct AccionesMedios : ::testing::Test {
    std::shared_ptr<audio::MezcladorFalso> m = std::make_shared<audio::MezcladorFalso>();
    std::shared_ptr<controles::MultimediaFalsa> mm = std::make_shared<controles::MultimediaFalsa>();

    void SetUp() override {
        audio::usar_mezclador(m);
        controles::poner_fuente_multimedia(mm);
    }
    void TearDown() override {
        audio::usar_mezclador(nullptr);
        controles::poner_fuente_multimedia(nullptr);
    }
    // Replaces the outputs with a single one, "s", which is also the default, so each case starts
    // from a known level and mute state.
    void salida(float escalar, bool silenciado) {
        m->poner_extremos(audio::Direccion::Salida, {{"s", "Salida", {escalar, silenciado, {}}}}, "s");
    }
};

TEST_F(AccionesMedios, Volumen) {
    struct Caso {
        float antes;
        bool silenciado;
        const char* accion;
        std::optional<double> nivel;
        const char* texto;
        float despues;
    };
    // Levels are percentages and the result stays within 0 and 100: 20 lowered by 30 gives 0.
    // Rounding affects only the text, since 37.5 reads as 38 % while the mixer gets 0.375. An
    // unknown action only reports the volume and ignores its level, as "otra" with 80 shows.
    const Caso casos[] = {
        {0.95F, false, "subir", std::nullopt, "Volumen al 100 %", 1.0F},
        {0.20F, false, "bajar", 30, "Volumen al 0 %", 0.0F},
        {0.50F, false, "subir", 5, "Volumen al 55 %", 0.55F},
        {0.50F, false, "poner", 150, "Volumen al 100 %", 1.0F},
        {0.50F, false, "poner", -5, "Volumen al 0 %", 0.0F},
        {0.50F, false, "poner", 37.5, "Volumen al 38 %", 0.375F},
        {0.40F, true, "consultar", std::nullopt, "El volumen está al 40 %, silenciado", 0.40F},
        {0.40F, false, "otra", 80, "El volumen está al 40 %", 0.40F},
        {0.40F, true, "quitar_silencio", std::nullopt, "Sonido activado, al 40 %", 0.40F},
        {0.40F, false, "silenciar", std::nullopt, "Sonido silenciado", 0.40F},
    };
    for (const auto& c : casos) {
        salida(c.antes, c.silenciado);
        auto r = volumen(c.accion, c.nivel);
        ASSERT_TRUE(r) << c.accion << ": " << r.error().mensaje;
        EXPECT_EQ(*r, c.texto) << c.accion;
        // Float sums such as 0.50 + 0.05 need not equal the literal 0.55 exactly, hence the
        // tolerance.
        EXPECT_NEAR(m->volumen_de("s")->escalar, c.despues, 1e-6) << c.accion;
    }
    // The loop compares texts and levels only, so the mute flag itself is read from the mixer
    // here, in both directions.
    salida(0.4F, true);
    ASSERT_TRUE(volumen("quitar_silencio", std::nullopt));
    EXPECT_FALSE(m->volumen_de("s")->silenciado);
    ASSERT_TRUE(volumen("silenciar", std::nullopt));
    EXPECT_TRUE(m->volumen_de("s")->silenciado);
}

TEST_F(AccionesMedios, VolumenFallos) {
    salida(0.5F, false);
    // "poner" is the action that cannot do without a level.
    EXPECT_EQ(volumen("poner", std::nullopt).error().mensaje, "falta el valor del volumen");
    // The mixer's error must come back word for word. The level 10 is there for "poner", which
    // would otherwise stop at the missing value and not reach the mixer.
    m->poner_error("el servidor de sonido no respondió a tiempo");
    for (const char* a : {"silenciar", "consultar", "poner"})
        EXPECT_EQ(volumen(a, 10).error().mensaje, "el servidor de sonido no respondió a tiempo") << a;
}

TEST_F(AccionesMedios, Musica) {
    struct Caso {
        const char* accion;
        const char* texto;
        controles::Transporte orden;
    };
    using enum controles::Transporte;
    const Caso casos[] = {{"siguiente", "Siguiente canción", next}, {"anterior", "Canción anterior", previous},
                          {"pausar", "En pausa", pause},             {"reproducir", "Reproduciendo", play},
                          {"alternar", "Hecho", play_pause}};
    for (const auto& c : casos) {
        // Cleared for each case, so that a size of 1 proves the action sent exactly one order.
        mm->ordenes.clear();
        EXPECT_EQ(musica(c.accion).value(), c.texto);
        ASSERT_EQ(mm->ordenes.size(), 1u);
        EXPECT_EQ(mm->ordenes[0].transporte, c.orden);
    }
    // The source's own error is passed on unchanged. It stays set for the next check, where the
    // different text and the empty list show that "Pausar" is turned down before the source is
    // asked: action names are case-sensitive.
    mm->respuesta = fallo("no suena nada");
    EXPECT_EQ(musica("pausar").error().mensaje, "no suena nada");
    mm->ordenes.clear();
    EXPECT_EQ(musica("Pausar").error().mensaje, "no sé hacer «Pausar» con la música");
    EXPECT_TRUE(mm->ordenes.empty());
}

// Asking what is playing must not touch playback, so the list of orders is still empty at the end.
TEST_F(AccionesMedios, QueSuena) {
    EXPECT_EQ(musica("que_suena").value(), "No está sonando nada");
    // An empty artist or app drops out of the sentence together with its "de" or "en".
    auto sesion = [](std::string app, std::string artista, bool sonando) {
        controles::SesionMultimedia s;
        s.app = std::move(app);
        s.title = "X";
        s.artist = std::move(artista);
        s.playing = sonando;
        return s;
    };
    mm->actual = sesion("Z", "", false);
    EXPECT_EQ(musica("que_suena").value(), "Está en pausa «X» en Z");
    mm->actual = sesion("Z", "Y", true);
    EXPECT_EQ(musica("que_suena").value(), "Suena «X» de Y en Z");
    mm->actual = sesion("", "Y", true);
    EXPECT_EQ(musica("que_suena").value(), "Suena «X» de Y");
    EXPECT_TRUE(mm->ordenes.empty());
}

}  // namespace
}  // namespace kuvo::acciones
