// The hold-shortcut watcher's cost on the X11 display (DISPLAY; run it under scripts/con-escritorio),
// with the program's three hold shortcuts: at rest, as the program runs it (no modifier down: one
// pass, then asleep on the keyboard's X connection until a key moves), and while a modifier is held
// (the 5 ms cycle, measured against the sleep alone).

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "app/gancho/gancho.hpp"
#include "bench/cpu.hpp"
#include "bench/objetivo.hpp"

namespace {

using kuvo::bench::cpu_del_hilo;
using kuvo::bench::objetivo_de;

using namespace kuvo;
using namespace std::chrono_literals;

void poner_atajos_del_programa(gancho::AtajosSostenidos& a) {
    for (auto m : {gancho::WIN | gancho::ALT, gancho::CTRL | gancho::WIN, gancho::CTRL | gancho::SHIFT})
        a.lista.push_back({150ms, {}, gancho::accion([](bool) {}), true, static_cast<gancho::Mascara>(m)});
}

const std::function<void(gancho::Trabajo)> NADA = [](gancho::Trabajo) {};

// The watcher thread's loop as the program runs it, for `ms` of wall time.
void BM_VigiaEnReposo(benchmark::State& state) {
    auto teclado = plataforma::teclado::x11();
    if (!teclado) {
        state.SkipWithError(teclado.error().mensaje.c_str());
        return;
    }
    gancho::AtajosSostenidos a;
    poner_atajos_del_programa(a);
    double cpu = 0, pared = 0;
    for (auto _ : state) {
        std::atomic<bool> parar = false;
        double cpu_hilo = 0;
        auto inicio = std::chrono::steady_clock::now();
        std::thread vigia([&] {
            gancho::Vigia v;
            const double c0 = cpu_del_hilo();
            while (!parar) {
                std::this_thread::sleep_for(5ms);
                gancho::vuelta_vigia(v, a, **teclado, reloj_del_sistema(), NADA);
                while (v.mascara == 0 && !parar && !(*teclado)->esperar_tecla(1h)) {
                }
            }
            cpu_hilo = cpu_del_hilo() - c0;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        parar = true;
        (*teclado)->despertar_vigia();
        vigia.join();
        cpu += cpu_hilo;
        pared += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    }
    state.counters["cpu_por_ciento"] = 100.0 * cpu / pared;
    objetivo_de(state, "cpu_por_ciento", true, 0.3, "todo Kuvo en reposo");
}
BENCHMARK(BM_VigiaEnReposo)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// While the Win key is held (no shortcut of its own): the 5 ms cycle runs, each pass asking the
// server for the keys. Judged against BM_SoloDormir, the sleep alone at the same moment.
void BM_VigiaConWinPulsada(benchmark::State& state) {
    auto teclado = plataforma::teclado::x11();
    Display* d = XOpenDisplay(nullptr);
    if (!teclado || !d) {
        if (d) XCloseDisplay(d);
        state.SkipWithError("sin pantalla X11");
        return;
    }
    const KeyCode win = XKeysymToKeycode(d, XK_Super_L);
    XTestFakeKeyEvent(d, win, True, CurrentTime);
    XSync(d, False);
    gancho::AtajosSostenidos a;
    poner_atajos_del_programa(a);
    const int ciclos = static_cast<int>(state.range(0));
    double cpu = 0, pared = 0;
    for (auto _ : state) {
        gancho::Vigia v;
        auto inicio = std::chrono::steady_clock::now();
        double c0 = cpu_del_hilo();
        for (int i = 0; i < ciclos; ++i) {
            std::this_thread::sleep_for(5ms);
            gancho::vuelta_vigia(v, a, **teclado, reloj_del_sistema(), NADA);
        }
        cpu += cpu_del_hilo() - c0;
        pared += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        if (v.mascara != gancho::WIN) state.SkipWithError("la tecla Win no se vio pulsada");
    }
    XTestFakeKeyEvent(d, win, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    state.counters["cpu_por_ciento"] = 100.0 * cpu / pared;
    state.counters["us_por_ciclo"] = 1e6 * cpu / (static_cast<double>(ciclos) * static_cast<double>(state.iterations()));
    state.SetLabel("con una tecla modificadora pulsada; su suelo: BM_SoloDormir");
}
BENCHMARK(BM_VigiaConWinPulsada)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    state.SetLabel("referencia de BM_VigiaConWinPulsada");
}
BENCHMARK(BM_SoloDormir)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
