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
#include "tests/plataforma/ventanas_x11.hpp"

#include <X11/keysym.h>

namespace kuvo::plataforma::escritorio {
namespace {

using namespace std::chrono_literals;

using prueba::esperar;

class VentanasEscritorio : public prueba::EscritorioX11 {
protected:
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
    EXPECT_TRUE(pidio_cierre(w));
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
    ASSERT_TRUE(enfocar(w));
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
