// Speed of the screen side: capture, reduction and JPEG of a full-HD rectangle; choosing among
// 600 controls. The capture needs the private desktop (scripts/con-escritorio); without a display
// it reports an error and is skipped.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/objetivo.hpp"
#include "sistema/controles.hpp"
#include "sistema/imagen.hpp"
#include "sistema/pantalla.hpp"

namespace {

using kuvo::bench::objetivo;

using namespace kuvo;

// The whole path, with a new capture in each iteration. BM_Captura1080p and BM_ReduccionDeCaptura
// time its two halves apart.
void BM_CapturaReduccionJpeg1080p(benchmark::State& estado) {
    const char* d = std::getenv("DISPLAY");
    // An empty DISPLAY counts as no display.
    if (!d || !*d) {
        estado.SkipWithError("sin pantalla X11");
        return;
    }
    for (auto _ : estado) {
        auto im = pantalla::capturar(0, 0, 1920, 1080);
        if (!im) {
            estado.SkipWithError(im.error().mensaje.c_str());
            return;
        }
        auto jpeg = pantalla::reducir_imagen(*im);
        benchmark::DoNotOptimize(jpeg);
    }
    objetivo(estado, 150, "ms", "preparación de una imagen para el modelo");
}
BENCHMARK(BM_CapturaReduccionJpeg1080p)->Unit(benchmark::kMillisecond);

// The reduction alone on a made-up image, so it runs without a display too.
void BM_ReduccionJpeg1080p(benchmark::State& estado) {
    // Four bytes per pixel, 8,294,400 in all.
    imagen::Imagen im{1920, 1080, std::vector<std::uint8_t>(1920u * 1080 * 4)};
    // Neighbouring bytes differ by 7 and the pattern shifts by one every 4,096 bytes: byte 0 is 0,
    // byte 4,096 is 1 (28,673 modulo 256). A flat image would be unusually cheap to compress as
    // JPEG.
    for (std::size_t i = 0; i < im.rgba.size(); ++i) im.rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    for (auto _ : estado) {
        auto jpeg = pantalla::reducir_imagen(im);
        benchmark::DoNotOptimize(jpeg);
    }
    objetivo(estado, 150, "ms", "preparación de una imagen para el modelo");
}
BENCHMARK(BM_ReduccionJpeg1080p)->Unit(benchmark::kMillisecond);

void BM_Elegir600Controles(benchmark::State& estado) {
    static const char* const TIPOS[] = {"botón", "enlace", "texto", "campo", "casilla"};
    std::vector<controles::ControlVentana> lista(600);
    // Five types with 120 controls each, names that differ only in their number, and a value in 86
    // of them (every seventh).
    for (std::size_t i = 0; i < lista.size(); ++i) {
        lista[i].tipo = TIPOS[i % 5];
        lista[i].nombre = "Opción número " + std::to_string(i) + " del menú de preferencias";
        if (i % 7 == 0) lista[i].valor = "valor " + std::to_string(i);
    }
    for (auto _ : estado) {
        // The query is an inner part of one name, not a whole one, and that control is the last of
        // the 600.
        auto e = controles::elegir_elemento(lista, "número 599 del menú");
        benchmark::DoNotOptimize(e);
    }
    objetivo(estado, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_Elegir600Controles)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The capture without the reduction; its cost is part of BM_CapturaReduccionJpeg1080p.
void BM_Captura1080p(benchmark::State& estado) {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) {
        estado.SkipWithError("sin pantalla X11");
        return;
    }
    for (auto _ : estado) {
        auto im = kuvo::pantalla::capturar(0, 0, 1920, 1080);
        benchmark::DoNotOptimize(im);
    }
    objetivo(estado, 150, "ms", "preparación de una imagen para el modelo");
}
BENCHMARK(BM_Captura1080p)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The reduction on real screen content, whose detail affects the JPEG work, unlike the fixed
// pattern of BM_ReduccionJpeg1080p. The one capture is made before the loop, so it isn't timed,
// and it also serves as the check for a display.
void BM_ReduccionDeCaptura(benchmark::State& estado) {
    auto im = kuvo::pantalla::capturar(0, 0, 1920, 1080);
    if (!im) {
        estado.SkipWithError("sin pantalla X11");
        return;
    }
    for (auto _ : estado) benchmark::DoNotOptimize(kuvo::pantalla::reducir_imagen(*im));
    objetivo(estado, 150, "ms", "preparación de una imagen para el modelo");
}
BENCHMARK(BM_ReduccionDeCaptura)->Unit(benchmark::kMillisecond);

}  // namespace
