#include "sistema/energia.hpp"

#include <gio/gio.h>

#include <chrono>
#include <string>

#include "plataforma/dbus.hpp"

namespace kuvo::controles {

namespace {

namespace dbus = plataforma::dbus;
using namespace std::chrono_literals;

constexpr const char* LOGIND = "org.freedesktop.login1";
const dbus::Destino GESTOR{LOGIND, "/org/freedesktop/login1", "org.freedesktop.login1.Manager"};

// An interactive call may wait for the user to authenticate.
constexpr auto PLAZO_INTERACTIVO = 60s;

Resultado<void> bloquear() {
    auto c = dbus::conectar(dbus::Bus::sistema);
    if (!c) return fallo(c.error().como_error("no se pudo bloquear el equipo"));
    auto sesion = dbus::llamar(**c, GESTOR, "GetSession", dbus::Variante::tomar(g_variant_new("(s)", "auto")), "(o)");
    if (!sesion) return fallo(sesion.error().como_error("no se pudo bloquear el equipo"));
    auto ruta = dbus::Variante::tomar(g_variant_get_child_value(sesion->get(), 0)).texto();
    auto r = dbus::llamar(**c, {LOGIND, ruta, "org.freedesktop.login1.Session"}, "Lock");
    if (!r) return fallo(r.error().como_error("no se pudo bloquear el equipo"));
    return {};
}

Resultado<void> gestor(std::string_view accion, const char* metodo) {
    // logind's reason stays as the cause, for the log line of the delayed action.
    auto negado = [&](const dbus::ErrorBus& e) {
        Error error("el sistema no pudo hacerlo (" + std::string(accion) + ")");
        error.causas.push_back(e.mensaje.empty() ? e.nombre : e.nombre + ": " + e.mensaje);
        return fallo(std::move(error));
    };
    auto c = dbus::conectar(dbus::Bus::sistema);
    if (!c) return negado(c.error());
    auto r = dbus::llamar_interactivo(**c, GESTOR, metodo, dbus::Variante::tomar(g_variant_new("(b)", TRUE)), nullptr,
                                      PLAZO_INTERACTIVO);
    if (!r) return negado(r.error());
    return {};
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
