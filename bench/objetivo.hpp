#pragma once
// A benchmark's target, written in its label beside its figure: "objetivo: <= 30 ms" judges the
// time per iteration (wall time, or the manual time the benchmark set), "objetivo: ritmo >= 50"
// judges a counter. `make bench` lists the figures over their target at its end
// (bench/fuera_de_objetivo.mjs reads these labels from the run's JSON).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace kuvo::bench {

// The time per iteration may not pass `limite` `unidad` (ns, us, ms, s). `nota` is added after it.
inline void objetivo(benchmark::State& estado, double limite, std::string_view unidad, std::string_view nota = {}) {
    char texto[64];
    std::snprintf(texto, sizeof texto, "objetivo: <= %g ", limite);
    std::string etiqueta = texto;
    etiqueta += unidad;
    if (!nota.empty()) etiqueta.append(" (").append(nota).append(")");
    estado.SetLabel(etiqueta);
}

// A counter may not pass `limite` (maximo) or fall under it (!maximo).
inline void objetivo_de(benchmark::State& estado, std::string_view contador, bool maximo, double limite,
                        std::string_view nota = {}) {
    char texto[64];
    std::snprintf(texto, sizeof texto, " %s %g", maximo ? "<=" : ">=", limite);
    std::string etiqueta = "objetivo: ";
    etiqueta.append(contador).append(texto);
    if (!nota.empty()) etiqueta.append(" (").append(nota).append(")");
    estado.SetLabel(etiqueta);
}

}  // namespace kuvo::bench
