#pragma once
// The night light and dark mode of the desktop in use. The night light is GNOME's colour plugin
// settings or KWin's night light; dark mode is read from the desktop portal where it has an answer
// and written in the desktop's own setting (GNOME's colour scheme, the GTK theme's dark variant on
// Cinnamon, MATE and Xfce, KDE's colour scheme). Each change is read back; a night-light change the
// desktop did not keep is undone and reported. Elsewhere each one says plainly that it cannot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"

namespace kuvo::pantalla {

// 0 off, 1 on, 2 unknown (no night light on this desktop).
int luz_nocturna_activa();
// "este equipo no tiene luz nocturna" where the desktop has none.
Resultado<void> poner_luz_nocturna(bool encendida);

// Strength 0 % is 6500 K, 100 % is 1200 K. None when unknown or out of 1200..6500 K.
std::optional<std::uint32_t> fuerza_luz_nocturna();
Resultado<void> poner_fuerza_luz_nocturna(double porcentaje);

// True while dark is preferred; none when neither the portal nor the desktop says.
std::optional<bool> modo_oscuro_activo();
// Errors: "este escritorio no deja cambiar el modo oscuro" (unknown desktop, or its setting is
// missing), "el tema no tiene variante oscura" / "el tema no tiene variante clara" (none installed),
// "el sistema no dejó cambiar el modo oscuro" (refused, or it did not stick).
Resultado<void> poner_modo_oscuro(bool oscuro);

// The conversions, truncating when reading and rounding halves away from zero when writing.
std::uint32_t fuerza_de_kelvin(std::int64_t kelvin);
std::uint32_t kelvin_de_fuerza(double porcentaje);

// A theme is dark when its name says so ("Adwaita-dark", "Mint-Y-Dark-Aqua").
bool tema_oscuro(std::string_view tema);
// The names the theme's other variant may go by, most likely first: "Arc" → "Arc-dark",
// "Arc-Dark"…; "Mint-Y-Dark-Aqua" → "Mint-Y-Aqua".
std::vector<std::string> variantes_de_tema(std::string_view tema, bool oscuro);

}  // namespace kuvo::pantalla
