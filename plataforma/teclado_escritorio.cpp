// The shortcuts from the desktop's global shortcuts, beside or instead of the X11 keyboard, and the
// choice between the two for the session.

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "comun/diag.hpp"
#include "plataforma/atajos_globales.hpp"
#include "plataforma/dbus.hpp"
#include "plataforma/sesion.hpp"
#include "plataforma/teclado.hpp"

namespace kuvo::plataforma::teclado {

namespace {

// The keys that hold each modifier down, generic and left.
void poner_modificadores(Teclas& t, Mascara m) {
    // The generic code goes in with the left one because mascara_de reads Ctrl, Shift and Alt from
    // the generic codes. Win has none, so CTRL | WIN (9) sets 0x11, 0xA2 and 0x5B.
    if (m & CTRL) t.set(VK_CONTROL).set(0xA2);
    if (m & SHIFT) t.set(VK_SHIFT).set(0xA0);
    if (m & ALT) t.set(VK_MENU).set(0xA4);
    if (m & WIN) t.set(VK_LWIN);
}

// Merges two sources of shortcuts behind one Teclado. The desktop's reports come in through
// cambio, vinculados and sin_escritorio, which change the state under cerrojo_ and then wake the
// waiting threads; the X11 grabs change only on the thread that calls agarrar and esperar. Calls
// into x11_ are made without holding cerrojo_.
class TecladoDelEscritorio final : public Teclado, public std::enable_shared_from_this<TecladoDelEscritorio> {
public:
    TecladoDelEscritorio(std::vector<AtajoDelEscritorio> lista, std::shared_ptr<Teclado> x11,
                         std::function<void(const Error&)> sin_escritorio)
        : lista_(std::move(lista)), x11_(std::move(x11)), sin_escritorio_(std::move(sin_escritorio)) {}

    // Binds on a thread of its own: the desktop's dialog may wait for the user.
    void empezar(std::shared_ptr<atajos_globales::AtajosGlobales> atajos) {
        std::vector<atajos_globales::Atajo> pedidos;
        for (const auto& a : lista_) pedidos.push_back({a.id, a.descripcion, sugerencia(a.modificadores, a.vk)});
        // Weak, so that neither the detached thread nor the listeners keep the keyboard alive;
        // once it is gone, late answers are dropped. A shared_ptr must already own the object
        // here, so this cannot run from the constructor.
        std::weak_ptr<TecladoDelEscritorio> debil = weak_from_this();
        std::thread([debil, atajos = std::move(atajos), pedidos = std::move(pedidos)] {
            atajos_globales::Oyentes oyentes;
            oyentes.al_cambiar = [debil](std::string_view id, bool pulsado) {
                if (auto t = debil.lock()) t->cambio(id, pulsado);
            };
            oyentes.al_cerrar = [debil] {
                if (auto t = debil.lock()) t->sin_escritorio(Error("el escritorio cerró la sesión de atajos globales"));
            };
            auto r = atajos->vincular(pedidos, std::move(oyentes));
            auto t = debil.lock();
            if (!t) return;
            if (!r) t->sin_escritorio(r.error());
            else t->vinculados(*r);
        }).detach();
    }

    Teclas teclas() override {
        // con_escritorio takes cerrojo_ itself, so it comes before the guard: the mutex is not
        // recursive. If the desktop is lost between the two, pulsados_ has been cleared and the
        // result is empty.
        if (!con_escritorio()) return x11_ ? x11_->teclas() : Teclas{};
        std::lock_guard g(cerrojo_);
        Teclas t;
        for (const auto& id : pulsados_)
            if (const AtajoDelEscritorio* a = buscar(id); a && !a->vk) poner_modificadores(t, a->modificadores);
        return t;
    }

    Teclas botones() override {
        // The desktop says nothing of the mouse; X11 sees only its own windows.
        if (con_escritorio() || !x11_) return {};
        return x11_->botones();
    }

    void tecla_muda() override {
        // The desktop took the keys itself: there is nothing to cover.
        if (!con_escritorio() && x11_) x11_->tecla_muda();
    }

    void despertar() override {
        // esperar blocks either inside x11_ or on cambio_, so both are woken. With no X11, the
        // flag also ends a wait that starts after this call.
        if (x11_) x11_->despertar();
        std::lock_guard g(cerrojo_);
        despierto_ = true;
        cambio_.notify_all();
    }

    bool esperar_tecla(std::chrono::milliseconds como_mucho) override {
        if (!con_escritorio()) return x11_ ? x11_->esperar_tecla(como_mucho) : true;
        std::unique_lock g(cerrojo_);
        // The flag outlives the notification, so a hold shortcut that moved between two calls ends
        // the next wait at once.
        const bool movida = cambio_.wait_for(g, como_mucho, [&] { return sostenidos_movidos_; });
        sostenidos_movidos_ = false;
        return movida;
    }

    std::vector<Agarre> agarrar(const std::vector<Agarre>& agarres) override {
        {
            std::lock_guard g(cerrojo_);
            // The full list is kept, not the filtered one, so that esperar can work out the X11
            // share again when the source changes. A pending re-grab is dropped because the call
            // below already filters by the current source.
            deseados_ = agarres;
            reagarrar_ = false;
        }
        return x11_ ? x11_->agarrar(para_x11(agarres)) : std::vector<Agarre>{};
    }

    std::optional<Evento> esperar(std::chrono::milliseconds como_mucho) override {
        const auto limite = std::chrono::steady_clock::now() + como_mucho;
        for (;;) {
            std::vector<Agarre> de_nuevo;
            bool reagarrar = false;
            {
                std::unique_lock g(cerrojo_);
                if (auto e = sacar()) return e;
                // The source changed: X11 takes what it must now (on this thread, as agarrar does).
                if (reagarrar_) {
                    reagarrar = true;
                    reagarrar_ = false;
                    de_nuevo = deseados_;
                }
                if (!x11_) {
                    // Without X11 there is only the queue to watch. despierto_ is part of the
                    // condition so that a despertar made just before the wait still ends it.
                    cambio_.wait_until(g, limite, [&] { return !eventos_.empty() || despierto_; });
                    despierto_ = false;
                    return sacar();
                }
                despierto_ = false;
            }
            // Done without the lock, which para_x11 takes itself. After a binding this lets go of
            // the keys the desktop now holds; after a refusal it asks for the full list.
            if (reagarrar) x11_->agarrar(para_x11(de_nuevo));
            // Time spent grabbing counts against the limit. The cast cuts to whole milliseconds:
            // with 0.6 ms left, queda is 0 and the call ends without asking X11.
            auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
            if (queda.count() <= 0) return std::nullopt;
            // A press from the desktop wakes this wait; it is then taken from the queue above.
            if (auto e = x11_->esperar(queda)) {
                std::lock_guard g(cerrojo_);
                ultimo_de_x11_ = true;
                return e;
            }
            std::lock_guard g(cerrojo_);
            if (auto e = sacar()) return e;
            return std::nullopt;
        }
    }

    void decidir(bool tragar) override {
        bool de_x11 = false;
        {
            std::lock_guard g(cerrojo_);
            de_x11 = ultimo_de_x11_;
        }
        // A press from the desktop was never anyone else's to get.
        if (de_x11 && x11_) x11_->decidir(tragar);
    }

private:
    // Moves from vinculando to escritorio or x11, and from escritorio to x11; x11 is final. While
    // vinculando, X11 does all the work.
    enum class Fuente { vinculando, escritorio, x11 };

    bool con_escritorio() {
        std::lock_guard g(cerrojo_);
        return fuente_ == Fuente::escritorio;
    }

    const AtajoDelEscritorio* buscar(std::string_view id) const {
        for (const auto& a : lista_)
            if (a.id == id) return &a;
        return nullptr;
    }

    // Under the lock.
    std::optional<Evento> sacar() {
        if (eventos_.empty()) return std::nullopt;
        Evento e = eventos_.front();
        eventos_.pop_front();
        ultimo_de_x11_ = false;
        return e;
    }

    // What X11 must take: everything, unless the desktop holds the keyed shortcuts.
    std::vector<Agarre> para_x11(const std::vector<Agarre>& agarres) {
        std::lock_guard g(cerrojo_);
        if (fuente_ != Fuente::escritorio) return agarres;
        std::vector<Agarre> resto;
        for (const Agarre& a : agarres) {
            // A grab is the desktop's only with the same key, exactly the same modifiers and a
            // confirmed id. Ctrl+T (0x54, mask 1) stays with X11 while its id is missing from
            // vinculados_.
            const bool suyo = std::any_of(lista_.begin(), lista_.end(), [&](const AtajoDelEscritorio& d) {
                return d.vk && *d.vk == a.vk && d.modificadores == a.modificadores &&
                       std::find(vinculados_.begin(), vinculados_.end(), d.id) != vinculados_.end();
            });
            if (!suyo) resto.push_back(a);
        }
        return resto;
    }

    void cambio(std::string_view id, bool pulsado) {
        {
            std::lock_guard g(cerrojo_);
            if (fuente_ != Fuente::escritorio) return;
            const AtajoDelEscritorio* a = buscar(id);
            if (!a) return;
            const std::string clave(id);
            const bool estaba = std::find(pulsados_.begin(), pulsados_.end(), clave) != pulsados_.end();
            if (pulsado == estaba) return;  // a repeat, or a release of nothing held
            if (pulsado) pulsados_.push_back(clave);
            else std::erase(pulsados_, clave);
            // The modifiers come from the list, not from keys seen down: a shortcut on 0x54 with
            // mask 3 queues {0x54, true, false, 3} when pressed. One without a key only flags the
            // change for esperar_tecla, and teclas reads it from pulsados_.
            if (a->vk) eventos_.push_back({*a->vk, pulsado, false, a->modificadores});
            else sostenidos_movidos_ = true;
            cambio_.notify_all();
        }
        // Comes after the event is queued and the lock released: the hook's thread sits in
        // x11_->esperar, where cambio_ cannot reach it, and looks in the queue on its return.
        if (x11_) x11_->despertar();
    }

    void vinculados(std::vector<std::string> ids) {
        {
            std::lock_guard g(cerrojo_);
            // A close may arrive before this answer; sin_escritorio has then already settled on
            // X11, and a late success must not undo it.
            if (fuente_ != Fuente::vinculando) return;
            vinculados_ = std::move(ids);
            fuente_ = Fuente::escritorio;
            reagarrar_ = true;
        }
        diag::linea("teclado", "atajos del escritorio listos");
        despertar();
    }

    void sin_escritorio(const Error& e) {
        {
            std::lock_guard g(cerrojo_);
            if (fuente_ == Fuente::x11) return;
            fuente_ = Fuente::x11;
            // No release can remove these ids any more, since cambio now ignores the desktop. Key
            // events already in eventos_ stay and are still delivered by esperar.
            pulsados_.clear();
            reagarrar_ = true;
            // A hold shortcut down at this moment reads as released.
            sostenidos_movidos_ = true;
        }
        // This and the callback run after the lock is released: despertar locks the mutex again,
        // and the callback may call back into the keyboard.
        despertar();
        if (sin_escritorio_) sin_escritorio_(e);
    }

    const std::vector<AtajoDelEscritorio> lista_;
    const std::shared_ptr<Teclado> x11_;
    const std::function<void(const Error&)> sin_escritorio_;

    std::mutex cerrojo_;
    std::condition_variable cambio_;
    Fuente fuente_ = Fuente::vinculando;
    std::vector<std::string> vinculados_;
    std::vector<std::string> pulsados_;
    std::deque<Evento> eventos_;
    std::vector<Agarre> deseados_;
    bool reagarrar_ = false;
    bool despierto_ = false;
    bool sostenidos_movidos_ = false;
    bool ultimo_de_x11_ = false;
};

// The notice, once, in the log and on the desktop.
void solo_con_x11(std::string_view motivo) {
    static std::once_flag una;
    std::call_once(una, [&] {
        constexpr std::string_view TEXTO =
            "En esta sesión Wayland los atajos de Kuvo solo funcionan mientras hay una ventana X11 delante.";
        diag::linea("teclado", std::string(TEXTO) + " (" + std::string(motivo) + ")");
        auto bus = dbus::conectar(dbus::Bus::sesion);
        if (!bus) return;
        const std::string texto(TEXTO);
        // g_variant_new ends and clears both builders, left empty for no actions and no hints, so
        // nothing is freed here. The -1 leaves the time on screen to the notification server.
        GVariantBuilder acciones, pistas;
        g_variant_builder_init(&acciones, G_VARIANT_TYPE("as"));
        g_variant_builder_init(&pistas, G_VARIANT_TYPE_VARDICT);
        (void)dbus::llamar(**bus, {"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                   "org.freedesktop.Notifications"},
                           "Notify",
                           dbus::Variante::tomar(g_variant_new("(susssasa{sv}i)", "Kuvo", 0u, "", "Kuvo", texto.c_str(),
                                                               &acciones, &pistas, -1)),
                           nullptr, std::chrono::milliseconds(2000));
    });
}

}  // namespace

// CTRL | SHIFT (3) with a key whose keysym is t gives "CTRL+SHIFT+t"; without a key, Shift leaves
// the prefixes and becomes the key: "CTRL+Shift_L". The result is empty with neither key nor
// modifier, or when the code has no keysym.
std::string sugerencia(Mascara m, std::optional<std::uint32_t> vk) {
    std::vector<std::pair<Mascara, std::pair<const char*, unsigned long>>> orden = {
        {CTRL, {"CTRL", XK_Control_L}}, {SHIFT, {"SHIFT", XK_Shift_L}}, {ALT, {"ALT", XK_Alt_L}}, {WIN, {"LOGO", XK_Super_L}}};
    std::vector<std::pair<const char*, unsigned long>> mods;
    for (const auto& [bit, nombre] : orden)
        if (m & bit) mods.push_back(nombre);
    unsigned long tecla = vk ? keysym_de_vk(*vk) : 0;
    if (!vk && !mods.empty()) {
        tecla = mods.back().second;
        mods.pop_back();
    }
    const char* nombre_tecla = tecla ? XKeysymToString(tecla) : nullptr;
    if (!nombre_tecla) return {};
    std::string s;
    for (const auto& mod : mods) s += std::string(mod.first) + "+";
    return s + nombre_tecla;
}

std::shared_ptr<Teclado> del_escritorio(std::shared_ptr<atajos_globales::AtajosGlobales> atajos,
                                        std::vector<AtajoDelEscritorio> lista, std::shared_ptr<Teclado> x11,
                                        std::function<void(const Error&)> sin_escritorio) {
    auto t = std::make_shared<TecladoDelEscritorio>(std::move(lista), std::move(x11), std::move(sin_escritorio));
    t->empezar(std::move(atajos));
    return t;
}

Resultado<std::shared_ptr<Teclado>> del_sistema(const sesion::Sesion& s, const std::vector<AtajoDelEscritorio>& lista) {
    auto x11_ = x11();
    if (!s.wayland()) return x11_;
    // A missing X11 display is not yet an error: the desktop alone can still supply the shortcuts.
    std::shared_ptr<Teclado> de_x11 = x11_ ? *x11_ : nullptr;
    if (s.portal("GlobalShortcuts") && !lista.empty()) {
        if (auto portal = atajos_globales::portal()) {
            diag::linea("teclado", "atajos a través del escritorio (GlobalShortcuts)");
            return del_escritorio(*portal, lista, de_x11, [](const Error& e) { solo_con_x11(e.cadena()); });
        }
    }
    if (!de_x11) return x11_;
    solo_con_x11("el escritorio no ofrece atajos globales");
    return de_x11;
}

}  // namespace kuvo::plataforma::teclado
