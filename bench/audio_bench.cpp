// Sound in and out: the capture pipeline and the speaker's queue on one core, and, over the private
// sound server (scripts/con-pulseaudio), how soon the model's speech leaves the server.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "app/audio/audio.hpp"
#include "bench/objetivo.hpp"

namespace {

using namespace kuvo::audio;
using namespace std::chrono_literals;
namespace pa = kuvo::plataforma::audio;
using kuvo::bench::objetivo;
using Reloj = std::chrono::steady_clock;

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
    // A thousandth of a core: the callbacks run on the device's real-time thread.
    objetivo(state, 1, "ms", "un segundo de audio");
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
    objetivo(state, 1, "ms", "un segundo de voz");
}
BENCHMARK(BM_EncolarUnSegundoPara48k)->Unit(benchmark::kMicrosecond);

// What the default output plays, heard on its monitor: the instant its first sound left the server.
class Escucha {
public:
    Escucha() {
        auto salida = pa::anfitrion()->salida_predeterminada();
        if (!salida) return;
        auto configuracion = (*salida)->configuracion_de_salida();
        if (!configuracion || configuracion->formato != pa::Formato::I16) return;
        const double por_segundo = configuracion->frecuencia;
        const std::size_t canales = configuracion->canales;
        auto flujo = (*salida)->flujo_de_entrada(
            *configuracion,
            pa::AlRecibirI16([this, por_segundo, canales](std::span<const std::int16_t> b) {
                if (!atento_.load()) return;
                const auto llegada = Reloj::now();
                for (std::size_t i = 0; i < b.size(); ++i) {
                    if (std::abs(b[i]) < 1000) continue;
                    // The buffer ends now; its earlier frames left the server that much before.
                    const auto antes = std::chrono::duration<double>(static_cast<double>((b.size() - i) / canales) / por_segundo);
                    oido_.store((llegada - std::chrono::duration_cast<Reloj::duration>(antes)).time_since_epoch().count());
                    atento_ = false;
                    return;
                }
            }),
            [](const pa::Fallo&) {}, std::nullopt);
        if (flujo && (*flujo)->iniciar()) flujo_ = std::move(*flujo);
    }
    bool lista() const { return flujo_ != nullptr; }
    void atender() {
        oido_ = 0;
        atento_ = true;
    }
    // When the first sound after atender() left, if it did within 2 s.
    std::optional<Reloj::time_point> oido() const {
        const auto limite = Reloj::now() + 2s;
        while (atento_.load() && Reloj::now() < limite) std::this_thread::sleep_for(100us);
        if (atento_.load()) return std::nullopt;
        return Reloj::time_point(Reloj::duration(oido_.load()));
    }

private:
    std::atomic<bool> atento_{false};
    std::atomic<Reloj::rep> oido_{0};
    std::unique_ptr<pa::Flujo> flujo_;
};

// 40 ms of the model's speech (24 kHz), as one chunk of an answer.
std::vector<std::int16_t> trozo_de_voz() {
    std::vector<std::int16_t> v(960);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::int16_t>(12000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 24000.0));
    return v;
}

bool callado(const Altavoz& a) {
    std::lock_guard c(a.cola->cerrojo);
    return a.cola->muestras.empty();
}

// The first chunk of an answer after a silence, from its enqueueing to its first sample leaving
// the sound server (its null sink's monitor). `nuevo`: the speaker opens for it, as for the first
// answer of a session.
void primer_sonido(benchmark::State& estado, bool nuevo) {
    Escucha escucha;
    if (!escucha.lista()) {
        estado.SkipWithError("sin el servidor de sonido de pruebas (scripts/con-pulseaudio)");
        return;
    }
    const auto trozo = trozo_de_voz();
    std::shared_ptr<Altavoz> abierto;
    std::vector<double> ms;
    for (auto _ : estado) {
        // A silence longer than any buffer first: what is queued then is only filler.
        std::this_thread::sleep_for(400ms);
        if (nuevo) abierto.reset();
        escucha.atender();
        const auto t0 = Reloj::now();
        if (!abierto) {
            auto a = abrir_altavoz();
            if (!a) {
                estado.SkipWithError(a.error().cadena().c_str());
                return;
            }
            abierto = *a;
        }
        encolar_para_altavoz(*abierto, trozo);
        auto oido = escucha.oido();
        if (!oido) {
            estado.SkipWithError("el sonido no salió en 2 s");
            return;
        }
        const double s = std::chrono::duration<double>(*oido - t0).count();
        estado.SetIterationTime(std::max(s, 0.0));
        ms.push_back(s * 1000);
        while (!callado(*abierto)) std::this_thread::sleep_for(5ms);
    }
    std::sort(ms.begin(), ms.end());
    estado.counters["mediana_ms"] = ms[ms.size() / 2];
    estado.counters["max_ms"] = ms.back();
    objetivo(estado, 60, "ms", "media");
}

void BM_PrimerSonidoHastaElServidor(benchmark::State& estado) { primer_sonido(estado, false); }
BENCHMARK(BM_PrimerSonidoHastaElServidor)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PrimerSonidoConAltavozNuevo(benchmark::State& estado) { primer_sonido(estado, true); }
BENCHMARK(BM_PrimerSonidoConAltavozNuevo)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
