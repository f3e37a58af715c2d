// The Y and N keys of an open prompt on a real X11 display (run under scripts/con-escritorio):
// typed through XTest into a window of the test's own that has the focus.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "app/confirmar.hpp"
#include "app/gancho/gancho.hpp"
#include "app/isla.hpp"
#include "plataforma/shell_falso.hpp"
#include "plataforma/teclado.hpp"

// Last: Xlib's macros would break the headers above.
#include "tests/app/teclas_x11.hpp"

namespace kuvo::confirmar {
namespace {

using namespace std::chrono_literals;

using prueba::llegadas;

void pulsar(Display* d, KeyCode c) { prueba::teclear(d, {{c, true}, {c, false}}); }

bool tomada_y() {
    auto v = gancho::agarres(gancho::TECLADO());
    return std::find(v.begin(), v.end(), plataforma::teclado::Agarre{TECLA_Y, 0}) != v.end();
}

struct Respuestas {
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> v;
    bool esperar(std::size_t n, std::chrono::milliseconds como_mucho) {
        std::unique_lock g(m);
        return cv.wait_for(g, como_mucho, [&] { return v.size() >= n; });
    }
};

TEST(ConfirmarX11, YResponde) {
    const char* nombre = std::getenv("DISPLAY");
    if (!nombre || !*nombre) GTEST_SKIP() << "sin pantalla X11 (se prueba con scripts/con-escritorio)";
    Display* d = XOpenDisplay(nombre);
    if (!d) GTEST_SKIP() << "la pantalla no se abre";
    if (!prueba::tiene_xtest(d)) GTEST_SKIP() << "la pantalla no tiene XTest";
    auto teclado = plataforma::teclado::x11(nombre);
    ASSERT_TRUE(teclado) << teclado.error().mensaje;
    plataforma::teclado::usar(*teclado);
    ASSERT_TRUE(gancho::arrancar_hilos());

    Window w = prueba::ventana_con_foco(d);
    ASSERT_NE(w, 0u) << "la ventana no se mostró";
    const KeyCode y = XKeysymToKeycode(d, XK_y), t = XKeysymToKeycode(d, XK_t);
    ASSERT_TRUE(y && t);

    auto app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    Respuestas r;
    Manos manos;
    manos.app = app;
    manos.al_responder = [&r](bool si) {
        std::lock_guard g(r.m);
        r.v.push_back(si);
        r.cv.notify_all();
    };
    manos.dormir = [](std::chrono::seconds) { std::this_thread::sleep_for(1h); };
    auto cargas = [&] {
        std::vector<std::string> c;
        std::lock_guard g(app->cerrojo);
        for (const auto& e : app->eventos)
            if (e.nombre == "isla-confirmar") c.push_back(e.carga);
        app->eventos.clear();
        return c;
    };

    // A panel covers the prompt: the key stays with the window and nothing is taken.
    isla::PANEL_ABIERTO = true;
    preguntar(manos);
    EXPECT_FALSE(tomada_y());
    pulsar(d, y);
    EXPECT_EQ(llegadas(d, y), 1);
    EXPECT_TRUE(PREGUNTA_ABIERTA.load());

    // In view: Y answers and the window gets nothing.
    isla::PANEL_ABIERTO = false;
    actualizar_teclas();
    EXPECT_TRUE(tomada_y());
    std::this_thread::sleep_for(1200ms);  // well clear of the last key
    cargas();
    pulsar(d, y);
    ASSERT_TRUE(r.esperar(1, 30s));
    EXPECT_EQ(r.v, std::vector<bool>{true});
    EXPECT_EQ(cargas(), std::vector<std::string>{R"({"visible":false,"si":true})"});
    EXPECT_EQ(llegadas(d, y), 0);
    EXPECT_FALSE(tomada_y());

    // Y 300 ms after another key is typing: it reaches the window and the prompt stays open.
    preguntar(manos);
    std::this_thread::sleep_for(1200ms);
    pulsar(d, t);
    std::this_thread::sleep_for(300ms);
    pulsar(d, y);
    EXPECT_EQ(llegadas(d, y), 1);
    EXPECT_TRUE(PREGUNTA_ABIERTA.load());
    EXPECT_EQ(r.v.size(), 1u);

    cerrar(*app, std::nullopt);
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

}  // namespace
}  // namespace kuvo::confirmar
