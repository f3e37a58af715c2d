// Speed of the screen side: capture, reduction and JPEG of a full-HD rectangle; choosing among
// 600 controls. The capture needs the private desktop (scripts/con-escritorio); without a display
// it reports an error and is skipped.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/win.hpp"
#include "plataforma/accesibilidad.hpp"
#include "plataforma/escritorio.hpp"
#include "sistema/controles.hpp"
#include "sistema/imagen.hpp"
#include "sistema/pantalla.hpp"

namespace {

using namespace kuvo;

void BM_CapturaReduccionJpeg1080p(benchmark::State& estado) {
    const char* d = std::getenv("DISPLAY");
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
}
BENCHMARK(BM_CapturaReduccionJpeg1080p)->Unit(benchmark::kMillisecond);

void BM_ReduccionJpeg1080p(benchmark::State& estado) {
    imagen::Imagen im{1920, 1080, std::vector<std::uint8_t>(1920u * 1080 * 4)};
    for (std::size_t i = 0; i < im.rgba.size(); ++i) im.rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    for (auto _ : estado) {
        auto jpeg = pantalla::reducir_imagen(im);
        benchmark::DoNotOptimize(jpeg);
    }
}
BENCHMARK(BM_ReduccionJpeg1080p)->Unit(benchmark::kMillisecond);

void BM_Elegir600Controles(benchmark::State& estado) {
    static const char* const TIPOS[] = {"botón", "enlace", "texto", "campo", "casilla"};
    std::vector<controles::ControlVentana> lista(600);
    for (std::size_t i = 0; i < lista.size(); ++i) {
        lista[i].tipo = TIPOS[i % 5];
        lista[i].nombre = "Opción número " + std::to_string(i) + " del menú de preferencias";
        if (i % 7 == 0) lista[i].valor = "valor " + std::to_string(i);
    }
    for (auto _ : estado) {
        auto e = controles::elegir_elemento(lista, "número 599 del menú");
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_Elegir600Controles)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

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
}
BENCHMARK(BM_Captura1080p)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

void BM_ReduccionDeCaptura(benchmark::State& estado) {
    auto im = kuvo::pantalla::capturar(0, 0, 1920, 1080);
    if (!im) {
        estado.SkipWithError("sin pantalla X11");
        return;
    }
    for (auto _ : estado) benchmark::DoNotOptimize(kuvo::pantalla::reducir_imagen(*im));
}
BENCHMARK(BM_ReduccionDeCaptura)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The controls of the test program's 500-button window, read over the accessibility bus.
void BM_Leer500Controles(benchmark::State& estado) {
    namespace fs = std::filesystem;
    using namespace kuvo;
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        estado.SkipWithError("sin escritorio privado");
        return;
    }
    fs::path programa = fs::read_symlink("/proc/self/exe").parent_path() / "../tests/kuvo_ventana_accesible";
    auto esc = plataforma::escritorio::x11();
    if (!esc) {
        estado.SkipWithError("sin pantalla X11");
        return;
    }
    plataforma::escritorio::usar(*esc);
    auto a11y = plataforma::accesibilidad::atspi(*esc);
    if (!a11y) {
        estado.SkipWithError(a11y.error().mensaje.c_str());
        return;
    }
    int entrada[2];
    if (pipe(entrada) != 0) return;
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_adddup2(&acciones, entrada[0], 0);
    std::string ruta = programa.string();
    char* argv[] = {ruta.data(), const_cast<char*>("Kuvo medida"), const_cast<char*>("500"), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, ruta.c_str(), &acciones, nullptr, argv, environ) != 0) {
        estado.SkipWithError("no arrancó el programa de prueba");
        return;
    }
    posix_spawn_file_actions_destroy(&acciones);
    close(entrada[0]);
    plataforma::accesibilidad::Ventana ventana = 0;
    std::size_t cuantos = 0;
    for (int i = 0; i < 150 && cuantos < 500; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto& v : win::ventanas_visibles())
            if (v.titulo == "Kuvo medida") ventana = v.hwnd;
        // Ready when the whole tree is on the bus (most buttons lie below the visible part).
        if (ventana)
            if (auto a = (*a11y)->leer(ventana, 4000)) cuantos = a->nodos.size();
    }
    if (cuantos < 500) estado.SkipWithError("la ventana no apareció en el bus de accesibilidad");
    else
        for (auto _ : estado) {
            auto l = controles::elementos_de_ventana(**a11y, ventana, true, 600);
            benchmark::DoNotOptimize(l);
        }
    estado.counters["objetos"] = static_cast<double>(cuantos);
    close(entrada[1]);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    plataforma::escritorio::usar(nullptr);
}
BENCHMARK(BM_Leer500Controles)->Unit(benchmark::kMillisecond);

}  // namespace
