/*
 * Times the processing behind the web and notes tools without any network or database: finding a
 * video id in a large page, turning search results into sources, and shaping notes for the model.
 * Inputs are built once before each loop, and the loops measure only the conversion. The
 * benchmarks share one target of 2 ms, the tool's own share of the time.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/acciones/video.hpp"
#include "app/herramientas/brazos_notas.hpp"
#include "app/web.hpp"
#include "bench/objetivo.hpp"

namespace {

using kuvo::bench::objetivo;

using namespace kuvo;

// A results page of about 1 MB whose only video id lies at its very end: the whole page is
// decoded and scanned.
std::string pagina_de_resultados() {
    std::string p = "<!DOCTYPE html><html><body><script>var datos = {";
    // Stops at the first size of 1048576 bytes or more, so the page passes 1 MiB by less than one
    // repeated piece plus the closing text.
    while (p.size() < (1u << 20))
        p += R"("thumbnail":{"url":"https://i.ytimg.com/vi/x/hq720.jpg","width":720},)"
             R"("title":{"runs":[{"text":"Canción ñandú"}]},)";
    p += R"("videoId":"dQw4w9WgXcQ"};</script></body></html>)";
    return p;
}

void BM_PrimerVideoEnUnMega(benchmark::State& state) {
    const std::string pagina = pagina_de_resultados();
    for (auto _ : state) benchmark::DoNotOptimize(acciones::primer_video(pagina, "text/html; charset=utf-8"));
    // Page bytes times iterations lets the report show throughput beside the time per page.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pagina.size()));
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_PrimerVideoEnUnMega)->Unit(benchmark::kMillisecond);

void BM_PrimerVideoEnUnMegaLatin1(benchmark::State& state) {
    const std::string pagina = pagina_de_resultados();
    // The same UTF-8 bytes are labelled ISO-8859-1, a charset in which each byte is a character,
    // so the two bytes of "ñ" (C3 B1) stand for two characters.
    for (auto _ : state) benchmark::DoNotOptimize(acciones::primer_video(pagina, "text/html; charset=ISO-8859-1"));
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_PrimerVideoEnUnMegaLatin1)->Unit(benchmark::kMillisecond);

// A full reply of five results turned into sources.
void BM_FuentesDeCincoResultados(benchmark::State& state) {
    Json resultados = Json::array();
    for (int i = 0; i < 5; ++i)
        resultados.push_back({{"title", "Resultado " + std::to_string(i)},
                              {"url", "https://www.ejemplo" + std::to_string(i) + ".es/noticias/hoy"},
                              {"content", std::string(3000, 'a') + "ñ"},
                              {"published_date", "2026-01-02"}});
    for (auto _ : state) {
        // A fresh array in each iteration; without it the list would grow by five sources per
        // pass.
        Json fuentes = Json::array();
        for (const Json& r : resultados) fuentes.push_back(web::fuente_de_resultado(r));
        benchmark::DoNotOptimize(fuentes);
    }
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_FuentesDeCincoResultados)->Unit(benchmark::kMicrosecond);

// The notes arms' own work: eight search hits shaped for the model, and one long note read.
void BM_NotasEncontradas(benchmark::State& state) {
    // Eight notes with identical contents, id included: only their number and their lengths matter
    // here.
    std::vector<datos::Nota> notas(8);
    for (auto& n : notas) {
        n.id = 7;
        n.creada = "2025-03-01T10:00:00+01:00";
        n.estado = "lista";
        n.titulo = "Reunión de equipo";
        n.resumen = std::string(300, 'r');
        n.texto = std::string(400, 't');
        // Bytes 2 and 3 enclose one word of the fragment. Each hex escape ends where it should
        // because "p" and the space are not hex digits.
        n.fragmento = "antes \x02palabra\x03 después " + std::string(200, 'f');
    }
    for (auto _ : state) benchmark::DoNotOptimize(herramientas::notas_encontradas(notas));
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_NotasEncontradas)->Unit(benchmark::kMicrosecond);

void BM_NotaLeida(benchmark::State& state) {
    datos::Nota n;
    n.creada = "2025-03-01T10:00:00+01:00";
    n.estado = "lista";
    // Alternating "a" and "ñ" gives 20000 characters in 30000 bytes, so byte and character
    // positions drift apart from the start.
    for (int i = 0; i < 20000; ++i) n.texto += i % 2 ? "ñ" : "a";
    for (auto _ : state) benchmark::DoNotOptimize(herramientas::nota_leida(n));
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_NotaLeida)->Unit(benchmark::kMicrosecond);

}  // namespace
