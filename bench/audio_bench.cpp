#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "app/audio/audio.hpp"

namespace {

using namespace kuvo::audio;

// One second of a 48 kHz stereo float microphone, in 10 ms device buffers, to 16 kHz frames in the
// push-to-talk recording. "x_tiempo_real" is seconds of audio handled per second of one core.
void BM_Captura48kEstereoA16kMono(benchmark::State& state) {
    auto grabacion = std::make_shared<Grabacion>();
    auto tuberia = nueva_tuberia(ConsumidorVoz{std::make_shared<CeldaNivel>(0), grabacion}, 2, 48000, 0);
    std::vector<float> bufer(2 * 480);
    for (std::size_t i = 0; i < 480; ++i) {
        const auto x = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
        bufer[2 * i] = x;
        bufer[2 * i + 1] = -x;
    }
    grabacion->muestras.reserve(16000);
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) a_mono(tuberia, std::span<const float>(bufer));
        std::lock_guard cerrojo(grabacion->cerrojo);
        benchmark::DoNotOptimize(grabacion->muestras.data());
        grabacion->muestras.clear();
    }
    state.counters["x_tiempo_real"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Captura48kEstereoA16kMono)->Unit(benchmark::kMicrosecond);

// One second of the model's 24 kHz speech into the queue of a 48 kHz speaker.
void BM_EncolarUnSegundoPara48k(benchmark::State& state) {
    Altavoz altavoz;
    altavoz.remuestreo.paso = 24000.0 / 48000.0;
    std::vector<std::int16_t> voz(24000);
    for (std::size_t i = 0; i < voz.size(); ++i)
        voz[i] = static_cast<std::int16_t>(12000.0 * std::sin(2.0 * std::numbers::pi * 220.0 * static_cast<double>(i) / 24000.0));
    for (auto _ : state) {
        encolar_para_altavoz(altavoz, voz);
        state.PauseTiming();
        altavoz.cola->muestras.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EncolarUnSegundoPara48k)->Unit(benchmark::kMicrosecond);

}  // namespace
