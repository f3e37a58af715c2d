#pragma once
// A benchmark's target, written in its label beside its figure: "objetivo: <= 30 ms" judges the
// time per iteration (wall time, or the manual time the benchmark set), "objetivo: cpu_time <= 5 ms"
// its processor time, "objetivo: ritmo >= 50" a counter as it is (a word names the counter it
// starts: "pico" is "pico_MB"); several clauses go separated by "; ". `make bench` lists the
// figures over their target at its end (bench/fuera_de_objetivo.mjs reads these labels from the
// run's JSON). A note in brackets after a clause must hold neither ";" nor ", ". A label
// "referencia de BM_X" marks a run measured only to judge another.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace kuvo::bench {

namespace detalle {
inline void etiquetar(benchmark::State& estado, std::string_view medida, bool maximo, double limite,
                      std::string_view unidad, std::string_view nota) {
    char numero[32];
    std::snprintf(numero, sizeof numero, "%g", limite);
    std::string etiqueta = "objetivo: ";
    if (!medida.empty()) etiqueta.append(medida).append(" ");
    etiqueta.append(maximo ? "<= " : ">= ").append(numero);
    if (!unidad.empty()) etiqueta.append(" ").append(unidad);
    if (!nota.empty()) etiqueta.append(" (").append(nota).append(")");
    estado.SetLabel(etiqueta);
}
}  // namespace detalle

// The time per iteration may not pass `limite` `unidad` (ns, us, ms, s). `nota` is added after it.
inline void objetivo(benchmark::State& estado, double limite, std::string_view unidad, std::string_view nota = {}) {
    detalle::etiquetar(estado, {}, true, limite, unidad, nota);
}

// The processor time per iteration may not pass `limite` `unidad`: the program's own time, which a
// busy machine stretches less than the wall clock (single-threaded work only).
inline void objetivo_de_cpu(benchmark::State& estado, double limite, std::string_view unidad,
                            std::string_view nota = {}) {
    detalle::etiquetar(estado, "cpu_time", true, limite, unidad, nota);
}

// A counter may not pass `limite` (maximo) or fall under it (!maximo).
inline void objetivo_de(benchmark::State& estado, std::string_view contador, bool maximo, double limite,
                        std::string_view nota = {}) {
    detalle::etiquetar(estado, contador, maximo, limite, {}, nota);
}

}  // namespace kuvo::bench
