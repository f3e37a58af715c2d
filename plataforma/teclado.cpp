/*
 * Reads and grabs the keyboard of an X11 display and translates between X keysyms and the numeric
 * key codes the rest of the program uses. One connection answers which keys and buttons are down,
 * a second holds the shortcut grabs and delivers their events, and an optional third lets a
 * watcher sleep until a key moves. A grabbed press freezes the keyboard, so each event from
 * `esperar` must be followed by `decidir`. Raw presses and the last grabbed press are also noted
 * in lock-free globals, from which `otra_tecla_antes` tells whether another key came shortly
 * before the shortcut.
 */
#include "plataforma/teclado.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "plataforma/errores_x11.hpp"

namespace kuvo::plataforma::teclado {

// Tests just the generic codes of Ctrl, Shift and Alt, which `teclas` sets beside the left or
// right one. The Windows keys have no generic code, so both sides are tested.
Mascara mascara_de(const Teclas& t) {
    Mascara m = 0;
    if (t[VK_CONTROL]) m |= CTRL;
    if (t[VK_SHIFT]) m |= SHIFT;
    if (t[VK_MENU]) m |= ALT;
    if (t[VK_LWIN] || t[VK_RWIN]) m |= WIN;
    return m;
}

namespace {

// Keysyms and their codes; where two keysyms share a code, the first is the one sent.
constexpr std::pair<unsigned long, std::uint32_t> TABLA[] = {
    {XK_space, 0x20},          {XK_Tab, 0x09},          {XK_ISO_Left_Tab, 0x09},  {XK_Return, 0x0D},
    {XK_KP_Enter, 0x0D},       {XK_Escape, 0x1B},       {XK_BackSpace, 0x08},     {XK_Up, 0x26},
    {XK_Down, 0x28},           {XK_Left, 0x25},         {XK_Right, 0x27},         {XK_Home, 0x24},
    {XK_End, 0x23},            {XK_Prior, 0x21},        {XK_Next, 0x22},          {XK_Insert, 0x2D},
    {XK_Delete, 0x2E},         {XK_Print, 0x2C},        {XK_Pause, 0x13},         {XK_Caps_Lock, 0x14},
    {XK_Num_Lock, 0x90},       {XK_Scroll_Lock, 0x91},  {XK_Menu, 0x5D},          {XK_grave, 0xC0},
    {XK_minus, 0xBD},          {XK_equal, 0xBB},        {XK_bracketleft, 0xDB},   {XK_bracketright, 0xDD},
    {XK_backslash, 0xDC},      {XK_semicolon, 0xBA},    {XK_apostrophe, 0xDE},    {XK_comma, 0xBC},
    {XK_period, 0xBE},         {XK_slash, 0xBF},        {XK_less, 0xE2},          {XK_ntilde, 0xC0},
    {XK_Shift_L, 0xA0},        {XK_Shift_R, 0xA1},      {XK_Control_L, 0xA2},     {XK_Control_R, 0xA3},
    {XK_Alt_L, 0xA4},          {XK_Alt_R, 0xA5},        {XK_Meta_L, 0xA4},        {XK_Meta_R, 0xA5},
    {XK_ISO_Level3_Shift, 0xA5}, {XK_Super_L, 0x5B},    {XK_Super_R, 0x5C},       {XK_KP_Home, 0x24},
    {XK_KP_Up, 0x26},          {XK_KP_Prior, 0x21},     {XK_KP_Left, 0x25},       {XK_KP_Begin, 0x0C},
    {XK_KP_Right, 0x27},       {XK_KP_End, 0x23},       {XK_KP_Down, 0x28},       {XK_KP_Next, 0x22},
    {XK_KP_Insert, 0x2D},      {XK_KP_Delete, 0x2E},    {XK_KP_Multiply, 0x6A},   {XK_KP_Add, 0x6B},
    {XK_KP_Subtract, 0x6D},    {XK_KP_Decimal, 0x6E},   {XK_KP_Divide, 0x6F},     {XK_KP_Separator, 0x6C},
    {XF86XK_AudioMute, 0xAD},  {XF86XK_AudioLowerVolume, 0xAE}, {XF86XK_AudioRaiseVolume, 0xAF},
    {XF86XK_AudioNext, 0xB0},  {XF86XK_AudioPrev, 0xB1}, {XF86XK_AudioStop, 0xB2}, {XF86XK_AudioPlay, 0xB3},
    {XF86XK_Mail, 0xB4},       {XF86XK_Back, 0xA6},     {XF86XK_Forward, 0xA7},   {XF86XK_Refresh, 0xA8},
    {XF86XK_Search, 0xAA},     {XF86XK_Favorites, 0xAB}, {XF86XK_HomePage, 0xAC},
};

}  // namespace

// Contiguous ranges are computed and the rest looked up in the table. Both cases of a letter give
// one code (XK_a and XK_A are 0x41), and XK_F5 gives 0x74. An unknown keysym gives 0, which the
// callers treat as no key.
std::uint32_t vk_de_keysym(unsigned long k) {
    if (k >= XK_a && k <= XK_z) return static_cast<std::uint32_t>(k - XK_a + 0x41);
    if (k >= XK_A && k <= XK_Z) return static_cast<std::uint32_t>(k - XK_A + 0x41);
    if (k >= XK_0 && k <= XK_9) return static_cast<std::uint32_t>(k - XK_0 + 0x30);
    if (k >= XK_F1 && k <= XK_F24) return static_cast<std::uint32_t>(k - XK_F1 + 0x70);
    if (k >= XK_KP_0 && k <= XK_KP_9) return static_cast<std::uint32_t>(k - XK_KP_0 + 0x60);
    for (const auto& [keysym, vk] : TABLA)
        if (keysym == k) return vk;
    return 0;
}

// Not an exact inverse: a letter code returns the lower-case keysym, and a shared code returns its
// first table entry, so 0x0D gives XK_Return and never XK_KP_Enter.
unsigned long keysym_de_vk(std::uint32_t vk) {
    if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
    if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
    if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
    // The generic modifiers are their left keys.
    if (vk == VK_SHIFT) return XK_Shift_L;
    if (vk == VK_CONTROL) return XK_Control_L;
    if (vk == VK_MENU) return XK_Alt_L;
    for (const auto& [keysym, codigo] : TABLA)
        if (codigo == vk) return keysym;
    return 0;
}

namespace {

// Packed entries: bit 63 set when used, keycode in bits 32-62, server time in the low 32 bits.
constexpr std::size_t RECIENTES = 8;
// Time and keycode share one atomic word, so a reader never pairs the time of one press with the
// keycode of another.
std::array<std::atomic<std::uint64_t>, RECIENTES> CRUDAS{};
std::atomic<std::size_t> SIGUIENTE_CRUDA{0};
std::atomic<std::uint64_t> TOMADA{0};

// Bit 63 keeps a real entry different from the zero of an empty slot, even at time 0. Casting an
// entry to 32 bits gives the time back.
constexpr std::uint64_t empaquetar(std::uint32_t ms, std::uint32_t codigo) {
    return (1ull << 63) | (static_cast<std::uint64_t>(codigo & 0x7FFFFFFFu) << 32) | ms;
}

// Lock keys and the silent key count as modifiers here too, so pressing them is never noted as
// another key.
bool es_modificador_vk(std::uint32_t vk) {
    return (vk >= 0x10 && vk <= 0x12) || vk == 0x14 || vk == 0x5B || vk == 0x5C || vk == 0x90 ||
           (vk >= 0xA0 && vk <= 0xA5) || vk == VK_MUDA;
}

}  // namespace

void anotar_tecla_cruda(std::uint32_t ms, std::uint32_t codigo) {
    // The counter gives simultaneous writers different slots, and the ninth press overwrites the
    // first. A press heard on both the state and the watcher connection may fill two slots with
    // equal entries.
    const std::size_t i = SIGUIENTE_CRUDA.fetch_add(1, std::memory_order_relaxed) % RECIENTES;
    CRUDAS[i].store(empaquetar(ms, codigo), std::memory_order_release);
}

void anotar_tomada(std::uint32_t ms, std::uint32_t codigo) { TOMADA.store(empaquetar(ms, codigo), std::memory_order_release); }

// True when a different press came less than `ventana` before the last grabbed one. With the
// grabbed press at 5000 and another at 4950, a window of 80 ms gives 50 < 80, so true; a press
// after the grabbed one gives a negative difference and is passed over.
bool otra_tecla_antes(std::chrono::milliseconds ventana) {
    const std::uint64_t t = TOMADA.load(std::memory_order_acquire);
    if (!(t >> 63)) return false;
    const auto ms = static_cast<std::uint32_t>(t);
    for (const auto& c : CRUDAS) {
        const std::uint64_t e = c.load(std::memory_order_acquire);
        if (!(e >> 63) || e == t) continue;  // unused, or the taken press itself
        // Server time wraps every 49 days: compare as a signed difference.
        const auto antes = static_cast<std::int32_t>(ms - static_cast<std::uint32_t>(e));
        // The unsigned subtraction is right across the wrap: a press at 0xFFFFFFF0 and a grabbed
        // one at 10 are 26 ms apart.
        if (antes >= 0 && antes < ventana.count()) return true;
    }
    return false;
}

namespace {

// Errors on our connections are expected (a grab another program holds); the grabbing
// connection's are collected by request serial, the others' ignored.
std::mutex CERROJO_ERRORES;
std::vector<std::pair<Display*, unsigned long>> FALLIDAS;  // (display, serial) of refused requests

// Runs as the error handler of the grabbing connection, inside whichever Xlib call reads the
// error. It just stores the serial, which `aplicar` later matches to a key.
void anotar_fallida(const XErrorEvent& e) {
    std::lock_guard g(CERROJO_ERRORES);
    FALLIDAS.emplace_back(e.display, e.serial);
}

constexpr std::uint32_t generica(std::uint32_t vk) {
    if (vk == 0xA0 || vk == 0xA1) return VK_SHIFT;
    if (vk == 0xA2 || vk == 0xA3) return VK_CONTROL;
    if (vk == 0xA4 || vk == 0xA5) return VK_MENU;
    return 0;
}

// Owns its connections and both wake-up descriptors. `cerrojo_` guards the state connection and
// the key tables, but neither `gancho_` nor `deseados_`: `agarrar`, `esperar` and `decidir` use
// those unlocked and belong on one thread. `vigia_` is likewise read by `esperar_tecla` alone.
class TecladoX11 final : public Teclado {
public:
    TecladoX11(Display* estado, Display* gancho, Display* vigia, int despertador)
        : estado_(estado), gancho_(gancho), vigia_(vigia), despertador_(despertador), raiz_(DefaultRootWindow(gancho)) {
        int ev = 0, err = 0, mayor = 0, menor = 0;
        con_xtest_ = XTestQueryExtension(estado_, &ev, &err, &mayor, &menor);
        // Repeats arrive as presses only, as the hook expects.
        Bool soportado = False;
        XkbSetDetectableAutoRepeat(gancho_, True, &soportado);
        leer_mapa();
        // Raw key events tell an idle keyboard from a busy one without asking the server.
        int op = 0, primer_ev = 0, primer_err = 0, xi_mayor = 2, xi_menor = 1;
        // The opcode is stored inside the condition because `anotar_cruda` needs it to recognise
        // the events. Version 2.1 is the minimum since from there raw events arrive even while
        // another client holds a grab.
        if (XQueryExtension(estado_, "XInputExtension", &op, &primer_ev, &primer_err) && (xi_opcode_ = op, true) &&
            XIQueryVersion(estado_, &xi_mayor, &xi_menor) == Success && (xi_mayor > 2 || (xi_mayor == 2 && xi_menor >= 1))) {
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            XISetMask(bits, XI_RawKeyPress);
            XISetMask(bits, XI_RawKeyRelease);
            // Raw events can be selected only on a root window. Listening to the master devices
            // hears a press once, without a second copy from the physical keyboard.
            XIEventMask m{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
            con_crudos_ = XISelectEvents(estado_, DefaultRootWindow(estado_), &m, 1) == Success;
            XSync(estado_, False);
            // The hold watcher hears the same raw events on a connection only it reads.
            if (vigia_) {
                XIEventMask mv{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
                vigia_oye_ = XISelectEvents(vigia_, DefaultRootWindow(vigia_), &mv, 1) == Success;
                XSync(vigia_, False);
            }
        }
    }

    ~TecladoX11() override {
        for (Display* d : {estado_, gancho_, vigia_}) errores_x11::olvidar(d);
        {
            std::lock_guard g(CERROJO_ERRORES);
            // A later connection may be given the same Display address, and would otherwise
            // inherit these refusals.
            std::erase_if(FALLIDAS, [this](const auto& f) { return f.first == gancho_; });
        }
        XCloseDisplay(gancho_);
        XCloseDisplay(estado_);
        if (vigia_) XCloseDisplay(vigia_);
        close(despertador_);
        if (despertador_vigia_ >= 0) close(despertador_vigia_);
    }

    // True when a key moved, or at once when the raw events cannot be heard, which leaves the pace
    // to the caller. False on timeout, on a failed or interrupted wait and on `despertar_vigia`.
    bool esperar_tecla(std::chrono::milliseconds como_mucho) override {
        if (!vigia_oye_) return true;
        auto vaciar = [this] {
            bool alguno = false;
            while (XPending(vigia_) > 0) {
                XEvent e;
                XNextEvent(vigia_, &e);
                anotar_cruda(vigia_, e, true);
                alguno = true;
            }
            return alguno;
        };
        // Xlib may already have read events into its own queue, where `poll` on the socket cannot
        // see them; sleeping without this look could miss a key.
        if (vaciar()) return true;
        pollfd fds[2] = {{ConnectionNumber(vigia_), POLLIN, 0}, {despertador_vigia_, POLLIN, 0}};
        // `poll` takes an int, so the wait is capped at 2^30 ms, about twelve days.
        const auto espera = std::min<std::chrono::milliseconds::rep>(como_mucho.count(), 1 << 30);
        if (poll(fds, despertador_vigia_ >= 0 ? 2 : 1, static_cast<int>(espera)) <= 0) return false;
        if (fds[1].revents & POLLIN) {
            std::uint64_t cuenta = 0;
            // Reading sets the counter back to zero, so several wake-ups collapse into one. Key
            // events that came along stay queued for the next call.
            [[maybe_unused]] auto n = read(despertador_vigia_, &cuenta, sizeof cuenta);
            return false;
        }
        // Readable but holding no event (a reply, an error) counts as nothing moved.
        return vaciar();
    }

    void despertar_vigia() override {
        std::uint64_t uno = 1;
        if (despertador_vigia_ < 0) return;
        [[maybe_unused]] auto n = write(despertador_vigia_, &uno, sizeof uno);
    }

    // Returns the keys down now, plus those tapped since the last call, each left or right
    // modifier together with its generic code.
    Teclas teclas() override {
        char bits[32] = {};
        std::array<std::uint32_t, 256> mapa;
        {
            std::lock_guard g(cerrojo_);
            // While nothing is down and no key moved, the last answer stands; the server is asked
            // when a key moved, while any key is down, and once a second in any case.
            bool movida = false;
            // Keys pressed since the last answer count as down in this one even if already let go:
            // a short tap between two reads of a busy watcher is seen once, not lost.
            char pulsadas[32] = {};
            if (con_crudos_) {
                while (XPending(estado_) > 0) {
                    XEvent e;
                    XNextEvent(estado_, &e);
                    // The bit layout is that of XQueryKeymap, so the two can be merged below:
                    // keycode 38 is bit 6 of byte 4.
                    if (auto codigo = anotar_cruda(estado_, e, false))
                        pulsadas[*codigo / 8] = static_cast<char>(pulsadas[*codigo / 8] | (1u << (*codigo % 8)));
                    // Releases count as well; otherwise a key let go would not prompt a new
                    // question to the server.
                    movida = true;
                }
            }
            auto ahora = std::chrono::steady_clock::now();
            if (con_crudos_ && !movida && !alguna_abajo_ && ahora - ultima_consulta_ < std::chrono::seconds(1))
                return {};
            XQueryKeymap(estado_, bits);
            for (std::size_t i = 0; i < sizeof bits; ++i) bits[i] = static_cast<char>(bits[i] | pulsadas[i]);
            ultima_consulta_ = ahora;
            // Computed after the merge: a key tapped and already released still counts as down, so
            // the next call asks again and sees it gone.
            alguna_abajo_ = std::any_of(std::begin(bits), std::end(bits), [](char b) { return b != 0; });
            // The table is copied under the lock because `leer_mapa` may replace it from the
            // grabbing thread while the translation below runs unlocked.
            mapa = vk_de_codigo_;
        }
        Teclas t;
        for (int codigo = 0; codigo < 256; ++codigo) {
            if (!(static_cast<unsigned char>(bits[codigo / 8]) & (1u << (codigo % 8)))) continue;
            std::uint32_t vk = mapa[static_cast<std::size_t>(codigo)];
            if (vk == 0 || vk > 255) continue;
            t.set(vk);
            if (std::uint32_t gen = generica(vk)) t.set(gen);
        }
        return t;
    }

    Teclas botones() override {
        Window r = 0, hijo = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int m = 0;
        Teclas t;
        std::lock_guard g(cerrojo_);
        if (!XQueryPointer(estado_, DefaultRootWindow(estado_), &r, &hijo, &rx, &ry, &wx, &wy, &m)) return t;
        // X numbers the middle button 2 and the right one 3, while the codes are 1 left, 2 right
        // and 4 middle, hence the crossed order.
        if (m & Button1Mask) t.set(1);
        if (m & Button3Mask) t.set(2);
        if (m & Button2Mask) t.set(4);
        return t;
    }

    void tecla_muda() override {
        std::lock_guard g(cerrojo_);
        // Without XTest or a keycode free of keysyms there is nothing to send. Otherwise the press
        // and release type nothing, and `evento_de` marks them as injected if they come back
        // through a grab.
        if (!con_xtest_ || codigo_mudo_ == 0) return;
        XTestFakeKeyEvent(estado_, codigo_mudo_, True, CurrentTime);
        XTestFakeKeyEvent(estado_, codigo_mudo_, False, CurrentTime);
        XFlush(estado_);
    }

    void despertar() override {
        std::uint64_t uno = 1;
        // Makes `esperar` return empty before its time. It touches no X connection, so it can be
        // called while another thread waits there.
        [[maybe_unused]] auto n = write(despertador_, &uno, sizeof uno);
    }

    // Replaces the whole earlier set and returns the entries that could not be taken. The list is
    // kept because a layout change takes it again.
    std::vector<Agarre> agarrar(const std::vector<Agarre>& agarres) override {
        deseados_ = agarres;
        return aplicar();
    }

    std::optional<Evento> esperar(std::chrono::milliseconds como_mucho) override {
        auto limite = std::chrono::steady_clock::now() + como_mucho;
        for (;;) {
            // The Xlib queue is emptied before sleeping, so a waiting key event is returned ahead
            // of a wake-up or the timeout.
            while (XPending(gancho_) > 0) {
                XEvent e;
                XNextEvent(gancho_, &e);
                if (e.type == MappingNotify) {
                    // Xlib's cached keymap must be refreshed first, since `leer_mapa` resolves the
                    // modifier keys through Xlib. A pointer mapping changes no keycode and needs
                    // no new grabs.
                    XRefreshKeyboardMapping(&e.xmapping);
                    if (e.xmapping.request != MappingPointer) {
                        leer_mapa();
                        aplicar();  // keycodes may have moved; refusals were reported at the first take
                    }
                    continue;
                }
                if (e.type != KeyPress && e.type != KeyRelease) continue;
                return evento_de(e.xkey);
            }
            auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
            if (queda.count() <= 0) return std::nullopt;
            pollfd fds[2] = {{ConnectionNumber(gancho_), POLLIN, 0}, {despertador_, POLLIN, 0}};
            // Sleeps at most a minute at a time; the loop then works out what is left, also after
            // a signal interrupts the wait.
            int r = poll(fds, 2, static_cast<int>(std::min<long long>(queda.count(), 60'000)));
            if (r < 0) continue;
            if (fds[1].revents & POLLIN) {
                std::uint64_t n = 0;
                [[maybe_unused]] auto leidos = read(despertador_, &n, sizeof n);
                return std::nullopt;
            }
        }
    }

    void decidir(bool tragar) override {
        // Without a frozen keyboard (a repeat inside our own active grab) this does nothing.
        XAllowEvents(gancho_, tragar ? AsyncKeyboard : ReplayKeyboard, CurrentTime);
        // No read need follow, so the request is pushed out now; left in the buffer, it would keep
        // the keyboard frozen for the whole desktop. AsyncKeyboard keeps the press from the other
        // programs, while ReplayKeyboard passes it on as if the grab did not exist.
        XFlush(gancho_);
    }

private:
    // Notes a raw key press that is neither a repeat nor a modifier; the keycode of any press that
    // is not a repeat. `bloquear`: the caller does not hold cerrojo_, which guards the keycode table.
    std::optional<std::uint32_t> anotar_cruda(Display* d, XEvent& e, bool bloquear) {
        // The opcode was asked on the state connection, but the server assigns it for all clients,
        // so it holds for the watcher's events too.
        if (e.type != GenericEvent || e.xcookie.extension != xi_opcode_ || e.xcookie.evtype != XI_RawKeyPress)
            return std::nullopt;
        if (!XGetEventData(d, &e.xcookie)) return std::nullopt;
        const auto* r = static_cast<const XIRawEvent*>(e.xcookie.data);
        const bool repite = (r->flags & XIKeyRepeat) != 0;
        const auto codigo = static_cast<std::uint32_t>(r->detail);
        const auto ms = static_cast<std::uint32_t>(r->time);
        // The fields are copied out above because this frees the event's data.
        XFreeEventData(d, &e.xcookie);
        if (repite || codigo >= 256) return std::nullopt;
        std::uint32_t vk = 0;
        if (bloquear) {
            std::lock_guard g(cerrojo_);
            vk = vk_de_codigo_[codigo];
        } else {
            vk = vk_de_codigo_[codigo];
        }
        // A modifier held for the shortcut itself must not count as another key before it. A
        // keycode with no known code (0) is still noted.
        if (!es_modificador_vk(vk)) anotar_tecla_cruda(ms, codigo);
        return codigo;
    }

    // Ctrl and Shift have fixed bits in X; those of Alt and Super depend on the modifier map read
    // by `leer_mapa`.
    unsigned mascara_x(Mascara m) const {
        unsigned x = 0;
        if (m & CTRL) x |= ControlMask;
        if (m & SHIFT) x |= ShiftMask;
        if (m & ALT) x |= bit_alt_;
        if (m & WIN) x |= bit_win_;
        return x;
    }

    Evento evento_de(const XKeyEvent& k) {
        Evento e;
        e.pulsada = k.type == KeyPress;
        e.vk = k.keycode < 256 ? vk_de_codigo_[k.keycode] : 0;
        // `send_event` marks events made with XSendEvent. XTest events do not carry it, so the
        // silent key is recognised by its keycode.
        e.inyectada = k.send_event || (codigo_mudo_ != 0 && k.keycode == codigo_mudo_);
        if (e.pulsada) anotar_tomada(static_cast<std::uint32_t>(k.time), k.keycode);
        // X reports the modifiers as they were just before the event, so the press of Ctrl itself
        // does not yet carry CTRL.
        if (k.state & ControlMask) e.mascara |= CTRL;
        if (k.state & ShiftMask) e.mascara |= SHIFT;
        if (bit_alt_ && (k.state & bit_alt_)) e.mascara |= ALT;
        if (bit_win_ && (k.state & bit_win_)) e.mascara |= WIN;
        return e;
    }

    // Keycode to code, the modifier bits of Alt, Super and NumLock, and a keycode without keysyms
    // for the silent key.
    void leer_mapa() {
        int minimo = 8, maximo = 255;
        XDisplayKeycodes(gancho_, &minimo, &maximo);
        int por_codigo = 0;
        KeySym* syms = XGetKeyboardMapping(gancho_, static_cast<KeyCode>(minimo), maximo - minimo + 1, &por_codigo);
        std::array<std::uint32_t, 256> mapa{};
        KeyCode mudo = 0;
        if (syms) {
            for (int c = minimo; c <= maximo && c < 256; ++c) {
                // One row of keysyms per keycode, starting at the lowest: with a minimum of 8 and
                // 7 keysyms each, keycode 38 starts at (38 - 8) * 7 = 210.
                const KeySym* fila = syms + static_cast<std::ptrdiff_t>(c - minimo) * por_codigo;
                // Just the first, unshifted keysym counts, so a key keeps its code whatever
                // modifiers are held.
                mapa[static_cast<std::size_t>(c)] = por_codigo > 0 ? vk_de_keysym(fila[0]) : 0;
                bool vacio = std::all_of(fila, fila + por_codigo, [](KeySym s) { return s == NoSymbol; });
                if (vacio && mudo == 0 && c > minimo) mudo = static_cast<KeyCode>(c);
            }
            XFree(syms);
        }
        if (mudo) mapa[mudo] = VK_MUDA;

        unsigned alt = 0, win = 0, num = 0;
        if (XModifierKeymap* mods = XGetModifierMapping(gancho_)) {
            // Rows 0 to 2 are Shift, Lock and Control, whose masks are fixed. The row number is
            // also the bit: row 3 gives 1 << 3, which is Mod1Mask.
            for (int m = 3; m < 8; ++m)  // Mod1 to Mod5
                for (int i = 0; i < mods->max_keypermod; ++i) {
                    KeyCode c = mods->modifiermap[m * mods->max_keypermod + i];
                    if (!c) continue;
                    KeySym s = XkbKeycodeToKeysym(gancho_, c, 0, 0);
                    unsigned bit = 1u << m;
                    if ((s == XK_Alt_L || s == XK_Alt_R) && !alt) alt = bit;
                    if ((s == XK_Super_L || s == XK_Super_R) && !win) win = bit;
                    if (s == XK_Num_Lock && !num) num = bit;
                }
            XFreeModifiermap(mods);
        }
        // The server is asked before locking, so readers in other threads wait just for the copy.
        // Missing modifiers fall back to their customary bits.
        std::lock_guard g(cerrojo_);
        vk_de_codigo_ = mapa;
        codigo_mudo_ = mudo;
        bit_alt_ = alt ? alt : Mod1Mask;
        bit_win_ = win ? win : Mod4Mask;
        bit_num_ = num ? num : Mod2Mask;
    }

    // Takes `deseados_` afresh: every keycode of each key, with and without CapsLock and NumLock.
    std::vector<Agarre> aplicar() {
        XUngrabKey(gancho_, AnyKey, AnyModifier, raiz_);
        std::vector<std::pair<unsigned long, std::size_t>> serie;  // request serial, index in deseados_
        // A grab matches the exact modifier state, so a lock key left on would defeat a single
        // grab. For Ctrl (4) with NumLock on Mod2 (16), the masks taken are 4, 6, 20 and 22.
        const unsigned variantes[4] = {0, LockMask, bit_num_, LockMask | bit_num_};
        for (std::size_t i = 0; i < deseados_.size(); ++i) {
            unsigned base = mascara_x(deseados_[i].modificadores);
            for (int c = 0; c < 256; ++c) {
                if (vk_de_codigo_[static_cast<std::size_t>(c)] != deseados_[i].vk || deseados_[i].vk == 0) continue;
                for (unsigned v : variantes) {
                    // The serial has to be read before the request is sent; it ties a later
                    // refusal back to the entry.
                    serie.emplace_back(NextRequest(gancho_), i);
                    // The synchronous keyboard mode freezes the keyboard on the press until
                    // `decidir` answers; the pointer keeps running.
                    XGrabKey(gancho_, c, base | v, raiz_, False, GrabModeAsync, GrabModeSync);
                }
            }
        }
        // Grab errors arrive asynchronously. This waits until the server has handled every
        // request, so the refusals are in FALLIDAS before it is read.
        XSync(gancho_, False);
        std::vector<Agarre> rechazados;
        std::vector<bool> malo(deseados_.size(), false);
        {
            std::lock_guard g(CERROJO_ERRORES);
            for (auto it = FALLIDAS.begin(); it != FALLIDAS.end();) {
                if (it->first != gancho_) {
                    ++it;
                    continue;
                }
                for (const auto& [s, i] : serie)
                    if (s == it->second) malo[i] = true;
                // Every entry of this connection goes, including serials that match no grab, so
                // none is left over for the next call.
                it = FALLIDAS.erase(it);
            }
        }
        for (std::size_t i = 0; i < deseados_.size(); ++i) {
            if (!malo[i]) continue;
            rechazados.push_back(deseados_[i]);
            // Half a shortcut (only some lock variants) would act by surprise: drop it whole.
            unsigned base = mascara_x(deseados_[i].modificadores);
            for (int c = 0; c < 256; ++c)
                if (vk_de_codigo_[static_cast<std::size_t>(c)] == deseados_[i].vk)
                    for (unsigned v : variantes) XUngrabKey(gancho_, c, base | v, raiz_);
        }
        XFlush(gancho_);
        return rechazados;
    }

    std::mutex cerrojo_;  // estado_ and the tables the other threads read
    Display* estado_;
    Display* gancho_;
    Display* vigia_;  // none: the watcher polls
    bool vigia_oye_ = false;
    int despertador_;
    // Negative when it could not be created; each use checks for that, and the watcher then wakes
    // by key or timeout alone.
    int despertador_vigia_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Window raiz_;
    bool con_xtest_ = false;
    bool con_crudos_ = false;
    int xi_opcode_ = -1;
    // Starts true so that the first `teclas` asks the server instead of answering that nothing is
    // down.
    bool alguna_abajo_ = true;
    std::chrono::steady_clock::time_point ultima_consulta_{};
    std::array<std::uint32_t, 256> vk_de_codigo_{};
    KeyCode codigo_mudo_ = 0;
    unsigned bit_alt_ = Mod1Mask, bit_win_ = Mod4Mask, bit_num_ = Mod2Mask;
    std::vector<Agarre> deseados_;
};

// Readers get their own reference, so a keyboard replaced through `usar` lives on until its last
// user lets go.
std::atomic<std::shared_ptr<Teclado>> ACTUAL;

}  // namespace

// An empty name means the DISPLAY variable. Each failure closes what was opened before it; on
// success the new object owns the connections and the descriptor.
Resultado<std::shared_ptr<Teclado>> x11(const std::string& pantalla) {
    std::string nombre = pantalla;
    if (nombre.empty()) {
        const char* env = std::getenv("DISPLAY");
        if (!env || !*env) return fallo("no hay pantalla X11 (DISPLAY no está definido)");
        nombre = env;
    }
    Display* estado = XOpenDisplay(nombre.c_str());
    if (!estado) return fallo("no se pudo abrir la pantalla X11 " + nombre);
    Display* gancho = XOpenDisplay(nombre.c_str());
    if (!gancho) {
        XCloseDisplay(estado);
        return fallo("no se pudo abrir la pantalla X11 " + nombre);
    }
    int despertador = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (despertador < 0) {
        XCloseDisplay(gancho);
        XCloseDisplay(estado);
        return fallo("no se pudo crear el aviso del teclado");
    }
    // Without it the watcher still works, looking every 5 ms.
    Display* vigia = XOpenDisplay(nombre.c_str());
    // Registered before the object is built, so its grab requests already find their handler in
    // place.
    errores_x11::propia(estado);
    errores_x11::propia(gancho, anotar_fallida);
    if (vigia) errores_x11::propia(vigia);
    return std::shared_ptr<Teclado>(std::make_shared<TecladoX11>(estado, gancho, vigia, despertador));
}

// Empty until `usar` has set a keyboard.
std::shared_ptr<Teclado> actual() {
    return ACTUAL.load();
}

void usar(std::shared_ptr<Teclado> otro) {
    ACTUAL.store(std::move(otro));
}

}  // namespace kuvo::plataforma::teclado
