// Speed of the device side: a full-HD screenshot captured and saved as PNG (needs the private
// desktop, scripts/con-escritorio), and a property read over the system bus (needs the private
// system bus, scripts/con-bus-de-sistema, with python3-dbusmock's NetworkManager started here).

#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/acciones/capturas.hpp"
#include "bench/objetivo.hpp"
#include "plataforma/dbus.hpp"
#include "sistema/pantalla.hpp"
#include "sistema/redes.hpp"
#include "tests/plataforma/dbusmock_proceso.hpp"

namespace {

using kuvo::bench::objetivo;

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
    objetivo(estado, 150, "ms", "preparación de una imagen");
}
BENCHMARK(BM_CapturaAPng1080p)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RadioEncendida(benchmark::State& estado) {
    // NetworkManager's mock on the private system bus for the run of this benchmark.
    pruebas::ProcesoDbusmock nm(dbus::Bus::sistema, "org.freedesktop.NetworkManager", {"--template", "networkmanager"});
    if (!nm.listo()) {
        estado.SkipWithError("sin bus de sistema privado con NetworkManager simulado");
        return;
    }
    (void)nm.mock("/org/freedesktop", "AddWiFiDevice", g_variant_new("(ssu)", "wlan0", "wlan0", 100u));
    // The reference, in the same run: one round trip to the service (the manager's properties).
    auto c = dbus::conectar(dbus::Bus::sistema);
    if (!c) {
        estado.SkipWithError("sin bus de sistema");
        return;
    }
    const dbus::Destino gestor{"org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                               "org.freedesktop.NetworkManager"};
    using Reloj = std::chrono::steady_clock;
    auto t0 = Reloj::now();
    for (int i = 0; i < 300; ++i) benchmark::DoNotOptimize(dbus::propiedades(**c, gestor));
    const double ida_y_vuelta = std::chrono::duration<double, std::milli>(Reloj::now() - t0).count() / 300;
    t0 = Reloj::now();
    for (auto _ : estado) benchmark::DoNotOptimize(controles::radio_encendida("wifi"));
    const double cada = std::chrono::duration<double, std::milli>(Reloj::now() - t0).count() /
                        static_cast<double>(estado.iterations());
    estado.counters["ida_y_vuelta_ms"] = ida_y_vuelta;
    estado.counters["idas_y_vueltas"] = cada / ida_y_vuelta;
    objetivo(estado, 1, "ms", "una ida y vuelta por el bus");
}
BENCHMARK(BM_RadioEncendida)->Unit(benchmark::kMillisecond);

}  // namespace
