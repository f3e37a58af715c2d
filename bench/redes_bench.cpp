// Speed of the device side: a full-HD screenshot captured and saved as PNG (needs the private
// desktop, scripts/con-escritorio), and a property read over the system bus (needs the private
// system bus, scripts/con-bus-de-sistema, with python3-dbusmock's NetworkManager started here).

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/acciones/capturas.hpp"
#include "plataforma/dbus.hpp"
#include "sistema/pantalla.hpp"
#include "sistema/redes.hpp"

extern char** environ;

namespace {

using namespace kuvo;
namespace dbus = plataforma::dbus;

void BM_CapturaAPng1080p(benchmark::State& estado) {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) {
        estado.SkipWithError("sin pantalla X11");
        return;
    }
    char plantilla[] = "/tmp/kuvo-bench-capturas-XXXXXX";
    if (!mkdtemp(plantilla)) {
        estado.SkipWithError("sin carpeta temporal");
        return;
    }
    const std::filesystem::path carpeta = plantilla;
    for (auto _ : estado) {
        auto im = pantalla::capturar(0, 0, 1920, 1080);
        if (!im) {
            estado.SkipWithError(im.error().mensaje.c_str());
            break;
        }
        auto r = acciones::guardar_captura(*im, carpeta, std::chrono::system_clock::now());
        if (!r) {
            estado.SkipWithError(r.error().mensaje.c_str());
            break;
        }
    }
    std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_CapturaAPng1080p)->Unit(benchmark::kMillisecond)->Iterations(10);

// NetworkManager's mock on the private system bus for the run of one benchmark.
struct NetworkManagerSimulado {
    pid_t pid = -1;
    bool listo = false;
    NetworkManagerSimulado() {
        if (!dbus::bus_de_sistema_privado()) return;
        std::vector<std::string> a{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "networkmanager"};
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        const int r = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (r != 0) return;
        auto c = dbus::conectar(dbus::Bus::sistema);
        if (!c) return;
        for (int i = 0; i < 200 && !listo; ++i) {
            auto r = dbus::tiene_dueno(**c, "org.freedesktop.NetworkManager");
            listo = r && *r;
            if (!listo) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (listo)
            (void)dbus::llamar(**c, {"org.freedesktop.NetworkManager", "/org/freedesktop", "org.freedesktop.DBus.Mock"},
                               "AddWiFiDevice", dbus::Variante::tomar(g_variant_new("(ssu)", "wlan0", "wlan0", 100u)));
    }
    ~NetworkManagerSimulado() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

void BM_RadioEncendida(benchmark::State& estado) {
    NetworkManagerSimulado nm;
    if (!nm.listo) {
        estado.SkipWithError("sin bus de sistema privado con NetworkManager simulado");
        return;
    }
    for (auto _ : estado) benchmark::DoNotOptimize(controles::radio_encendida("wifi"));
}
BENCHMARK(BM_RadioEncendida)->Unit(benchmark::kMillisecond);

}  // namespace
