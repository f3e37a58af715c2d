// Speed of the icon cache, region capture and the drop notice: a cache hit, key and hash, the
// press of a region capture up to the overlay shown (screen read of the full-HD monitor included),
// the cut-out on release, and a drag's entry notice with its icon cached. The screen read needs the
// private desktop (scripts/con-escritorio); without a display it is skipped.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/isla.hpp"
#include "app/paneles/iconos.hpp"
#include "app/rodear/rodear.hpp"
#include "app/soltar/soltar.hpp"
#include "bench/objetivo.hpp"
#include "plataforma/shell_falso.hpp"
#include "sistema/pantalla.hpp"

namespace {

using kuvo::bench::objetivo;

using namespace kuvo;
namespace fs = std::filesystem;

fs::path carpeta_temporal() {
    std::string plantilla = (fs::temp_directory_path() / "kuvo-bench-iconos-XXXXXX").string();
    if (!::mkdtemp(plantilla.data())) return {};
    return plantilla;
}

// A 64-pixel icon's worth of PNG bytes.
Resultado<std::vector<std::uint8_t>> icono_falso(std::string_view, std::uint32_t) {
    return std::vector<std::uint8_t>(4200, 0x5a);
}

void BM_IconoDesdeLaCache(benchmark::State& estado) {
    const fs::path carpeta = carpeta_temporal() / "iconos";
    paneles::icono("file", "/home/ana/informe.pdf", carpeta, icono_falso);
    for (auto _ : estado) {
        auto r = paneles::icono("file", "/home/ana/otro.pdf", carpeta, icono_falso);
        benchmark::DoNotOptimize(r);
    }
    fs::remove_all(carpeta.parent_path());
    objetivo(estado, 5, "ms", "una décima de los 50 ms del montaje de un panel");
}
BENCHMARK(BM_IconoDesdeLaCache)->Unit(benchmark::kMicrosecond);

void BM_ClaveYHashDeIcono(benchmark::State& estado) {
    for (auto _ : estado) {
        auto c = paneles::clave_de_icono("file", "/home/ana/Documentos/presupuesto de la reforma.xlsx");
        auto n = paneles::archivo_de_icono(c.clave);
        benchmark::DoNotOptimize(n);
    }
    objetivo(estado, 5, "ms", "una décima de los 50 ms del montaje de un panel");
}
BENCHMARK(BM_ClaveYHashDeIcono)->Unit(benchmark::kNanosecond);

// From the press to the overlay shown: the monitor read, the stroke state and the overlay placed.
void BM_RodearPulsarHastaMostrar1080p(benchmark::State& estado) {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) {
        estado.SkipWithError("sin pantalla X11");
        return;
    }
    auto app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    app->monitor = plataforma::shell::Monitor{0, 0, 1920, 1080, 1};
    app->ventanas["rodear"] = {};
    auto m = std::make_shared<rodear::Manos>();
    m->app = app;
    m->puntero = [] { return std::optional(plataforma::escritorio::Puntero{500, 500}); };
    m->capturar = [](std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
        return pantalla::capturar(x, y, w, h);
    };
    for (auto _ : estado) {
        rodear::empezar(m);
        estado.PauseTiming();
        bool con_imagen = false;
        {
            std::lock_guard g(rodear::CERROJO_TRAZO);
            con_imagen = rodear::TRAZO && rodear::TRAZO->imagen;
            rodear::TRAZO.reset();
        }
        rodear::RODEANDO.store(false);
        isla::RODEANDO.store(false);
        {
            std::lock_guard g(app->cerrojo);
            app->eventos.clear();
            app->operaciones.clear();
        }
        estado.ResumeTiming();
        if (!con_imagen) {
            estado.SkipWithError("no se pudo leer la pantalla");
            return;
        }
    }
    objetivo(estado, 50, "ms", "como el montaje de un panel");
}
BENCHMARK(BM_RodearPulsarHastaMostrar1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The release's own work: the box, the cut-out of a large region, its reduction and JPEG.
void BM_RodearRecorteAlSoltar(benchmark::State& estado) {
    imagen::Imagen pantalla{1920, 1080, std::vector<std::uint8_t>(1920u * 1080 * 4)};
    for (std::size_t i = 0; i < pantalla.rgba.size(); ++i) pantalla.rgba[i] = static_cast<std::uint8_t>(i * 31 / 7);
    std::vector<rodear::Punto> trazo;
    for (int i = 0; i < 250; ++i) trazo.push_back({200.0 + i * 6, 100.0 + (i % 50) * 16});
    for (auto _ : estado) {
        auto caja = rodear::caja_de(trazo, 1920, 1080);
        auto jpeg = rodear::capturar_region(pantalla, 1, caja);
        benchmark::DoNotOptimize(jpeg);
    }
    objetivo(estado, 150, "ms", "preparación de una imagen");
}
BENCHMARK(BM_RodearRecorteAlSoltar)->Unit(benchmark::kMillisecond);

// A drag comes over the island: its paths described, the icon from the cache, the notice emitted.
void BM_SoltarEntraConIconoEnCache(benchmark::State& estado) {
    const fs::path raiz = carpeta_temporal();
    const fs::path carpeta = raiz / "iconos";
    std::vector<fs::path> rutas{raiz / "informe.pdf", raiz / "foto.jpg", raiz / "notas.txt"};
    std::size_t emitidos = 0;
    soltar::Manos m;
    m.emitir = [&](const Json& c) { emitidos += json::escribir(c).size(); };
    m.icono = [&](std::string_view tipo, std::string_view ruta) { return paneles::icono(tipo, ruta, carpeta, icono_falso); };
    soltar::al_entrar(m, rutas);
    for (auto _ : estado) {
        soltar::al_entrar(m, rutas);
        benchmark::DoNotOptimize(emitidos);
    }
    isla::ARRASTRANDO.store(false);
    fs::remove_all(raiz);
    objetivo(estado, 5, "ms", "una décima de los 50 ms del montaje de un panel");
}
BENCHMARK(BM_SoltarEntraConIconoEnCache)->Unit(benchmark::kMicrosecond);

}  // namespace
