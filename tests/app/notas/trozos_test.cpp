// The piece cutter, the WAV sniffing of pieces, the text rules of titles and the request bodies.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/notas/notas.hpp"

namespace kuvo::notas {
namespace {

// One 640-sample frame: a loud square wave (voiced) or silence.
std::vector<std::int16_t> trama(bool voz) {
    std::vector<std::int16_t> t(640, 0);
    if (voz)
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = (i / 8) % 2 ? 2000 : -2000;
    return t;
}

struct Corte {
    std::size_t en_muestras;  // where the first piece ended (total fed when it came out)
    std::size_t largo;
};

// Feeds `voz` seconds of voice then `silencio` seconds of silence; the first piece that comes out.
std::optional<Corte> primer_corte(double voz, double silencio) {
    Troceo t;
    const auto tramas_voz = static_cast<std::size_t>(voz * 25);
    const auto tramas_silencio = static_cast<std::size_t>(silencio * 25);
    for (std::size_t i = 0; i < tramas_voz + tramas_silencio; ++i) {
        if (auto p = trocear(t, trama(i < tramas_voz))) return Corte{static_cast<std::size_t>(t.total), p->size()};
    }
    return std::nullopt;
}

TEST(Troceo, CortaEnLaPausaTrasTreintaSegundosOALosCincuentaYCinco) {
    // 40 s of speech, then silence: the piece ends once 0.6 s of silence have passed.
    auto pausa = primer_corte(40, 1);
    ASSERT_TRUE(pausa);
    EXPECT_EQ(pausa->largo, 640'000u + 9'600u);
    EXPECT_NEAR(static_cast<double>(pausa->en_muestras) / 16000.0, 40.6, 0.001);

    // Speech throughout: the hard cut at exactly 55 s.
    auto duro = primer_corte(70, 0);
    ASSERT_TRUE(duro);
    EXPECT_EQ(duro->largo, CORTE_DURO);

    // A pause before 30 s does not cut.
    EXPECT_FALSE(primer_corte(20, 5));
}

TEST(Troceo, CuentaLaVozPorTramasDeVeinteMilisegundos) {
    Troceo t;
    trocear(t, trama(true));
    EXPECT_FLOAT_EQ(t.segundos_con_voz, 0.04f);
    EXPECT_EQ(t.silencio, 0u);
    trocear(t, trama(false));
    EXPECT_EQ(t.silencio, 640u);
    EXPECT_EQ(t.total, 1280u);

    // RMS 120 exactly counts, 119 does not; a tail shorter than a frame is not examined.
    std::vector<std::int16_t> justo(320, 120), corto(320, 119), cola(319, 30000);
    EXPECT_EQ(audio::tramas_con_voz(justo), 1u);
    EXPECT_EQ(audio::tramas_con_voz(corto), 0u);
    EXPECT_EQ(audio::tramas_con_voz(cola), 0u);
}

TEST(Trozos, ReconoceLaCabeceraDeUnWav) {
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    EXPECT_FALSE(inicio_de_muestras(bytes("hola, esto es texto plano")));
    EXPECT_FALSE(inicio_de_muestras(bytes("RIFF")));
    EXPECT_FALSE(inicio_de_muestras(bytes("RIFFxxxxWAVEfmt data123")));  // "data" + 8 past the end
    EXPECT_EQ(inicio_de_muestras(bytes("RIFFxxxxWAVEdata1234")), 20u);
    // A header that lies about its length is read to the end, an odd last byte dropped.
    const std::vector<std::uint8_t> impar = {0x01, 0x00, 0xff, 0xff, 0x07};
    auto m = muestras_de_bytes(impar);
    EXPECT_EQ(m, (std::vector<std::int16_t>{1, -1}));

    EXPECT_TRUE(es_wav("/x/0001.wav"));
    EXPECT_FALSE(es_wav("/x/.wav"));
    EXPECT_FALSE(es_wav("/x/0001.WAV"));
}

TEST(Textos, TituloDeRespaldo) {
    EXPECT_EQ(titulo_de_respaldo("Comprar pan, leche, huevos, fruta y verdura; luego ir al banco."),
              "Comprar pan, leche, huevos, fruta y verdura…");
    EXPECT_EQ(titulo_de_respaldo("Llamar al fontanero."), "Llamar al fontanero");
    EXPECT_EQ(titulo_de_respaldo("  uno\u00a0 dos\n\ntres;:. "), "uno dos tres");
}

TEST(Textos, LimpiezaDeTitulosYRespuestasVacias) {
    EXPECT_EQ(limpiar_titulo("«Lista de la compra»."), "Lista de la compra");
    EXPECT_EQ(limpiar_titulo("..."), "");
    EXPECT_EQ(limpiar_titulo("\"A. B\""), "A. B");
    EXPECT_EQ(quitar_signos("(Vacío)."), "Vacío");
    EXPECT_EQ(quitar_signos(" [«vacio»] "), "vacio");
    // The tail is cut on characters, never inside one.
    EXPECT_EQ(ultimos_caracteres("añoñé", 3), "oñé");
    EXPECT_EQ(ultimos_caracteres("ñ", 300), "ñ");
}

TEST(Cuerpos, TranscripcionYTituloCaracterACaracter) {
    EXPECT_EQ(INSTRUCCION_TRANSCRIBIR.size(), 483u);
    EXPECT_EQ(INSTRUCCION_TITULAR.size(), 279u);

    const std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F'};
    EXPECT_EQ(json::escribir(cuerpo_transcripcion("", wav)),
              R"({"systemInstruction":{"parts":[{"text":")" + std::string(INSTRUCCION_TRANSCRIBIR) +
                  R"("}]},"contents":[{"role":"user","parts":[{"text":"Transcribe este audio."},)"
                  R"({"inlineData":{"mimeType":"audio/wav","data":"UklGRg=="}}]}],)"
                  R"("generationConfig":{"temperature":0,"thinkingConfig":{"thinkingLevel":"minimal"}}})");
    const Json sigue = cuerpo_transcripcion("y luego", wav);
    EXPECT_EQ(sigue["contents"][0]["parts"][0]["text"],
              "La nota iba así: «y luego». Transcribe solo este audio, que es lo que sigue.");

    EXPECT_EQ(json::escribir(cuerpo_titulo("Pan.")),
              R"({"systemInstruction":{"parts":[{"text":")" + std::string(INSTRUCCION_TITULAR) +
                  R"("}]},"contents":[{"role":"user","parts":[{"text":"Pan."}]}],)"
                  R"("generationConfig":{"temperature":0.2,"thinkingConfig":{"thinkingLevel":"minimal"},)"
                  R"("responseMimeType":"application/json","responseSchema":{"type":"OBJECT","properties":)"
                  R"({"titulo":{"type":"STRING"},"resumen":{"type":"STRING"}},"required":["titulo","resumen"]}}})");
}

}  // namespace
}  // namespace kuvo::notas
