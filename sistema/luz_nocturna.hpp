#pragma once
// The night light (GNOME's colour plugin settings) and dark mode (the desktop's colour scheme).
// Each change is read back; one the desktop did not keep is undone and reported.

#include <cstdint>
#include <optional>

#include "comun/error.hpp"

namespace kuvo::pantalla {

// 0 off, 1 on, 2 unknown (no night light on this desktop).
int luz_nocturna_activa();
Resultado<void> poner_luz_nocturna(bool encendida);

// Strength 0 % is 6500 K, 100 % is 1200 K. None when unknown or out of 1200..6500 K.
std::optional<std::uint32_t> fuerza_luz_nocturna();
Resultado<void> poner_fuerza_luz_nocturna(double porcentaje);

Resultado<void> poner_modo_oscuro(bool oscuro);

// The conversions, truncating when reading and rounding halves away from zero when writing.
std::uint32_t fuerza_de_kelvin(std::int64_t kelvin);
std::uint32_t kelvin_de_fuerza(double porcentaje);

}  // namespace kuvo::pantalla
