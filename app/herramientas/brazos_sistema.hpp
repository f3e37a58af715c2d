#pragma once
// What the system-control arms decide on their own: the brightness target, the switches (with the
// delayed Wi-Fi switch-off) and the machine-state line.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "comun/error.hpp"
#include "comun/json.hpp"
#include "sistema/controles.hpp"
#include "sistema/recursos.hpp"

namespace kuvo::herramientas {

// The target of `brillo`: `valor` when given, else the current level plus `cambio` (none when
// either is missing). `leer` reads the current level.
std::optional<double> brillo_deseado(std::optional<double> valor, std::optional<double> cambio,
                                     const std::function<std::optional<std::uint32_t>()>& leer);

// What the switches act on; tests replace them.
struct Interruptores {
    std::function<Resultado<void>(std::string_view, bool)> radio;
    std::function<Resultado<void>(bool)> modo_oscuro;
    std::function<Resultado<void>(bool)> luz_nocturna;
    std::function<void(std::chrono::milliseconds)> dormir;
};
const Interruptores& interruptores_del_sistema();

// Raised by every request that switches the Wi-Fi radio: a delayed switch-off acts only when no
// later request came, so the last request wins.
inline std::atomic<std::uint64_t> PETICIONES_WIFI{0};

// "wifi", "bluetooth", "modo_oscuro" or "luz_nocturna" (exactly): the reply, or the service's
// failure; "no sé encender o apagar «…»" for any other name. Wi-Fi off answers at once and switches
// off 4 s later on a thread of its own.
Resultado<std::string> interruptor(std::string_view que, bool encender,
                                   const Interruptores& servicios = interruptores_del_sistema());
// The delayed switch-off: waits 4 s, then switches the Wi-Fi off unless `peticion` is no longer
// the latest request. A refusal then is dropped.
void apagar_wifi_luego(std::uint64_t peticion, const Interruptores& servicios);

// The read-outs of the machine-state line; each one absent when it could not be had.
struct LecturasEquipo {
    std::optional<std::pair<float, bool>> volumen;  // level 0-100, muted
    int wifi = 2;                                   // 0 off, 1 on, 2 unknown
    std::string red;                                // the connected network's name
    int bluetooth = 2;
    int luz_nocturna = 2;
    std::optional<std::uint32_t> tema_claro;  // AppsUseLightTheme
    std::optional<std::uint32_t> brillo;
    std::optional<controles::SesionMultimedia> sesion;
    recursos::Recursos recursos;
};
LecturasEquipo leer_equipo();
// The parts joined with "; ".
std::string linea_del_equipo(const LecturasEquipo& l);

}  // namespace kuvo::herramientas
