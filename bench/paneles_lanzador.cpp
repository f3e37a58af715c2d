// The launcher's commands as the panel calls them: one keystroke's app ranking over 2,000 apps, its
// file search over an index of 200,000 entries, the home lists, and a batch of 24 cached icons.
// The stored lists are read from a database like every call does.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/paneles/iconos.hpp"
#include "app/paneles/lanzador.hpp"
#include "bench/objetivo.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/discos/busqueda.hpp"

namespace {

using kuvo::bench::objetivo;

using namespace kuvo;
namespace fs = std::filesystem;

// Only lower-case ASCII words may go here: lanzador() capitalises the first letter by arithmetic
// on its character code.
const std::vector<std::string> PALABRAS = {
    "google", "chrome", "studio", "editor", "player", "music", "photo", "office", "writer", "calc",
    "mail",   "video",  "code",   "terminal", "files", "notes", "maps", "weather", "games", "steam",
    "gimp",   "inkscape", "blender", "audio", "viewer", "manager", "settings", "monitor", "backup", "chat",
};

// Gives a new, empty folder with a unique name, or an empty path if it can't be made. mkdtemp
// writes over the six X's in place, so the template has to be a writable string that ends in them.
fs::path carpeta_temporal(const char* nombre) {
    std::string plantilla = (fs::temp_directory_path() / (std::string(nombre) + "-XXXXXX")).string();
    if (!::mkdtemp(plantilla.data())) return {};
    return plantilla;
}

// 2,000 apps of one to three words, with recent use, openings and favourites stored like a
// long-used launcher's.
struct Lanzador {
    std::shared_ptr<datos::Datos> datos;
    // The functions the panel code calls for the installed apps, their use, the games and the
    // time, all answered here from fixed data.
    paneles::SistemaDelLanzador sistema;
};

const Lanzador& lanzador() {
    // Built on the first call and kept until the program ends, so both app benchmarks read the
    // same data. They call this before their loops, which keeps the build out of the measured
    // time.
    static const Lanzador l = [] {
        Lanzador r;
        r.datos = *datos::abrir_en_memoria();
        // The fixed seed gives the same apps on each run, so figures from different runs can be
        // compared.
        std::mt19937 azar(7);
        std::vector<apps::AppInstalada> instaladas;
        std::map<std::string, apps::UsoDeApp> uso;
        Json abiertas = Json::object();
        Json favoritas = Json::array();
        const double ahora = 1'800'000'000;
        for (int i = 0; i < 2000; ++i) {
            std::string nombre;
            const int palabras = 1 + static_cast<int>(azar() % 3);
            for (int w = 0; w < palabras; ++w) {
                std::string p = PALABRAS[azar() % PALABRAS.size()];
                // Works on ASCII only: 'g' - 'a' + 'A' is 'G', so "google" becomes "Google".
                p[0] = static_cast<char>(p[0] - 'a' + 'A');
                nombre += (w ? " " : "") + p;
            }
            const std::string id = "org.ejemplo.App" + std::to_string(i) + ".desktop";
            // The index at the end keeps names apart when the same words come up twice, as in
            // "Google Chrome 12".
            instaladas.push_back({nombre + " " + std::to_string(i), id});
            // 200 of the 2,000 apps get a last use between 0 and 999 hours before `ahora`.
            if (i % 10 == 0) uso[id] = {ahora - (azar() % 1000) * 3600.0, 3};
            // Multiples of 14 under 2,000 are 143, so the limit of 150 takes effect only if the
            // number of apps grows. The times go back at most 999 steps of ten minutes, almost
            // seven days.
            if (i % 14 == 0 && abiertas.size() < 150) abiertas[id] = ahora - (azar() % 1000) * 600.0;
            // Twelve favourites, from app 0 to app 1870.
            if (i % 170 == 0) favoritas.push_back(id);
        }
        (void)datos::guardar_valor(*r.datos, "lanzador.abiertas", abiertas);
        (void)datos::guardar_valor(*r.datos, "lanzador.favoritas", favoritas);
        r.sistema.instaladas = [instaladas] { return instaladas; };  // a copy, as the cache gives
        r.sistema.uso = [uso] { return uso; };
        r.sistema.juegos = [] { return std::set<std::string>{"org.ejemplo.app3.desktop", "org.ejemplo.app99.desktop"}; };
        // The clock stands at the same instant as `ahora`. With the real time the stored ages
        // would change from day to day, and any ranking by recency with them.
        r.sistema.reloj = {[] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)); }, {}};
        return r;
    }();
    return l;
}

// One keystroke's ranking: "chro" is the start of "chrome", one of the thirty words the names are
// drawn from.
void BM_AppsSearch2000(benchmark::State& state) {
    const auto& l = lanzador();
    for (auto _ : state) benchmark::DoNotOptimize(paneles::buscar_apps(*l.datos, "chro", l.sistema));
    objetivo(state, 5, "ms", "2.000 apps");
}
BENCHMARK(BM_AppsSearch2000)->Unit(benchmark::kMillisecond);

// The same apps and stored lists with no query.
void BM_AppsHome2000(benchmark::State& state) {
    const auto& l = lanzador();
    for (auto _ : state) benchmark::DoNotOptimize(paneles::inicio_apps(*l.datos, l.sistema));
    objetivo(state, 5, "ms", "2.000 apps");
}
BENCHMARK(BM_AppsHome2000)->Unit(benchmark::kMillisecond);

// 200,000 entries under a real folder, eight of which exist and match the query best, as the
// first hits of a real index do.
struct IndiceGrande {
    fs::path raiz;
    discos::Indice indice;
    // Deletes the folder at program exit, since the only instance is static. The error_code form
    // keeps a failed removal from throwing out of a destructor, and the check skips a folder that
    // was never made.
    ~IndiceGrande() {
        std::error_code ec;
        if (!raiz.empty()) fs::remove_all(raiz, ec);
    }
};

const IndiceGrande& indice_grande() {
    static IndiceGrande r;
    // Initialising this flag fills `r` in place, once. A filled local returned by value could be
    // copied, and destroying the original would delete the folder that the index still names.
    static const bool listo = [] {
        r.raiz = carpeta_temporal("kuvo-bench-lanzador");
        r.indice.partes.emplace_back(r.raiz.string());
        auto& p = r.indice.partes.back();
        const std::vector<std::string> palabras = {"informe", "ventas", "factura", "proyecto", "foto", "notas",
                                                   "reunion", "contrato", "plan",   "borrador", "final", "datos"};
        const std::vector<std::string> extensiones = {"pdf", "docx", "xlsx", "jpg", "png", "txt"};
        std::mt19937 azar(42);
        // Nodes that may be parents, starting with 0, the root folder of this part.
        std::vector<std::uint32_t> carpetas{0};
        // A year ago in the index's unit, 10,000,000 to the second. 365LL makes the product
        // 64-bit: 315,360,000,000,000 does not fit in an int.
        const std::int64_t antes = discos::ahora_en_el_indice() - 365LL * 86'400 * 10'000'000;
        for (int n = 0; n < 200'000 - 8; ++n) {
            std::string nombre;
            const int cuantas = 1 + static_cast<int>(azar() % 3);
            for (int w = 0; w < cuantas; ++w) nombre += (w ? "_" : "") + palabras[azar() % palabras.size()];
            nombre += "_" + std::to_string(azar() % 1000);
            const bool carpeta = azar() % 10 == 0;
            if (!carpeta) nombre += "." + extensiones[azar() % extensiones.size()];
            p.anadir(carpetas[azar() % carpetas.size()], nombre, *discos::nombre_de_entrada(nombre, carpeta),
                     antes + static_cast<std::int64_t>(azar() % 1000) * 10'000'000, carpeta);
            // About one entry in ten is a folder and may hold later ones, so the tree gets deeper
            // as it grows. The node has to be taken right after its own anadir, before another
            // entry becomes the last.
            if (carpeta) carpetas.push_back(p.nodo_de_ultima());
        }
        // These bring the total to 200,000. They are really written to disk, lie directly under
        // the root and carry the present time, while the others are about a year old.
        for (int i = 0; i < 8; ++i) {
            const std::string nombre = "presupuesto reforma " + std::to_string(i) + ".pdf";
            std::ofstream(r.raiz / nombre) << "x";
            p.anadir(0, nombre, *discos::nombre_de_entrada(nombre, false), discos::ahora_en_el_indice(), false);
        }
        p.compactar();
        return true;
    }();
    (void)listo;
    return r;
}

// Times the panel's file search with the large index behind it. The index is built before the
// loop; preparing the query happens inside the callback and so counts in each iteration.
void buscar_archivos(benchmark::State& state, const char* consulta) {
    const auto& ig = indice_grande();
    paneles::SistemaDelLanzador s;
    s.archivos = [&](std::string_view q, std::size_t n) {
        return discos::buscar_en(ig.indice, discos::preparar_consulta(q), n, {});
    };
    std::size_t hallados = 0;
    for (auto _ : state) {
        Json r = paneles::buscar_en_archivos(consulta, s);
        hallados = r["items"].size();
        benchmark::DoNotOptimize(r);
    }
    // The number of results in the last iteration, shown beside the time so that a fast run that
    // found nothing can be noticed.
    state.counters["items"] = static_cast<double>(hallados);
    objetivo(state, 30, "ms", "200.000 archivos");
}

// Two words, the second found in no other name: the index's scoring of every entry is the cost.
void BM_FilesSearch200000(benchmark::State& state) { buscar_archivos(state, "presupuesto reforma"); }
BENCHMARK(BM_FilesSearch200000)->Unit(benchmark::kMillisecond);

// 24 rows of apps and files whose icons are all in the cache folder: file reads and data URLs.
void BM_AppIcons24EnCache(benchmark::State& state) {
    const fs::path raiz = carpeta_temporal("kuvo-bench-iconos-lanzador");
    const fs::path carpeta = raiz / "iconos";
    // Takes the place of the icon theme: whatever is asked, it returns 4,200 equal bytes.
    auto desde_el_tema = [](std::string_view, std::uint32_t) -> Resultado<std::vector<std::uint8_t>> {
        return std::vector<std::uint8_t>(4200, 0x5a);  // a 64-pixel icon's worth of PNG bytes
    };
    std::vector<paneles::PideIcono> pedidos;
    for (int i = 0; i < 24; ++i) {
        // Eight files (0, 3, ... 21) and sixteen apps, each with its own id, so no row repeats
        // another's request.
        if (i % 3 == 0) pedidos.emplace_back("file", "/home/ana/Documentos/informe " + std::to_string(i) + ".pdf");
        else pedidos.emplace_back("app", "org.ejemplo.App" + std::to_string(i) + ".desktop");
    }
    paneles::IconoDe icono = [&](std::string_view tipo, std::string_view id) {
        return paneles::icono(tipo, id, carpeta, desde_el_tema);
    };
    paneles::iconos_de(pedidos, icono);  // fills the cache
    for (auto _ : state) benchmark::DoNotOptimize(paneles::iconos_de(pedidos, icono));
    // Only after the loop, which reads its icons from this folder.
    fs::remove_all(raiz);
    objetivo(state, 5, "ms", "una décima de los 50 ms del montaje de un panel");
}
BENCHMARK(BM_AppIcons24EnCache)->Unit(benchmark::kMillisecond);

}  // namespace
