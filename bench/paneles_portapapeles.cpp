// clip_list as the clipboard panel asks it when it opens and every 4 s: 1,000 stored rows (a
// quarter pictures, some texts far over the list's 2,000 characters) read, cut and written as the
// reply body, with the allocator set as the program sets it at start.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/paneles/portapapeles.hpp"
#include "app/win.hpp"
#include "comun/json.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/datos/portapapeles.hpp"

namespace {

void ClipListDeMilFilas(benchmark::State& estado) {
    kuvo::win::ajustar_memoria();
    auto d = *kuvo::datos::abrir_en_memoria();
    (void)kuvo::datos::guardar_valor(*d, "portapapeles.ajustes",
                                     kuvo::Json{{"historial", true}, {"dias", 30}, {"maximo", 1000}});
    const auto ahora = std::chrono::system_clock::now();
    const std::string largo(12'000, 'x');
    for (int i = 0; i < 1000; ++i) {
        const auto t = ahora - std::chrono::seconds(i);
        if (i % 4 == 0) {
            char tallo[32];
            std::snprintf(tallo, sizeof tallo, "img-%016x", i);
            (void)kuvo::datos::guardar_en_portapapeles(*d, tallo, "image", 1920, 1080, -1, t);
        } else if (i % 20 == 1) {
            (void)kuvo::datos::guardar_en_portapapeles(*d, largo + std::to_string(i), "code", 0, 0, -1, t);
        } else {
            (void)kuvo::datos::guardar_en_portapapeles(
                *d, "Reunión del jueves a las 10:30 en la sala grande, número " + std::to_string(i), "text", 0, 0, -1, t);
        }
    }
    // Page faults per call: the heap given back and taken again shows here, whatever the load.
    auto fallos = [] {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return u.ru_minflt;
    };
    const auto antes = fallos();
    for (auto _ : estado) {
        auto r = kuvo::paneles::historial_portapapeles(*d);
        auto cuerpo = kuvo::json::escribir(*r);
        benchmark::DoNotOptimize(cuerpo);
    }
    estado.counters["fallos_de_pagina"] =
        benchmark::Counter(static_cast<double>(fallos() - antes), benchmark::Counter::kAvgIterations);
    estado.SetLabel("objetivo: <= 3 ms");
}
BENCHMARK(ClipListDeMilFilas)->Unit(benchmark::kMillisecond);

}  // namespace
