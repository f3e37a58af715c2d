// The audio endpoints and the master volume over the fake mixer: lists, defaults, volume rules.

#include "sistema/sonido.hpp"

#include <gtest/gtest.h>

#include "plataforma/audio_falso.hpp"

namespace kuvo::controles {
namespace {

namespace audio = plataforma::audio;
using audio::Direccion;

// Installs a fresh fake mixer before each test and removes it afterwards. The tests script its
// endpoints through m, call the functions under test, which take no mixer argument, and read the
// effect back from m.
struct Sonido : ::testing::Test {
    std::shared_ptr<audio::MezcladorFalso> m = std::make_shared<audio::MezcladorFalso>();
    void SetUp() override { audio::usar_mezclador(m); }
    void TearDown() override { audio::usar_mezclador(nullptr); }

    // Reduces a list to its names in the same order, so one comparison checks both content and
    // sorting.
    static std::vector<std::string> nombres(const std::vector<DispositivoAudio>& l) {
        std::vector<std::string> r;
        for (const auto& d : l) r.push_back(d.name);
        return r;
    }
};

// The default endpoint goes first and the rest follow by lower-cased name. With "b" as default,
// beta comes before Alpha; without a default, Alpha leads.
TEST_F(Sonido, ListasOrdenadasConLaPredeterminadaPrimero) {
    struct Caso {
        const char* nombre;
        std::vector<audio::GuionExtremo> salidas;
        std::optional<std::string> predeterminada;
        std::vector<std::string> esperado;
    };
    const Caso casos[] = {
        // The lower-cased "écho" sorts after "alpha" by bytes.
        {"beta por defecto", {{"b", "beta"}, {"a", "Alpha"}, {"e", "ÉCHO"}}, "b", {"beta", "Alpha", "ÉCHO"}},
        {"sin predeterminada: solo por nombre", {{"b", "beta"}, {"e", "ÉCHO"}, {"a", "Alpha"}}, std::nullopt,
         {"Alpha", "beta", "ÉCHO"}},
        {"nombre en blanco", {{"x", ""}, {"a", "Alpha"}}, "a", {"Alpha", "Dispositivo de audio"}},
    };
    for (const auto& c : casos) {
        // Replaces the endpoints of the previous case, so each case starts from its own list
        // alone.
        m->poner_extremos(Direccion::Salida, c.salidas, c.predeterminada);
        auto d = dispositivos_audio();
        ASSERT_TRUE(d) << c.nombre;
        EXPECT_EQ(nombres(d->outputs), c.esperado) << c.nombre;
        // The first entry is marked as default only if the case names one; otherwise sorting alone
        // put it there.
        EXPECT_EQ(d->outputs.front().predeterminado, c.predeterminada.has_value()) << c.nombre;
        // No recording devices: an empty list, no error.
        EXPECT_TRUE(d->inputs.empty()) << c.nombre;
    }
    // Relies on the endpoints left by the last case of the table, so adding a case after it
    // changes this text. A blank name is replaced in the list, but the id stays as it was.
    EXPECT_EQ(a_json(*dispositivos_audio()).dump(),
              R"({"outputs":[{"id":"a","name":"Alpha","default":true},{"id":"x","name":"Dispositivo de audio","default":false}],"inputs":[]})");
}

// The list passes on the mixer's own message, while the output name just becomes empty, so a
// caller of the latter cannot tell a failure from a nameless device.
TEST_F(Sonido, SinServidorFallaLaListaYNoElNombre) {
    m->poner_error("el servidor de sonido no respondió a tiempo");
    EXPECT_EQ(dispositivos_audio().error().mensaje, "el servidor de sonido no respondió a tiempo");
    EXPECT_EQ(nombre_salida_audio(), std::nullopt);
    EXPECT_FALSE(leer_volumen());
}

TEST_F(Sonido, NombreDeLaSalida) {
    m->poner_extremos(Direccion::Salida, {{"a", "Altavoces"}, {"b", ""}}, "a");
    EXPECT_EQ(nombre_salida_audio(), "Altavoces");
    // A blank name gives no value here, whereas the list fills in a generic one.
    m->poner_extremos(Direccion::Salida, {{"a", "Altavoces"}, {"b", ""}}, "b");
    EXPECT_EQ(nombre_salida_audio(), std::nullopt);
}

TEST_F(Sonido, PredeterminadaSoloDeLasListas) {
    m->poner_extremos(Direccion::Salida, {{"s1", "Uno"}, {"s2", "Dos"}}, "s1");
    m->poner_extremos(Direccion::Entrada, {{"e1", "Micro"}, {"s1.monitor", "Monitor", {}, true}}, "e1");
    // One function serves both directions: the id alone decides whether the output or the input
    // changes.
    ASSERT_TRUE(poner_audio_predeterminado("s2"));
    EXPECT_EQ(m->predeterminado_de(Direccion::Salida), "s2");
    ASSERT_TRUE(poner_audio_predeterminado("e1"));
    // A monitor is not listed, so it is never made the microphone.
    EXPECT_EQ(poner_audio_predeterminado("s1.monitor").error().mensaje,
              "no existe el dispositivo de audio: s1.monitor");
    EXPECT_EQ(poner_audio_predeterminado("otro").error().mensaje, "no existe el dispositivo de audio: otro");
    // The two rejected ids must leave the earlier choice in place.
    EXPECT_EQ(m->predeterminado_de(Direccion::Entrada), "e1");
    // The unknown id has to be refused before the mixer is asked to change anything, so its log
    // must not hold that call.
    for (const auto& l : m->llamadas()) EXPECT_NE(l, "poner_predeterminado otro");
}

TEST_F(Sonido, Volumen) {
    m->poner_extremos(Direccion::Salida, {{"s", "Salida", {0.3F, true, {}}}}, "s");
    auto v = leer_volumen();
    ASSERT_TRUE(v);
    // The scalar × 100 in float arithmetic, not rounded.
    EXPECT_EQ(v->volumen, 0.3F * 100.0F);
    EXPECT_TRUE(v->silenciado);

    // The request is a percentage, and the mixer stores a scalar from 0 to 1.
    struct Caso {
        float pedido;
        bool silenciado_antes;
        float escalar;
        bool silenciado_despues;
    };
    // Requests are clamped first: 150 becomes 1.0 and -5 becomes 0.0. A level above zero also
    // lifts the mute, as with 42, while zero leaves it as it was: -5 stays muted and 0 stays
    // unmuted.
    const Caso casos[] = {{150, true, 1.0F, false}, {-5, true, 0.0F, true}, {0, false, 0.0F, false}, {42, true, 0.42F, false}};
    for (const auto& c : casos) {
        // Starts at 0.5, a level no case expects, so a call that changed nothing would be noticed.
        m->poner_extremos(Direccion::Salida, {{"s", "Salida", {0.5F, c.silenciado_antes, {}}}}, "s");
        ASSERT_TRUE(poner_volumen(c.pedido)) << c.pedido;
        auto despues = m->volumen_de("s");
        // Tolerates the last bits, since dividing 42 by 100 need not give exactly 0.42F.
        EXPECT_FLOAT_EQ(despues->escalar, c.escalar) << c.pedido;
        EXPECT_EQ(despues->silenciado, c.silenciado_despues) << c.pedido;
    }
}

TEST_F(Sonido, VolumenDeLaGrabacion) {
    m->poner_extremos(Direccion::Entrada, {{"mic", "Micro", {1.0F, true, {}}}}, "mic");
    // Returns a control bound to the default input, through which the mute is both read and
    // changed.
    auto control = volumen_predeterminado(Flujo::grabacion);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->silenciado(), true);
    ASSERT_TRUE(control->silenciar(false));
    EXPECT_FALSE(m->volumen_de("mic")->silenciado);
    // The same mute through the voice's own door.
    EXPECT_EQ(m->microfono_silenciado(), false);

    // The fourth initialiser marks a monitor. Even as the default input it is refused, because it
    // would record what an output plays instead of a microphone.
    m->poner_extremos(Direccion::Entrada, {{"mon", "Monitor", {}, true}}, "mon");
    EXPECT_EQ(volumen_predeterminado(Flujo::grabacion).error().mensaje,
              "la entrada predeterminada es el monitor de una salida");
    // With no input at all, the call reports failure instead of handing out a control.
    m->poner_extremos(Direccion::Entrada, {}, std::nullopt);
    EXPECT_FALSE(volumen_predeterminado(Flujo::grabacion));
}

}  // namespace
}  // namespace kuvo::controles
