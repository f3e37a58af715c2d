/*
 * Times four agenda operations at one fixed instant, so results do not depend on the machine's
 * date or zone: reading a moment from text, phrasing one, a pass of notices and gathering today's
 * data. Each benchmark sets the process time zone before touching any time. The last two also fill
 * an in-memory database ahead of the timed loop and skip with an error if it cannot be opened.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

#include "app/agenda/agenda.hpp"
#include "bench/objetivo.hpp"
#include "sistema/datos/agenda.hpp"
#include "sistema/datos/datos.hpp"

namespace {

using kuvo::bench::objetivo;

using namespace std::chrono_literals;
using kuvo::agenda::Instante;

// tzset makes the C library reread TZ; the change covers the whole process and outlasts the
// benchmark that made it.
void madrid() {
    ::setenv("TZ", "Europe/Madrid", 1);
    ::tzset();
}

// The literal must stay valid RFC 3339, since the result is dereferenced directly.
Instante ahora() { return kuvo::agenda::leer_rfc3339("2025-01-14T10:15:00+01:00")->instante; }

// 10,000 rows over a year around now, one every ~53 minutes; those already past were announced.
std::shared_ptr<kuvo::datos::Datos> agenda_llena() {
    auto d = kuvo::datos::abrir_en_memoria();
    if (!d) return nullptr;
    const Instante inicio = ahora() - 24h * 182;
    for (int i = 0; i < 10'000; ++i) {
        const Instante m = inicio + std::chrono::minutes(i * 53);
        const bool recordatorio = i % 3 == 0;
        auto id = kuvo::datos::crear_cita(**d, recordatorio ? "recordatorio" : "evento", "Cita " + std::to_string(i),
                                          m, std::nullopt, recordatorio ? 0 : 10, ahora());
        // The extra hour also marks rows 4945 and 4946, 5 and 58 minutes ahead; the first unmarked
        // one, 4947, is 111 minutes away, so nothing falls due.
        if (id && m < ahora() + 1h) (void)kuvo::datos::marcar_avisada(**d, *id);
    }
    for (int i = 0; i < 20; ++i) (void)kuvo::datos::crear_tarea(**d, "Tarea " + std::to_string(i), ahora());
    return *d;
}

void BM_LeerMomento(benchmark::State& s) {
    madrid();
    const Instante t = ahora();
    for (auto _ : s) {
        benchmark::DoNotOptimize(kuvo::agenda::leer_momento("2025-01-15T10:30", t));
        benchmark::DoNotOptimize(kuvo::agenda::leer_momento("10:30", t));
    }
    objetivo(s, 2, "ms", "dos textos por vuelta: camino de una herramienta");
}
BENCHMARK(BM_LeerMomento);

void BM_DecirCuando(benchmark::State& s) {
    madrid();
    const Instante t = ahora();
    const auto lejos = kuvo::agenda::local(t + 24h * 3);
    for (auto _ : s) benchmark::DoNotOptimize(kuvo::agenda::decir_cuando(lejos, t));
    objetivo(s, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_DecirCuando);

// The usual pass: nothing is due.
void BM_PasadaDeAvisos(benchmark::State& s) {
    madrid();
    auto d = agenda_llena();
    if (!d) return s.SkipWithError("no database");
    kuvo::agenda::Avisos a;
    a.entorno.datos = d;
    // The wall clock is pinned, so no row comes due however long the loop runs; the steady clock
    // is real.
    a.entorno.reloj = {[] { return ahora(); }, [] { return std::chrono::steady_clock::now(); }};
    for (auto _ : s) {
        auto r = kuvo::agenda::avisar_pendientes(a);
        if (!r) return s.SkipWithError(r.error().cadena().c_str());
    }
    objetivo(s, 5, "ms", "10.000 filas como la lista de notas");
}
BENCHMARK(BM_PasadaDeAvisos)->Unit(benchmark::kMicrosecond);

void BM_TodayData(benchmark::State& s) {
    madrid();
    auto d = agenda_llena();
    if (!d) return s.SkipWithError("no database");
    for (auto _ : s) benchmark::DoNotOptimize(kuvo::agenda::today_data(*d, ahora()));
    objetivo(s, 5, "ms", "una décima de los 50 ms del montaje de un panel");
}
BENCHMARK(BM_TodayData)->Unit(benchmark::kMicrosecond);

}  // namespace
