/*
 * Works out which kind of desktop session the process runs in: the environment gives the display
 * type and desktop name, the bus gives the portal versions and the presence of KWin. detectar
 * takes both as arguments and only returns its result; usar has to store it before actual can hand
 * it out. Until then actual returns a default Sesion. Both copy or replace the whole value under
 * CERROJO, so a caller's copy is not touched by a later usar.
 */
#include "plataforma/sesion.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>

#include "plataforma/portal.hpp"

namespace kuvo::plataforma::sesion {

namespace {

// An unset variable reads as empty, because building a string from a null pointer is undefined;
// unset and empty are therefore the same to tipo_de.
std::string variable(const char* nombre) {
    const char* v = std::getenv(nombre);
    return v ? v : "";
}

std::mutex CERROJO;
Sesion ACTUAL;

}  // namespace

// None also covers a portal that detectar never asked about because it stopped early.
std::optional<std::uint32_t> Sesion::portal(std::string_view nombre) const {
    auto it = portales.find(std::string(nombre));
    if (it == portales.end()) return std::nullopt;
    return it->second;
}

bool Sesion::plasma() const { return wayland() && kwin; }

Entorno entorno_del_proceso() {
    return {variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"), variable("DISPLAY"),
            variable("XDG_CURRENT_DESKTOP")};
}

// Wayland goes first because XWayland sets DISPLAY too: with WAYLAND_DISPLAY "wayland-0" and
// DISPLAY ":0" the answer is wayland, and detectar then marks xwayland.
Tipo tipo_de(const Entorno& e) {
    if (e.tipo_de_sesion == "wayland" || !e.pantalla_wayland.empty()) return Tipo::wayland;
    if (e.tipo_de_sesion == "x11" || !e.pantalla_x11.empty()) return Tipo::x11;
    return Tipo::otra;
}

Sesion detectar(const Entorno& e, const dbus::ConexionPtr& bus) {
    Sesion s;
    s.tipo = tipo_de(e);
    s.xwayland = s.wayland() && !e.pantalla_x11.empty();
    s.escritorio = e.escritorio;
    // Without a usable bus the portals stay empty and kwin false, so plasma() is false whatever
    // the desktop is.
    if (!bus || bus->cerrada()) return s;
    // An error outside the three below, or a version that is not a uint32, skips just that portal.
    // Stopping at those three avoids waiting again for every remaining name; versions already
    // found are kept and KWin is still asked for.
    for (std::string_view nombre : PORTALES) {
        const std::string interfaz = "org.freedesktop.portal." + std::string(nombre);
        auto v = dbus::propiedad(*bus, {std::string(portal::SERVICIO), std::string(portal::RUTA), interfaz}, "version",
                                 std::chrono::milliseconds(1500));
        if (v && *v && g_variant_is_of_type(v->get(), G_VARIANT_TYPE_UINT32))
            s.portales.emplace(std::string(nombre), static_cast<std::uint32_t>(v->entero()));
        // A portal that cannot even be started answers nothing else either.
        else if (!v && (v.error().nombre == "org.freedesktop.DBus.Error.Timeout" ||
                        v.error().nombre == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                        v.error().nombre == "org.freedesktop.DBus.Error.NoReply"))
            break;
    }
    auto kwin = dbus::tiene_dueno(*bus, "org.kde.KWin", std::chrono::milliseconds(1500));
    // A failed query counts as no KWin.
    s.kwin = kwin && *kwin;
    return s;
}

std::string describir(const Sesion& s) {
    std::string t;
    switch (s.tipo) {
        case Tipo::x11: t = "X11"; break;
        case Tipo::wayland: t = s.xwayland ? "Wayland con XWayland" : "Wayland sin XWayland"; break;
        case Tipo::otra: t = "desconocida"; break;
    }
    t += ", escritorio " + (s.escritorio.empty() ? std::string("desconocido") : s.escritorio);
    t += "; portales: ";
    if (s.portales.empty()) t += "ninguno";
    bool primero = true;
    for (const auto& [nombre, version] : s.portales) {
        if (!primero) t += ", ";
        t += nombre + " " + std::to_string(version);
        primero = false;
    }
    if (s.kwin) t += "; KWin";
    return t;
}

void presentarse(const dbus::Conexion& c, std::string_view id_de_app) {
    // A string_view need not end in a null character, which the "s" format requires.
    const std::string id(id_de_app);
    GVariantBuilder opciones;
    // g_variant_new consumes the builder, so the empty options need no clearing. The result is
    // dropped: a failed registration does not reach the caller.
    g_variant_builder_init(&opciones, G_VARIANT_TYPE_VARDICT);
    (void)dbus::llamar(c, {std::string(portal::SERVICIO), std::string(portal::RUTA), "org.freedesktop.host.portal.Registry"},
                       "Register", dbus::Variante::tomar(g_variant_new("(sa{sv})", id.c_str(), &opciones)), nullptr,
                       std::chrono::milliseconds(1500));
}

Sesion actual() {
    std::lock_guard g(CERROJO);
    return ACTUAL;
}

void usar(Sesion s) {
    std::lock_guard g(CERROJO);
    ACTUAL = std::move(s);
}

}  // namespace kuvo::plataforma::sesion
