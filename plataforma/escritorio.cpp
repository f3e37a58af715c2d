/*
 * Drives the desktop through one X11 connection: it reads window and root properties, asks the
 * window manager for changes with client messages, and fakes mouse and keyboard input with XTest.
 * x11() opens the connection, registers it with the error handler and hands it to the object,
 * whose destructor undoes both. The public methods take cerrojo_ before they touch the connection,
 * and the private helpers expect it to be held. Requests to change a window do not wait for the
 * effect, so true means sent, not done.
 */
#include "plataforma/escritorio.hpp"

#include "plataforma/errores_x11.hpp"
#include "plataforma/teclado.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace kuvo::plataforma::escritorio {

namespace {

class EscritorioX11 final : public Escritorio {
public:
    explicit EscritorioX11(Display* d)
        : d_(d),
          raiz_(DefaultRootWindow(d)),
          activa_(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)) {
        int evento = 0, error = 0;
        con_salvapantallas_ = XScreenSaverQueryExtension(d, &evento, &error);
        con_dpms_ = DPMSQueryExtension(d, &evento, &error) && DPMSCapable(d);
    }
    ~EscritorioX11() override {
        // The registry is keyed by the Display pointer, so the entry must go before the pointer
        // dies: a later connection could get the same address and inherit it.
        errores_x11::olvidar(d_);
        XCloseDisplay(d_);
    }

    Ventana ventana_delante() override {
        std::lock_guard g(cerrojo_);
        Atom tipo = None;
        int formato = 0;
        unsigned long n = 0, resto = 0;
        unsigned char* datos = nullptr;
        Ventana v = 0;
        // Xlib hands over 32-bit items as an array of unsigned long, eight bytes each on 64-bit
        // Linux, hence the cast. A missing property or another type leaves v at 0, which means no
        // window.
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
        // As a pager would (2): window managers honour it without focus-stealing checks.
        return al_gestor(v, activa_, 2, CurrentTime);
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
        // X refuses a zero width or height, and a negative one would turn into a huge unsigned
        // number: a 0 by -5 request becomes 1 by 1. Placing the window before mapping it keeps it
        // from showing first at its old position.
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

    bool existe(Ventana v) override {
        if (v == 0) return false;
        std::lock_guard g(cerrojo_);
        XWindowAttributes a;
        // Waits for the server's answer. For a destroyed window the error goes to the registered
        // handler, which lets the call return 0 instead of ending the process.
        return XGetWindowAttributes(d_, v, &a) != 0;
    }

    std::optional<int> pid(Ventana v) override {
        std::lock_guard g(cerrojo_);
        auto datos = propiedad(v, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL);
        if (datos.size() < sizeof(long)) return std::nullopt;
        long p = 0;
        std::memcpy(&p, datos.data(), sizeof p);
        if (p <= 0) return std::nullopt;
        return static_cast<int>(p);
    }

    std::string titulo(Ventana v) override {
        std::lock_guard g(cerrojo_);
        auto datos = propiedad(v, XInternAtom(d_, "_NET_WM_NAME", False), XInternAtom(d_, "UTF8_STRING", False));
        if (datos.empty()) datos = propiedad(v, XA_WM_NAME, AnyPropertyType);
        return std::string(datos.begin(), datos.end());
    }

    std::string clase(Ventana v) override {
        std::lock_guard g(cerrojo_);
        auto datos = propiedad(v, XA_WM_CLASS, XA_STRING);
        // "instance\0Class\0"
        std::string todo(datos.begin(), datos.end());
        std::size_t cero = todo.find('\0');
        // Keeps the second string: "instance\0Class\0" gives "class" once lowercased. Without a
        // NUL the whole value is taken, and an absent property gives an empty string.
        std::string c = cero == std::string::npos ? todo : todo.substr(cero + 1);
        if (auto fin = c.find('\0'); fin != std::string::npos) c.resize(fin);
        for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return c;
    }

    std::optional<Rect> geometria(Ventana v) override {
        if (v == 0) return std::nullopt;
        std::lock_guard g(cerrojo_);
        XWindowAttributes a;
        if (!XGetWindowAttributes(d_, v, &a)) return std::nullopt;
        Window hijo = 0;
        int x = 0, y = 0;
        // The attributes' own x and y are relative to the parent, which is often the window
        // manager's frame, so the corner is translated to root coordinates instead.
        if (!XTranslateCoordinates(d_, v, raiz_, 0, 0, &x, &y, &hijo)) return std::nullopt;
        return Rect{x, y, a.width, a.height};
    }

    // Lists the windows from top to bottom, without docks, menus, notifications and the other
    // types in FUERA. A window with no type property stays in.
    std::vector<Ventana> ventanas_apiladas() override {
        std::lock_guard g(cerrojo_);
        std::vector<Ventana> salida;
        auto datos = propiedad(raiz_, XInternAtom(d_, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW);
        std::vector<unsigned long> lista(datos.size() / sizeof(long));
        std::memcpy(lista.data(), datos.data(), lista.size() * sizeof(long));
        static const char* const FUERA[] = {
            "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_DOCK",          "_NET_WM_WINDOW_TYPE_DESKTOP",
            "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
            "_NET_WM_WINDOW_TYPE_SPLASH",  "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_TOOLTIP",
        };
        std::vector<Atom> fuera;
        for (const char* n : FUERA) fuera.push_back(XInternAtom(d_, n, False));
        const Atom tipo = XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False);
        // The list goes bottom to top.
        for (auto it = lista.rbegin(); it != lista.rend(); ++it) {
            auto tipos = propiedad(*it, tipo, XA_ATOM);
            bool excluida = false;
            for (std::size_t i = 0; i + sizeof(long) <= tipos.size(); i += sizeof(long)) {
                unsigned long a = 0;
                std::memcpy(&a, tipos.data() + i, sizeof a);
                excluida = excluida || std::find(fuera.begin(), fuera.end(), a) != fuera.end();
            }
            if (!excluida) salida.push_back(*it);
        }
        return salida;
    }

    bool traer_al_frente(Ventana v) override {
        if (v == 0) return false;
        {
            // The lock ends with this block because activar takes it again, and one thread cannot
            // lock a std::mutex twice. The map request still reaches the server first, as both use
            // the same connection.
            std::lock_guard g(cerrojo_);
            if (minimizada(v)) XMapWindow(d_, v);  // a minimised window is mapped back first
        }
        return activar(v);
    }

    bool cerrar(Ventana v) override {
        if (v == 0) return false;
        std::lock_guard g(cerrojo_);
        // This message carries the time first and the source (2, a pager) second, the reverse of
        // _NET_ACTIVE_WINDOW in activar. The program may still refuse to close or prompt the user.
        return al_gestor(v, XInternAtom(d_, "_NET_CLOSE_WINDOW", False), CurrentTime, 2);
    }

    bool clic(int x, int y) override {
        {
            std::lock_guard g(cerrojo_);
            XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
            XFlush(d_);
        }
        // Gives the program under the pointer time to take in the move before the button goes
        // down. The lock is free meanwhile, so another thread's call can come in between.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        std::lock_guard g(cerrojo_);
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        XFlush(d_);
        return true;
    }

    // Plays a key chord given as virtual-key codes. Every code is turned into a keycode before the
    // first event is sent, so an unknown one returns false with no key left down. An empty list
    // sends nothing and returns true.
    bool teclas(const std::vector<std::uint32_t>& codigos) override {
        std::lock_guard g(cerrojo_);
        auto mapa = codigos_de_vk();
        std::vector<KeyCode> cs;
        for (std::uint32_t vk : codigos) {
            if (auto it = mapa.find(vk); it != mapa.end()) {
                cs.push_back(it->second);
                continue;
            }
            auto signo = tecla_de_signo(vk);
            if (!signo) return false;
            // Shift enters the chord just before its sign. With {0x11, 0xBD} and a minus that
            // needs Shift, the order is Ctrl, Shift, minus down, then minus, Shift, Ctrl up.
            if (signo->second) {
                const KeyCode shift = XKeysymToKeycode(d_, XK_Shift_L);
                if (!shift) return false;
                cs.push_back(shift);
            }
            cs.push_back(signo->first);
        }
        for (KeyCode c : cs) XTestFakeKeyEvent(d_, c, True, CurrentTime);
        for (auto it = cs.rbegin(); it != cs.rend(); ++it) XTestFakeKeyEvent(d_, *it, False, CurrentTime);
        XFlush(d_);
        return true;
    }

    // Types text as key events. Characters on the layout's first two levels use their own key; the
    // others are put for a moment on keycodes that have no symbol. The lock is held throughout,
    // pauses included, so other calls wait until the text is out.
    bool escribir(std::u32string_view texto) override {
        std::lock_guard g(cerrojo_);
        int minimo = 0, maximo = 0, por_codigo = 0;
        XDisplayKeycodes(d_, &minimo, &maximo);
        KeySym* syms = XGetKeyboardMapping(d_, static_cast<KeyCode>(minimo), maximo - minimo + 1, &por_codigo);
        if (!syms) return false;
        // Where each keysym sits (keycode, shifted), and the keycodes with nothing on them.
        std::map<KeySym, std::pair<KeyCode, bool>> donde;
        std::vector<KeyCode> libres;
        // Later writes win, so a keysym on several keys ends up on the lowest keycode, and within
        // one key the unshifted level replaces the shifted one. A space bar with space on both
        // levels is stored as not needing Shift.
        for (int c = maximo; c >= minimo; --c) {
            KeySym* fila = syms + (c - minimo) * por_codigo;
            bool vacio = true;
            // Looks at every level, not just two, so that a key with only third-level symbols is
            // not borrowed.
            for (int i = 0; i < por_codigo; ++i) vacio = vacio && fila[i] == NoSymbol;
            if (vacio) libres.push_back(static_cast<KeyCode>(c));
            for (int i = std::min(por_codigo, 2) - 1; i >= 0; --i)
                if (fila[i] != NoSymbol) donde[fila[i]] = {static_cast<KeyCode>(c), i == 1};
        }
        XFree(syms);
        const KeyCode shift = XKeysymToKeycode(d_, XK_Shift_L);
        auto pulsar = [&](KeyCode c, bool con_shift) {
            if (con_shift && shift) XTestFakeKeyEvent(d_, shift, True, CurrentTime);
            XTestFakeKeyEvent(d_, c, True, CurrentTime);
            XTestFakeKeyEvent(d_, c, False, CurrentTime);
            if (con_shift && shift) XTestFakeKeyEvent(d_, shift, False, CurrentTime);
        };
        auto keysym_de = [](char32_t ch) -> KeySym {
            if (ch == U'\n') return XK_Return;
            if (ch == U'\t') return XK_Tab;
            // Latin-1 characters are their own keysyms; the rest use the Unicode form, so U+20AC
            // becomes 0x010020AC. A key that carries the same character under an older keysym does
            // not match, and a borrowed key is used.
            if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<KeySym>(ch);
            return static_cast<KeySym>(0x01000000 | ch);
        };
        // Characters the layout lacks go in batches, one spare keycode each, restored after.
        std::size_t i = 0;
        bool ok = true;
        // Each round takes characters until it needs more spare keycodes than there are. With two
        // spare ones and "αβγ" on a layout that has none of them, the first round types α and β,
        // the second γ. A repeated character reuses its keycode.
        while (i < texto.size()) {
            std::map<KeySym, KeyCode> prestadas;
            std::vector<std::pair<KeyCode, bool>> envio;
            for (; i < texto.size(); ++i) {
                if (texto[i] == U'\r') continue;
                KeySym k = keysym_de(texto[i]);
                if (auto it = donde.find(k); it != donde.end()) {
                    envio.push_back(it->second);
                    continue;
                }
                if (auto it = prestadas.find(k); it != prestadas.end()) {
                    envio.emplace_back(it->second, false);
                    continue;
                }
                if (prestadas.size() >= libres.size()) break;
                KeyCode c = libres[prestadas.size()];
                prestadas[k] = c;
                envio.emplace_back(c, false);
            }
            if (envio.empty() && prestadas.empty()) {  // no spare keycode at all
                ok = false;
                // The break above left i in place, so without this step the loop would never end.
                // The character is lost, the rest is still typed, and the result is false.
                ++i;
                continue;
            }
            for (auto& [k, c] : prestadas) {
                // The same keysym on both levels gives the character whether or not Shift is down.
                KeySym par[2] = {k, k};
                XChangeKeyboardMapping(d_, c, 2, par, 1);
            }
            if (!prestadas.empty()) {
                // The server must have taken the new mapping before the keys go out, and programs
                // need time to notice the change, or they would read the keys with the old one.
                XSync(d_, False);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            for (auto& [c, s] : envio) pulsar(c, s);
            XSync(d_, False);
            if (!prestadas.empty()) {
                // Programs read the borrowed keys with the mapping they hold: give them a moment.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                for (auto& [k, c] : prestadas) {
                    // These keycodes had no symbol at any level, so clearing them puts them back
                    // as they were and frees them for the next round.
                    KeySym nada[2] = {NoSymbol, NoSymbol};
                    XChangeKeyboardMapping(d_, c, 2, nada, 1);
                }
                XSync(d_, False);
            }
        }
        return ok;
    }

    bool minimizar(Ventana v) override {
        if (v == 0) return false;
        std::lock_guard g(cerrojo_);
        bool ok = XIconifyWindow(d_, v, DefaultScreen(d_)) != 0;
        XFlush(d_);
        return ok;
    }

    bool maximizar(Ventana v) override {
        if (v == 0) return false;
        std::lock_guard g(cerrojo_);
        return estado_maximizado(v, 1);
    }

    bool restaurar(Ventana v) override {
        if (v == 0) return false;
        std::lock_guard g(cerrojo_);
        if (minimizada(v)) XMapWindow(d_, v);
        return estado_maximizado(v, 0);
    }

    bool maximizada(Ventana v) override {
        if (v == 0) return false;
        std::lock_guard g(cerrojo_);
        auto estados = propiedad(v, XInternAtom(d_, "_NET_WM_STATE", False), XA_ATOM);
        const Atom vertical = XInternAtom(d_, "_NET_WM_STATE_MAXIMIZED_VERT", False);
        const Atom horizontal = XInternAtom(d_, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
        bool v_ok = false, h_ok = false;
        for (std::size_t i = 0; i + sizeof(long) <= estados.size(); i += sizeof(long)) {
            unsigned long a = 0;
            std::memcpy(&a, estados.data() + i, sizeof a);
            v_ok = v_ok || a == vertical;
            h_ok = h_ok || a == horizontal;
        }
        // Both directions are needed: a window stretched only vertically does not count as
        // maximised.
        return v_ok && h_ok;
    }

    bool mostrar_escritorio() override {
        std::lock_guard g(cerrojo_);
        return al_gestor(raiz_, XInternAtom(d_, "_NET_SHOWING_DESKTOP", False), 1, 0);
    }

    std::optional<Gestor> gestor() override {
        std::lock_guard g(cerrojo_);
        const Atom comprobar = XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False);
        auto datos = propiedad(raiz_, comprobar, XA_WINDOW);
        if (datos.size() < sizeof(long)) return std::nullopt;
        unsigned long w = 0;
        std::memcpy(&w, datos.data(), sizeof w);
        // A stale check window (a window manager that died) does not point to itself.
        auto propia = propiedad(w, comprobar, XA_WINDOW);
        // Stays 0 when the window is gone or lacks the property. That is why w is also compared
        // with 0 below: a root property holding 0 would otherwise match its own absent echo.
        unsigned long eco = 0;
        if (propia.size() >= sizeof(long)) std::memcpy(&eco, propia.data(), sizeof eco);
        if (w == 0 || eco != w) return std::nullopt;
        Gestor gestor;
        auto nombre = propiedad(w, XInternAtom(d_, "_NET_WM_NAME", False), XInternAtom(d_, "UTF8_STRING", False));
        gestor.nombre.assign(nombre.begin(), nombre.end());
        auto pid = propiedad(w, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL);
        if (pid.size() >= sizeof(long)) {
            long p = 0;
            std::memcpy(&p, pid.data(), sizeof p);
            if (p > 0) gestor.pid = static_cast<int>(p);
        }
        return gestor;
    }

    // The list that ventanas_apiladas starts from, but unfiltered and bottom to top. The bytes are
    // copied straight in, so Ventana must be as wide as a long.
    std::vector<Ventana> pila() override {
        std::lock_guard g(cerrojo_);
        auto datos = propiedad(raiz_, XInternAtom(d_, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW);
        std::vector<Ventana> lista(datos.size() / sizeof(long));
        std::memcpy(lista.data(), datos.data(), lista.size() * sizeof(long));
        return lista;
    }

    bool pantalla_completa(Ventana v) override {
        if (v == 0) return false;
        std::lock_guard g(cerrojo_);
        auto estados = propiedad(v, XInternAtom(d_, "_NET_WM_STATE", False), XA_ATOM);
        const Atom completa = XInternAtom(d_, "_NET_WM_STATE_FULLSCREEN", False);
        for (std::size_t i = 0; i + sizeof(long) <= estados.size(); i += sizeof(long)) {
            unsigned long a = 0;
            std::memcpy(&a, estados.data() + i, sizeof a);
            if (a == completa) return true;
        }
        return false;
    }

    std::optional<bool> pantalla_apagada() override {
        if (!con_dpms_ && !con_salvapantallas_) return std::nullopt;
        std::lock_guard g(cerrojo_);
        bool apagada = false;
        if (con_dpms_) {
            CARD16 nivel = DPMSModeOn;
            BOOL activo = False;
            // Standby and suspend count as off too, but only while DPMS is active. If the query
            // fails, apagada stays false and the screen saver, if there is one, is asked.
            if (DPMSInfo(d_, &nivel, &activo)) apagada = activo && nivel != DPMSModeOn;
        }
        if (!apagada && con_salvapantallas_) {
            if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
                if (XScreenSaverQueryInfo(d_, raiz_, info)) apagada = info->state == ScreenSaverOn;
                XFree(info);
            }
        }
        return apagada;
    }

private:
    bool minimizada(Ventana v) {
        const Atom wm_state = XInternAtom(d_, "WM_STATE", False);
        // WM_STATE uses its own atom as type. When it is absent e stays 0, WithdrawnState, so a
        // window that was never managed does not count as minimised.
        auto estado = propiedad(v, wm_state, wm_state);
        long e = 0;
        if (estado.size() >= sizeof(long)) std::memcpy(&e, estado.data(), sizeof e);
        return e == IconicState;
    }

    // _NET_WM_STATE: 0 removes both maximised states, 1 adds them.
    bool estado_maximizado(Ventana v, long accion) {
        // Both directions travel in one message, so that the window manager can change them
        // together; the final 2 is the source, a pager.
        return al_gestor(v, XInternAtom(d_, "_NET_WM_STATE", False), accion,
                         static_cast<long>(XInternAtom(d_, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                         static_cast<long>(XInternAtom(d_, "_NET_WM_STATE_MAXIMIZED_HORZ", False)), 2);
    }

    // A request about a window, sent to the window manager through the root.
    bool al_gestor(Ventana v, Atom tipo, long l0, long l1, long l2 = 0, long l3 = 0) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = v;
        e.xclient.message_type = tipo;
        e.xclient.format = 32;
        e.xclient.data.l[0] = l0;
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        // The window manager is the client that listens for these masks on the root. The flush is
        // needed because no reply is awaited, so the event could otherwise stay in Xlib's buffer.
        bool ok = XSendEvent(d_, raiz_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e) != 0;
        XFlush(d_);
        return ok;
    }

    // Virtual-key code → keycode, from the keysyms of the keyboard's first level.
    std::map<std::uint32_t, KeyCode> codigos_de_vk() {
        std::map<std::uint32_t, KeyCode> mapa;
        int minimo = 0, maximo = 0, por_codigo = 0;
        XDisplayKeycodes(d_, &minimo, &maximo);
        KeySym* syms = XGetKeyboardMapping(d_, static_cast<KeyCode>(minimo), maximo - minimo + 1, &por_codigo);
        if (!syms) return mapa;
        for (int c = minimo; c <= maximo; ++c) {
            KeySym k = syms[(c - minimo) * por_codigo];
            std::uint32_t vk = k == NoSymbol ? 0 : teclado::vk_de_keysym(k);
            // The scan goes upwards and the first key wins, so a code on two keys gets the lower
            // keycode. 0 stands for no virtual-key code.
            if (vk && !mapa.contains(vk)) mapa[vk] = static_cast<KeyCode>(c);
        }
        XFree(syms);
        // The generic modifier codes are their left keys.
        for (auto [generico, izquierdo] : {std::pair{0x10u, 0xA0u}, {0x11u, 0xA2u}, {0x12u, 0xA4u}})
            if (mapa.contains(izquierdo) && !mapa.contains(generico)) mapa[generico] = mapa[izquierdo];
        return mapa;
    }

    // The plus and minus keys of a layout that has no key with "=" or "-" unshifted (Spanish has
    // "+" there, and "=" over the 0): the key that types the sign, and whether it needs Shift.
    std::optional<std::pair<KeyCode, bool>> tecla_de_signo(std::uint32_t vk) {
        std::vector<KeySym> signos;
        if (vk == 0xBB) signos = {XK_equal, XK_plus};
        if (vk == 0xBD) signos = {XK_minus};
        if (signos.empty()) return std::nullopt;
        int minimo = 0, maximo = 0, por_codigo = 0;
        XDisplayKeycodes(d_, &minimo, &maximo);
        KeySym* syms = XGetKeyboardMapping(d_, static_cast<KeyCode>(minimo), maximo - minimo + 1, &por_codigo);
        if (!syms) return std::nullopt;
        std::optional<std::pair<KeyCode, bool>> hallada;
        // The whole unshifted level is searched before the shifted one, and "=" before "+" within
        // a level. On a Spanish layout 0xBB finds no unshifted "=" and then "+", so the result is
        // that key without Shift.
        for (int nivel = 0; nivel < std::min(por_codigo, 2) && !hallada; ++nivel)
            for (KeySym signo : signos) {
                for (int c = minimo; c <= maximo && !hallada; ++c)
                    if (syms[(c - minimo) * por_codigo + nivel] == signo)
                        hallada = std::pair{static_cast<KeyCode>(c), nivel == 1};
                if (hallada) break;
            }
        XFree(syms);
        return hallada;
    }

    // The property's bytes (items of format 32 as longs); empty when absent or of another type.
    std::vector<unsigned char> propiedad(Ventana v, Atom nombre, Atom tipo_pedido) {
        std::vector<unsigned char> salida;
        if (v == 0) return salida;
        Atom tipo = None;
        int formato = 0;
        unsigned long n = 0, resto = 0;
        unsigned char* datos = nullptr;
        // 4096 counts 32-bit units, so at most 16384 bytes or 4096 windows are read. A window that
        // is gone makes the call fail, and a property of another type comes back with no items;
        // both give an empty result.
        if (XGetWindowProperty(d_, v, nombre, 0, 4096, False, tipo_pedido, &tipo, &formato, &n, &resto, &datos) ==
                Success &&
            datos && tipo != None) {
            // Format 32 items take a long each in memory: three windows are 24 bytes on 64-bit,
            // which is why callers divide by sizeof(long). Format 8 text takes one byte per item.
            std::size_t unidad = formato == 32 ? sizeof(long) : static_cast<std::size_t>(formato / 8);
            salida.assign(datos, datos + n * unidad);
        }
        if (datos) XFree(datos);
        return salida;
    }

    std::mutex cerrojo_;
    Display* d_;
    Window raiz_;
    Atom activa_;
    bool con_salvapantallas_ = false;
    bool con_dpms_ = false;
};

// Empty until usar is first called, so actual() may return null. Atomic, so that it can be
// replaced while other threads read it.
std::atomic<std::shared_ptr<Escritorio>> ACTUAL;

}  // namespace

Resultado<std::shared_ptr<Escritorio>> x11() {
    const char* nombre = std::getenv("DISPLAY");
    if (!nombre || !*nombre) return fallo("no hay pantalla X11 (DISPLAY no está definido)");
    Display* d = XOpenDisplay(nombre);
    if (!d) return fallo(std::string("no se pudo abrir la pantalla X11 ") + nombre);
    // Errors on this connection (a window that went away between two calls) are expected: ignored.
    errores_x11::propia(d);
    return std::shared_ptr<Escritorio>(std::make_shared<EscritorioX11>(d));
}

// The caller gets its own reference, so an instance replaced by usar lives on until its last user
// lets go.
std::shared_ptr<Escritorio> actual() {
    return ACTUAL.load();
}

void usar(std::shared_ptr<Escritorio> otro) {
    ACTUAL.store(std::move(otro));
}

}  // namespace kuvo::plataforma::escritorio
