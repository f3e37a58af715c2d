#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "app/herramientas/interno.hpp"
#include "app/main/despacho.hpp"
#include "bench/objetivo.hpp"

namespace {

using kuvo::bench::objetivo;

using namespace kuvo;
using namespace kuvo::herramientas;

// Built on every live connection: the catalogue parsed, cut down and given its `motivo`.
void BM_Declaraciones(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(declaraciones());
    objetivo(state, 5, "ms", "la sesión se prepara mientras se habla");
}
BENCHMARK(BM_Declaraciones)->Unit(benchmark::kMicrosecond);

// The catalogue alone, parsed from its text.
void BM_Catalogo(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(catalogo());
    objetivo(state, 5, "ms", "la sesión se prepara mientras se habla");
}
BENCHMARK(BM_Catalogo)->Unit(benchmark::kMicrosecond);

// The read-only test on the cases that look into the arguments, and on the longest miss.
void BM_EsConsultaBrillo(benchmark::State& state) {
    const Json args = {{"valor", nullptr}, {"cambio", nullptr}};
    for (auto _ : state) benchmark::DoNotOptimize(es_consulta("brillo", args));
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_EsConsultaBrillo);

void BM_EsConsultaVolumen(benchmark::State& state) {
    const Json args = {{"accion", "consultar"}, {"valor", 10}};
    for (auto _ : state) benchmark::DoNotOptimize(es_consulta("volumen", args));
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_EsConsultaVolumen);

void BM_EsConsultaOtra(benchmark::State& state) {
    const Json args = {{"texto", "Aceptar"}};
    for (auto _ : state) benchmark::DoNotOptimize(es_consulta("escribir_en_documento", args));
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_EsConsultaOtra);

Brazos brazos_al_instante() {
    Brazos b;
    b.abrir = [](const Llamada&, const args::Abrir& a) -> Resultado<Salida> { return Salida::Texto{a.que}; };
    b.escribir_en = [](const Llamada&, const args::EscribirEn& a) -> Resultado<Salida> {
        return Salida::Texto{a.campo};
    };
    b.buscar_archivos = [](const Llamada&, const args::BuscarArchivos& a) -> Resultado<Salida> {
        return Salida::Texto{a.nombre};
    };
    return b;
}

// The part inside the pool: name match, argument reading and an arm that answers at once.
void BM_DespacharEnElPool(benchmark::State& state) {
    const Brazos b = brazos_al_instante();
    const main::Gestionados app;
    const Json args = {{"que", "  Spotify  "}};
    for (auto _ : state) benchmark::DoNotOptimize(despachar_con(b, app, "abrir", args, 1, std::nullopt));
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_DespacharEnElPool);

// The last name of the table and four arguments of three kinds.
void BM_DespacharEnElPoolUltimaYCuatroArgumentos(benchmark::State& state) {
    const Brazos b = brazos_al_instante();
    const main::Gestionados app;
    const Json args = {{"numero", 3}, {"campo", " Buscar "}, {"texto", "hola"}, {"enviar", true}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(despachar_con(b, app, "escribir_en", args, 1, std::nullopt));
        benchmark::DoNotOptimize(despachar_con(b, app, "buscar_archivos", args, 1, std::nullopt));
    }
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_DespacharEnElPoolUltimaYCuatroArgumentos);

// The pool part plus the wrapping into the response.
void BM_DespacharYEnvolver(benchmark::State& state) {
    const Brazos b = brazos_al_instante();
    const main::Gestionados app;
    const Json args = {{"que", "  Spotify  "}};
    for (auto _ : state) {
        auto r = despachar_con(b, app, "abrir", args, 1, std::nullopt);
        benchmark::DoNotOptimize(instruccion_para_resultado("abrir", std::move(r), false));
    }
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_DespacharYEnvolver);

// The whole dispatched call, from `ejecutar` to its response: read-only test, hand-over to the pool,
// name match, argument reading, the arm, the wrapping and the hand-back to the waiting caller.
void BM_EjecutarIdaYVuelta(benchmark::State& state) {
    static const Brazos b = brazos_al_instante();
    Caminos c = caminos();
    c.despachar = [](const App& app, std::string_view n, const Json& a, std::uint32_t t,
                     const std::optional<std::string>& d) { return despachar_con(b, app, n, a, t, d); };
    const main::Gestionados app;
    // Shared: the pool thread may still be notifying when the loop ends.
    auto listas = std::make_shared<std::atomic<int>>(0);
    int esperadas = 0;
    for (auto _ : state) {
        ejecutar_con(c, app, "abrir", Json{{"que", "Spotify"}}, std::nullopt, 1, [listas](RespuestaHerramienta r) {
            benchmark::DoNotOptimize(r);
            listas->fetch_add(1);
            listas->notify_one();
        });
        ++esperadas;
        for (int v = listas->load(); v < esperadas; v = listas->load()) listas->wait(v);
    }
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_EjecutarIdaYVuelta)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
