#pragma once
// Which desktop the user runs, and the stores that desktop keeps its own settings in (xfconf over
// D-Bus, KDE's configuration tools). A setting is only ever written where the desktop in use reads
// it: GNOME's schemas are installed almost everywhere, and a write there elsewhere changes nothing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "plataforma/dbus.hpp"

namespace kuvo::sistema::entorno {

// GNOME stands for the desktops that read GNOME's own settings (Unity, Budgie).
enum class Escritorio { desconocido, gnome, cinnamon, mate, xfce, kde };

// The first desktop of an XDG_CURRENT_DESKTOP list ("ubuntu:GNOME") that is known; case is ignored.
Escritorio de_lista_xdg(std::string_view lista);
// The desktop whose own services own names on the session bus.
Escritorio de_nombres_del_bus(const std::vector<std::string>& nombres);
// XDG_CURRENT_DESKTOP, else the session bus; asked afresh on every call.
Escritorio en_uso();

// The pieces of a list between separators (a path list, a tool's lines), empty ones left out.
std::vector<std::string_view> partes(std::string_view texto, char separador);

// The bound of every call to a desktop's service or tool.
inline constexpr std::chrono::milliseconds PLAZO{2000};

// ---- xfconf (Xfce's settings daemon, org.xfce.Xfconf) ----

Resultado<plataforma::dbus::Variante> xfconf_leer(std::string_view canal, std::string_view propiedad);
// Every property of the channel below `base` ("/backdrop"), by full name.
Resultado<plataforma::dbus::Propiedades> xfconf_todas(std::string_view canal, std::string_view base);
// `valor` is the plain value; it is boxed here.
Resultado<void> xfconf_poner(std::string_view canal, std::string_view propiedad, plataforma::dbus::Variante valor);

// ---- KDE's configuration files, through its own kreadconfig/kwriteconfig tools ----

// None when the tool is missing or fails; `si_no` when the key is absent.
std::optional<std::string> kde_leer(std::string_view archivo, std::string_view grupo, std::string_view clave,
                                    std::string_view si_no = {});
// `tipo` is empty or a KConfig type ("bool").
Resultado<void> kde_escribir(std::string_view archivo, std::string_view grupo, std::string_view clave,
                             std::string_view valor, std::string_view tipo = {});
// The first of the programs (by name, Plasma 6's before Plasma 5's) found on PATH.
std::optional<std::string> programa_kde(std::initializer_list<std::string_view> nombres);

}  // namespace kuvo::sistema::entorno
