#include "sistema/luz_nocturna.hpp"

#include <algorithm>
#include <cmath>

#include "sistema/gsettings.hpp"

namespace kuvo::pantalla {

namespace {

constexpr const char* ESQUEMA_COLOR = "org.gnome.settings-daemon.plugins.color";
constexpr const char* ACTIVA = "night-light-enabled";
constexpr const char* TEMPERATURA = "night-light-temperature";
constexpr std::int64_t MINIMO_K = 1200;
constexpr std::int64_t MAXIMO_K = 6500;

constexpr const char* SIN_LUZ = "este equipo no tiene luz nocturna";
constexpr const char* FORMATO_DESCONOCIDO = "los ajustes de la luz nocturna tienen un formato desconocido";

}  // namespace

std::uint32_t fuerza_de_kelvin(std::int64_t kelvin) {
    std::int64_t f = (MAXIMO_K - kelvin) * 100 / (MAXIMO_K - MINIMO_K);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(f, 0, 100));
}

std::uint32_t kelvin_de_fuerza(double porcentaje) {
    double p = std::isnan(porcentaje) ? 0.0 : std::clamp(porcentaje, 0.0, 100.0);
    return static_cast<std::uint32_t>(std::round(p * -5300.0 / 100.0 + 6500.0));
}

int luz_nocturna_activa() {
    auto a = sistema::gsettings::abrir(ESQUEMA_COLOR);
    if (!a) return 2;
    auto v = a->booleano(ACTIVA);
    if (!v) return 2;
    return *v ? 1 : 0;
}

Resultado<void> poner_luz_nocturna(bool encendida) {
    auto a = sistema::gsettings::abrir(ESQUEMA_COLOR);
    if (!a) return fallo(SIN_LUZ);
    auto antes = a->booleano(ACTIVA);
    if (!antes) return fallo("el estado de la luz nocturna tiene un formato desconocido");
    if (*antes == encendida) return {};
    if (!a->poner_booleano(ACTIVA, encendida)) return fallo("el sistema no dejó cambiar la luz nocturna");
    int ahora = luz_nocturna_activa();
    if (ahora != (encendida ? 1 : 0)) {
        a->poner_booleano(ACTIVA, *antes);
        return fallo("el sistema no aceptó el cambio de la luz nocturna");
    }
    return {};
}

std::optional<std::uint32_t> fuerza_luz_nocturna() {
    auto a = sistema::gsettings::abrir(ESQUEMA_COLOR);
    if (!a) return std::nullopt;
    auto k = a->natural(TEMPERATURA);
    if (!k || *k < MINIMO_K || *k > MAXIMO_K) return std::nullopt;
    return fuerza_de_kelvin(*k);
}

Resultado<void> poner_fuerza_luz_nocturna(double porcentaje) {
    auto a = sistema::gsettings::abrir(ESQUEMA_COLOR);
    if (!a) return fallo(SIN_LUZ);
    auto antes = a->natural(TEMPERATURA);
    if (!antes) return fallo(FORMATO_DESCONOCIDO);
    const std::uint32_t k = kelvin_de_fuerza(porcentaje);
    if (!a->poner_natural(TEMPERATURA, k)) return fallo("el sistema no dejó cambiar la intensidad");
    auto leida = sistema::gsettings::abrir(ESQUEMA_COLOR);
    if (!leida || leida->natural(TEMPERATURA) != k) {
        a->poner_natural(TEMPERATURA, *antes);
        return fallo("el sistema no aceptó la intensidad");
    }
    return {};
}

Resultado<void> poner_modo_oscuro(bool oscuro) {
    auto a = sistema::gsettings::abrir("org.gnome.desktop.interface");
    if (!a || !a->poner_texto("color-scheme", oscuro ? "prefer-dark" : "default"))
        return fallo("el sistema no dejó cambiar el modo oscuro");
    return {};
}

}  // namespace kuvo::pantalla
