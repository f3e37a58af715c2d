// Speed of the machine-side readings: the resource snapshot once primed and the light reading on
// this machine's /proc and /sys, a clipboard watcher cycle with nothing new, and listing a folder
// of 2,000 wallpapers in natural order.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "bench/objetivo.hpp"
#include "comun/json.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include "plataforma/portapapeles_falso.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/datos/portapapeles.hpp"
#include "sistema/fondos.hpp"
#include "sistema/portapapeles.hpp"
#include "sistema/recursos.hpp"

namespace {

using kuvo::bench::objetivo;

using namespace kuvo;
namespace fs = std::filesystem;

// One Medidor serves the whole loop because priming belongs to the object: a new one per turn
// would pay that first sleep again.
void BM_InstantaneaTrasCebar(benchmark::State& estado) {
    recursos::Medidor m(recursos::fuentes_del_sistema());
    m.instantanea();  // primes: the first sleeps 500 ms
    for (auto _ : estado) benchmark::DoNotOptimize(m.instantanea());
    objetivo(estado, 5, "ms", "una décima de los 50 ms del montaje de un panel");
}
BENCHMARK(BM_InstantaneaTrasCebar)->Unit(benchmark::kMillisecond);

// No priming call here, so the first reading is timed along with the rest.
void BM_LecturaRapida(benchmark::State& estado) {
    recursos::Medidor m(recursos::fuentes_del_sistema());
    for (auto _ : estado) benchmark::DoNotOptimize(m.lectura_rapida());
    objetivo(estado, 5, "ms", "una décima de los 50 ms del montaje de un panel");
}
BENCHMARK(BM_LecturaRapida)->Unit(benchmark::kMicrosecond);

void BM_CicloDelVigilanteSinNovedad(benchmark::State& estado) {
    auto d = datos::abrir_en_memoria();
    if (!d) {
        estado.SkipWithError(d.error().mensaje.c_str());
        return;
    }
    for (int i = 0; i < 300; ++i) (void)datos::guardar_en_portapapeles(**d, "texto " + std::to_string(i), "text", 0, 0, 300);
    (void)datos::guardar_valor(**d, portapapeles::CLAVE_AJUSTES, portapapeles::a_json(portapapeles::Ajustes{}));
    plataforma::portapapeles::PortapapelesFalso falso;
    falso.poner(std::string("ya guardado"));
    portapapeles::Vigia vigia;
    // Untimed first cycle: it meets the text while vigia is still new. The same vigia and
    // unchanged clipboard then go into each timed cycle, which is what leaves them nothing new to
    // store.
    portapapeles::ciclo(**d, vigia, &falso);
    for (auto _ : estado) portapapeles::ciclo(**d, vigia, &falso);
    objetivo(estado, 100, "us", "en reposo cada ciclo cuenta");
}
BENCHMARK(BM_CicloDelVigilanteSinNovedad)->Unit(benchmark::kMicrosecond);

void BM_Listar2000Fondos(benchmark::State& estado) {
    std::string plantilla = (fs::temp_directory_path() / "kuvo-fondos-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so carpeta can only be taken from plantilla after this
    // call.
    if (!::mkdtemp(plantilla.data())) {
        estado.SkipWithError("sin carpeta temporal");
        return;
    }
    const fs::path carpeta = plantilla;
    // Numbers fall as i rises, so creation order is the reverse of natural order, and the names
    // mix folders and extension case: i = 0 gives "Viaje 0/Foto 2000.PNG", i = 1 gives "Viaje
    // 1/Foto 1999.jpg". Each number is used once, so no file overwrites another.
    for (int i = 0; i < 2000; ++i) {
        const fs::path sub = carpeta / ("Viaje " + std::to_string(i % 7));
        fs::create_directories(sub);
        std::ofstream(sub / ("Foto " + std::to_string(2000 - i) + (i % 3 ? ".jpg" : ".PNG"))) << "x";
    }
    for (auto _ : estado) benchmark::DoNotOptimize(pantalla::fondos_de_carpeta(carpeta));
    // Outside the timed loop, and after it because every turn reads the folder again.
    fs::remove_all(carpeta);
    objetivo(estado, 5, "ms", "una décima de los 50 ms del montaje de un panel");
}
BENCHMARK(BM_Listar2000Fondos)->Unit(benchmark::kMillisecond);

}  // namespace
