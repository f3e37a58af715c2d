// The desktop's happenings on an X connection of their own: XInput2's raw pointer, button and key
// events (delivered to the root whatever window is under the pointer and whoever holds a grab),
// the root's properties for the active window and the stacking order, the followed window's and
// the screen's geometry, and the screen blanking (the server's screen saver, and DPMS power
// changes where the server tells of them: DPMS 1.2).

#include "plataforma/escritorio.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/dpmsproto.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
// Xlib's internals define these as macros.
#undef min
#undef max

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plataforma/errores_x11.hpp"

namespace kuvo::plataforma::escritorio {

namespace {

// A DPMS event carries nothing this layer reads: the watcher asks for the level itself.
Bool cookie_dpms(Display*, XGenericEventCookie*, xEvent*) { return True; }

// DPMS 1.2 tells of each power change; Xlib has no call for asking, so the request goes by hand.
// The extension's opcode, or -1 when the server does not tell.
int pedir_avisos_dpms(Display* dpy) {
    int opcode = 0, evento = 0, error = 0;
    if (!XQueryExtension(dpy, DPMSExtensionName, &opcode, &evento, &error)) return -1;
    int mayor = 0, menor = 0;
    if (!DPMSGetVersion(dpy, &mayor, &menor) || mayor < 1 || (mayor == 1 && menor < 2)) return -1;
    XESetWireToEventCookie(dpy, opcode, cookie_dpms);
    LockDisplay(dpy);
    xDPMSSelectInputReq* r = nullptr;
    GetReq(DPMSSelectInput, r);
    r->reqType = static_cast<CARD8>(opcode);
    r->dpmsReqType = X_DPMSSelectInput;
    r->eventMask = DPMSInfoNotifyMask;
    UnlockDisplay(dpy);
    SyncHandle();
    return opcode;
}

class SucesosX11 final : public Sucesos {
public:
    explicit SucesosX11(Display* d)
        : d_(d),
          raiz_(DefaultRootWindow(d)),
          activa_(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)),
          pila_(XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False)),
          despertador_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        XSelectInput(d_, raiz_, PropertyChangeMask | StructureNotifyMask);
        int evento = 0, error = 0, mayor = 2, menor = 2;
        if (XQueryExtension(d_, "XInputExtension", &xi_, &evento, &error) && XIQueryVersion(d_, &mayor, &menor) == Success &&
            (mayor > 2 || (mayor == 2 && menor >= 1))) {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_RawMotion);
            XISetMask(bits, XI_RawButtonPress);
            XISetMask(bits, XI_RawButtonRelease);
            XISetMask(bits, XI_RawKeyPress);
            XIEventMask mascara{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
            con_entrada_ = XISelectEvents(d_, raiz_, &mascara, 1) == Success;
        }
        dpms_ = pedir_avisos_dpms(d_);
        if (XScreenSaverQueryExtension(d_, &salvapantallas_, &error)) XScreenSaverSelectInput(d_, raiz_, ScreenSaverNotifyMask);
        else salvapantallas_ = -1;
        XFlush(d_);
    }

    ~SucesosX11() override {
        errores_x11::olvidar(d_);
        XCloseDisplay(d_);
        if (despertador_ >= 0) close(despertador_);
    }

    bool con_entrada() const override { return con_entrada_; }

    void seguir(Ventana v) override {
        if (v == seguida_) return;
        if (seguida_ != 0) XSelectInput(d_, seguida_, NoEventMask);
        seguida_ = v;
        if (v != 0) XSelectInput(d_, v, StructureNotifyMask);
        XFlush(d_);
    }

    unsigned esperar(std::optional<std::chrono::milliseconds> plazo) override {
        using reloj = std::chrono::steady_clock;
        const auto fin = plazo ? reloj::now() + *plazo : reloj::time_point::max();
        for (;;) {
            unsigned que = vaciar();
            if (que) return que;
            int espera = -1;
            if (plazo) {
                auto falta = std::chrono::ceil<std::chrono::milliseconds>(fin - reloj::now()).count();
                if (falta <= 0) return 0;
                espera = static_cast<int>(std::min<long long>(falta, 1 << 30));
            }
            pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {despertador_, POLLIN, 0}};
            int n = poll(fds, despertador_ >= 0 ? 2 : 1, espera);
            if (n < 0 && errno != EINTR) return 0;
            if (n > 0 && (fds[1].revents & POLLIN)) {
                std::uint64_t cuenta = 0;
                [[maybe_unused]] auto leidos = read(despertador_, &cuenta, sizeof cuenta);
                return vaciar() | suceso::aviso;
            }
            if (n > 0 && (fds[0].revents & (POLLERR | POLLHUP))) return 0;  // the display went away
        }
    }

    void despertar() override {
        if (despertador_ < 0) return;
        std::uint64_t uno = 1;
        [[maybe_unused]] auto escritos = write(despertador_, &uno, sizeof uno);
    }

private:
    // Everything the connection holds, read without blocking.
    unsigned vaciar() {
        unsigned que = 0;
        while (XPending(d_) > 0) {
            XEvent e;
            XNextEvent(d_, &e);
            que |= clase(e);
        }
        return que;
    }

    unsigned clase(XEvent& e) {
        switch (e.type) {
            case GenericEvent: {
                if (e.xcookie.extension == dpms_) return suceso::pantalla;
                if (e.xcookie.extension != xi_) return 0;
                if (!XGetEventData(d_, &e.xcookie)) return 0;
                unsigned que = 0;
                auto* crudo = static_cast<XIRawEvent*>(e.xcookie.data);
                switch (e.xcookie.evtype) {
                    case XI_RawMotion: que = suceso::movimiento; break;
                    // Buttons 1 and 3: the wheel's clicks are no press.
                    case XI_RawButtonPress: que = crudo->detail == 1 || crudo->detail == 3 ? suceso::pulsacion : 0; break;
                    case XI_RawButtonRelease: que = suceso::suelta; break;
                    case XI_RawKeyPress: que = suceso::tecla; break;
                    default: break;
                }
                XFreeEventData(d_, &e.xcookie);
                return que;
            }
            case PropertyNotify:
                if (e.xproperty.window != raiz_) return 0;
                if (e.xproperty.atom == activa_) return suceso::delante;
                if (e.xproperty.atom == pila_) return suceso::apilado;
                return 0;
            case ConfigureNotify:
                if (e.xconfigure.window == raiz_ || e.xconfigure.window == seguida_) return suceso::geometria;
                return 0;
            default:
                if (salvapantallas_ >= 0 && e.type == salvapantallas_ + ScreenSaverNotify) return suceso::pantalla;
                return 0;
        }
    }

    Display* d_;
    Window raiz_;
    Atom activa_;
    Atom pila_;
    int despertador_;
    int xi_ = -1;
    int dpms_ = -1;            // DPMS's opcode when it tells of changes
    int salvapantallas_ = -1;  // the screen saver extension's first event
    bool con_entrada_ = false;
    Ventana seguida_ = 0;
};

}  // namespace

Resultado<std::shared_ptr<Sucesos>> sucesos_x11() {
    const char* nombre = std::getenv("DISPLAY");
    if (!nombre || !*nombre) return fallo("no hay pantalla X11 (DISPLAY no está definido)");
    Display* d = XOpenDisplay(nombre);
    if (!d) return fallo(std::string("no se pudo abrir la pantalla X11 ") + nombre);
    // Errors on this connection (a followed window that went away) are expected: ignored.
    errores_x11::propia(d);
    return std::shared_ptr<Sucesos>(std::make_shared<SucesosX11>(d));
}

}  // namespace kuvo::plataforma::escritorio
