/*
 * Locks the session, or asks logind to suspend, reboot or power off. The three power actions are
 * one interactive call each, and logind's reply is the answer. Locking can't rely on a reply, so
 * bloquear tries three ways in order and, once a way takes the request, polls Bloqueo::visto until
 * a lock is seen or the wait ends. por_logind goes first and also fills the Bloqueo with the
 * connection and session path that later checks read. Refusals gather in one causas vector for the
 * final error.
 */
#include "sistema/energia.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/dbus.hpp"
#include "sistema/programas.hpp"

namespace kuvo::controles {

namespace {

namespace dbus = plataforma::dbus;
using namespace std::chrono_literals;

constexpr const char* LOGIND = "org.freedesktop.login1";
const dbus::Destino GESTOR{LOGIND, "/org/freedesktop/login1", "org.freedesktop.login1.Manager"};
constexpr const char* NO_BLOQUEO = "no se pudo bloquear el equipo";

// An interactive call may wait for the user to authenticate.
constexpr auto PLAZO_INTERACTIVO = 60s;
constexpr auto PLAZO = 2000ms;
// How long a lock that was asked for gets to show.
constexpr auto ESPERA_BLOQUEO = 2000ms;

// The screensavers that can say whether they are showing; each asked only when its name is owned
// (asking another would start it).
const dbus::Destino SALVAPANTALLAS[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
    {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver", "org.cinnamon.ScreenSaver"},
    {"org.mate.ScreenSaver", "/org/mate/ScreenSaver", "org.mate.ScreenSaver"},
    {"org.xfce.ScreenSaver", "/org/xfce/ScreenSaver", "org.xfce.ScreenSaver"},
};

std::string causa(const dbus::ErrorBus& e) { return e.como_causa("").causas.front(); }

bool tiene(const std::vector<std::string>& nombres, std::string_view n) {
    return std::find(nombres.begin(), nombres.end(), n) != nombres.end();
}

// What a lock check needs from por_logind. With both fields empty, visto skips logind and goes by
// the screensavers alone.
struct Bloqueo {
    dbus::ConexionPtr sistema;
    std::string sesion;  // logind's session path; empty without one

    // Whether the session says it is locked, or a screensaver says it shows.
    bool visto() const {
        // A failed read or a false hint is not the final answer: a locker may not set the hint, so
        // the screensavers are asked next.
        if (sistema && !sesion.empty()) {
            auto h = dbus::propiedad(*sistema, {LOGIND, sesion, "org.freedesktop.login1.Session"}, "LockedHint", PLAZO);
            if (h && h->booleano()) return true;
        }
        auto c = dbus::conectar(dbus::Bus::sesion, PLAZO);
        if (!c) return false;
        auto nombres = dbus::nombres(**c, PLAZO);
        if (!nombres) return false;
        for (const auto& s : SALVAPANTALLAS) {
            if (!tiene(*nombres, s.servicio)) continue;
            auto r = dbus::llamar(**c, s, "GetActive", {}, "(b)", PLAZO);
            if (r && dbus::Variante::tomar(g_variant_get_child_value(r->get(), 0)).booleano()) return true;
        }
        return false;
    }

    // Checks at least once, even with a zero wait, then about every 100 ms. The deadline is tested
    // only between checks, so slow bus calls inside visto can stretch the total beyond espera.
    bool visto_antes_de(std::chrono::milliseconds espera) const {
        const auto fin = std::chrono::steady_clock::now() + espera;
        for (;;) {
            if (visto()) return true;
            if (std::chrono::steady_clock::now() >= fin) return false;
            std::this_thread::sleep_for(100ms);
        }
    }
};

// Each way of asking answers whether the request was taken; its refusal is noted as a cause.

bool por_logind(Bloqueo& b, std::vector<std::string>& causas) {
    auto c = dbus::conectar(dbus::Bus::sistema, PLAZO);
    if (!c) {
        causas.push_back(causa(c.error()));
        return false;
    }
    b.sistema = *c;
    // With "auto" logind picks the caller's session, or the user's graphical one when the caller
    // runs outside any session, as a user service does.
    auto sesion =
        dbus::llamar(**c, GESTOR, "GetSession", dbus::Variante::tomar(g_variant_new("(s)", "auto")), "(o)", PLAZO);
    if (!sesion) {
        causas.push_back(causa(sesion.error()));
        return false;
    }
    b.sesion = dbus::Variante::tomar(g_variant_get_child_value(sesion->get(), 0)).texto();
    // Lock merely makes logind send a signal for a locker to act on, so a good reply doesn't show
    // that the screen is locked.
    auto r = dbus::llamar(**c, {LOGIND, b.sesion, "org.freedesktop.login1.Session"}, "Lock", {}, nullptr, PLAZO);
    if (!r) causas.push_back(causa(r.error()));
    return r.has_value();
}

// A missing bus or an unowned name means this way doesn't exist here, so no cause is noted. The
// service is tried at both object paths, as implementations differ in which they export.
bool por_salvapantallas(std::vector<std::string>& causas) {
    auto c = dbus::conectar(dbus::Bus::sesion, PLAZO);
    if (!c) return false;
    auto hay = dbus::tiene_dueno(**c, "org.freedesktop.ScreenSaver", PLAZO);
    if (!hay || !*hay) return false;
    for (const auto& s : {SALVAPANTALLAS[0], SALVAPANTALLAS[1]}) {
        auto r = dbus::llamar(**c, s, "Lock", {}, nullptr, PLAZO);
        if (r) return true;
        causas.push_back(causa(r.error()));
    }
    return false;
}

bool por_xdg(std::vector<std::string>& causas) {
    auto programa = sistema::programas::buscar("xdg-screensaver");
    if (!programa) return false;
    auto r = sistema::programas::ejecutar({*programa, "lock"}, 5s);
    if (!r) causas.push_back(r.error().cadena());
    else if (r->codigo != 0) causas.push_back("xdg-screensaver terminó con " + std::to_string(r->codigo));
    return r && r->codigo == 0;
}

Resultado<void> gestor(std::string_view accion, const char* metodo) {
    // logind's reason stays as the cause, for the log line of the delayed action.
    auto negado = [&](const dbus::ErrorBus& e) {
        return fallo(e.como_causa("el sistema no pudo hacerlo (" + std::string(accion) + ")"));
    };
    auto c = dbus::conectar(dbus::Bus::sistema);
    if (!c) return negado(c.error());
    // TRUE is logind's interactive flag: it lets polkit ask the user to authenticate, hence the
    // longer time limit instead of PLAZO.
    auto r = dbus::llamar_interactivo(**c, GESTOR, metodo, dbus::Variante::tomar(g_variant_new("(b)", TRUE)), nullptr,
                                      PLAZO_INTERACTIVO);
    if (!r) return negado(r.error());
    return {};
}

// Each way in turn, until one is seen to lock.
Resultado<void> bloquear() {
    Bloqueo b;
    std::vector<std::string> causas;
    // The && keeps a refused way from costing the wait, while one that is taken but not seen to
    // lock uses up the full two seconds before the next. Such a way adds no cause, so the error
    // may carry none.
    if (por_logind(b, causas) && b.visto_antes_de(ESPERA_BLOQUEO)) return {};
    if (por_salvapantallas(causas) && b.visto_antes_de(ESPERA_BLOQUEO)) return {};
    if (por_xdg(causas) && b.visto_antes_de(ESPERA_BLOQUEO)) return {};
    Error error(NO_BLOQUEO);
    error.causas = std::move(causas);
    return fallo(std::move(error));
}

}  // namespace

Resultado<void> energia(std::string_view accion) {
    if (accion == "lock") return bloquear();
    if (accion == "sleep") return gestor(accion, "Suspend");
    if (accion == "restart") return gestor(accion, "Reboot");
    if (accion == "shutdown") return gestor(accion, "PowerOff");
    return fallo("acción desconocida: " + std::string(accion));
}

}  // namespace kuvo::controles
