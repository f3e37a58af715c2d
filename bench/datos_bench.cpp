#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/cpu.hpp"
#include "bench/objetivo.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/datos/notas.hpp"
#include "sistema/datos/portapapeles.hpp"

namespace {

using kuvo::bench::cpu_del_hilo;
using kuvo::bench::objetivo;

using namespace kuvo::datos;

// A database file in a fresh temporary folder, removed with it.
struct BaseTemporal {
    std::filesystem::path carpeta;
    std::shared_ptr<Datos> d;

    BaseTemporal() {
        std::string plantilla = (std::filesystem::temp_directory_path() / "kuvo-bench-XXXXXX").string();
        if (char* hecha = ::mkdtemp(plantilla.data())) carpeta = hecha;
        auto abierta = abrir_archivo(carpeta / "kuvo.db");
        if (abierta) d = *abierta;
    }
    ~BaseTemporal() {
        d.reset();
        std::error_code ec;
        if (!carpeta.empty()) std::filesystem::remove_all(carpeta, ec);
    }
};

// Spanish-looking words with a Zipf-like frequency, so a few words are everywhere and most are rare.
class Palabras {
public:
    explicit Palabras(std::size_t cuantas) : azar_(7) {
        static const char* consonantes[] = {"",   "b", "c", "d", "f", "g",  "j",  "l",  "m",  "n",  "ñ", "p",
                                            "qu", "r", "s", "t", "v", "ll", "ch", "br", "tr", "pl", "gr"};
        static const char* vocales[] = {"a", "e", "i", "o", "u", "á", "é", "í", "ó", "ú", "ue", "ia", "io"};
        static const char* finales[] = {"", "", "", "", "n", "s", "r", "l", "ción", "mente"};
        std::uniform_int_distribution<int> n(1, 3), c(0, std::size(consonantes) - 1), v(0, std::size(vocales) - 1),
            f(0, std::size(finales) - 1);
        for (std::size_t i = 0; i < cuantas; ++i) {
            std::string w;
            for (int k = n(azar_); k > 0; --k) w += std::string(consonantes[c(azar_)]) + vocales[v(azar_)];
            palabras_.push_back(w + finales[f(azar_)]);
        }
        std::vector<double> pesos;
        for (std::size_t i = 0; i < cuantas; ++i) pesos.push_back(1.0 / static_cast<double>(i + 1));
        reparto_ = std::discrete_distribution<std::size_t>(pesos.begin(), pesos.end());
    }
    const std::string& una() { return palabras_[reparto_(azar_)]; }
    std::string texto(int cuantas) {
        std::string t;
        for (int i = 0; i < cuantas; ++i) {
            if (i) t += ' ';
            t += una();
        }
        return t;
    }
    const std::string& de_rango(std::size_t rango) const { return palabras_[rango]; }

private:
    std::mt19937 azar_;
    std::vector<std::string> palabras_;
    std::discrete_distribution<std::size_t> reparto_;
};

// 10,000 notes of about 300 words, built once for every search benchmark.
BaseTemporal& notas_de_prueba() {
    static BaseTemporal base = [] {
        BaseTemporal b;
        Palabras p(30000);
        {
            Conexion c(*b.d);
            (void)ejecutar_lote(c, "BEGIN;");
        }
        for (int i = 0; i < 10000; ++i) {
            auto id = crear_nota(*b.d, "voz", "transcribiendo", "", p.texto(275));
            if (id) (void)terminar_nota(*b.d, *id, p.texto(5), p.texto(25));
        }
        {
            Conexion c(*b.d);
            (void)ejecutar_lote(c, "COMMIT;");
        }
        return b;
    }();
    return base;
}

// Runs one reference query to its end; false on any failure.
bool correr(Datos& d, const char* sql, const std::string& expresion, std::int64_t limite) {
    Conexion c(d);
    auto st = Sentencia::preparar(c, sql);
    if (!st || !st->enlazar_todo(expresion, limite)) return false;
    for (;;) {
        auto fila = st->paso();
        if (!fila) return false;
        if (!*fila) return true;
    }
}

// What the full-text index itself costs for the same match, in turn with each search: ordering
// every matching note by the same BM25 weights, reading no row, and making the fragments of as
// many notes as the search returns, unordered. A search cannot cost less than the two together.
constexpr const char* kSoloOrden =
    "SELECT rowid FROM notas_fts WHERE notas_fts MATCH ?1 ORDER BY bm25(notas_fts, 6.0, 3.0, 1.0) LIMIT ?2";
constexpr const char* kSoloFragmentos =
    "SELECT snippet(notas_fts, -1, char(2), char(3), '…', 18) FROM notas_fts WHERE notas_fts MATCH ?1 LIMIT ?2";

// The assistant asks for 8 notes, the notes panel for 300. Manual time: the search's alone, on the
// clock; the ratio to the index's own work is of processor time.
void BM_BuscarNotas(benchmark::State& state, std::string consulta) {
    auto& base = notas_de_prueba();
    if (!base.d) {
        state.SkipWithError("no database");
        return;
    }
    std::string expresion;
    for (const auto& palabra : palabras_de_consulta(consulta))
        expresion += (expresion.empty() ? "" : " OR ") + termino_fts(palabra);
    std::size_t halladas = 0;
    double busqueda = 0, indice = 0;
    for (auto _ : state) {
        const auto reloj = std::chrono::steady_clock::now();
        double t0 = cpu_del_hilo();
        auto r = buscar_notas(*base.d, consulta, std::nullopt, std::nullopt, state.range(0));
        const double b = cpu_del_hilo() - t0;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - reloj).count());
        if (!r) {
            state.SkipWithError(r.error().mensaje.c_str());
            return;
        }
        halladas = r->size();
        benchmark::DoNotOptimize(r);
        busqueda += b;
        if (expresion.empty()) continue;
        t0 = cpu_del_hilo();
        if (!correr(*base.d, kSoloOrden, expresion, state.range(0)) ||
            !correr(*base.d, kSoloFragmentos, expresion, static_cast<std::int64_t>(halladas))) {
            state.SkipWithError("la consulta de referencia falló");
            return;
        }
        indice += cpu_del_hilo() - t0;
    }
    state.counters["notas"] = static_cast<double>(halladas);
    if (indice > 0) {
        const double n = static_cast<double>(state.iterations());
        state.counters["cpu_busqueda_ms"] = 1e3 * busqueda / n;
        state.counters["cpu_indice_ms"] = 1e3 * indice / n;
        state.counters["veces_indice"] = busqueda / indice;
    }
    objetivo(state, 5, "ms", "10.000 notas");
}

// Words by frequency rank among 30,000: a middling one (in about a tenth of the notes), a rare one,
// the three-letter prefix of a very common one, and a spoken question with two words.
const Palabras kPalabras(30000);
BENCHMARK_CAPTURE(BM_BuscarNotas, media, kPalabras.de_rango(300))
    ->Arg(8)
    ->Arg(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuscarNotas, rara, kPalabras.de_rango(20000))
    ->Arg(8)
    ->Arg(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuscarNotas, prefijo_comun, kPalabras.de_rango(2).substr(0, 3))
    ->Arg(8)
    ->Arg(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuscarNotas, pregunta,
                  "¿qué dije sobre " + kPalabras.de_rango(150) + " y " + kPalabras.de_rango(5000) + "?")
    ->Arg(8)
    ->Arg(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuscarNotas, lista, std::string())->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond);

// A new copy into a full history of 300 entries: the insert and the trim that follows it.
void BM_GuardarEnPortapapeles(benchmark::State& state) {
    BaseTemporal base;
    if (!base.d) {
        state.SkipWithError("no database");
        return;
    }
    Palabras p(5000);
    const auto t0 = std::chrono::system_clock::now();
    long i = 0;
    for (; i < 300; ++i)
        (void)guardar_en_portapapeles(*base.d, std::to_string(i) + " " + p.texto(20), "text", 0, 0, 300,
                                      t0 + std::chrono::seconds(i));
    std::vector<std::string> textos;
    for (int k = 0; k < 1000; ++k) textos.push_back(p.texto(20));
    for (auto _ : state) {
        auto r = guardar_en_portapapeles(*base.d, std::to_string(i) + " " + textos[i % textos.size()], "text", 0, 0,
                                         300, t0 + std::chrono::seconds(i));
        ++i;
        if (!r) {
            state.SkipWithError(r.error().mensaje.c_str());
            return;
        }
    }
    objetivo(state, 3, "ms", "como clip_list");
}
BENCHMARK(BM_GuardarEnPortapapeles)->Unit(benchmark::kMicrosecond);

}  // namespace
