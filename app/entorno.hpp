#pragma once
// The desktop session around the program: decided once at start-up and logged, and the desktop's
// own facilities put in use where the session offers them (in a Wayland session: pictures of the
// screen, keys to the window in front, and on Plasma every window through KWin).

#include <memory>
#include <string_view>

#include "plataforma/sesion.hpp"

namespace kuvo::datos {
struct Datos;
}

namespace kuvo::entorno {

// The settings key of the desktop's restore token for the keyboard session; "borrar todo" empties
// it with every other setting.
inline constexpr std::string_view CLAVE_FICHA = "escritorio_remoto.ficha";

// Detects the session, writes the start-up line ("sesión: …") and puts the facilities in use. The
// token for the keyboard session is kept in `datos`.
plataforma::sesion::Sesion preparar(std::shared_ptr<datos::Datos> datos);

// The facilities a session gets, without detecting it (tests give their own bus and store).
void poner_facilidades(const plataforma::sesion::Sesion& s, const std::shared_ptr<datos::Datos>& datos,
                       const plataforma::dbus::ConexionPtr& bus);

// Ends the desktop's keyboard session, so the next keys ask the user again (after "borrar todo").
void olvidar_permisos();

}  // namespace kuvo::entorno
