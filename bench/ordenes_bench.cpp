// The local rules run on every typed text, and the yes/no rule after every spoken answer.

#include <benchmark/benchmark.h>

#include <string>

#include "app/confirmar.hpp"
#include "app/herramientas/confirmacion.hpp"
#include "app/ordenes/ordenes.hpp"
#include "bench/objetivo.hpp"

namespace {

using kuvo::bench::objetivo;

using namespace kuvo;

// 80 characters that no rule takes: all 57 are tried.
void BM_BuscarOrdenNinguna(benchmark::State& s) {
    const std::string texto =
        "me gustaria saber cuantos kilometros hay entre madrid y barcelona yendo en coche";
    ordenes::buscar_orden(texto);  // the one-time build is measured on its own
    for (auto _ : s) benchmark::DoNotOptimize(ordenes::buscar_orden(texto));
    objetivo(s, 1, "ms", "texto escrito");
}
BENCHMARK(BM_BuscarOrdenNinguna)->Unit(benchmark::kMicrosecond);

// Taken by the first rule.
void BM_BuscarOrdenPrimera(benchmark::State& s) {
    ordenes::buscar_orden("x");
    for (auto _ : s) benchmark::DoNotOptimize(ordenes::buscar_orden("sube el volumen al 50"));
    objetivo(s, 1, "ms", "texto escrito");
}
BENCHMARK(BM_BuscarOrdenPrimera)->Unit(benchmark::kMicrosecond);

// Compiling the whole table once, as the first caller does.
void BM_ConstruirTabla(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(ordenes::reglas());
    objetivo(s, 1, "ms", "la paga el primer texto escrito");
}
BENCHMARK(BM_ConstruirTabla)->Unit(benchmark::kMillisecond);

// Both run after every spoken answer.
void BM_PreguntaYAnotacion(benchmark::State& s) {
    // A long answer ending in a question that names neither the computer nor a deletion, so no
    // diagnostics line is written.
    const std::string pregunta = " ¿Quieres que te lea el resto del documento?";
    std::string respuesta;
    while (respuesta.size() + pregunta.size() < 2000) respuesta += "Ya está hecho y quedó en su carpeta. ";
    respuesta += pregunta;
    for (auto _ : s) {
        benchmark::DoNotOptimize(confirmar::pregunta_si_o_no(respuesta));
        herramientas::anotar_pregunta_delicada(respuesta, 1);
    }
    objetivo(s, 1, "ms", "tras cada respuesta hablada");
}
BENCHMARK(BM_PreguntaYAnotacion)->Unit(benchmark::kMicrosecond);

}  // namespace
