// The hold-shortcut watcher's idle cost: the real 5 ms cycle on the X11 display (DISPLAY; run it
// under scripts/con-escritorio), with the program's three hold shortcuts and no key down. Reports
// the watcher thread's processor time as a share of one core.

#include <benchmark/benchmark.h>

#include <thread>

#include "app/gancho/gancho.hpp"
#include "bench/cpu.hpp"
#include "bench/objetivo.hpp"

namespace {

using kuvo::bench::cpu_del_hilo;
using kuvo::bench::objetivo_de;

using namespace kuvo;
using namespace std::chrono_literals;

void BM_VigiaEnReposo(benchmark::State& state) {
    auto teclado = plataforma::teclado::x11();
    if (!teclado) {
        state.SkipWithError(teclado.error().mensaje.c_str());
        return;
    }
    gancho::AtajosSostenidos a;
    for (auto m : {gancho::WIN | gancho::ALT, gancho::CTRL | gancho::WIN, gancho::CTRL | gancho::SHIFT})
        a.lista.push_back({150ms, {}, gancho::accion([](bool) {}), true, static_cast<gancho::Mascara>(m)});
    const std::function<void(gancho::Trabajo)> nada = [](gancho::Trabajo) {};
    const int ciclos = static_cast<int>(state.range(0));
    double cpu = 0, pared = 0;
    for (auto _ : state) {
        gancho::Vigia v;
        auto inicio = std::chrono::steady_clock::now();
        double c0 = cpu_del_hilo();
        for (int i = 0; i < ciclos; ++i) {
            std::this_thread::sleep_for(5ms);
            gancho::vuelta_vigia(v, a, **teclado, reloj_del_sistema(), nada);
        }
        cpu += cpu_del_hilo() - c0;
        pared += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    }
    state.counters["cpu_por_ciento"] = 100.0 * cpu / pared;
    state.counters["us_por_ciclo"] = 1e6 * cpu / (static_cast<double>(ciclos) * static_cast<double>(state.iterations()));
    objetivo_de(state, "cpu_por_ciento", true, 0.3, "todo Kuvo en reposo");
}
BENCHMARK(BM_VigiaEnReposo)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under the figure above: the 5 ms sleep alone, on the same machine at the same moment.
void BM_SoloDormir(benchmark::State& state) {
    const int ciclos = static_cast<int>(state.range(0));
    double cpu = 0, pared = 0;
    for (auto _ : state) {
        auto inicio = std::chrono::steady_clock::now();
        double c0 = cpu_del_hilo();
        for (int i = 0; i < ciclos; ++i) std::this_thread::sleep_for(5ms);
        cpu += cpu_del_hilo() - c0;
        pared += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    }
    state.counters["cpu_por_ciento"] = 100.0 * cpu / pared;
    state.SetLabel("referencia de BM_VigiaEnReposo");
}
BENCHMARK(BM_SoloDormir)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
