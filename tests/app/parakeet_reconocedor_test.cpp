// The recogniser around the speech library: cutting, skipping, words and their times, the shared
// load and the idle unload, with the library behind a fake.

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "parakeet_prueba.hpp"

namespace kuvo::parakeet {
namespace {

using prueba::BaseDeParakeet;
using prueba::CapturaDeErrores;
using prueba::escribir_archivo;
using prueba::esperar;
using prueba::reloj_falso;
using namespace std::chrono_literals;

constexpr std::size_t S = 16000;  // samples per second

// Gives a signal of one constant level. The default of 0.5 is far above the silence line, so
// pieces made from it do reach the recogniser unless they are too short.
std::vector<float> fuerte(std::size_t n, float valor = 0.5f) { return std::vector<float>(n, valor); }

// Checks exact cut positions in samples. Up to 28 s (448000 samples) the audio stays whole; beyond
// that a cut goes to the middle of the quietest 100 ms window, searched from 20 s on, and the
// remainder is cut again by the same rule. With the quiet window at sample 352000, the cut is
// 352000 + 800 = 352800.
TEST(ParakeetPiezas, CortesEnElMomentoMasCallado) {
    struct Caso {
        const char* que;
        std::vector<float> muestras;
        std::vector<Pieza> esperadas;
    };
    auto con_silencio = fuerte(60 * S);
    std::fill(con_silencio.begin() + 22 * S, con_silencio.begin() + 22 * S + 1600, 0.0f);
    // Comparisons with NaN are false, so no window can win as the quietest and the cut stays at
    // the 28 s limit. The pieces must still cover all the samples.
    auto con_nan = fuerte(30 * S, std::numeric_limits<float>::quiet_NaN());
    const Caso casos[] = {
        {"vacío", {}, {}},
        {"27.9 s, una pieza", fuerte(446400), {{0, 446400}}},
        {"28 s justos, una pieza", fuerte(448000), {{0, 448000}}},
        // The silent window starts at 22.00 s: the cut is its middle; the 37.95 s left are cut again
        // where every window is alike, at the first window's middle (20.05 s further on).
        {"60 s con 100 ms callados a los 22 s",
         con_silencio,
         {{0, 352800}, {352800, 320800}, {673600, 960000 - 673600}}},
        {"ventanas iguales: 20.05 s", fuerte(30 * S), {{0, 320800}, {320800, 30 * S - 320800}}},
        {"sin energía comparable (NaN): 28 s", con_nan, {{0, 448000}, {448000, 30 * S - 448000}}},
    };
    for (const auto& c : casos) {
        auto piezas = cortar_en_piezas(c.muestras);
        ASSERT_EQ(piezas.size(), c.esperadas.size()) << c.que;
        for (std::size_t i = 0; i < piezas.size(); ++i) {
            EXPECT_EQ(piezas[i].inicio, c.esperadas[i].inicio) << c.que << " pieza " << i;
            EXPECT_EQ(piezas[i].largo, c.esperadas[i].largo) << c.que << " pieza " << i;
        }
    }
}

struct PalabraEsperada {
    const char* texto;
    double inicio;
    double fin;
};

void comparar(const std::vector<Palabra>& palabras, std::initializer_list<PalabraEsperada> esperadas,
              const char* que) {
    ASSERT_EQ(palabras.size(), esperadas.size()) << que;
    std::size_t i = 0;
    for (const auto& e : esperadas) {
        EXPECT_EQ(palabras[i].texto, e.texto) << que;
        EXPECT_NEAR(palabras[i].inicio, e.inicio, 1e-9) << que << " " << e.texto;
        EXPECT_NEAR(palabras[i].fin, e.fin, 1e-9) << que << " " << e.texto;
        ++i;
    }
}

// A word starts at its first token's time and ends where the next word starts, but not before its
// own last token plus 0.08 s. The final word gets 0.25 s more, capped by the piece's length: "do"
// at 0.5 ends at 0.5 + 0.08 + 0.25 = 0.83, while in a piece of 0.6 s it ends at 0.6.
TEST(ParakeetPalabras, DeLosTokensYSusTiempos) {
    auto r = Json::parse(R"({"text":" Hola mundo","tokens":["▁Ho","la","▁mun","do"],"timestamps":[0.0,0.1,0.4,0.5]})");
    comparar(palabras_de_pieza(r, 0.0, 1.0), {{"Hola", 0.0, 0.4}, {"mundo", 0.4, 0.83}}, "primera pieza");
    // In a later piece every time moves by the piece's start; the end is still capped by it.
    comparar(palabras_de_pieza(r, 30.0, 0.6), {{"Hola", 30.0, 30.4}, {"mundo", 30.4, 30.6}}, "pieza posterior");

    auto sin_tiempos = Json::parse(R"({"tokens":["▁Ho","la"," mun"]})");
    // Without timestamps every token reads as 0, so both words start at the piece's start. "Hola"
    // still lasts 0.08 s and the last word 0.33 s, so neither has zero length.
    comparar(palabras_de_pieza(sin_tiempos, 5.0, 1.0), {{"Hola", 5.0, 5.08}, {"mun", 5.0, 5.33}}, "sin tiempos");

    // A lone word-start mark ends the previous word's time but starts none, so the next token joins it.
    auto marca_sola = Json::parse(R"({"tokens":["▁Ho","la","▁","mun"],"timestamps":[0.0,0.1,0.3,0.4]})");
    comparar(palabras_de_pieza(marca_sola, 0.0, 2.0), {{"Holamun", 0.0, 0.73}}, "marca sola");

    // The first token starts a word even without the mark; fewer times than tokens read as the start.
    auto corto = Json::parse(R"({"tokens":["ab","▁▁ cd","e"],"timestamps":[0.2]})");
    // Only "ab" has a time. "cd" reads as 0 and so starts before it, at 1.0, and "ab" falls back
    // to its minimum end, 1.2 + 0.08 = 1.28. Repeated marks and the space before "cd" are all
    // stripped.
    comparar(palabras_de_pieza(corto, 1.0, 3.0), {{"ab", 1.2, 1.28}, {"cde", 1.0, 1.33}}, "tiempos de menos");

    // Words come from the tokens alone; a text without tokens gives none.
    EXPECT_TRUE(palabras_de_pieza(Json::parse(R"({"text":"x"})"), 0, 1).empty());
}

TEST(ParakeetHilos, HastaCuatroYDosSinCuenta) {
    // Zero stands for an unknown processor count and gets two threads, not one.
    EXPECT_EQ(hilos_para(0), 2);
    EXPECT_EQ(hilos_para(1), 1);
    EXPECT_EQ(hilos_para(4), 4);
    EXPECT_EQ(hilos_para(16), 4);
}

// A recogniser that answers scripted JSON per piece and records the slices it was handed and what
// they held.
struct Falso : Reconocedor {
    std::mutex cerrojo;
    // These views point into the buffer that was handed over, so they prove by address that
    // nothing was copied, but their samples can be read only while that buffer lives. `contenidos`
    // keeps copies for comparing afterwards.
    std::vector<std::span<const float>> piezas;
    std::vector<std::vector<float>> contenidos;
    std::vector<std::optional<std::string>> respuestas;
    std::optional<std::string> reconocer(std::span<const float> pieza) override {
        std::lock_guard b(cerrojo);
        piezas.push_back(pieza);
        contenidos.emplace_back(pieza.begin(), pieza.end());
        // Answers go by the number of calls so far, counted in `piezas`. Past the end of the
        // script each call gets an empty text, so a test that only counts pieces needs no script.
        auto i = piezas.size() - 1;
        return i < respuestas.size() ? respuestas[i] : std::optional<std::string>(R"({"text":""})");
    }
};

class ParakeetReconocedor : public BaseDeParakeet {
protected:
    std::atomic<int> cargas{0};
    std::shared_ptr<Falso> falso = std::make_shared<Falso>();
    std::atomic<bool> cargar_falla{false};
    std::chrono::milliseconds demora{0};
    ConfiguracionDelReconocedor ultima;

    // The base must run first, since it resets the shared state and the clock. The environment is
    // then installed again with a loader that counts its calls and returns the test's own fake.
    void SetUp() override {
        BaseDeParakeet::SetUp();
        auto e = entorno_de_prueba();
        e.cargar = [this](const ConfiguracionDelReconocedor& c) -> std::shared_ptr<Reconocedor> {
            ++cargas;
            ultima = c;
            std::this_thread::sleep_for(demora);
            if (cargar_falla) return nullptr;
            return falso;
        };
        poner_entorno(std::move(e));
    }

    // Looks at the shared slot directly, because asking through reconocedor() would load the model
    // and count as a use.
    bool cargado() {
        std::lock_guard b(RECONOCEDOR.cerrojo);
        return RECONOCEDOR.reconocedor != nullptr;
    }
};

TEST_F(ParakeetReconocedor, ModeloIncompletoNoDaNadaNiCarga) {
    // One file of 10 bytes, where the table says 70000, with the other three absent: the model is
    // incomplete, so the loader must not be reached.
    escribir_archivo(carpeta_del_modelo(voz()) / "encoder.int8.onnx", std::string(10, 'x'));
    EXPECT_EQ(reconocedor(), nullptr);
    EXPECT_FALSE(transcribir(fuerte(S)).has_value());
    EXPECT_EQ(cargas, 0);
    std::lock_guard b(ULTIMO_USO.cerrojo);
    // SetUp cleared this time, so a value here shows that a request counts as a use even when it
    // gets no recogniser.
    EXPECT_TRUE(ULTIMO_USO.instante.has_value());
}

// The quiet window at 22 s gives three pieces, starting at 0, 22.05 and 42.1 s. The second answer
// can't be parsed and adds nothing, without spoiling the other two; the texts are trimmed and
// joined with one space.
TEST_F(ParakeetReconocedor, TextoYPalabrasDeCadaPiezaSinCopias) {
    completar(voz());
    falso->respuestas = {
        R"({"text":"  hola ","tokens":["▁hola"],"timestamps":[0.5]})",
        "esto no es JSON",
        R"({"text":"adiós","tokens":["▁adi","ós"],"timestamps":[1.0,1.2]})",
    };
    auto muestras = fuerte(60 * S);
    std::fill(muestras.begin() + 22 * S, muestras.begin() + 22 * S + 1600, 0.0f);

    CapturaDeErrores errores;
    auto r = transcribir(muestras);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->texto, "hola adiós");
    ASSERT_EQ(r->palabras.size(), 2u);
    EXPECT_EQ(r->palabras[0].texto, "hola");
    EXPECT_NEAR(r->palabras[0].inicio, 0.5, 1e-9);
    EXPECT_EQ(r->palabras[1].texto, "adiós");
    // Times within a piece are moved by its start, 673600 / 16000 = 42.1 s.
    EXPECT_NEAR(r->palabras[1].inicio, 42.1 + 1.0, 1e-9);
    EXPECT_NEAR(r->palabras[1].fin, 42.1 + 1.2 + 0.08 + 0.25, 1e-9);

    // The library got slices of the caller's own buffer.
    ASSERT_EQ(falso->piezas.size(), 3u);
    EXPECT_EQ(falso->piezas[0].data(), muestras.data());
    EXPECT_EQ(falso->piezas[1].data(), muestras.data() + 352800);
    EXPECT_EQ(falso->piezas[2].data(), muestras.data() + 673600);

    EXPECT_EQ(ultima.encoder, (carpeta_del_modelo(voz()) / "encoder.int8.onnx").string());
    EXPECT_EQ(ultima.tokens, (carpeta_del_modelo(voz()) / "tokens.txt").string());
    // The load takes 0.0 s because the test clock stands still meanwhile.
    EXPECT_NE(errores.texto().find("parakeet: cargado en 0.0 s\n"), std::string::npos);
}

TEST_F(ParakeetReconocedor, PiezasCortasOCalladasNoSeReconocen) {
    completar(voz());
    // 3999 samples is one short of the minimum, and a peak of 0.0039 is under the silence line of
    // 0.004 whatever its sign. The result is present but empty, unlike the missing result when
    // there is no recogniser.
    for (const auto& muestras : {fuerte(3999), fuerte(S, 0.0039f), fuerte(S, -0.0039f)}) {
        auto r = transcribir(muestras);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->texto, "");
        EXPECT_TRUE(r->palabras.empty());
    }
    EXPECT_TRUE(falso->piezas.empty());
    // 4,000 samples, one of them audible, is recognised.
    auto justo = fuerte(4000, 0.0f);
    // The only audible sample is the last one and negative, so the check has to reach the end of
    // the piece and use absolute values.
    justo[3999] = -0.004f;
    ASSERT_TRUE(transcribir(justo).has_value());
    EXPECT_EQ(falso->piezas.size(), 1u);
}

TEST_F(ParakeetReconocedor, MuestrasDe16BitsComoSuConversion) {
    completar(voz());
    // 90 s of varied samples: a quiet 100 ms at 22 s, and from 62 s nothing louder than 131, under
    // the silence line (132 would be over it).
    std::vector<std::int16_t> m16(90 * S);
    for (std::size_t i = 0; i < m16.size(); ++i)
        m16[i] = static_cast<std::int16_t>(static_cast<std::int64_t>(i * 7919 % 65535) - 32767);
    std::fill(m16.begin() + 22 * S, m16.begin() + 22 * S + 1600, std::int16_t{3});
    // The first cut falls at 22.05 s and later ones come at least 20 s apart, so what follows the
    // third cut starts after 62 s and is silent throughout. This guarantees at least one skipped
    // piece in both runs.
    for (std::size_t i = 62 * S; i < m16.size(); ++i) m16[i] = i % 2 ? 131 : -131;
    std::vector<float> m32(m16.size());
    // Dividing by a power of two is exact for 16-bit values in a float, which is why the contents
    // can later be compared for equality with no tolerance.
    for (std::size_t i = 0; i < m16.size(); ++i) m32[i] = static_cast<float>(m16[i]) / 32768.0f;

    const auto piezas = cortar_en_piezas(m32);
    const auto piezas16 = cortar_en_piezas(std::span<const std::int16_t>(m16));
    ASSERT_EQ(piezas16.size(), piezas.size());
    for (std::size_t i = 0; i < piezas.size(); ++i) {
        EXPECT_EQ(piezas16[i].inicio, piezas[i].inicio) << i;
        EXPECT_EQ(piezas16[i].largo, piezas[i].largo) << i;
    }

    ASSERT_TRUE(transcribir(m32).has_value());
    const auto de_f32 = falso->contenidos;
    falso->contenidos.clear();
    ASSERT_TRUE(transcribir(std::span<const std::int16_t>(m16)).has_value());
    // The silent pieces are left out alike, and every other one reaches the library unchanged.
    EXPECT_LT(de_f32.size(), piezas.size());
    EXPECT_FALSE(de_f32.empty());
    EXPECT_TRUE(falso->contenidos == de_f32);
}

TEST_F(ParakeetReconocedor, CargaFallidaNoSeRecuerda) {
    completar(voz());
    cargar_falla = true;
    CapturaDeErrores errores;
    EXPECT_EQ(reconocedor(), nullptr);
    // A failed load leaves the slot empty, so the next request tries again instead of returning
    // the old failure.
    EXPECT_FALSE(cargado());
    EXPECT_NE(errores.texto().find("parakeet: no se pudo cargar el modelo\n"), std::string::npos);
    cargar_falla = false;
    EXPECT_EQ(reconocedor(), falso);
    EXPECT_EQ(cargas, 2);
}

TEST_F(ParakeetReconocedor, DosPeticionesALaVezCarganUnaVez) {
    completar(voz());
    // Makes the load slow enough for the second request to arrive while the first is still
    // loading. Both must end up with the same recogniser from one load.
    demora = 50ms;
    std::shared_ptr<Reconocedor> a, b;
    std::thread t1([&] { a = reconocedor(); });
    std::thread t2([&] { b = reconocedor(); });
    t1.join();
    t2.join();
    EXPECT_EQ(cargas, 1);
    EXPECT_EQ(a, falso);
    EXPECT_EQ(b, falso);
}

// The limit is exclusive: 480 s after the last use the model stays, and at 481 s the idle thread
// drops it.
TEST_F(ParakeetReconocedor, SeSueltaTrasOchoMinutosSinUso) {
    completar(voz());
    auto t0 = reloj_falso().ahora().time_since_epoch();
    ASSERT_EQ(reconocedor(), falso);

    // Up to 480 s exactly it stays (the idle thread checks every millisecond here).
    for (auto t : {479s, 480s}) {
        reloj_falso().poner(t0 + t);
        std::this_thread::sleep_for(30ms);
        EXPECT_TRUE(cargado()) << t.count();
    }
    CapturaDeErrores errores;
    reloj_falso().poner(t0 + 481s);
    ASSERT_TRUE(esperar([&] { return !cargado(); }));
    EXPECT_NE(errores.texto().find("parakeet: suelto el modelo (sin usar)\n"), std::string::npos);

    // Freed: the next request loads it again.
    EXPECT_EQ(reconocedor(), falso);
    EXPECT_EQ(cargas, 2);
}

TEST_F(ParakeetReconocedor, CadaPiezaCuentaComoUso) {
    completar(voz());
    auto t0 = reloj_falso().ahora().time_since_epoch();
    ASSERT_EQ(reconocedor(), falso);
    reloj_falso().poner(t0 + 479s);
    // Transcribing at 479 s renews the last use. At 779 s only 300 s have passed since then,
    // whereas counting from the load would be well over the 480 s limit.
    ASSERT_TRUE(transcribir(fuerte(S)).has_value());
    reloj_falso().poner(t0 + 479s + 300s);
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(cargado());
    EXPECT_EQ(cargas, 1);
}

TEST_F(ParakeetReconocedor, PrecargarSoloConElModeloCompleto) {
    precargar();
    // Something that must not happen can't be waited for, so a fixed pause gives a background load
    // time to show itself.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(cargas, 0);
    {
        // The inner scope releases the lock before precargar() runs again and records another use.
        std::lock_guard b(ULTIMO_USO.cerrojo);
        EXPECT_TRUE(ULTIMO_USO.instante.has_value());
    }

    completar(voz());
    precargar();
    ASSERT_TRUE(esperar([&] { return cargado(); }));
    // With the recogniser already in the slot, a second preload must not load again.
    precargar();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(cargas, 1);
}

TEST_F(ParakeetReconocedor, UnaTranscripcionEnCursoConservaElReconocedorSoltado) {
    completar(voz());
    auto r = reconocedor();
    std::weak_ptr<Reconocedor> debil = r;
    // Deleting the models empties the shared slot as well as removing the files, but the caller's
    // pointer keeps the object alive.
    modelos_borrar({});
    EXPECT_FALSE(cargado());
    EXPECT_FALSE(debil.expired());  // still held by the caller
    // The fixture holds a reference of its own, so it has to go too before the weak pointer can
    // show that `r` was the last owner.
    falso.reset();
    r.reset();
    EXPECT_TRUE(debil.expired());
    EXPECT_EQ(reconocedor(), nullptr);  // the files are gone
}

}  // namespace
}  // namespace kuvo::parakeet
