// A call's transcript: reading tracks, the diarizer's turns into stretches, words into turns, the
// echo filter, the lines, and the whole transcription over a fake recogniser and diarizer. The
// library's reading of our diarization layout and the real models run only when present.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>

#include "app/llamadas/llamadas.hpp"
#include "app/llamadas/transcripcion.hpp"
#include "app/parakeet/diarizador.hpp"
#include "app/parakeet/sherpa.hpp"
#include "tests/app/parakeet_prueba.hpp"
#include "tests/sistema/datos/temporal.hpp"

namespace kuvo::llamadas {
namespace {

const Quien TU{TipoQuien::Tu, 0};
const Quien DEMAS{TipoQuien::LosDemas, 0};
// The number is the speaker's own as the diarizer gave it, not the one printed: texto_de_segmentos
// renumbers people by first appearance, so persona(7) can come out as "Persona 1".
Quien persona(int n) { return {TipoQuien::Persona, n}; }

// Loud where [desde, hasta) seconds say, silent elsewhere.
std::vector<std::int16_t> pista(double segundos, std::vector<std::pair<double, double>> voz) {
    // Tracks run at 16000 samples a second. The wave's phase follows the absolute index i,
    // wherever a voiced range starts, so voiced samples 0 to 7 are -3000 and 8 to 15 are 3000,
    // which LecturaDeLaPista relies on. A range that runs past the end is clipped.
    std::vector<std::int16_t> m(static_cast<std::size_t>(segundos * 16000));
    for (auto [a, b] : voz)
        for (auto i = static_cast<std::size_t>(a * 16000); i < static_cast<std::size_t>(b * 16000) && i < m.size(); ++i)
            m[i] = (i / 8) % 2 ? 3000 : -3000;
    return m;
}

std::vector<std::string> textos(const std::vector<SegmentoLlamada>& s) {
    std::vector<std::string> t;
    for (const auto& x : s) t.push_back(x.texto);
    return t;
}

TEST(Turnos, SuavizadoConLosTurnosSinSuavizar) {
    struct Caso {
        const char* nombre;
        std::vector<TurnoHablante> turnos;
        std::vector<int> hablantes;
    };
    const Caso casos[] = {
        {"corto tras uno largo de otro, sin largo detrás: el anterior", {{0, 2, 1}, {2.1, 2.5, 2}, {5, 6, 3}}, {1, 1, 3}},
        {"corto con uno largo pegado detrás: el siguiente", {{0, 2, 1}, {2.1, 2.5, 2}, {2.6, 4, 3}}, {1, 3, 3}},
        {"corto lejos de ambos: el suyo", {{0, 2, 1}, {2.2, 2.5, 2}, {2.7, 4, 3}}, {1, 2, 3}},
        {"un corto no presta su hablante a otro corto", {{0, 2, 1}, {2.05, 2.3, 2}, {2.35, 2.6, 3}}, {1, 1, 3}},
        {"0.6 s ya es largo", {{0, 0.6, 1}, {0.65, 2, 2}}, {1, 2}},
    };
    for (const auto& c : casos) {
        auto s = suavizar_turnos(c.turnos);
        std::vector<int> h;
        for (const auto& t : s) h.push_back(t.hablante);
        EXPECT_EQ(h, c.hablantes) << c.nombre;
    }
}

// The expected turns are 0 to 4 for speaker 1, 4 to 6 for speaker 2 and 7 to 8 for speaker 2. The
// gap that still joins one speaker's turns lies below 1.0 s, since 6 to 7 stays apart. An overlap
// is given to the turn that started earlier, and a turn with nothing left after that is dropped.
TEST(Turnos, Fusion) {
    auto m = fusionar_turnos(std::vector<TurnoHablante>{
        {0, 2, 1}, {2.9, 4, 1},  // same speaker, 0.9 s apart: one turn
        {3.5, 6, 2},             // overlaps: starts at 4
        {7, 8, 2},               // 1.0 s after: a new turn
        {7.2, 7.9, 3},           // inside the last: gone
    });
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].fin, 4);
    EXPECT_EQ(m[1].inicio, 4);
    EXPECT_EQ(m[1].hablante, 2);
    EXPECT_EQ(m[2].inicio, 7);
}

// Positions are samples. A turn is widened by 4000 samples (0.25 s) on each side, so 2 to 4 s
// becomes 28000 to 68000. Where two widened turns would overlap they meet halfway: 48000 and 54400
// give 51200. What remains uncovered goes to DEMAS only if longer than H, 8000 samples: a turn
// starting at 0.75 s leaves exactly 8000 and gets no stretch, one at 0.7506 s leaves 8009 and
// does. With no turns the whole track is one stretch, even at 4000 samples.
TEST(Turnos, Tramos) {
    struct Caso {
        const char* nombre;
        std::vector<TurnoHablante> fusionados;
        std::size_t q;
        std::vector<TramoOtros> tramos;
    };
    const Caso casos[] = {
        {"sin turnos: toda la pista", {}, 160000, {{DEMAS, 0, 160000}}},
        {"pista corta: H es la pista", {}, 4000, {{DEMAS, 0, 4000}}},
        {"huecos largos a ambos lados",
         {{2, 4, 5}},
         160000,
         {{DEMAS, 0, 28000}, {persona(5), 28000, 68000}, {DEMAS, 68000, 160000}}},
        {"huecos de menos de H se quedan fuera", {{0.5, 9.5, 5}}, 160000, {{persona(5), 4000, 156000}}},
        {"dos turnos se parten en el punto medio",
         {{1, 3, 1}, {3.4, 6, 2}},
         160000,
         {{DEMAS, 0, 12000}, {persona(1), 12000, 51200}, {persona(2), 51200, 100000}, {DEMAS, 100000, 160000}}},
        {"un hueco de exactamente H no es de nadie", {{0.75, 2, 1}}, 40000, {{persona(1), 8000, 36000}}},
        {"un hueco de más de H sí", {{0.7506, 2, 1}}, 40000, {{DEMAS, 0, 8009}, {persona(1), 8009, 36000}}},
    };
    for (const auto& c : casos) EXPECT_EQ(tramos(c.fusionados, c.q), c.tramos) << c.nombre;
}

// A word joins the open turn when the speaker is the same and the pause since the last word's end
// is under 1.5 s: 1.8 - 0.5 = 1.3 joins, 3.5 - 2.0 = 1.5 does not. The turn's end is the end of
// its last word.
TEST(Turnos, AgruparPalabras) {
    auto a = agrupar(std::vector<PalabraLlamada>{
        {"hola", 0, 0.5, TU}, {"qué", 1.8, 2.0, TU},  // 1.3 s pause: same turn
        {"tal", 3.5, 3.7, TU},                        // 1.5 s: a new one
        {"sí", 3.8, 4.0, persona(1)},                 // another speaker
    });
    EXPECT_EQ(textos(a), (std::vector<std::string>{"hola qué", "tal", "sí"}));
    EXPECT_EQ(a[0].fin, 2.0);

    // The pauses here are 0.5 s, so nothing but the length limit can cut. Forty words span 39.5 s
    // and a forty-first would make 40.5 s, so 100 words need at least three turns under 40 s.
    std::vector<PalabraLlamada> monologo;
    for (int i = 0; i < 100; ++i) monologo.push_back({"bla", i * 1.0, i * 1.0 + 0.5, TU});
    auto largos = agrupar(monologo);
    EXPECT_EQ(largos.size(), 3u);
    for (const auto& s : largos) EXPECT_LT(s.fin - s.inicio, 40.0);
}

// The share of my words found in the other side's nearby speech decides, ignoring case and
// punctuation: 3 of 5 is echo, 2 of 5 is not. How near depends on the length: a single word is
// dropped at a gap of 0.5 s but kept at 1 s, while five words are still compared at 1 s (22 to 23)
// and no longer at 1.6 s. A segment without any word is dropped whatever the other side says.
TEST(Turnos, FiltroDeEco) {
    struct Caso {
        const char* nombre;
        SegmentoLlamada mio;
        SegmentoLlamada suyo;
        bool queda;
    };
    const Caso casos[] = {
        {"una palabra a 0.5 s: eco", {"Hola", TU, 10, 10.5}, {"hola, ¿qué tal?", persona(1), 11.0, 12}, false},
        {"una palabra a 1 s: queda", {"Hola", TU, 10, 10.5}, {"hola, ¿qué tal?", persona(1), 11.5, 12}, true},
        {"tres de cinco (0.6): eco", {"uno dos tres cuatro cinco", TU, 20, 22}, {"UNO, dos y tres", DEMAS, 23, 24},
         false},
        {"dos de cinco (0.4): queda", {"uno dos tres cuatro cinco", TU, 20, 22}, {"uno y dos", DEMAS, 23, 24}, true},
        {"tres de cinco lejos: queda", {"uno dos tres cuatro cinco", TU, 20, 22}, {"uno dos tres", DEMAS, 23.6, 24},
         true},
        {"sin palabras: fuera", {"¿…?", TU, 0, 1}, {"nada", DEMAS, 50, 51}, false},
    };
    for (const auto& c : casos) {
        auto r = filtrar_eco({c.mio}, std::vector<SegmentoLlamada>{c.suyo});
        EXPECT_EQ(r.size(), c.queda ? 1u : 0u) << c.nombre;
    }
}

TEST(Turnos, FiltroDeEcoMiraSoloLaVentana) {
    // Many segments of the other side: only the close ones count.
    std::vector<SegmentoLlamada> otros;
    // The only "casa" on the other side runs from 300 to 301 s. Mine at 301.5 s is its echo, mine
    // at 150.5 s sits beside a "perro" and stays, and my "perro" at 20.5 s is 0.1 s from the one
    // at 21 s and goes. My segments are passed out of time order, so the window has to be found
    // afresh for each one, not just moved forward.
    for (int i = 0; i < 200; ++i) otros.push_back({i == 100 ? "casa" : "perro", persona(1), i * 3.0, i * 3.0 + 1});
    auto r = filtrar_eco({{"casa", TU, 301.5, 301.9}, {"casa", TU, 150.5, 150.9}, {"perro", TU, 20.5, 20.9}}, otros);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].inicio, 150.5);
}

TEST(Lineas, SellosYNombres) {
    // Seconds are cut, not rounded, so 65.9 gives 1:05. A negative time shows as 0:00. The hour
    // appears from 3600 s on, and only then are the minutes padded to two digits: 3725 is 3600 + 2
    // × 60 + 5.
    const std::pair<double, const char*> sellos[] = {
        {65.9, "1:05"}, {3725, "1:02:05"}, {-0.2, "0:00"}, {5, "0:05"}, {754, "12:34"}, {3600, "1:00:00"}};
    for (auto [s, t] : sellos) EXPECT_EQ(sello(s), t) << s;

    // Speaker 7 speaks first and becomes Persona 1, and keeps that number on returning after
    // speaker 2. DEMAS has a label of its own and uses up no number. Lines are separated by a
    // blank line, with none after the last.
    const std::vector<SegmentoLlamada> s = {
        {"hola", TU, 0, 1}, {"buenas", persona(7), 1, 2}, {"y yo", persona(2), 2, 3},
        {"otra vez", persona(7), 3, 4}, {"ruido", DEMAS, 65.9, 66}};
    EXPECT_EQ(texto_de_segmentos(s),
              "[0:00] Tú: hola\n\n[0:01] Persona 1: buenas\n\n[0:02] Persona 2: y yo\n\n[0:03] Persona 1: otra vez"
              "\n\n[1:05] Los demás: ruido");
}

// Gives each test its own temporary folder and a way to write raw bytes there, which is what lets
// a test build WAV files that are cut short or have a misleading header.
class Pistas : public ::testing::Test {
protected:
    std::filesystem::path ruta(const char* nombre) { return temporal.ruta / nombre; }
    void escribir(const char* nombre, const std::string& bytes) {
        std::ofstream(ruta(nombre), std::ios::binary) << bytes;
    }
    // Copies the samples as they lie in memory, two bytes each. That matches WAV's little-endian
    // samples only on a little-endian machine.
    static std::string bytes_de(const std::vector<std::int16_t>& m) {
        return std::string(reinterpret_cast<const char*>(m.data()), m.size() * 2);
    }
    datos::prueba::CarpetaTemporal temporal;
};

TEST_F(Pistas, LecturaDeLaPista) {
    const auto voz = pista(2, {{0, 2}});
    const auto cabecera = cabecera_wav(voz.size());
    const std::string normal(reinterpret_cast<const char*>(cabecera.data()), cabecera.size());
    // A header made for 0 samples is what a track has until it is closed. Its data length says 0,
    // so the reader must go by the bytes that follow it to recover the recording.
    const auto ph = cabecera_wav(0);
    const std::string provisional(reinterpret_cast<const char*>(ph.data()), ph.size());

    struct Caso {
        const char* nombre;
        std::optional<std::string> bytes;  // none: no file
        std::size_t muestras;
    };
    // Anything without usable voice opens as an empty track, not as an error: no file, a damaged
    // or cut header, silence, or 0.9 s of voice where a second is needed. The 11-byte string gives
    // its length explicitly because it contains zero bytes, which would otherwise end it. An odd
    // last byte is half a sample and is left out.
    const Caso casos[] = {
        {"sin archivo", std::nullopt, 0},
        {"no es RIFF", "RIFX" + normal.substr(4) + bytes_de(voz), 0},
        {"menos de 12 bytes", std::string("RIFF\0\0\0\0WAV", 11), 0},
        {"acaba dentro de la cabecera", normal.substr(0, 30), 0},
        {"acaba justo tras \"data\"", normal.substr(0, 40), 0},
        {"normal", normal + bytes_de(voz), voz.size()},
        {"cabecera provisional con muestras", provisional + bytes_de(voz), voz.size()},
        {"byte impar al final", normal + bytes_de(voz) + "x", voz.size()},
        {"silencio", normal + bytes_de(pista(3, {})), 0},
        {"menos de un segundo de voz", normal + bytes_de(pista(3, {{1, 1.9}})), 0},
    };
    for (const auto& c : casos) {
        // Clears the previous case's file, so that a case without bytes really runs with no file
        // there.
        std::filesystem::remove(ruta("p.wav"));
        if (c.bytes) escribir("p.wav", *c.bytes);
        auto r = abrir_pista(ruta("p.wav"));
        ASSERT_TRUE(r) << c.nombre << ": " << r.error().cadena();
        EXPECT_EQ(r->muestras().size(), c.muestras) << c.nombre;
    }
    escribir("p.wav", provisional + bytes_de(voz));
    auto r = abrir_pista(ruta("p.wav"));
    // The size check comes first because the samples are indexed below. Sample 8 is the first
    // positive one, so a reader that began even one sample early would find -3000 there.
    ASSERT_TRUE(r && r->muestras().size() > 9);
    EXPECT_EQ(r->muestras()[8], 3000);
    EXPECT_EQ(r->muestras()[0], -3000);
}

TEST_F(Pistas, UnaPistaQueNoSeLeeEsUnError) {
    // A folder with the track's name exists but cannot be read as a file, whatever permissions the
    // user has. This must be reported, unlike a missing track, which counts as empty.
    std::filesystem::create_directories(ruta("tu.wav"));
    auto r = abrir_pista(ruta("tu.wav"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "no pude leer " + ruta("tu.wav").string());
}

// Ignores the samples and answers what it was built with. An empty optional plays a diarizer that
// loaded but got no result.
class DiarizadorFalso final : public parakeet::Diarizador {
public:
    explicit DiarizadorFalso(std::optional<std::vector<TurnoHablante>> t) : turnos(std::move(t)) {}
    std::optional<std::vector<TurnoHablante>> diarizar(std::span<const std::int16_t>) override { return turnos; }
    std::optional<std::vector<TurnoHablante>> turnos;
};

// A folder with both tracks and a motor whose recogniser says one word per call, at 0.1 to 0.3 s of
// what it was given, and whose diarizer answers what the test sets.
class Transcribir : public Pistas {
protected:
    // The callbacks capture this and read the fields when they are called, so a test can change
    // modelo, carga, turnos or palabras after construction and between two calls to transcribir.
    Transcribir() {
        motor.modelo_completo = [this] { return modelo; };
        motor.reconocer = [this](std::span<const std::int16_t> m) -> std::optional<parakeet::Reconocimiento> {
            // Keeps reconocidas and palabras consistent should recognitions come from more than
            // one thread.
            std::lock_guard g(cerrojo);
            if (!carga) return std::nullopt;
            reconocidas.push_back(m.size());
            // Without queued words the nth call says "wn", starting at 0.1 s. Queued ones are
            // handed out in call order, so a test that fills palabras depends on the order in
            // which transcribir recognises its audio.
            std::pair<std::string, double> p{"w" + std::to_string(reconocidas.size()), 0.1};
            if (!palabras.empty()) {
                p = palabras.front();
                palabras.erase(palabras.begin());
            }
            return parakeet::Reconocimiento{p.first, {{p.first, p.second, p.second + 0.2}}};
        };
        motor.diarizador_completo = [this] { return diarizador_en_disco; };
        motor.crear_diarizador = [this]() -> std::unique_ptr<parakeet::Diarizador> {
            // Counted before the null return, so a failed creation counts as an attempt too.
            ++creados;
            if (!turnos) return nullptr;
            return std::make_unique<DiarizadorFalso>(*turnos);
        };
    }
    // gtest's ASSERT macros compile only in functions that return void, so these helpers cannot
    // return a value.
    void tu(const std::vector<std::int16_t>& m) { ASSERT_TRUE(escribir_wav(temporal.ruta / "tu.wav", m)); }
    void otros(const std::vector<std::int16_t>& m) { ASSERT_TRUE(escribir_wav(temporal.ruta / "otros.wav", m)); }

    Motor motor;
    bool modelo = true;
    bool carga = true;
    bool diarizador_en_disco = true;
    std::optional<std::optional<std::vector<TurnoHablante>>> turnos;  // none: cannot be created
    std::vector<std::pair<std::string, double>> palabras;  // word and start, per recognition
    std::mutex cerrojo;
    std::vector<std::size_t> reconocidas;
    int creados = 0;
};

TEST_F(Transcribir, FallosDelModelo) {
    // No track exists yet, so this also shows that the model is checked before the tracks are
    // looked at.
    modelo = false;
    auto r = transcribir(temporal.ruta, motor);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "falta el modelo de voz del equipo");

    modelo = true;
    carga = false;
    // The track needs at least a second of voice. With less, the recogniser would not be called
    // and its failure to load would go unnoticed.
    tu(pista(3, {{0, 2}}));
    r = transcribir(temporal.ruta, motor);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "no se pudo cargar el modelo de voz");
}

TEST_F(Transcribir, SinPistasOCallada) {
    auto r = transcribir(temporal.ruta, motor);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->segmentos.empty());
    EXPECT_EQ(r->segundos, 0);

    // Neither track is usable: one is silent and the other has 0.5 s of voice. They then count for
    // nothing, so the length is 0 and not 5.
    tu(pista(5, {}));
    otros(pista(5, {{1, 1.5}}));
    r = transcribir(temporal.ruta, motor);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->segmentos.empty());
    EXPECT_EQ(r->segundos, 0);
    EXPECT_TRUE(reconocidas.empty());
}

TEST_F(Transcribir, OtrosDeMenosDeDosSegundosNoSeDiarizan) {
    // The turn for speaker 4 is a trap: had the diarizer been used, the segment could have been
    // given to persona(4) instead of DEMAS. The length comes from the samples, 30400 / 16000 =
    // 1.9.
    turnos.emplace(std::vector<TurnoHablante>{{0, 1.9, 4}});
    otros(pista(1.9, {{0, 1.9}}));
    auto r = transcribir(temporal.ruta, motor);
    ASSERT_TRUE(r);
    EXPECT_EQ(creados, 0);
    ASSERT_EQ(r->segmentos.size(), 1u);
    EXPECT_EQ(r->segmentos[0].quien, DEMAS);
    EXPECT_EQ(r->segundos, 1.9);
}

TEST_F(Transcribir, UnDiarizadorQueNoCargaDejaLosDemas) {
    // turnos is left unset, so crear_diarizador returns null. That is logged but does not fail the
    // transcription: the track is recognised as a single stretch of 4 × 16000 = 64000 samples.
    otros(pista(4, {{0, 4}}));
    parakeet::prueba::CapturaDeErrores errores;
    auto r = transcribir(temporal.ruta, motor);
    const auto log = errores.texto();
    ASSERT_TRUE(r);
    EXPECT_NE(log.find("parakeet: no se pudo cargar el diarizador\n"), std::string::npos) << log;
    ASSERT_EQ(r->segmentos.size(), 1u);
    EXPECT_EQ(r->segmentos[0].quien, DEMAS);
    EXPECT_EQ(reconocidas, std::vector<std::size_t>{64000});
}

TEST_F(Transcribir, HablantesTramosYOrden) {
    // The other side: speaker 9 from 2 to 4 s, speaker 3 from 6 to 8 s, in the diarizer's disorder.
    turnos.emplace(std::vector<TurnoHablante>{{6, 8, 3}, {2, 4, 9}});
    otros(pista(10, {{2, 4}, {6, 8}}));
    // The microphone says "vale" exactly when the first stretch's word starts (1.75 s + 0.1 s).
    tu(pista(10, {{1, 3}}));
    // Queued in call order: the microphone, then the stretches by time. The start is written as
    // 1.75 + 0.1 so that it is the same double as the stretch's start plus the word's, which the
    // exact comparison below needs.
    palabras = {{"vale", 1.75 + 0.1}, {"primera", 0.1}, {"segunda", 0.1}};
    auto r = transcribir(temporal.ruta, motor);
    ASSERT_TRUE(r);
    ASSERT_EQ(reconocidas.size(), 3u);
    EXPECT_EQ(reconocidas[0], 160000u);  // the microphone whole
    ASSERT_EQ(r->segmentos.size(), 3u);
    // Equal starts: the microphone first.
    EXPECT_EQ(r->segmentos[0].quien, TU);
    EXPECT_EQ(r->segmentos[1].inicio, r->segmentos[0].inicio);
    EXPECT_EQ(r->segmentos[1].quien, persona(9));
    EXPECT_DOUBLE_EQ(r->segmentos[2].inicio, 5.0 + 0.75 + 0.1);
    EXPECT_EQ(r->segmentos[2].quien, persona(3));
    EXPECT_EQ(r->segundos, 10);
    EXPECT_EQ(texto_de_segmentos(r->segmentos),
              "[0:01] Tú: vale\n\n[0:01] Persona 1: primera\n\n[0:05] Persona 2: segunda");
}

TEST_F(Transcribir, TreceTramasConVozParaReconocer) {
    // A long turn with voice, then a short turn whose stretch starts on a frame boundary at 8 s.
    for (std::size_t tramas : {12u, 13u}) {
        reconocidas.clear();
        // The second turn starts at 8.25 s, so its stretch starts at 8.0 s, sample 128000, a whole
        // number of 320-sample frames (0.02 s). Voice until 8.24 s fills 12 frames, too few to
        // recognise, and until 8.26 s fills 13, enough. The first turn's stretch is recognised
        // both times, hence 1 or 2 calls.
        turnos.emplace(std::vector<TurnoHablante>{{0.5, 2.5, 1}, {8.25, 8.49, 2}});
        const double fin = 8.0 + static_cast<double>(tramas) * 0.02;
        otros(pista(10, {{0.5, 2.5}, {8.0, fin}}));
        auto r = transcribir(temporal.ruta, motor);
        ASSERT_TRUE(r);
        EXPECT_EQ(reconocidas.size(), tramas == 13 ? 2u : 1u) << tramas;
    }
}

TEST_F(Transcribir, SinResultadoDelDiarizadorTodoEsDeLosDemas) {
    // emplace fills the outer optional with an empty inner one: the diarizer is created but gives
    // no result. Assigning std::nullopt would clear the outer one, which means it cannot be
    // created at all.
    turnos.emplace(std::nullopt);
    otros(pista(4, {{0, 4}}));
    auto r = transcribir(temporal.ruta, motor);
    ASSERT_TRUE(r);
    EXPECT_EQ(creados, 1);
    ASSERT_EQ(r->segmentos.size(), 1u);
    EXPECT_EQ(r->segmentos[0].quien, DEMAS);
}

// Samples that differ everywhere, so that any sample read wrong or out of place changes a word.
std::vector<std::int16_t> ruido(double segundos, std::vector<std::pair<double, double>> voz, std::uint64_t semilla) {
    std::vector<std::int16_t> m(static_cast<std::size_t>(segundos * 16000));
    // The remainder lies in 0 to 12000, so samples fall between -6000 and 6000 and fit 16 bits.
    // The seed makes two tracks differ at the same index. Ranges must end within segundos, since
    // nothing is clipped here as it is in pista.
    for (auto [a, b] : voz)
        for (auto i = static_cast<std::size_t>(a * 16000); i < static_cast<std::size_t>(b * 16000); ++i)
            m[i] = static_cast<std::int16_t>(static_cast<std::int64_t>((i * 2654435761u + semilla) % 12001) - 6000);
    return m;
}

// Zero exactly when all samples are zero, which is how the fakes below recognise silence. The sum
// is 64 bits wide because a few seconds of loud samples can pass 32 bits.
std::int64_t suma_absoluta(std::span<const std::int16_t> muestras) {
    std::int64_t s = 0;
    for (std::int16_t x : muestras) s += std::abs(static_cast<std::int64_t>(x));
    return s;
}

// A diarizer whose turns come from the samples: one per second that is not silent.
class DiarizadorDeMuestras final : public parakeet::Diarizador {
public:
    std::optional<std::vector<TurnoHablante>> diarizar(std::span<const std::int16_t> m) override {
        std::vector<TurnoHablante> t;
        // Whole seconds only: 12.5 s of samples give at most 12 turns. A turn lasts 0.9 s, too
        // long to be smoothed, and turns in successive seconds are 0.1 s apart, so equal speakers
        // next to each other merge.
        for (std::size_t s = 0; (s + 1) * 16000 <= m.size(); ++s)
            if (const auto suma = suma_absoluta(m.subspan(s * 16000, 16000)); suma > 0)
                t.push_back({static_cast<double>(s) + 0.05, static_cast<double>(s) + 0.95, static_cast<int>(suma % 3)});
        return t;
    }
};

TEST_F(Transcribir, LaMismaTranscripcionDeLasMismasMuestras) {
    // A word per half second that is not silent, named and placed by what it holds.
    motor.reconocer = [](std::span<const std::int16_t> m) -> std::optional<parakeet::Reconocimiento> {
        parakeet::Reconocimiento r;
        for (std::size_t b = 0; b * 8000 < m.size(); ++b) {
            const auto suma = suma_absoluta(m.subspan(b * 8000, std::min<std::size_t>(8000, m.size() - b * 8000)));
            if (suma == 0) continue;
            const double t = static_cast<double>(b) * 0.5 + static_cast<double>(suma % 7) * 0.01;
            // The name is a remainder, so "w0" in the expected text is a sum divisible by 10007,
            // not silence, which was skipped above.
            r.palabras.push_back({"w" + std::to_string(suma % 10007), t, t + 0.3});
        }
        return r;
    };
    motor.crear_diarizador = [] { return std::make_unique<DiarizadorDeMuestras>(); };
    tu(ruido(12, {{1, 3.3}, {7.1, 9}}, 17));
    otros(ruido(12.5, {{0.3, 5}, {6, 10.7}}, 91));
    auto r = transcribir(temporal.ruta, motor);
    ASSERT_TRUE(r) << r.error().cadena();
    // The longer of the two tracks, 12 and 12.5 s, gives the length.
    EXPECT_EQ(r->segundos, 12.5);
    // What the tracks read whole into f32 gave.
    EXPECT_EQ(texto_de_segmentos(r->segmentos),
              "[0:00] Persona 1: w3402 w5741\n\n"
              "[0:01] Tú: w3376 w5850 w6992 w3376 w2280\n\n"
              "[0:01] Persona 2: w3432 w5892 w6894 w3432\n\n"
              "[0:03] Persona 3: w4739 w6894 w4585 w3586\n\n"
              "[0:05] Persona 2: w0 w7021 w2306\n\n"
              "[0:07] Tú: w753 w3544 w4686 w6835\n\n"
              "[0:07] Persona 1: w6891 w3586 w4588 w6891\n\n"
              "[0:09] Persona 3: w4739 w3435 w6891 w2433");
}

// ---- The library itself ----

#define SALTAR_SIN_DIARIZACION()                                                                           \
    if (!parakeet::sherpa::diarizacion_disponible())                                                       \
    GTEST_SKIP() << "libsherpa-onnx-c-api.so no está en esta compilación (la trae scripts/sherpa-onnx)"

TEST(DiarizacionSherpa, LaBibliotecaLeeCadaCampoDondeLoPonemos) {
    SALTAR_SIN_DIARIZACION();
    SherpaOnnxOfflineSpeakerDiarizationConfig c{};
    // Every number and string differs from its neighbours, so a field that the library reads from
    // another place shows up in its printed configuration. The fractions are exact in binary and
    // print without rounding. The 1 in segmentation is its debug flag, which makes the library
    // print the configuration before it fails on models that do not exist.
    c.segmentation = {{"SEG_MODEL", 0.375f}, 3, 1, "SEG_PROV"};
    c.embedding = {"EMB_MODEL", 2, 0, "EMB_PROV"};
    c.clustering = {5, 0.625f, 1};
    c.min_duration_on = 0.25f;
    c.min_duration_off = 0.75f;
    std::string texto;
    {
        parakeet::prueba::CapturaDeErrores errores;
        EXPECT_EQ(parakeet::sherpa::biblioteca()->SherpaOnnxCreateOfflineSpeakerDiarization(&c), nullptr);
        texto = errores.texto();
    }
    EXPECT_NE(texto.find(R"(OfflineSpeakerDiarizationConfig(segmentation=OfflineSpeakerSegmentationModelConfig()"
                         R"(pyannote=OfflineSpeakerSegmentationPyannoteModelConfig(model="SEG_MODEL", )"
                         R"(window_shift_ratio=0.375), num_threads=3, debug=True, provider="SEG_PROV"), )"
                         R"(embedding=SpeakerEmbeddingExtractorConfig(model="EMB_MODEL", num_threads=2, debug=False, )"
                         R"(provider="EMB_PROV"), clustering=FastClusteringConfig(num_clusters=5, threshold=0.625, )"
                         R"(compute_confidence=True), min_duration_on=0.25, min_duration_off=0.75))"),
              std::string::npos)
        << texto;
}

TEST(DiarizacionSherpa, NuestraConfiguracion) {
    SALTAR_SIN_DIARIZACION();
    parakeet::ConfiguracionDelDiarizador d{"/no/existe/segmentation.int8.onnx", "/no/existe/embedding.onnx", 3};
    auto c = parakeet::sherpa::configuracion_diarizacion(d);
    EXPECT_EQ(c.segmentation.debug, 0);
    // Our configuration keeps debug off. It is turned on here only to get the text to compare, so
    // the expected debug=True is this line's doing.
    c.segmentation.debug = 1;
    std::string texto;
    {
        parakeet::prueba::CapturaDeErrores errores;
        EXPECT_EQ(parakeet::sherpa::biblioteca()->SherpaOnnxCreateOfflineSpeakerDiarization(&c), nullptr);
        texto = errores.texto();
    }
    for (const char* e : {
             R"(model="/no/existe/segmentation.int8.onnx")", R"(num_threads=3, debug=True, provider="cpu")",
             R"(model="/no/existe/embedding.onnx", num_threads=3, debug=False, provider="cpu")",
             R"(FastClusteringConfig(num_clusters=-1, threshold=0.7, compute_confidence=False))",
             "min_duration_on=0.3, min_duration_off=0.5"})
        EXPECT_NE(texto.find(e), std::string::npos) << e << "\n" << texto;
    // With models that cannot be loaded the result is null, the case transcribir answers by
    // leaving the track to DEMAS.
    EXPECT_EQ(parakeet::crear_diarizador_sherpa(d), nullptr);
}

TEST(DiarizacionSherpa, LlamadaConLosModelosReales) {
    SALTAR_SIN_DIARIZACION();
    const auto* voz = parakeet::buscar_modelo(parakeet::MODELO_DE_VOZ);
    const auto* diar = parakeet::buscar_modelo(parakeet::DIARIZADOR);
    if (!voz || !diar || !parakeet::modelo_completo(*voz) || !parakeet::modelo_completo(*diar))
        GTEST_SKIP() << "los modelos de voz y del diarizador no están en "
                     << parakeet::carpeta_del_modelo(*voz).parent_path().string()
                     << " (se bajan desde Ajustes); se salta la llamada real";
    datos::prueba::CarpetaTemporal temporal;
    // Two "voices": bands of different pitch taking turns on the other side, one on the microphone.
    auto voces = [](double segundos, std::vector<std::tuple<double, double, double>> tramos) {
        std::vector<std::int16_t> m(static_cast<std::size_t>(segundos * 16000));
        for (auto [a, b, f] : tramos)
            for (auto i = static_cast<std::size_t>(a * 16000); i < static_cast<std::size_t>(b * 16000); ++i) {
                // The volume swings between 0.2 and 1.0 of 6000 four times a second, roughly like
                // syllables, and stays within 16 bits.
                const double t = static_cast<double>(i) / 16000;
                m[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * f * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 4 * t)));
            }
        return m;
    };
    ASSERT_TRUE(escribir_wav(temporal.ruta / "otros.wav", voces(20, {{1, 6, 140}, {8, 13, 320}, {15, 19, 140}})));
    ASSERT_TRUE(escribir_wav(temporal.ruta / "tu.wav", voces(20, {{6, 8, 200}})));
    auto r = transcribir(temporal.ruta, motor_del_programa());
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_EQ(r->segundos, 20);
    // Tones hold no words to expect, so only the length and the time order are checked. An empty
    // result passes too.
    for (std::size_t i = 1; i < r->segmentos.size(); ++i)
        EXPECT_LE(r->segmentos[i - 1].inicio, r->segmentos[i].inicio);
    // RECONOCEDOR outlives this test. Resetting it under its own lock releases the loaded model
    // before other tests run.
    std::lock_guard b(parakeet::RECONOCEDOR.cerrojo);
    parakeet::RECONOCEDOR.reconocedor.reset();
}

}  // namespace
}  // namespace kuvo::llamadas
