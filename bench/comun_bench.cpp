/*
 * Times `kuvo::json::escribir` on one small record of six fields, two numbers and four strings,
 * against a 200 us goal; the record is built once, before the timed loop.
 */
#include <benchmark/benchmark.h>

#include "bench/objetivo.hpp"
#include "comun/json.hpp"

namespace {

using kuvo::bench::objetivo;

void BM_EscribirRegistroPequeno(benchmark::State& state) {
    const kuvo::Json nota = {{"id", 42}, {"creada", "2026-12-16T21:57:30+01:00"}, {"origen", "voz"},
                             {"estado", "lista"}, {"duracion", 12.5}, {"titulo", "Compra"}};
    for (auto _ : state) benchmark::DoNotOptimize(kuvo::json::escribir(nota));
    objetivo(state, 200, "us", "una décima del camino de una herramienta");
}
BENCHMARK(BM_EscribirRegistroPequeno);

}  // namespace
