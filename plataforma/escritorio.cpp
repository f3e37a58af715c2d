#include "plataforma/escritorio.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace kuvo::plataforma::escritorio {

namespace {

// Errors on our own connection (a window that went away between two calls) are expected and
// ignored; any other display's go to whoever handled them before us (GDK).
std::atomic<Display*> NUESTRO{nullptr};
XErrorHandler ANTERIOR = nullptr;

int al_error(Display* d, XErrorEvent* e) {
    if (d == NUESTRO.load()) return 0;
    return ANTERIOR ? ANTERIOR(d, e) : 0;
}

class EscritorioX11 final : public Escritorio {
public:
    explicit EscritorioX11(Display* d)
        : d_(d),
          raiz_(DefaultRootWindow(d)),
          activa_(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)) {
        int evento = 0, error = 0;
        con_salvapantallas_ = XScreenSaverQueryExtension(d, &evento, &error);
    }
    ~EscritorioX11() override {
        NUESTRO.store(nullptr);
        XCloseDisplay(d_);
    }

    Ventana ventana_delante() override {
        std::lock_guard g(cerrojo_);
        Atom tipo = None;
        int formato = 0;
        unsigned long n = 0, resto = 0;
        unsigned char* datos = nullptr;
        Ventana v = 0;
        if (XGetWindowProperty(d_, raiz_, activa_, 0, 1, False, XA_WINDOW, &tipo, &formato, &n, &resto, &datos) ==
                Success &&
            datos && tipo == XA_WINDOW && formato == 32 && n == 1)
            v = *reinterpret_cast<unsigned long*>(datos);
        if (datos) XFree(datos);
        return v;
    }

    bool activar(Ventana v) override {
        if (v == 0) return false;
        std::lock_guard g(cerrojo_);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = v;
        e.xclient.message_type = activa_;
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // as a pager would: window managers honour it without focus-stealing checks
        e.xclient.data.l[1] = CurrentTime;
        bool ok = XSendEvent(d_, raiz_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e) != 0;
        XFlush(d_);
        return ok;
    }

    bool poner_encima(Ventana v) override {
        if (v == 0) return false;
        std::lock_guard g(cerrojo_);
        XRaiseWindow(d_, v);
        XFlush(d_);
        return true;
    }

    std::optional<Puntero> puntero() override {
        std::lock_guard g(cerrojo_);
        Window r = 0, hijo = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mascara = 0;
        if (!XQueryPointer(d_, raiz_, &r, &hijo, &rx, &ry, &wx, &wy, &mascara)) return std::nullopt;
        return Puntero{static_cast<double>(rx), static_cast<double>(ry), (mascara & Button1Mask) != 0,
                       (mascara & Button3Mask) != 0};
    }

    std::optional<std::uint64_t> inactivo_ms() override {
        if (!con_salvapantallas_) return std::nullopt;
        std::lock_guard g(cerrojo_);
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (!info) return std::nullopt;
        std::optional<std::uint64_t> ms;
        if (XScreenSaverQueryInfo(d_, raiz_, info)) ms = info->idle;
        XFree(info);
        return ms;
    }

    bool mostrar_en(Ventana v, Rect r) override {
        if (v == 0) return false;
        std::lock_guard g(cerrojo_);
        XMoveResizeWindow(d_, v, r.x, r.y, static_cast<unsigned>(r.w > 0 ? r.w : 1), static_cast<unsigned>(r.h > 0 ? r.h : 1));
        XMapRaised(d_, v);
        XFlush(d_);
        return true;
    }

    bool ocultar(Ventana v) override {
        if (v == 0) return false;
        std::lock_guard g(cerrojo_);
        XUnmapWindow(d_, v);
        XFlush(d_);
        return true;
    }

private:
    std::mutex cerrojo_;
    Display* d_;
    Window raiz_;
    Atom activa_;
    bool con_salvapantallas_ = false;
};

std::mutex CERROJO_ACTUAL;
std::shared_ptr<Escritorio> ACTUAL;

}  // namespace

Resultado<std::shared_ptr<Escritorio>> x11() {
    const char* nombre = std::getenv("DISPLAY");
    if (!nombre || !*nombre) return fallo("no hay pantalla X11 (DISPLAY no está definido)");
    Display* d = XOpenDisplay(nombre);
    if (!d) return fallo(std::string("no se pudo abrir la pantalla X11 ") + nombre);
    NUESTRO.store(d);
    XErrorHandler previo = XSetErrorHandler(al_error);
    if (previo != al_error) ANTERIOR = previo;
    return std::shared_ptr<Escritorio>(std::make_shared<EscritorioX11>(d));
}

std::shared_ptr<Escritorio> actual() {
    std::lock_guard g(CERROJO_ACTUAL);
    return ACTUAL;
}

void usar(std::shared_ptr<Escritorio> otro) {
    std::lock_guard g(CERROJO_ACTUAL);
    ACTUAL = std::move(otro);
}

}  // namespace kuvo::plataforma::escritorio
