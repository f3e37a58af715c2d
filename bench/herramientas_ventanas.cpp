#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/herramientas/brazos_ventanas.hpp"
#include "app/main/despacho.hpp"
#include "app/win.hpp"
#include "bench/objetivo.hpp"
#include "plataforma/accesibilidad.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/shell_falso.hpp"
#include "sistema/controles.hpp"

namespace {

using kuvo::bench::objetivo;

using namespace kuvo;
using namespace kuvo::herramientas;

// A reading as a busy page gives it: 600 controls, some with values, accented names among them.
std::vector<acciones::ControlLeido> lectura_grande() {
    std::vector<acciones::ControlLeido> l;
    for (int i = 0; i < 600; ++i) {
        acciones::ControlLeido c;
        c.tipo = i % 3 == 0 ? "enlace" : i % 3 == 1 ? "botón" : "campo";
        c.nombre = (i % 7 == 0 ? "Configuración de la sesión " : "Elemento de la página número ") + std::to_string(i);
        if (i % 3 == 2) c.valor = "Texto escrito en el campo " + std::to_string(i);
        l.push_back(std::move(c));
    }
    return l;
}

// The listing of leer_pantalla from a 600-control reading, without and with a filter.
void BM_LeerPantallaTexto(benchmark::State& state) {
    const auto l = lectura_grande();
    const std::string filtro = state.range(0) ? "configuracion" : "";
    for (auto _ : state) benchmark::DoNotOptimize(texto_de_lectura("Página de ejemplo", std::string("https://a.es/"), l, filtro));
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_LeerPantallaTexto)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The match of cerrar_app over 300 windows.
void BM_CerrarAppCoincidencia(benchmark::State& state) {
    std::vector<win::VentanaVisible> ventanas;
    for (int i = 0; i < 300; ++i)
        ventanas.push_back({"documento " + std::to_string(i) + ".txt – Editor de textos con tildes", static_cast<win::Ventana>(i + 1),
                            i % 10 == 0 ? "gedit" : "firefox-esr"});
    for (auto _ : state) {
        const std::string clave = clave_de_app("Bloc de notas");
        benchmark::DoNotOptimize(ventanas_de_app(ventanas, clave, win::Ventana{5}, "openbox"));
    }
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_CerrarAppCoincidencia)->Unit(benchmark::kMicrosecond);

// Two arms' own work without the platform action: a search address, and a panel event to the island.
void BM_BrazosPropios(benchmark::State& state) {
    main::Gestionados app;
    app.app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    auto* falsa = static_cast<plataforma::shell::AplicacionFalsa*>(app.app.get());
    ServiciosDeVentanas s;
    s.abrir_direccion = [](std::string_view) -> Resultado<void> { return {}; };
    const Llamada l{app, 1, ""};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ventanas::buscar_en(l, {"Imágenes", "café con leche y churros"}, s));
        benchmark::DoNotOptimize(ventanas::abrir_panel(l, {"notas"}, s));
        falsa->eventos.clear();
    }
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_BrazosPropios)->Unit(benchmark::kMicrosecond);

// The test program's window with 500 buttons on the private desktop (scripts/con-escritorio), its
// controls read over the accessibility bus as the tools read them. `rejilla` puts every button on
// screen; otherwise they sit in a scrolled list, most of them out of view, as in a long page.
void leer_500_controles(benchmark::State& estado, bool rejilla) {
    namespace fs = std::filesystem;
    namespace a11y = plataforma::accesibilidad;
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        estado.SkipWithError("sin escritorio privado");
        return;
    }
    auto esc = plataforma::escritorio::x11();
    if (!esc) {
        estado.SkipWithError("sin pantalla X11");
        return;
    }
    plataforma::escritorio::usar(*esc);
    auto lector = a11y::atspi(*esc);
    if (!lector) {
        estado.SkipWithError(lector.error().mensaje.c_str());
        return;
    }
    std::string ruta = (fs::read_symlink("/proc/self/exe").parent_path() / "../tests/kuvo_ventana_accesible").string();
    std::vector<std::string> args{ruta, "Kuvo medida", "500"};
    if (rejilla) args.emplace_back("rejilla");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its standard input stays open until the end: the program quits when it closes.
    int entrada[2];
    if (pipe(entrada) != 0) return;
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_adddup2(&acciones, entrada[0], 0);
    pid_t pid = 0;
    const bool arranco = posix_spawn(&pid, ruta.c_str(), &acciones, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&acciones);
    close(entrada[0]);
    // Ready once the last button is listed (the whole window is built and on the bus).
    const std::string ultimo = rejilla ? "botón «499»" : "botón «Botón 0»";
    a11y::Ventana ventana = 0;
    std::size_t controles = 0;
    for (int i = 0; arranco && i < 300 && controles == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto& v : win::ventanas_visibles())
            if (v.titulo == "Kuvo medida") ventana = v.hwnd;
        if (!ventana) continue;
        if (auto l = controles::elementos_de_ventana(**lector, ventana, true, 600))
            for (const auto& c : *l)
                if (controles::describir_ventana(c) == ultimo) controles = l->size();
    }
    // The reference, in the same run: one round trip to the same program (its first object's
    // actions), so that a figure reads as so many round trips whatever the machine's load.
    std::optional<a11y::Referencia> primero;
    if (controles != 0)
        if (auto arbol = (*lector)->leer(ventana, 10); arbol && !arbol->nodos.empty()) primero = arbol->nodos[0].ref;
    if (!primero) {
        estado.SkipWithError("la ventana no apareció en el bus de accesibilidad");
    } else {
        using Reloj = std::chrono::steady_clock;
        auto t0 = Reloj::now();
        for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize((*lector)->acciones(*primero));
        const double ida_y_vuelta = std::chrono::duration<double, std::milli>(Reloj::now() - t0).count() / 200;
        t0 = Reloj::now();
        for (auto _ : estado) {
            auto l = controles::elementos_de_ventana(**lector, ventana, true, 600);
            benchmark::DoNotOptimize(l);
        }
        const double lectura = std::chrono::duration<double, std::milli>(Reloj::now() - t0).count() /
                               static_cast<double>(estado.iterations());
        estado.counters["controles"] = static_cast<double>(controles);
        estado.counters["ida_y_vuelta_ms"] = ida_y_vuelta;
        estado.counters["idas_y_vueltas"] = lectura / ida_y_vuelta;
    }
    objetivo(estado, 100, "ms", "pared");
    close(entrada[1]);
    if (arranco) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    plataforma::escritorio::usar(nullptr);
}

void BM_Leer500Controles(benchmark::State& estado) { leer_500_controles(estado, false); }
BENCHMARK(BM_Leer500Controles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Leer500ControlesEnPantalla(benchmark::State& estado) { leer_500_controles(estado, true); }
BENCHMARK(BM_Leer500ControlesEnPantalla)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
