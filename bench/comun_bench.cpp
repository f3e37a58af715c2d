#include <benchmark/benchmark.h>

#include "comun/json.hpp"

namespace {

void BM_EscribirRegistroPequeno(benchmark::State& state) {
    const kuvo::Json nota = {{"id", 42}, {"creada", "2026-12-16T21:57:30+01:00"}, {"origen", "voz"},
                             {"estado", "lista"}, {"duracion", 12.5}, {"titulo", "Compra"}};
    for (auto _ : state) benchmark::DoNotOptimize(kuvo::json::escribir(nota));
}
BENCHMARK(BM_EscribirRegistroPequeno);

}  // namespace
