#pragma once
// Windows of the test's own on the private desktop (Xvfb with openbox), on a display connection of
// the test beside the program's desktop.
//
// Include it last: Xlib's macros (None, Bool, Status) would break headers included after it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "plataforma/escritorio.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kuvo::prueba {

// Polls `condicion` until it holds, within a bound; the last answer.
template <class F>
bool esperar(F condicion, std::chrono::milliseconds hasta = std::chrono::milliseconds(3000)) {
    auto fin = std::chrono::steady_clock::now() + hasta;
    while (std::chrono::steady_clock::now() < fin) {
        if (condicion()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condicion();
}

// The program's X11 desktop in use and a display connection of the test's own; the windows made
// here go at the end.
class EscritorioX11 : public ::testing::Test {
protected:
    void SetUp() override {
        const char* n = std::getenv("DISPLAY");
        if (!n || !*n) GTEST_SKIP() << "sin pantalla X11";
        auto e = plataforma::escritorio::x11();
        ASSERT_TRUE(e);
        esc = *e;
        plataforma::escritorio::usar(esc);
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
        plataforma::escritorio::usar(nullptr);
    }

    // A window of this process (its _NET_WM_PID) that takes keys and the close request, managed by
    // the window manager before it is returned. `tipo` names a _NET_WM_WINDOW_TYPE atom.
    Window ventana(const char* titulo, const char* tipo = nullptr) {
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xFFFFFF);
        if (titulo) XStoreName(d, w, titulo);
        long pid = getpid();
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        if (tipo) {
            Atom t = XInternAtom(d, tipo, False);
            XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&t), 1);
        }
        Atom borrar = XInternAtom(d, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(d, w, &borrar, 1);
        XSelectInput(d, w, KeyPressMask | StructureNotifyMask);
        XMapWindow(d, w);
        XSync(d, False);
        creadas.push_back(w);
        EXPECT_TRUE(esperar([&] { return wm_state(w) == NormalState; }));
        return w;
    }
    // ICCCM's WM_STATE as the window manager set it; -1 with none.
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
    // The keyboard focus on `w` once the window manager has mapped it.
    bool enfocar(Window w) {
        return esperar([&] {
            XWindowAttributes a;
            if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
            XSync(d, False);
            Window foco = 0;
            int vuelta = 0;
            XGetInputFocus(d, &foco, &vuelta);
            return foco == w;
        });
    }
    // Whether `w`'s program was asked to close it (WM_DELETE_WINDOW); the events read before go.
    bool pidio_cierre(Window w) {
        return esperar([&] {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == ClientMessage && e.xclient.window == w) return true;
            }
            return false;
        });
    }

    std::shared_ptr<plataforma::escritorio::Escritorio> esc;
    Display* d = nullptr;
    XErrorHandler anterior = nullptr;
    std::vector<Window> creadas;
};

}  // namespace kuvo::prueba
