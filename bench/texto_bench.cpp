/*
 * Times two text paths: lower-casing a typed sentence and folding the result both ways, and
 * cutting a long accented text to 500 characters. The inputs are built before the loops, so only
 * the helpers are measured.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "bench/objetivo.hpp"
#include "comun/texto.hpp"

namespace {

using kuvo::bench::objetivo;

// A typed command as the local rules see it: lower-cased, then folded both ways.
void BM_PrepararFraseEscrita(benchmark::State& state) {
    const std::string frase = "¿Podrías SUBIR el volumen al 50% y abrir la canción «Pingüino Ñoño» en el navegador?";
    for (auto _ : state) {
        // Lowered first because the folding tables hold only lower-case accented letters.
        const std::string baja = kuvo::texto::minusculas(frase);
        benchmark::DoNotOptimize(kuvo::texto::simplificar(baja));
        benchmark::DoNotOptimize(kuvo::texto::quitar_tildes(baja));
    }
    objetivo(state, 1, "ms", "texto escrito");
}
BENCHMARK(BM_PrepararFraseEscrita);

void BM_CortarExtracto(benchmark::State& state) {
    std::string largo;
    // Each piece is 17 characters in 19 bytes, so 200 of them make 3400 characters and the cut at
    // 500 falls well inside the text.
    for (int i = 0; i < 200; ++i) largo += "información útil ";
    for (auto _ : state) benchmark::DoNotOptimize(kuvo::texto::cortar(largo, 500));
    objetivo(state, 5, "ms", "parte de buscar en las notas");
}
BENCHMARK(BM_CortarExtracto);

}  // namespace
