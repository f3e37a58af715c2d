#pragma once
// The desktop portals' shared request pattern on the session bus: a call names a request object
// by a token of ours, the portal answers later with that object's Response signal (a code and a
// dictionary of results). The waiting is bounded; a request left unanswered is closed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "comun/error.hpp"
#include "plataforma/dbus.hpp"

namespace kuvo::plataforma::portal {

inline constexpr std::string_view SERVICIO = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view RUTA = "/org/freedesktop/portal/desktop";

// What a Response carries: 0 done, 1 refused or cancelled by the user, 2 anything else.
struct Respuesta {
    std::uint32_t codigo = 2;
    dbus::Propiedades resultados;
};
inline constexpr std::uint32_t HECHO = 0;
inline constexpr std::uint32_t CANCELADO = 1;

// The bus given, else the shared session bus; the error of connecting to it.
Resultado<dbus::ConexionPtr> bus_o_sesion(dbus::ConexionPtr bus);

// A token for handle_token and session_handle_token: letters, digits and "_", unique in the process.
std::string ficha();

// The request object the portal will create for this token on this connection.
std::string ruta_de_peticion(const dbus::Conexion& c, std::string_view ficha);

// Calls `metodo` of the portal interface `interfaz` with the arguments `argumentos` builds for the
// token (a floating tuple whose options carry handle_token = the token), then waits at most `plazo`
// for the request's Response. A call that fails is the bus's error; a Response that does not come
// closes the request and answers org.freedesktop.DBus.Error.Timeout.
dbus::ResultadoBus<Respuesta> pedir(const dbus::ConexionPtr& c, std::string_view interfaz, std::string_view metodo,
                                    const std::function<GVariant*(const std::string& ficha)>& argumentos,
                                    std::chrono::milliseconds plazo);

// A method of a portal interface that answers at once (no request object).
dbus::ResultadoBus<dbus::Variante> llamar(const dbus::Conexion& c, std::string_view interfaz, std::string_view metodo,
                                          GVariant* argumentos, const char* tipo_respuesta = nullptr);

// The "version" property of a portal interface; none when the portal does not offer it.
std::optional<std::uint32_t> version(const dbus::Conexion& c, std::string_view interfaz);

// A local file named by a "file://" URI; none for any other URI.
std::optional<std::string> ruta_de_uri(std::string_view uri);

}  // namespace kuvo::plataforma::portal
