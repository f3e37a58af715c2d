// The file index and the opening of things by name: searching 200,000 entries (decided by the
// cheap cases, and by the fuzzy case), walking a tree (entries per second and bytes per entry),
// and matching a spoken name against 2,000 apps.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/acciones/abrir.hpp"
#include "bench/objetivo.hpp"
#include "sistema/discos/busqueda.hpp"

namespace {

using kuvo::bench::objetivo;
using kuvo::bench::objetivo_de;

using namespace kuvo;
namespace fs = std::filesystem;

const std::vector<std::string> PALABRAS = {
    "informe", "ventas", "factura", "presupuesto", "proyecto", "foto",    "vacaciones", "notas",  "reunion",
    "contrato", "nomina", "plan",   "borrador",   "final",    "copia",   "enero",      "febrero", "marzo",
    "cliente", "datos",  "resumen", "trabajo",    "familia",  "cumple",  "viaje",      "curso",  "tarea",
};
const std::vector<std::string> EXTENSIONES = {"pdf", "docx", "xlsx", "jpg", "png", "txt", "odt", "mp4", "zip", "json"};

// A synthetic index like a home folder's: 200,000 entries in nested folders.
const discos::Indice& indice_grande() {
    static const discos::Indice indice = [] {
        discos::Indice i;
        i.partes.emplace_back("/");
        auto& p = i.partes.back();
        std::mt19937 azar(42);
        std::vector<std::uint32_t> carpetas{0};
        const std::int64_t hace_un_ano = discos::ahora_en_el_indice() - 365LL * 86'400 * 10'000'000;
        for (int n = 0; n < 200'000; ++n) {
            std::string nombre;
            const int palabras = 1 + static_cast<int>(azar() % 4);
            for (int w = 0; w < palabras; ++w)
                nombre += (w ? "_" : "") + PALABRAS[azar() % PALABRAS.size()];
            nombre += "_" + std::to_string(azar() % 1000);
            const bool carpeta = azar() % 10 == 0;
            if (!carpeta) nombre += "." + EXTENSIONES[azar() % EXTENSIONES.size()];
            const std::uint32_t padre = carpetas[azar() % carpetas.size()];
            p.anadir(padre, nombre, *discos::nombre_de_entrada(nombre, carpeta),
                     hace_un_ano + static_cast<std::int64_t>(azar() % 1000) * 10'000'000, carpeta);
            if (carpeta) carpetas.push_back(p.nodo_de_ultima());
        }
        p.compactar();
        return i;
    }();
    return indice;
}

// The synthetic paths do not exist, so no hit survives the existence check: a limit of 0 measures
// the scoring and the sort, as a real index whose first hits exist would.
void buscar(benchmark::State& state, const char* pedido) {
    const auto& indice = indice_grande();
    const auto consulta = discos::preparar_consulta(pedido);
    for (auto _ : state) benchmark::DoNotOptimize(discos::buscar_en(indice, consulta, 0, {}));
    state.counters["entradas"] = static_cast<double>(indice.size());
    state.counters["bytes_por_entrada"] = static_cast<double>(indice.bytes()) / static_cast<double>(indice.size());
    objetivo(state, 30, "ms", "200.000 archivos");
}

// Most entries fall through to the fuzzy case.
void BM_BuscarDifuso(benchmark::State& state) { buscar(state, "presupesto anaul"); }
BENCHMARK(BM_BuscarDifuso)->Unit(benchmark::kMillisecond);

// Decided by the cheap cases: the words are in many names.
void BM_BuscarFuerte(benchmark::State& state) { buscar(state, "informe ventas"); }
BENCHMARK(BM_BuscarFuerte)->Unit(benchmark::kMillisecond);

void BM_BuscarSoloTipo(benchmark::State& state) { buscar(state, "mis fotos"); }
BENCHMARK(BM_BuscarSoloTipo)->Unit(benchmark::kMillisecond);

// One walk over a real tree of 60,000 entries, warm cache.
void BM_RecorrerUnidad(benchmark::State& state) {
    static const fs::path raiz = [] {
        std::string p = (fs::temp_directory_path() / "kuvo-bench-arbol-XXXXXX").string();
        if (!::mkdtemp(p.data())) std::abort();
        std::mt19937 azar(7);
        for (int c = 0; c < 600; ++c) {
            fs::path carpeta = fs::path(p) / (PALABRAS[c % PALABRAS.size()] + "_" + std::to_string(c)) /
                               (PALABRAS[azar() % PALABRAS.size()] + " " + std::to_string(c));
            fs::create_directories(carpeta);
            for (int f = 0; f < 98; ++f)
                std::ofstream(carpeta / (PALABRAS[azar() % PALABRAS.size()] + " " + std::to_string(f) + "." +
                                         EXTENSIONES[azar() % EXTENSIONES.size()]));
        }
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(raiz, ec);
        });
        return fs::path(p);
    }();
    std::size_t entradas = 0, bytes = 0;
    for (auto _ : state) {
        auto parte = discos::recorrer_unidad({raiz.string(), true});
        entradas = parte.size();
        bytes = parte.bytes();
        benchmark::DoNotOptimize(parte);
    }
    state.counters["entradas_por_s"] =
        benchmark::Counter(static_cast<double>(entradas), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes_por_entrada"] = static_cast<double>(bytes) / static_cast<double>(entradas);
    objetivo_de(state, "entradas_por_s", false, 20000, "un índice de 200.000 en 10 s");
}
BENCHMARK(BM_RecorrerUnidad)->Unit(benchmark::kMillisecond);

// The spoken name against 2,000 apps, through every step up to the closest-sounding one.
void BM_AbrirEntre2000Apps(benchmark::State& state) {
    std::vector<apps::AppInstalada> lista;
    std::mt19937 azar(3);
    for (int i = 0; i < 2000; ++i)
        lista.push_back({PALABRAS[azar() % PALABRAS.size()] + " " + PALABRAS[azar() % PALABRAS.size()] + " " +
                             std::to_string(i),
                         "app" + std::to_string(i) + ".desktop"});
    acciones::Abridor a;
    a.apps = [&] { return lista; };
    a.programa_predeterminado = [](std::string_view) { return std::nullopt; };
    a.ventanas = [] { return std::vector<win::VentanaVisible>{}; };
    a.app_de_ventana = [](win::Ventana) { return std::vector<std::string>{}; };
    a.traer_al_frente = [](win::Ventana) {};
    a.abrir = [](std::string_view) -> Resultado<void> { return {}; };
    a.aviso = [](std::string, std::string, std::string) {};
    a.anotar = [](std::string_view) {};
    for (auto _ : state) benchmark::DoNotOptimize(acciones::abrir(a, "kalkuladora cientifica"));
    objetivo(state, 5, "ms", "2.000 apps");
}
BENCHMARK(BM_AbrirEntre2000Apps)->Unit(benchmark::kMillisecond);

}  // namespace
