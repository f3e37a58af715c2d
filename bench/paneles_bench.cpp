// media_now as the capsule asks it every second: the session with a 1 MB cover read from the
// source and written as the reply body.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/paneles/medios.hpp"
#include "comun/json.hpp"
#include "tests/sistema/medios_falsos.hpp"

namespace {

void MediaNowPortadaDeUnMega(benchmark::State& estado) {
    auto fuente = std::make_shared<kuvo::controles::MultimediaFalsa>();
    std::string portada = "data:image/jpeg;base64," + std::string(1 << 20, 'A');
    fuente->actual = kuvo::controles::SesionMultimedia{"Reproductor", "Canción", "Alguien", true, 42, 215, portada};
    kuvo::controles::poner_fuente_multimedia(fuente);
    for (auto _ : estado) {
        auto cuerpo = kuvo::json::escribir(kuvo::paneles::media_now());
        benchmark::DoNotOptimize(cuerpo);
    }
    kuvo::controles::poner_fuente_multimedia(nullptr);
    estado.SetLabel("objetivo: < 3 ms");
}
BENCHMARK(MediaNowPortadaDeUnMega)->Unit(benchmark::kMillisecond);

// The floor under it: the library writing the same 1 MB text alone, with no session around it.
void MediaNowSoloLaPortada(benchmark::State& estado) {
    const kuvo::Json portada = "data:image/jpeg;base64," + std::string(1 << 20, 'A');
    for (auto _ : estado) {
        auto cuerpo = kuvo::json::escribir(portada);
        benchmark::DoNotOptimize(cuerpo);
    }
    estado.SetLabel("referencia de MediaNowPortadaDeUnMega");
}
BENCHMARK(MediaNowSoloLaPortada)->Unit(benchmark::kMillisecond);

}  // namespace
