// The capture pipeline (mono mix, resampler, framing, consumers) and the speaker's queue, without devices.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "app/audio/audio.hpp"

namespace kuvo::audio {
namespace {

using namespace std::chrono_literals;

// The step is input samples per output sample, and the read position left over from one chunk is
// where the next begins. With step 3 and two chunks of 100, reads fall at 0, 3 ... 99, which is 34
// outputs, and the next read at 102 becomes position 2. The second chunk then reads 2, 5 ... 98,
// which is 33 outputs, and 101 leaves position 1.
TEST(Remuestreo, CuantasMuestrasYPosicionPorTrozo) {
    struct Caso {
        const char* nombre;
        double paso;
        std::vector<std::size_t> trozos;
        // Must be as long as trozos, since the loop below indexes both with the same k.
        std::vector<std::size_t> salidas;  // per chunk
        double posicion_final;
    };
    const Caso casos[] = {
        {"48 kHz: every third sample", 3.0, {480, 480}, {160, 160}, 0.0},
        {"44.1 kHz", 44100.0 / 16000.0, {441}, {160}, 0.0},
        {"speaker at 48 kHz doubles", 0.5, {960}, {1920}, 0.0},
        {"equal rates copy", 1.0, {7, 0, 5}, {7, 0, 5}, 0.0},
        {"position carried across chunks", 3.0, {100, 100}, {34, 33}, 1.0},
        {"empty chunk keeps the position", 3.0, {100, 0}, {34, 0}, 2.0},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        Remuestreo r{caso.paso, 0.0};
        for (std::size_t k = 0; k < caso.trozos.size(); ++k) {
            // The input is constant because only counts matter here, and the output vector is new
            // on each pass so its size belongs to this chunk alone.
            std::vector<float> entrada(caso.trozos[k], 0.25f), salida;
            r.empujar(entrada, salida);
            EXPECT_EQ(salida.size(), caso.salidas[k]) << "chunk " << k;
            EXPECT_GE(r.posicion, 0.0);
            // After each chunk the position lies in [0, step), relative to the start of the next
            // chunk. A value outside that range would skip or repeat samples at the boundary.
            EXPECT_LT(r.posicion, caso.paso);
        }
        // A tolerance is needed because 44100/16000 = 2.75625 has no exact binary form, so 160
        // steps reach 441 only up to rounding.
        EXPECT_NEAR(r.posicion, caso.posicion_final, 1e-9);
    }
}

TEST(Remuestreo, InterpolaYRepiteLaUltimaDelTrozo) {
    Remuestreo r{0.5, 0.0};
    std::vector<float> salida;
    r.empujar(std::vector<float>{0.0f, 1.0f}, salida);
    // Positions 0, 0.5, 1, 1.5: the last interval repeats the last sample instead of looking ahead.
    EXPECT_EQ(salida, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));

    // Each ramp value equals its own index, so the output reads directly as the positions that
    // were sampled.
    Remuestreo tercios{3.0, 0.0};
    std::vector<float> rampa(9);
    std::iota(rampa.begin(), rampa.end(), 0.0f);
    salida.clear();
    tercios.empujar(rampa, salida);
    EXPECT_EQ(salida, (std::vector<float>{0.0f, 3.0f, 6.0f}));

    // A fractional step falls between samples: position 1.5 lies halfway between 2 and 4 and gives
    // 3. The next read would be at 3.0, exactly the chunk's length, so the carried position is 0.
    Remuestreo mitad{1.5, 0.0};
    salida.clear();
    mitad.empujar(std::vector<float>{0.0f, 2.0f, 4.0f}, salida);
    EXPECT_EQ(salida, (std::vector<float>{0.0f, 3.0f}));
    EXPECT_DOUBLE_EQ(mitad.posicion, 0.0);
}

// A pipeline whose frames land in a push-to-talk recording.
struct ConVoz {
    // Level and recording are shared with the consumer inside the pipeline, which is how a test
    // sees what the frames produced. Both must stay declared before the pipeline, because members
    // are initialised in declaration order and the constructor passes them on.
    std::shared_ptr<CeldaNivel> nivel = std::make_shared<CeldaNivel>(0);
    std::shared_ptr<Grabacion> grabacion = std::make_shared<Grabacion>();
    Tuberia tuberia;

    ConVoz(unsigned canales, std::uint32_t frecuencia)
        : tuberia(nueva_tuberia(ConsumidorVoz{nivel, grabacion}, canales, frecuencia, 0)) {}

    // Returns a copy taken under the recording's lock, so callers can inspect it without holding
    // the lock. A later buffer does not change a copy already taken.
    std::vector<std::int16_t> muestras() {
        std::lock_guard c(grabacion->cerrojo);
        return grabacion->muestras;
    }
};

// Frames here are 320 samples, half of the 640 that the pipeline hands to its consumers. The
// optional second argument caps the count: with ten voiced frames, 4 gives 4, 0 gives 0 and 50
// still gives 10.
TEST(TramasConVoz, CuentaHastaDondeSeLePide) {
    // Ten voiced frames between silences, then a loud tail shorter than a frame.
    std::vector<std::int16_t> m(320, 0);
    // Constant negative samples count as voice, so a frame is judged by magnitude and not by
    // signed value.
    m.resize(m.size() + 10 * 320, -120);
    m.resize(m.size() + 320, 0);
    // One sample short of a frame: however loud, an incomplete tail is not counted.
    m.resize(m.size() + 319, std::numeric_limits<std::int16_t>::min());
    EXPECT_EQ(tramas_con_voz(m), 10u);
    EXPECT_EQ(tramas_con_voz(m, 4), 4u);
    EXPECT_EQ(tramas_con_voz(m, 0), 0u);
    EXPECT_EQ(tramas_con_voz(m, 50), 10u);
    // The extremes do not overflow a frame's sum.
    EXPECT_EQ(tramas_con_voz(std::vector<std::int16_t>(320, std::numeric_limits<std::int16_t>::min())), 1u);
}

// Samples are divided by 32768 on the way in and multiplied by 32767 on the way out, with
// truncation toward zero. A 16 kHz device gives step 1, so nothing is interpolated and each value
// shows the conversion alone.
TEST(Tuberia, DispositivoDe16kHzDaSusMuestrasConvertidas) {
    ConVoz v(1, 16000);
    EXPECT_DOUBLE_EQ(v.tuberia.remuestreo.paso, 1.0);
    std::vector<std::int16_t> bufer(640, 0);
    bufer[0] = 16384;   // 0.5 -> 16383.5, truncated
    bufer[1] = -32768;  // -1.0 -> -32767: -32768 never occurs
    bufer[2] = 32767;   // 0.999969 * 32767 rounds to 32766 in single precision
    // -1/32768 * 32767 is about -0.99997, which truncates to 0 and not to -1.
    bufer[3] = -1;
    a_mono(v.tuberia, bufer);
    const auto m = v.muestras();
    ASSERT_EQ(m.size(), 640u);
    EXPECT_EQ(m[0], 16383);
    EXPECT_EQ(m[1], -32767);
    EXPECT_EQ(m[2], 32766);
    EXPECT_EQ(m[3], 0);
    EXPECT_FLOAT_EQ(leer_nivel(*v.nivel), 1.0f);
}

// Mixing comes before resampling: each left/right pair is averaged, then one mono sample in three
// is kept. As 480 is a multiple of 3, every buffer starts again at position 0, so the running
// index n picks the same samples as the pipeline.
TEST(Tuberia, EstereoA48kHzPromediaYTomaUnaDeCadaTres) {
    ConVoz v(2, 48000);
    // 10 ms buffers of 480 device frames; left is a ramp, right is silent.
    int n = 0;
    std::vector<std::size_t> tras_cada_bufer;
    std::vector<float> esperadas;
    for (int b = 0; b < 4; ++b) {
        std::vector<float> bufer;
        for (int i = 0; i < 480; ++i, ++n) {
            const float izquierda = static_cast<float>(n % 1000) / 1000.0f;
            bufer.push_back(izquierda);
            bufer.push_back(0.0f);
            // The silent right channel halves the left one. The test stays in float here and
            // converts to 16 bits only in the final comparison, as the pipeline does.
            if (n % 3 == 0) esperadas.push_back(izquierda / 2.0f);
        }
        a_mono(v.tuberia, std::span<const float>(bufer));
        tras_cada_bufer.push_back(v.muestras().size());
    }
    // 160 samples per buffer: a frame leaves every fourth buffer.
    EXPECT_EQ(tras_cada_bufer, (std::vector<std::size_t>{0, 0, 0, 640}));
    EXPECT_TRUE(v.tuberia.acumulado.empty());
    const auto m = v.muestras();
    ASSERT_EQ(esperadas.size(), 640u);
    // ASSERT stops at the first wrong sample; EXPECT could print up to 640 failures for a single
    // shift.
    for (std::size_t i = 0; i < 640; ++i)
        ASSERT_EQ(m[i], static_cast<std::int16_t>(esperadas[i] * 32767.0f)) << i;
}

// Output is clipped to [-1, 1] before scaling, so 1.3 and -1.3 become 32767 and -32767. NaN is
// written as 0, and -0.5 * 32767 = -16383.5 truncates to -16383.
TEST(Tuberia, PicoAntesDeRecortarYValoresExtremos) {
    ConVoz v(1, 16000);
    std::vector<float> bufer(640, 0.0f);
    bufer[0] = 1.3f;
    bufer[1] = -1.3f;
    bufer[2] = std::numeric_limits<float>::quiet_NaN();
    bufer[3] = -0.5f;
    a_mono(v.tuberia, std::span<const float>(bufer));
    const auto m = v.muestras();
    ASSERT_EQ(m.size(), 640u);
    EXPECT_EQ(m[0], 32767);
    EXPECT_EQ(m[1], -32767);
    EXPECT_EQ(m[2], 0);
    EXPECT_EQ(m[3], -16383);
    EXPECT_FLOAT_EQ(leer_nivel(*v.nivel), 1.3f);  // the peak is taken before clipping; NaN ignored

    // The level is the latest frame's peak, not the loudest so far.
    std::vector<float> suave(640, 0.1f);
    a_mono(v.tuberia, std::span<const float>(suave));
    EXPECT_FLOAT_EQ(leer_nivel(*v.nivel), 0.1f);
}

// Consumers receive whole frames of 640 samples; what is left stays in acumulado until later input
// completes it. 639 samples deliver nothing, and one more releases the frame and empties the
// remainder.
TEST(Tuberia, SoloTramasEnterasYElRestoEsperaAlSiguienteBufer) {
    ConVoz v(1, 16000);
    std::vector<std::int16_t> casi(639, 100);
    a_mono(v.tuberia, casi);
    EXPECT_TRUE(v.muestras().empty());
    EXPECT_EQ(v.tuberia.acumulado.size(), 639u);
    std::vector<std::int16_t> una(1, 100);
    a_mono(v.tuberia, una);
    EXPECT_EQ(v.muestras().size(), 640u);
    EXPECT_TRUE(v.tuberia.acumulado.empty());

    // Several frames from one large buffer, in order.
    std::vector<std::int16_t> grande(3 * 640 + 5);
    for (std::size_t i = 0; i < grande.size(); ++i) grande[i] = static_cast<std::int16_t>(i);
    a_mono(v.tuberia, grande);
    const auto m = v.muestras();
    ASSERT_EQ(m.size(), 4 * 640u);
    // The offset of 640 skips the earlier frame, so this is sample 1 of the ramp. The sample
    // checked next, 1000, lies in the large buffer's second frame and proves that frames keep
    // their order.
    EXPECT_EQ(m[640 + 1], static_cast<std::int16_t>(1.0f / 32768.0f * 32767.0f));
    EXPECT_EQ(m[640 + 1000], static_cast<std::int16_t>(1000.0f / 32768.0f * 32767.0f));
    EXPECT_EQ(v.tuberia.acumulado.size(), 5u);
}

// The last argument of nueva_tuberia reaches each call frame as its track. The time is the
// injected clock's reading minus the start, in seconds, so 1500 ms gives 1.5.
TEST(Tuberia, LlamadaLlevaPistaYSegundosDesdeElInicio) {
    const auto inicio = std::chrono::steady_clock::time_point(100s);
    auto ahora = inicio + 1500ms;
    std::vector<TramaLlamada> recibidas;
    ConsumidorLlamada c;
    c.enviar = [&](TramaLlamada t) {
        recibidas.push_back(std::move(t));
        return true;
    };
    c.inicio = inicio;
    // The clock captures the variable by reference, so changing it between buffers moves time
    // without waiting. It and the received list are declared before the pipeline and outlive it.
    c.reloj.monotono = [&] { return ahora; };
    auto t = nueva_tuberia(c, 1, 16000, 1);
    std::vector<float> bufer(640, 0.25f);
    a_mono(t, std::span<const float>(bufer));
    ahora = inicio - 1s;  // a clock reading before the start gives 0
    a_mono(t, std::span<const float>(bufer));
    ASSERT_EQ(recibidas.size(), 2u);
    EXPECT_EQ(recibidas[0].pista, 1);
    EXPECT_DOUBLE_EQ(recibidas[0].segundos, 1.5);
    // 0.25 * 32767 = 8191.75, truncated.
    EXPECT_EQ(recibidas[0].muestras, std::vector<std::int16_t>(640, 8191));
    EXPECT_DOUBLE_EQ(recibidas[1].segundos, 0.0);
}

// A failed send must not stop the consumer: later frames still reach the chunker and still update
// the level. Four frames yield a piece on the second and fourth, so there are two send attempts
// although the first already returned false.
TEST(Tuberia, DictadoSigueCuandoElCanalDePiezasEstaCerrado) {
    auto nivel = std::make_shared<CeldaNivel>(0);
    int tramas = 0, intentos = 0;
    ConsumidorNotas c;
    c.nivel = nivel;
    c.cerrojo = std::make_shared<std::mutex>();
    c.trocear = [&](std::span<const std::int16_t> trama) -> std::optional<std::vector<std::int16_t>> {
        EXPECT_EQ(trama.size(), 640u);
        if (++tramas % 2 == 0) return std::vector<std::int16_t>(1280, 1);
        return std::nullopt;
    };
    c.enviar = [&](std::vector<std::int16_t> pieza) {
        EXPECT_EQ(pieza.size(), 1280u);
        ++intentos;
        return false;  // nobody receives any more
    };
    auto t = nueva_tuberia(c, 1, 16000, 0);
    for (int i = 0; i < 4; ++i) {
        std::vector<float> bufer(640, 0.1f * static_cast<float>(i + 1));
        a_mono(t, std::span<const float>(bufer));
    }
    EXPECT_EQ(tramas, 4);
    EXPECT_EQ(intentos, 2);
    // The level comes from the fourth buffer, which arrived after the first refused piece.
    EXPECT_FLOAT_EQ(leer_nivel(*nivel), 0.4f);
}

// The queue is mono and each sample is repeated in every channel of one output frame. When the
// queue runs out, the remaining whole frames are filled with zeros.
TEST(Altavoz, LlenarRepiteEnCadaCanalYGuardaElPico) {
    struct Caso {
        const char* nombre;
        unsigned canales;
        std::vector<float> cola;
        std::size_t bufer;
        std::vector<float> esperado;
        float nivel;
    };
    const Caso casos[] = {
        {"stereo", 2, {0.5f, -0.75f}, 6, {0.5f, 0.5f, -0.75f, -0.75f, 0, 0}, 0.75f},
        {"5.1", 6, {0.25f}, 6, {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f}, 0.25f},
        {"empty queue plays silence", 2, {}, 4, {0, 0, 0, 0}, 0.0f},
        {"a partial trailing frame is left alone", 2, {0.5f, 0.5f, 0.5f}, 5, {0.5f, 0.5f, 0.5f, 0.5f, 9.0f}, 0.5f},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        Llenado l{std::make_shared<ColaAltavoz>(), std::make_shared<NivelAltavoz>(), caso.canales};
        l.cola->muestras.assign(caso.cola.begin(), caso.cola.end());
        // A stale level shows that each fill overwrites it, even to 0 when the queue is empty.
        l.nivel->valor = 0.9f;
        // The 9.0 marks untouched positions. With two channels and five floats only two frames
        // fit, so the fifth keeps its mark.
        std::vector<float> bufer(caso.bufer, 9.0f);
        llenar_altavoz(l, std::span<float>(bufer));
        EXPECT_EQ(bufer, caso.esperado);
        EXPECT_FLOAT_EQ(l.nivel->valor, caso.nivel);
    }
}

// A sound goes in place of the filler the device holds when nothing but filler was written for
// longer than any output buffer (or ever, on a new speaker); otherwise behind what is there.
TEST(Altavoz, UnSonidoTrasElSilencioNoEsperaDetrasDeEl) {
    using pa = plataforma::audio::Entrega;
    Llenado l{std::make_shared<ColaAltavoz>(), std::make_shared<NivelAltavoz>(), 1, 1000};  // 250 frames: 250 ms
    std::vector<float> bufer(100);
    // Queues the given number of samples and then fills one buffer of 100 frames; whatever does
    // not fit waits for the next call.
    auto pedir = [&](std::size_t encolar) {
        l.cola->muestras.insert(l.cola->muestras.end(), encolar, 0.5f);
        return llenar_altavoz(l, std::span<float>(bufer));
    };
    struct Paso {
        const char* nombre;
        std::size_t encolar;
        pa esperada;
    };
    // The steps share one state, so their order matters. At 1000 Hz a frame lasts 1 ms and the
    // limit is 250 frames of filler. Sounds after 150 and 200 frames go behind. The 10-sample
    // sound restarts the count, leaving 90, then 190, then 290 frames of filler, and 290 passes
    // the limit.
    const Paso pasos[] = {
        {"a new speaker's first sound", 150, pa::EnSuLugar},
        {"the rest of it, and 50 frames of filler", 0, pa::Detras},
        {"filler only", 0, pa::Detras},
        {"a sound 150 ms after the last one", 100, pa::Detras},
        {"a buffer of filler", 0, pa::Detras},
        {"and another", 0, pa::Detras},
        {"a sound after 200 ms, and 90 frames of filler", 10, pa::Detras},
        {"100 more", 0, pa::Detras},
        {"and 100 more", 0, pa::Detras},
        {"a sound after 290 ms", 100, pa::EnSuLugar},
    };
    for (const auto& paso : pasos) {
        SCOPED_TRACE(paso.nombre);
        EXPECT_EQ(pedir(paso.encolar), paso.esperada);
    }
    // An unknown rate: only a new speaker's first sound.
    Llenado sin_ritmo{std::make_shared<ColaAltavoz>(), std::make_shared<NivelAltavoz>(), 1};
    sin_ritmo.cola->muestras.assign(10, 0.5f);
    EXPECT_EQ(llenar_altavoz(sin_ritmo, std::span<float>(bufer)), pa::EnSuLugar);
    // Without a rate, frames cannot be turned into time, so even 100,000 frames of filler do not
    // bring back the in-place delivery.
    for (int i = 0; i < 1000; ++i) llenar_altavoz(sin_ritmo, std::span<float>(bufer));
    sin_ritmo.cola->muestras.assign(10, 0.5f);
    EXPECT_EQ(llenar_altavoz(sin_ritmo, std::span<float>(bufer)), pa::Detras);
}

// Here values are scaled first and then saturated to the 16-bit range, so -1.5 gives -32768,
// unlike capture, where clipping comes first and the lowest value is -32767. NaN becomes 0 and is
// ignored by the peak, which keeps the unclipped 1.5.
TEST(Altavoz, DispositivoDe16Bits) {
    Llenado l{std::make_shared<ColaAltavoz>(), std::make_shared<NivelAltavoz>(), 1};
    l.cola->muestras = {1.0f, -1.0f, 1.5f, -1.5f, 0.5f, std::numeric_limits<float>::quiet_NaN()};
    std::vector<std::int16_t> bufer(6);
    llenar_altavoz(l, std::span<std::int16_t>(bufer));
    EXPECT_EQ(bufer, (std::vector<std::int16_t>{32767, -32767, 32767, -32768, 16383, 0}));
    EXPECT_FLOAT_EQ(l.nivel->valor, 1.5f);
}

// The queue holds samples already at the device's rate, so resampling happens on queueing and not
// on filling. With step 0.5, 960 samples become 1920, and the second is midway between 0.5 and 0.
TEST(Altavoz, EncolarConvierteA24kHzYSigueLaPosicion) {
    Altavoz a;
    a.remuestreo.paso = 0.5;  // a 48 kHz device
    std::vector<std::int16_t> trozo(960, 0);
    trozo[0] = 16384;
    encolar_para_altavoz(a, trozo);
    ASSERT_EQ(a.cola->muestras.size(), 1920u);
    EXPECT_FLOAT_EQ(a.cola->muestras[0], 0.5f);
    EXPECT_FLOAT_EQ(a.cola->muestras[1], 0.25f);
    EXPECT_FLOAT_EQ(a.cola->muestras[2], 0.0f);

    // A default speaker has step 1, so only the division by 32768 is visible: -32768 maps to
    // exactly -1, while 32767 stays just below 1.
    Altavoz igual;  // a 24 kHz device: queued unchanged
    std::vector<std::int16_t> voz{-32768, 32767, 8192};
    encolar_para_altavoz(igual, voz);
    EXPECT_EQ(igual.cola->muestras, (std::deque<float>{-1.0f, 32767.0f / 32768.0f, 0.25f}));
}

}  // namespace
}  // namespace kuvo::audio
