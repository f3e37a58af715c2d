#pragma once
// What kind of session the program runs in and what the desktop offers it: an X11 session, or a
// Wayland one (where the program's own windows are X11 windows under XWayland and every X11
// facility sees only X11 windows); the portal interfaces on the session bus with their versions;
// KWin's scripting interface. Decided once at start-up; the program reads it from `actual()`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "plataforma/dbus.hpp"

namespace kuvo::plataforma::sesion {

enum class Tipo { x11, wayland, otra };

struct Sesion {
    Tipo tipo = Tipo::x11;
    bool xwayland = false;          // a Wayland session that also gives us an X11 display
    std::string escritorio;         // XDG_CURRENT_DESKTOP as given ("GNOME", "KDE", "ubuntu:GNOME")
    std::map<std::string, std::uint32_t> portales;  // "Screenshot" → its version
    bool kwin = false;              // KWin answers on the session bus (Plasma)

    bool wayland() const { return tipo == Tipo::wayland; }
    // The version of a portal interface ("GlobalShortcuts"); none when it is not offered.
    std::optional<std::uint32_t> portal(std::string_view nombre) const;
    // Plasma's window manager, whose scripts can reach every window of a Wayland session.
    bool plasma() const;
};

// The variables that decide the type.
struct Entorno {
    std::string tipo_de_sesion;    // XDG_SESSION_TYPE
    std::string pantalla_wayland;  // WAYLAND_DISPLAY
    std::string pantalla_x11;      // DISPLAY
    std::string escritorio;        // XDG_CURRENT_DESKTOP
};
Entorno entorno_del_proceso();

// Wayland when the session says so or a Wayland display is named; X11 when the session says so or
// only an X11 display is named; otherwise neither.
Tipo tipo_de(const Entorno& e);

// The portal interfaces the program may use, in the order they are looked up.
inline constexpr std::string_view PORTALES[] = {"GlobalShortcuts", "RemoteDesktop", "ScreenCast", "Screenshot"};

// The session: the type from the environment, then what the session bus offers (none of it when
// there is no bus). Bounded: a portal that does not answer its first question counts as absent.
Sesion detectar(const Entorno& e, const dbus::ConexionPtr& bus);

// The start-up line, without the component word: "Wayland con XWayland, escritorio KDE; portales:
// GlobalShortcuts 1, Screenshot 2; KWin".
std::string describir(const Sesion& s);

// Tells the portal which application this process is (a program outside a sandbox has no id of its
// own otherwise); must come before any other portal call on the connection. Ignored where the
// portal has no registry.
void presentarse(const dbus::Conexion& c, std::string_view id_de_app);

// The session in use: an X11 session until the program or a test sets one.
Sesion actual();
void usar(Sesion s);

}  // namespace kuvo::plataforma::sesion
