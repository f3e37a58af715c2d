// controls_state as the Controls panel asks it every 2 s while a radio reading hangs: the cached
// radios, the volume and output name from the mixer, night light and dark mode from the settings.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>

#include "app/paneles/controles.hpp"
#include "plataforma/audio_falso.hpp"
#include "tests/sistema/ajustes_escritorio.hpp"

namespace {

namespace paneles = kuvo::paneles;
namespace audio = kuvo::plataforma::audio;
using namespace std::chrono_literals;

// With `servidor` the volume comes from the sound server in use (scripts/con-pulseaudio), else
// from the fake mixer.
void medir(benchmark::State& estado, bool servidor) {
    kuvo::prueba::AjustesEnMemoria ajustes;
    if (!servidor) {
        auto m = std::make_shared<audio::MezcladorFalso>();
        m->poner_extremos(audio::Direccion::Salida, {{"s", "Altavoces", {0.42F, false, {}}}}, "s");
        audio::usar_mezclador(m);
    } else if (!audio::mezclador()->volumen(audio::Direccion::Salida)) {
        estado.SkipWithError("sin servidor de sonido: scripts/con-pulseaudio");
        return;
    }

    paneles::ValorConEspera<paneles::EstadoRadios> cache;
    (void)paneles::leer_con_espera<paneles::EstadoRadios>(cache, 5s, [] {
        return paneles::EstadoRadios{1, 1, "Casa", 60u};
    });
    while (cache.ocupado()) std::this_thread::sleep_for(1ms);
    // A reading that hangs until the end: every call finds the radios busy.
    std::promise<void> suelta;
    auto espera = suelta.get_future().share();
    auto colgada = [espera] {
        espera.wait_for(60s);
        return paneles::EstadoRadios{};
    };
    (void)paneles::leer_con_espera<paneles::EstadoRadios>(cache, 1ms, colgada);

    for (auto _ : estado) {
        auto r = paneles::estado_controles(cache, paneles::ESPERA_RADIOS, colgada);
        benchmark::DoNotOptimize(r);
    }
    suelta.set_value();
    while (cache.ocupado()) std::this_thread::sleep_for(1ms);
    audio::usar_mezclador(nullptr);
    estado.SetLabel("objetivo: < 1 ms");
}

void ControlsStateConLasRadiosOcupadas(benchmark::State& estado) { medir(estado, false); }
BENCHMARK(ControlsStateConLasRadiosOcupadas)->Unit(benchmark::kMicrosecond);

void ControlsStateConLasRadiosOcupadasYPulseAudio(benchmark::State& estado) { medir(estado, true); }
BENCHMARK(ControlsStateConLasRadiosOcupadasYPulseAudio)->Unit(benchmark::kMicrosecond);

}  // namespace
