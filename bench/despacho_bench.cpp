#include <benchmark/benchmark.h>

#include <atomic>

#include "app/estado/estado.hpp"
#include "app/main/despacho.hpp"
#include "bench/objetivo.hpp"
#include "sistema/datos/agenda.hpp"

namespace {

using kuvo::bench::objetivo;

using namespace kuvo;

// The whole road of a sync command: name lookup, four numbers read, the answer written.
void BM_DespacharSincrono(benchmark::State& state) {
    const Json args = {{"x", 10.5}, {"y", 0}, {"w", 320}, {"h", 48}};
    main::Gestionados g;
    for (auto _ : state) {
        main::invoke_handler(g, "isla_zona", args, [](main::Respuesta r) { benchmark::DoNotOptimize(r); });
    }
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_DespacharSincrono);

// A sync command whose body answers a small record.
void BM_DespacharSincronoConCuerpo(benchmark::State& state) {
    main::Comando c{"eco", main::Modo::sincrono, {}, {{"id", main::Tipo::entero}, {"hecha", main::Tipo::bandera}},
                    [](const main::Entrada& e) -> Resultado<Json> {
                        return Json{{"id", e.arg<std::int64_t>(0)}, {"hecha", e.arg<bool>(1)}};
                    }};
    const Json args = {{"id", 12}, {"hecha", true}};
    for (auto _ : state) {
        main::ejecutar(c, {}, args, [](main::Respuesta r) { benchmark::DoNotOptimize(r); });
    }
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_DespacharSincronoConCuerpo);

// tarea_marcar against a database in memory: the store's own work included.
void BM_DespacharTareaMarcar(benchmark::State& state) {
    auto d = datos::abrir_en_memoria();
    auto s = estado::AppState::nuevo(*d);
    auto id = datos::crear_tarea(**d, "pan");
    main::Gestionados g{*s, {}, {}, {}};
    bool hecha = false;
    for (auto _ : state) {
        hecha = !hecha;
        main::invoke_handler(g, "tarea_marcar", Json{{"id", *id}, {"hecha", hecha}},
                             [](main::Respuesta r) { benchmark::DoNotOptimize(r); });
    }
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_DespacharTareaMarcar);

// Waits for the answer of a call that ends on another thread.
struct Espera {
    std::atomic<bool> lista{false};
    void esperar() {
        lista.wait(false);
        lista = false;
    }
    void avisar() {
        lista = true;
        lista.notify_one();
    }
};

// One job to the blocking pool and its outcome back on a runtime worker.
void BM_IdaYVueltaAlPool(benchmark::State& state) {
    Espera espera;
    for (auto _ : state) {
        estado::bloqueante([] { return 1; }, [&](Resultado<int> r) {
            benchmark::DoNotOptimize(r);
            espera.avisar();
        });
        espera.esperar();
    }
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_IdaYVueltaAlPool)->UseRealTime();

// A pool command end to end: a runtime task reads the arguments, the body runs on the pool, the
// answer comes back through the runtime.
void BM_DespacharBloqueante(benchmark::State& state) {
    main::Comando c{"pool", main::Modo::bloqueante, {}, {{"id", main::Tipo::entero}},
                    [](const main::Entrada& e) -> Resultado<Json> { return Json(e.arg<std::int64_t>(0)); }};
    const Json args = {{"id", 7}};
    Espera espera;
    for (auto _ : state) {
        main::ejecutar(c, {}, args, [&](main::Respuesta r) {
            benchmark::DoNotOptimize(r);
            espera.avisar();
        });
        espera.esperar();
    }
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_DespacharBloqueante)->UseRealTime();

}  // namespace
