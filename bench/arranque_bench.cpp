// Start-up to the island on screen: the built program started afresh (its own data folder each
// time) until its window titled "Kuvo" is viewable on the X11 display. Needs DISPLAY: `make bench`
// runs it inside the private desktop. The accessibility bus stays as the session has it.

#include <benchmark/benchmark.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

// POSIX leaves this declaration to the program; the child gets this environment, including the
// KUVO_HOME set just before it starts.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

// Depth-first search from w down, stopping at the first match. It has to descend because a window
// manager may put the program's window inside a frame of its own. IsViewable demands that the
// ancestors are mapped too, so a window merely created does not count.
bool viewable_con_titulo(Display* x, Window w, const char* titulo) {
    XWindowAttributes a;
    if (XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable) {
        char* n = nullptr;
        bool igual = XFetchName(x, w, &n) && n && std::string(n) == titulo;
        if (n) XFree(n);
        if (igual) return true;
    }
    Window raiz, padre, *hijos = nullptr;
    unsigned cuantos = 0;
    bool hallada = false;
    if (XQueryTree(x, w, &raiz, &padre, &hijos, &cuantos)) {
        for (unsigned i = 0; i < cuantos && !hallada; ++i) hallada = viewable_con_titulo(x, hijos[i], titulo);
        if (hijos) XFree(hijos);
    }
    return hallada;
}

// Waits about 300 × 10 ms = 3 s for the child to exit before SIGKILL. Either way it is reaped on
// return, so its folder can be deleted without it still writing there.
void terminar(pid_t p) {
    kill(p, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(p, nullptr, WNOHANG) == p) return;
        std::this_thread::sleep_for(10ms);
    }
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
}

void BM_ArranqueHastaLaIsla(benchmark::State& state) {
    Display* x = XOpenDisplay(nullptr);
    if (!x) {
        state.SkipWithError("sin DISPLAY: se ejecuta con scripts/con-escritorio");
        return;
    }
    // Xlib's default handler ends the process on an error, and a window can vanish between being
    // listed and being inspected; ignored here, the failed call just counts as no match.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    for (auto _ : state) {
        std::string plantilla = (std::filesystem::temp_directory_path() / "kuvo-arranque.XXXXXX").string();
        std::filesystem::path casa = ::mkdtemp(plantilla.data());
        ::setenv("KUVO_HOME", casa.c_str(), 1);
        char* argv[] = {const_cast<char*>(KUVO_PROGRAMA), nullptr};
        auto inicio = Reloj::now();
        pid_t p = -1;
        if (posix_spawn(&p, KUVO_PROGRAMA, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("no se pudo arrancar el programa");
            break;
        }
        bool vista = false;
        while (!vista && Reloj::now() - inicio < 20s) {
            vista = viewable_con_titulo(x, DefaultRootWindow(x), "Kuvo");
            if (!vista) std::this_thread::sleep_for(2ms);
        }
        // Taken before terminar, so shutdown and cleanup stay out of the figure; it can run over
        // by about one 2 ms sleep plus a tree walk.
        auto tardo = std::chrono::duration<double>(Reloj::now() - inicio).count();
        terminar(p);
        std::filesystem::remove_all(casa);
        if (!vista) {
            state.SkipWithError("la isla no apareció");
            break;
        }
        state.SetIterationTime(tardo);
    }
    XCloseDisplay(x);
    state.SetLabel("objetivo: <= 1,15 × la referencia (su primera ventana: bench/referencia)");
}
BENCHMARK(BM_ArranqueHastaLaIsla)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
