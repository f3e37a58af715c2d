// The window states and the window manager's own facts on the private desktop (Xvfb with openbox),
// through the program's window helpers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/win.hpp"
#include "plataforma/escritorio.hpp"

// Xlib last: its macros clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace kuvo::plataforma::escritorio {
namespace {

using namespace std::chrono_literals;

template <class F>
bool esperar(F condicion, std::chrono::milliseconds hasta = 3000ms) {
    auto fin = std::chrono::steady_clock::now() + hasta;
    while (std::chrono::steady_clock::now() < fin) {
        if (condicion()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condicion();
}

class VentanasEscritorio : public ::testing::Test {
protected:
    void SetUp() override {
        const char* n = std::getenv("DISPLAY");
        if (!n || !*n) GTEST_SKIP() << "sin pantalla X11";
        auto e = x11();
        ASSERT_TRUE(e);
        esc = *e;
        usar(esc);
        d = XOpenDisplay(n);
        ASSERT_NE(d, nullptr);
        // A window that goes away during a check is no failure of this test's own connection.
        anterior = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    void TearDown() override {
        if (d) {
            for (Window w : creadas) XDestroyWindow(d, w);
            XSync(d, False);
            XSetErrorHandler(anterior);
            XCloseDisplay(d);
        }
        usar(nullptr);
    }
    Window ventana(const char* titulo) {
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 20, 20, 160, 90, 0, 0, 0xFFFFFF);
        XStoreName(d, w, titulo);
        Atom borrar = XInternAtom(d, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(d, w, &borrar, 1);
        XSelectInput(d, w, KeyPressMask | StructureNotifyMask);
        XMapWindow(d, w);
        XSync(d, False);
        creadas.push_back(w);
        // Managed by the window manager before anything is asked of it.
        EXPECT_TRUE(esperar([&] { return wm_state(w) == NormalState; }));
        return w;
    }
    long wm_state(Window w) {
        Atom a = XInternAtom(d, "WM_STATE", False), tipo = None;
        int formato = 0;
        unsigned long n = 0, resto = 0;
        unsigned char* datos = nullptr;
        long e = -1;
        if (XGetWindowProperty(d, w, a, 0, 2, False, a, &tipo, &formato, &n, &resto, &datos) == Success && datos && n)
            e = *reinterpret_cast<long*>(datos);
        if (datos) XFree(datos);
        return e;
    }
    long mostrando_escritorio() {
        Atom a = XInternAtom(d, "_NET_SHOWING_DESKTOP", False), tipo = None;
        int formato = 0;
        unsigned long n = 0, resto = 0;
        unsigned char* datos = nullptr;
        long e = -1;
        if (XGetWindowProperty(d, DefaultRootWindow(d), a, 0, 1, False, XA_CARDINAL, &tipo, &formato, &n, &resto,
                               &datos) == Success && datos && n)
            e = *reinterpret_cast<long*>(datos);
        if (datos) XFree(datos);
        return e;
    }
    std::optional<Rect> tamano(Window w) { return esc->geometria(w); }

    std::shared_ptr<Escritorio> esc;
    Display* d = nullptr;
    XErrorHandler anterior = nullptr;
    std::vector<Window> creadas;
};

TEST_F(VentanasEscritorio, MinimizarMaximizarRestaurarYCerrar) {
    Window w = ventana("Kuvo estados");
    win::traer_al_frente(w);
    ASSERT_TRUE(esperar([&] { return esc->ventana_delante() == w; }));
    const auto normal = tamano(w);
    ASSERT_TRUE(normal);

    // Maximised, then restored to the size it had.
    win::maximizar(w);
    ASSERT_TRUE(esperar([&] { return win::maximizada(w); }));
    EXPECT_TRUE(esperar([&] { return tamano(w) && tamano(w)->w > normal->w; }));
    win::restaurar(w);
    ASSERT_TRUE(esperar([&] { return !win::maximizada(w); }));
    EXPECT_TRUE(esperar([&] { return tamano(w) && tamano(w)->w == normal->w && tamano(w)->h == normal->h; }))
        << normal->w << "x" << normal->h << " " << tamano(w)->w << "x" << tamano(w)->h;

    // Minimised, and restoring maps it back.
    win::minimizar(w);
    ASSERT_TRUE(esperar([&] { return wm_state(w) == IconicState; }));
    win::restaurar(w);
    EXPECT_TRUE(esperar([&] { return wm_state(w) == NormalState; }));

    // Closing asks the window's program.
    win::cerrar_ventana(w);
    EXPECT_TRUE(esperar([&] {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.window == w) return true;
        }
        return false;
    }));
}

TEST_F(VentanasEscritorio, EscritorioCambioYGestor) {
    Window a = ventana("Kuvo primera");
    Window b = ventana("Kuvo segunda");
    win::traer_al_frente(a);
    ASSERT_TRUE(esperar([&] { return esc->ventana_delante() == a; }));
    win::traer_al_frente(b);
    ASSERT_TRUE(esperar([&] { return esc->ventana_delante() == b; }));
    ASSERT_TRUE(esperar([&] {
        auto v = esc->ventanas_apiladas();
        return !v.empty() && v.front() == b;
    }));

    // Alt+Tab's first step: the window below the one in front, never the one skipped.
    EXPECT_TRUE(win::cambiar_de_ventana(0));
    EXPECT_TRUE(esperar([&] { return esc->ventana_delante() == a; }));
    ASSERT_TRUE(esperar([&] {
        auto v = esc->ventanas_apiladas();
        return !v.empty() && v.front() == a;
    }));
    EXPECT_TRUE(win::cambiar_de_ventana(0));
    EXPECT_TRUE(esperar([&] { return esc->ventana_delante() == b; }));

    // The desktop shown; put back for whatever runs next on this display.
    win::mostrar_escritorio();
    EXPECT_TRUE(esperar([&] { return mostrando_escritorio() == 1; }));
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = DefaultRootWindow(d);
    e.xclient.message_type = XInternAtom(d, "_NET_SHOWING_DESKTOP", False);
    e.xclient.format = 32;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
    EXPECT_TRUE(esperar([&] { return mostrando_escritorio() == 0; }));

    // The private desktop's window manager names itself.
    EXPECT_EQ(win::exe_del_gestor(), "openbox");
}

TEST_F(VentanasEscritorio, TeclasDeZoom) {
    Window w = ventana("Kuvo zoom");
    win::traer_al_frente(w);
    ASSERT_TRUE(esperar([&] { return esc->ventana_delante() == w; }));
    ASSERT_TRUE(esperar([&] {
        XWindowAttributes at;
        if (!XGetWindowAttributes(d, w, &at) || at.map_state != IsViewable) return false;
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
        Window foco = 0;
        int vuelta = 0;
        XGetInputFocus(d, &foco, &vuelta);
        return foco == w;
    }));
    // Each key press as the keysym it types (Shift included) and whether Ctrl was down.
    auto leer = [&](std::size_t cuantas) {
        std::vector<std::pair<KeySym, bool>> pulsadas;
        esperar([&] {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type != KeyPress) continue;
                KeySym k = XLookupKeysym(&e.xkey, (e.xkey.state & ShiftMask) ? 1 : 0);
                if (k == XK_Control_L || k == XK_Control_R || k == XK_Shift_L || k == XK_Shift_R) continue;
                pulsadas.emplace_back(k, (e.xkey.state & ControlMask) != 0);
            }
            return pulsadas.size() >= cuantas;
        });
        return pulsadas;
    };
    win::pulsar_teclas({0x11}, 0xBB);
    win::pulsar_teclas({0x11}, 0xBD);
    EXPECT_EQ(leer(2), (std::vector<std::pair<KeySym, bool>>{{XK_equal, true}, {XK_minus, true}}));

    // A layout with "+" unshifted where "=" was (as the Spanish one): the plus key is that one.
    const KeyCode igual = XKeysymToKeycode(d, XK_equal);
    ASSERT_NE(igual, 0);
    int por_codigo = 0;
    KeySym* fila = XGetKeyboardMapping(d, igual, 1, &por_codigo);
    ASSERT_NE(fila, nullptr);
    std::vector<KeySym> original(fila, fila + por_codigo);
    XFree(fila);
    KeySym mas[2] = {XK_plus, XK_asterisk};
    XChangeKeyboardMapping(d, igual, 2, mas, 1);
    XSync(d, False);
    ASSERT_TRUE(esperar([&] { return XKeysymToKeycode(d, XK_equal) != igual; }));
    std::this_thread::sleep_for(100ms);  // the desktop's own connection reads the new mapping
    win::pulsar_teclas({0x11}, 0xBB);
    auto con_mas = leer(1);
    XChangeKeyboardMapping(d, igual, por_codigo, original.data(), 1);
    XSync(d, False);
    EXPECT_EQ(con_mas, (std::vector<std::pair<KeySym, bool>>{{XK_plus, true}}));
}

}  // namespace
}  // namespace kuvo::plataforma::escritorio
