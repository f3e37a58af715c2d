// The real keyboard on an X11 display: $DISPLAY when it opens, else a private Xvfb started here.
// Keys are typed through XTest into a window of the test's own that has the focus.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "app/confirmar.hpp"
#include "app/estado/estado.hpp"
#include "app/gancho/gancho.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "tests/app/teclas_x11.hpp"

extern char** environ;

namespace kuvo::gancho {
namespace {

using namespace std::chrono_literals;

// A display to test on. An Xvfb started here ends with its last client: the keyboard threads
// stay connected for the life of the process, and killing the server under them would end it.
struct Pantalla {
    std::string nombre;
    pid_t xvfb = -1;
    bool en_uso = false;
    ~Pantalla() {
        if (xvfb > 0 && !en_uso) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
    }
};

bool se_abre(const std::string& nombre) {
    Display* d = XOpenDisplay(nombre.c_str());
    if (!d) return false;
    XCloseDisplay(d);
    return true;
}

// Xvfb writes its display number to the descriptor once it accepts clients; waited for at most 10 s.
std::unique_ptr<Pantalla> abrir_pantalla(std::string& por_que) {
    auto p = std::make_unique<Pantalla>();
    if (const char* d = std::getenv("DISPLAY"); d && *d && se_abre(d)) {
        p->nombre = d;
        return p;
    }
    int tubo[2];
    if (pipe2(tubo, O_CLOEXEC) != 0) {
        por_que = "sin tubo";
        return nullptr;
    }
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_adddup2(&acciones, tubo[1], 3);
    posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-terminate", nullptr};
    int r = posix_spawnp(&p->xvfb, "Xvfb", &acciones, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&acciones);
    close(tubo[1]);
    if (r != 0) {
        close(tubo[0]);
        p->xvfb = -1;
        por_que = "no hay Xvfb";
        return nullptr;
    }
    std::string numero;
    auto limite = std::chrono::steady_clock::now() + 10s;
    while (numero.find('\n') == std::string::npos && std::chrono::steady_clock::now() < limite) {
        pollfd f{tubo[0], POLLIN, 0};
        if (poll(&f, 1, 100) <= 0) continue;
        char b[16];
        ssize_t n = read(tubo[0], b, sizeof b);
        if (n <= 0) break;
        numero.append(b, static_cast<std::size_t>(n));
    }
    close(tubo[0]);
    if (numero.find('\n') == std::string::npos) {
        por_que = "Xvfb no arrancó";
        return nullptr;
    }
    p->nombre = ":" + numero.substr(0, numero.find('\n'));
    return p;
}

// What the services were asked, in order, waited for with a bound.
struct Registro {
    std::mutex cerrojo;
    std::condition_variable cambio;
    std::vector<std::string> cosas;
    void anotar(std::string s) {
        std::lock_guard g(cerrojo);
        cosas.push_back(std::move(s));
        cambio.notify_all();
    }
    bool esperar(const std::string& s, std::chrono::milliseconds como_mucho = 30s) {
        std::unique_lock g(cerrojo);
        return cambio.wait_for(g, como_mucho, [&] { return std::find(cosas.begin(), cosas.end(), s) != cosas.end(); });
    }
    // `cumple` is called without the lock held.
    template <class F>
    bool esperar_que(F cumple, std::chrono::milliseconds como_mucho = 30s) {
        const auto limite = std::chrono::steady_clock::now() + como_mucho;
        for (;;) {
            if (cumple()) return true;
            std::unique_lock g(cerrojo);
            if (cambio.wait_until(g, std::min(limite, std::chrono::steady_clock::now() + 50ms)) == std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= limite)
                return cumple();
        }
    }
    std::size_t cuantas(const std::string& s) {
        std::lock_guard g(cerrojo);
        return static_cast<std::size_t>(std::count(cosas.begin(), cosas.end(), s));
    }
};

using prueba::llegadas;
using prueba::teclear;

TEST(GanchoX11, WinAltHablaYLosAtajosSeTraganLaTecla) {
    std::string por_que;
    auto pantalla = abrir_pantalla(por_que);
    if (!pantalla) GTEST_SKIP() << "sin pantalla X11: " << por_que;
    Display* d = XOpenDisplay(pantalla->nombre.c_str());
    ASSERT_NE(d, nullptr);
    if (!prueba::tiene_xtest(d)) GTEST_SKIP() << "la pantalla no tiene XTest";

    auto teclado = plataforma::teclado::x11(pantalla->nombre);
    ASSERT_TRUE(teclado) << teclado.error().mensaje;
    plataforma::teclado::usar(*teclado);
    pantalla->en_uso = true;

    Registro r;
    auto app = std::make_shared<App>();
    app->estado = *estado::AppState::nuevo(nullptr);
    app->servicios.pulsar_voz = [&] { r.anotar("pulsar"); };
    app->servicios.soltar_voz = [&](bool c) { r.anotar(c ? "soltar cancelar" : "soltar enviar"); };
    app->servicios.escribir = [&] { r.anotar("escribir"); };
    registrar_atajos(app);
    ASSERT_TRUE(arrancar_hilos());

    // The test's own window, with the focus, listening for keys.
    Window w = prueba::ventana_con_foco(d);
    ASSERT_NE(w, 0u) << "la ventana no se mostró";

    const KeyCode super = XKeysymToKeycode(d, XK_Super_L), alt = XKeysymToKeycode(d, XK_Alt_L),
                  t = XKeysymToKeycode(d, XK_t), y = XKeysymToKeycode(d, XK_y);
    ASSERT_TRUE(super && alt && t && y);

    // Push-to-talk: held past 150 ms, then let go.
    teclear(d, {{super, true}, {alt, true}});
    EXPECT_TRUE(r.esperar("pulsar"));
    teclear(d, {{alt, false}, {super, false}});
    EXPECT_TRUE(r.esperar_que([&] { return r.cuantas("soltar cancelar") + r.cuantas("soltar enviar") == 1; }));

    // Win+T runs the typing box and the T never reaches the window; T alone does.
    llegadas(d, t);
    teclear(d, {{super, true}, {t, true}, {t, false}, {super, false}});
    EXPECT_TRUE(r.esperar("escribir"));
    EXPECT_EQ(llegadas(d, t), 0);
    teclear(d, {{t, true}, {t, false}});
    EXPECT_EQ(llegadas(d, t), 1);

    // Y belongs to the window until a question is open, and again once it closes.
    teclear(d, {{y, true}, {y, false}});
    EXPECT_EQ(llegadas(d, y), 1);
    auto si = accion([&](bool soltado) {
        if (!soltado) r.anotar("si");
    });
    confirmar::poner_teclas({{0x59, si}}, nullptr);
    // The hook takes the key on its own thread: type until the answer comes, then let every press
    // typed meanwhile be decided.
    for (int i = 0; i < 300 && r.cuantas("si") == 0; ++i) {
        teclear(d, {{y, true}, {y, false}});
        r.esperar("si", 100ms);
    }
    ASSERT_GE(r.cuantas("si"), 1u);
    llegadas(d, y);
    const auto respuestas = r.cuantas("si");
    teclear(d, {{y, true}, {y, false}});
    EXPECT_TRUE(r.esperar_que([&] { return r.cuantas("si") == respuestas + 1; }));
    EXPECT_EQ(llegadas(d, y), 0);
    EXPECT_EQ(r.cuantas("si"), respuestas + 1);

    confirmar::poner_teclas({}, nullptr);
    int llegaron = 0;
    for (int i = 0; i < 300 && llegaron == 0; ++i) {
        teclear(d, {{y, true}, {y, false}});
        llegaron = llegadas(d, y);
    }
    EXPECT_GE(llegaron, 1);

    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

}  // namespace
}  // namespace kuvo::gancho
