#pragma once
// Keys typed through XTest into a window of the test's own, on a real X11 display.
//
// Include it last: Xlib's macros (None, Bool, Status) would break headers included after it.

#include <chrono>
#include <initializer_list>
#include <thread>
#include <utility>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kuvo::prueba {

inline bool tiene_xtest(Display* d) {
    int ev = 0, er = 0, ma = 0, mi = 0;
    return XTestQueryExtension(d, &ev, &er, &ma, &mi);
}

// A small window that listens for keys, shown and given the focus; 0 when it is not shown within 3 s.
inline Window ventana_con_foco(Display* d) {
    using namespace std::chrono_literals;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d, w);
    for (auto limite = std::chrono::steady_clock::now() + 3s;;) {
        XEvent e;
        if (XCheckTypedWindowEvent(d, w, MapNotify, &e)) break;
        if (std::chrono::steady_clock::now() >= limite) {
            XDestroyWindow(d, w);
            return 0;
        }
        std::this_thread::sleep_for(10ms);
    }
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    return w;
}

// Presses (true) and releases (false) in order, 15 ms apart.
inline void teclear(Display* d, std::initializer_list<std::pair<KeyCode, bool>> pasos) {
    using namespace std::chrono_literals;
    for (auto [c, abajo] : pasos) {
        XTestFakeKeyEvent(d, c, abajo ? True : False, CurrentTime);
        XFlush(d);
        std::this_thread::sleep_for(15ms);
    }
}

// Key presses of one keycode that reached the window, typed before now. A marker key (Q, which
// nothing takes) is typed and the window read until it arrives: the server delivers keys in
// order, so whatever came before it has been decided. -1 when the marker is not seen within 30 s.
inline int llegadas(Display* d, KeyCode codigo) {
    using namespace std::chrono_literals;
    const KeyCode marca = XKeysymToKeycode(d, XK_q);
    if (marca == 0) return -1;
    teclear(d, {{marca, true}, {marca, false}});
    int n = 0;
    for (auto limite = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < limite;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != KeyPress) continue;
            if (e.xkey.keycode == marca) return n;
            if (e.xkey.keycode == codigo) ++n;
        }
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

}  // namespace kuvo::prueba
