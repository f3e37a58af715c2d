#pragma once
// Screen brightness through the kernel's backlight devices: read from /sys, set through logind's
// Session.SetBrightness on the caller's session (no root needed). The method is found on first
// use and kept for the life of the process; without a backlight brightness is unavailable.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "comun/error.hpp"

namespace kuvo::pantalla {

enum class MetodoBrillo { Desconocido, Backlight, Ninguno };

// Percent 0..100, or none.
std::optional<std::uint32_t> leer_brillo();
// Clamped to 0..100 and rounded; the level written is at least 1, so 0 % is the dimmest lit level.
// "esta pantalla no deja cambiar el brillo" without a backlight, "no se pudo cambiar el brillo" when
// logind refuses.
Resultado<void> poner_brillo(double porcentaje);

MetodoBrillo metodo_brillo();

// A backlight device: its name under class/backlight and its maximum.
struct Retroiluminacion {
    std::string nombre;
    std::filesystem::path carpeta;
    std::uint32_t maximo = 0;
};

// The device to use below a /sys root: by type firmware, then platform, then raw; by name within a
// type. None without a usable one (a maximum of 0 is not usable).
std::optional<Retroiluminacion> elegir_retroiluminacion(const std::filesystem::path& raiz_sys);
// brightness × 100 ÷ max, rounded down; none when unreadable.
std::optional<std::uint32_t> leer_retroiluminacion(const Retroiluminacion& r);

// Tests: another /sys root, and the method forgotten.
void probar_brillo_con(const std::filesystem::path& raiz_sys);

}  // namespace kuvo::pantalla
