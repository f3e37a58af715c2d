/*
 * Watches whether the session is locked or a screen saver is active, and reports changes of the
 * combined state. Two sources feed it: screen saver signals on the session bus and login1's
 * LockedHint on the system bus. Signals are subscribed first and the present values read
 * afterwards on a background thread, so a change during startup is not missed. Both sources end in
 * one function that alters the state under a mutex and calls the listener if the result differs. A
 * bus that cannot be reached leaves its part of the state false.
 */
#include "plataforma/bloqueo.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "comun/diag.hpp"
#include "plataforma/dbus.hpp"

namespace kuvo::plataforma::bloqueo {

namespace {

using namespace std::chrono_literals;

// A service slower than this counts as absent: the island is never held waiting for it.
constexpr auto PLAZO = 1000ms;
constexpr const char* LOGIN = "org.freedesktop.login1";
constexpr const char* SESION = "org.freedesktop.login1.Session";
constexpr const char* BUS = "org.freedesktop.DBus";
// The desktops' screen savers: each at the path of its name, with GetActive and ActiveChanged.
constexpr std::string_view SALVAPANTALLAS[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver",
                                               "org.mate.ScreenSaver", "org.cinnamon.ScreenSaver",
                                               "org.xfce.ScreenSaver"};

// The object path that goes with a name: "org.gnome.ScreenSaver" gives "/org/gnome/ScreenSaver".
std::string ruta_de(std::string_view nombre) {
    std::string r = "/" + std::string(nombre);
    std::replace(r.begin(), r.end(), '.', '/');
    return r;
}

// NameOwnerChanged's (name, old owner, new owner).
struct CambioDeDueno {
    std::string nombre, antes, despues;
};

// The type is checked first because g_variant_get requires a format that matches the value. &s
// lends pointers into the variant; building the strings copies them, so the result outlives the
// signal.
std::optional<CambioDeDueno> cambio_de_dueno(const dbus::Senal& s) {
    if (!s.parametros || !g_variant_is_of_type(s.parametros.get(), G_VARIANT_TYPE("(sss)"))) return std::nullopt;
    const gchar *n = nullptr, *a = nullptr, *d = nullptr;
    g_variant_get(s.parametros.get(), "(&s&s&s)", &n, &a, &d);
    return CambioDeDueno{n, a, d};
}

// The thread is detached and never joined, so f must own or share what it uses. If the thread
// cannot be created, f does not run.
template <class F>
void en_hilo(F f) {
    try {
        std::thread(std::move(f)).detach();
    } catch (const std::system_error& e) {
        diag::linea("bloqueo", std::string("no se pudo iniciar un hilo: ") + e.what());
    }
}

class VigilanciaDbus final : public Vigilancia, public std::enable_shared_from_this<VigilanciaDbus> {
public:
    explicit VigilanciaDbus(std::function<void(Estado)> al_cambiar) : al_cambiar_(std::move(al_cambiar)) {}

    Estado estado() const override {
        std::lock_guard g(cerrojo_);
        return calcular();
    }

    // Needs a shared_ptr to own the object already, or shared_from_this would throw. The handlers
    // hold a weak_ptr: the object owns its subscriptions, so a strong one would keep it alive
    // through itself.
    void empezar() {
        std::weak_ptr<VigilanciaDbus> debil = weak_from_this();
        if (auto c = dbus::conectar(dbus::Bus::sesion, PLAZO)) {
            sesion_ = *c;
            // No sender, path or interface is named here, so the handler does the filtering: an
            // interface ending in .ScreenSaver and a single boolean as its argument.
            suscripciones_.push_back(dbus::suscribir(sesion_, {}, "ActiveChanged", [debil](const dbus::Senal& s) {
                auto v = debil.lock();
                if (!v || !s.interfaz.ends_with(".ScreenSaver") || !s.parametros ||
                    !g_variant_is_of_type(s.parametros.get(), G_VARIANT_TYPE("(b)")))
                    return;
                gboolean activo = FALSE;
                g_variant_get(s.parametros.get(), "(b)", &activo);
                v->cambiar([&] { v->salvapantallas_[s.emisor] = activo; });
            }));
            // A screen saver that leaves the bus leaves nothing locked behind it.
            suscripciones_.push_back(dbus::suscribir(sesion_, {BUS, "/org/freedesktop/DBus", BUS}, "NameOwnerChanged",
                                                     [debil](const dbus::Senal& s) {
                                                         auto v = debil.lock();
                                                         auto c = cambio_de_dueno(s);
                                                         // Only a name that lost its owner counts: (":1.42",
                                                         // ":1.42", "") erases the entry ":1.42", while a new
                                                         // name or a handover between two owners is passed
                                                         // over.
                                                         if (!v || !c || c->antes.empty() || !c->despues.empty()) return;
                                                         v->cambiar([&] { v->salvapantallas_.erase(c->antes); });
                                                     }));
        }
        if (auto c = dbus::conectar(dbus::Bus::sistema, PLAZO)) {
            sistema_ = *c;
            suscripciones_.push_back(dbus::suscribir(sistema_, {BUS, "/org/freedesktop/DBus", BUS}, "NameOwnerChanged",
                                                     [debil](const dbus::Senal& s) {
                                                         auto v = debil.lock();
                                                         auto c = cambio_de_dueno(s);
                                                         if (!v || !c || c->nombre != LOGIN) return;
                                                         // Without login1 no signal could clear the flag, so
                                                         // it is cleared here. A new owner means looking the
                                                         // session up again, on another thread because those
                                                         // calls may block and would hold up the signal
                                                         // handler.
                                                         if (c->despues.empty()) v->cambiar([&] { v->bloqueada_ = false; });
                                                         else en_hilo([v] { v->seguir_sesion(); });
                                                     }));
        }
        auto yo = shared_from_this();
        // The strong pointer keeps the object alive until both reads end. At 1000 ms per call,
        // five screen savers with two calls each can take up to 10 s, which the caller of vigilar
        // does not wait for.
        en_hilo([yo] {
            yo->leer_salvapantallas();
            yo->seguir_sesion();
        });
    }

private:
    // Needs cerrojo_ held. One active screen saver is enough to set salvapantallas.
    Estado calcular() const {
        Estado e;
        e.bloqueada = bloqueada_;
        e.salvapantallas = std::any_of(salvapantallas_.begin(), salvapantallas_.end(), [](const auto& p) { return p.second; });
        return e;
    }

    // f runs under the lock and must not call estado; the listener runs after its release, so it
    // may. With two screen savers active, erasing one leaves salvapantallas true, the states
    // compare equal and the listener is not called.
    template <class F>
    void cambiar(F f) {
        Estado antes, despues;
        {
            std::lock_guard g(cerrojo_);
            antes = calcular();
            f();
            despues = calcular();
        }
        if (antes != despues && al_cambiar_) al_cambiar_(despues);
    }

    // The screen savers already on the bus, by the unique name their signals will come from.
    void leer_salvapantallas() {
        if (!sesion_) return;
        for (auto nombre : SALVAPANTALLAS) {
            const std::string n(nombre);
            // Signals are stored under their sender's unique name, such as ":1.42", so the owner
            // is looked up to key this answer the same way.
            auto dueno = dbus::llamar(*sesion_, {BUS, "/org/freedesktop/DBus", BUS}, "GetNameOwner",
                                      dbus::Variante::tomar(g_variant_new("(s)", n.c_str())), "(s)", PLAZO);
            if (!dueno) continue;
            const std::string unico = dbus::Variante::tomar(g_variant_get_child_value(dueno->get(), 0)).texto();
            auto activo = dbus::llamar(*sesion_, {n, ruta_de(nombre), n}, "GetActive", {}, "(b)", PLAZO);
            if (!activo) continue;
            const bool si = dbus::Variante::tomar(g_variant_get_child_value(activo->get(), 0)).booleano();
            cambiar([&] {
                // A signal that came meanwhile is newer than this answer.
                salvapantallas_.try_emplace(unico, si);
            });
        }
    }

    // Our session's object and its LockedHint, followed from now on.
    void seguir_sesion() {
        // Serialises the startup read with one begun when login1 gets a new owner. It is separate
        // from cerrojo_ because it is held across bus calls, which estado must not wait for.
        std::lock_guard s(cerrojo_sesion_);
        if (!sistema_) return;
        const dbus::Destino gestor{LOGIN, "/org/freedesktop/login1", "org.freedesktop.login1.Manager"};
        auto r = dbus::llamar(*sistema_, gestor, "GetSession", dbus::Variante::tomar(g_variant_new("(s)", "auto")), "(o)",
                              PLAZO);
        // If asking by process id fails as well, the state and any earlier subscription stay as
        // they were.
        if (!r) r = dbus::llamar(*sistema_, gestor, "GetSessionByPID",
                                 dbus::Variante::tomar(g_variant_new("(u)", static_cast<guint32>(getpid()))), "(o)", PLAZO);
        if (!r) return;
        const std::string ruta = dbus::Variante::tomar(g_variant_get_child_value(r->get(), 0)).texto();
        std::weak_ptr<VigilanciaDbus> debil = weak_from_this();
        // Subscribed before LockedHint is read below, so a lock that falls between the two still
        // arrives as a signal.
        propiedades_ = dbus::suscribir(sistema_, {LOGIN, ruta, "org.freedesktop.DBus.Properties"}, "PropertiesChanged",
                                       [debil](const dbus::Senal& s) {
                                           auto v = debil.lock();
                                           if (!v || !s.parametros ||
                                               !g_variant_is_of_type(s.parametros.get(), G_VARIANT_TYPE("(sa{sv}as)")))
                                               return;
                                           auto interfaz = dbus::Variante::tomar(g_variant_get_child_value(s.parametros.get(), 0));
                                           if (interfaz.texto() != SESION) return;
                                           auto cambios = dbus::a_propiedades(
                                               dbus::Variante::tomar(g_variant_get_child_value(s.parametros.get(), 1)));
                                           if (auto i = cambios.find("LockedHint"); i != cambios.end()) {
                                               const bool si = i->second.booleano();
                                               v->cambiar([&] { v->bloqueada_ = si; });
                                           }
                                       });
        auto bloqueada = dbus::propiedad(*sistema_, {LOGIN, ruta, SESION}, "LockedHint", PLAZO);
        if (bloqueada) {
            const bool si = bloqueada->booleano();
            cambiar([&] { bloqueada_ = si; });
        }
    }

    std::function<void(Estado)> al_cambiar_;
    mutable std::mutex cerrojo_;
    bool bloqueada_ = false;
    std::map<std::string, bool> salvapantallas_;  // by unique bus name
    // Null when the bus could not be reached; the method that reads from it then returns early.
    dbus::ConexionPtr sesion_;
    dbus::ConexionPtr sistema_;
    std::vector<dbus::Suscripcion> suscripciones_;
    std::mutex cerrojo_sesion_;
    dbus::Suscripcion propiedades_;  // under cerrojo_sesion_
};

}  // namespace

// al_cambiar may run on another thread, even before this function returns; an empty one is
// accepted.
std::shared_ptr<Vigilancia> vigilar(std::function<void(Estado)> al_cambiar) {
    auto v = std::make_shared<VigilanciaDbus>(std::move(al_cambiar));
    v->empezar();
    return v;
}

}  // namespace kuvo::plataforma::bloqueo
