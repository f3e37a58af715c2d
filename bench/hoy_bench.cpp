// The weather as the today panel asks it (a cached answer, a five-day reply read and turned into
// the result) and a wallpaper thumbnail answered from its disk cache.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/clima.hpp"
#include "app/http.hpp"
#include "comun/json.hpp"
#include "sistema/fondos.hpp"
#include "sistema/imagen.hpp"

namespace {

// The daily arrays run in parallel: index 1 in each is 2026-03-03, with code 3, 20 and 9.5 degrees
// and 29 % rain. Keep them the same length, and the text valid JSON, since both weather benchmarks
// dereference the parsed value unchecked.
constexpr const char* RESPUESTA = R"({"latitude":40.42,"longitude":-3.7,"timezone":"Europe/Madrid",
 "current":{"time":"2026-03-02T10:00","interval":900,"temperature_2m":21.4,"weather_code":80,"is_day":1,
  "apparent_temperature":19.5,"relative_humidity_2m":40,"wind_speed_10m":12.3},
 "daily":{"time":["2026-03-02","2026-03-03","2026-03-04","2026-03-05","2026-03-06"],"weather_code":[80,3,0,61,95],
  "temperature_2m_max":[22.1,20,18.5,17,16],"temperature_2m_min":[10,9.5,8,7,6],
  "precipitation_probability_max":[30,29,0,55,70]}})";

void TiempoDesdeLaCache(benchmark::State& estado) {
    auto cliente = kuvo::http::nuevo({});
    kuvo::clima::Caches caches;
    // Filled before the loop, so parsing stays out of the figure. The time is stamped once, so the
    // entry ages as the iterations run.
    caches.tiempo = kuvo::clima::Caches::Guardado{
        std::chrono::steady_clock::now(), kuvo::clima::resultado_del_tiempo(*kuvo::json::leer(RESPUESTA), "Madrid")};
    for (auto _ : estado) {
        auto r = kuvo::clima::tiempo_ahora(*cliente, std::nullopt, caches, kuvo::reloj_del_sistema());
        benchmark::DoNotOptimize(r);
    }
    estado.SetLabel("objetivo: < 20 µs");
}
BENCHMARK(TiempoDesdeLaCache)->Unit(benchmark::kMicrosecond);

void ResultadoDeCincoDias(benchmark::State& estado) {
    const std::string texto = RESPUESTA;
    for (auto _ : estado) {
        // Parsed again on each pass, so the figure covers reading the text as well as building the
        // result.
        auto valor = kuvo::json::leer(texto);
        auto r = kuvo::clima::resultado_del_tiempo(*valor, "Madrid");
        benchmark::DoNotOptimize(r);
    }
    estado.SetLabel("objetivo: < 200 µs (leído y construido)");
}
BENCHMARK(ResultadoDeCincoDias)->Unit(benchmark::kMicrosecond);

// A 1920 × 1080 picture whose 520-pixel thumbnail is already in the data folder's cache.
void MiniaturaDesdeElDisco(benchmark::State& estado) {
    namespace fs = std::filesystem;
    // The process id keeps simultaneous runs from sharing, or deleting, each other's folder.
    const fs::path carpeta = fs::temp_directory_path() / ("kuvo-bench-fondos-" + std::to_string(::getpid()));
    fs::create_directories(carpeta);
    const char* antes = std::getenv("KUVO_HOME");
    // Copied because setenv may invalidate the pointer getenv returned; after this, antes only
    // tells whether the variable was set.
    const std::string kuvo_home_antes = antes ? antes : "";
    ::setenv("KUVO_HOME", (carpeta / "datos").c_str(), 1);
    kuvo::imagen::Imagen imagen{1920, 1080, std::vector<std::uint8_t>(1920u * 1080u * 4u)};
    // The shifted term changes every 2048 bytes, so the 256-byte cycle of i * 7 is not repeated
    // throughout: byte 0 is 0, byte 2048 is 1.
    for (std::size_t i = 0; i < imagen.rgba.size(); ++i) imagen.rgba[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 11));
    const auto ruta = carpeta / "foto.jpg";
    {
        auto jpeg = kuvo::imagen::a_jpeg(imagen, 85);
        std::ofstream f(ruta, std::ios::binary);
        f.write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    }
    // This untimed call leaves the thumbnail on disk for the loop to find. If it fails, the loop
    // runs no iterations but the cleanup below still happens.
    if (!kuvo::pantalla::miniatura_fondo(ruta.string(), 520)) estado.SkipWithError("sin miniatura");
    for (auto _ : estado) {
        auto url = kuvo::pantalla::miniatura_fondo(ruta.string(), 520);
        benchmark::DoNotOptimize(url);
    }
    // An unset variable and an empty one both leave an empty copy, so the pointer decides between
    // restoring and removing.
    if (antes) ::setenv("KUVO_HOME", kuvo_home_antes.c_str(), 1);
    else ::unsetenv("KUVO_HOME");
    fs::remove_all(carpeta);
    estado.SetLabel("objetivo: < 2 ms");
}
BENCHMARK(MiniaturaDesdeElDisco)->Unit(benchmark::kMillisecond);

}  // namespace
