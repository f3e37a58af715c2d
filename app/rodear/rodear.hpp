#pragma once
// Circling part of the screen: Ctrl+Shift held, the monitor under the pointer is read at once, the
// pointer is followed while the user circles, and on release the circled box is cut out of that
// picture and handed to the conversation.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "comun/json.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/shell.hpp"
#include "sistema/imagen.hpp"

namespace kuvo::voz {
struct Voz;
}

namespace kuvo::rodear {

inline constexpr std::string_view VENTANA = "rodear";
inline constexpr std::chrono::milliseconds PERIODO_CURSOR{8};
inline constexpr std::chrono::milliseconds ESPERA_FIN{420};
inline constexpr std::int64_t ESPERA_RESPUESTA_MS = 40000;

// Set by exchange while a capture runs: one capture at a time. (The island follows the pointer
// while isla::RODEANDO is set, which runs alongside this one.)
extern std::atomic<bool> RODEANDO;

// Logical pixels from the captured monitor's top-left corner.
struct Punto {
    double x = 0;
    double y = 0;
};

struct Caja {
    double x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Caja&) const = default;
};

// Physical pixels inside the picture.
struct Region {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Region&) const = default;
};

struct Trazo {
    std::vector<Punto> puntos;
    std::optional<imagen::Imagen> imagen;  // none when the screen could not be read
    double escala = 1;
    double ancho = 0, alto = 0;  // the monitor in logical pixels
};

// The capture under way, filled at the start and taken at the end.
extern std::mutex CERROJO_TRAZO;
extern std::optional<Trazo> TRAZO;

// The circled box: the stroke padded by 10 on every side and clipped to the monitor; the whole
// monitor for fewer than 3 points or a scribble under 24 × 24.
Caja caja_de(const std::vector<Punto>& puntos, double ancho, double alto);
// {x, y, w, h}, non-finite values as null.
Json caja_a_json(const Caja& c);

// Whole pixels: the integer part, saturated to 0..4294967295, NaN as 0.
std::uint32_t entero(double v);
// The box in the picture's pixels, at least 8 × 8; none when fewer than 8 are left right of or
// below its corner.
std::optional<Region> region_de(const Caja& caja, double escala, std::uint32_t ancho, std::uint32_t alto);
// The cut-out reduced and encoded as JPEG for the model.
Resultado<std::vector<std::uint8_t>> capturar_region(const imagen::Imagen& imagen, double escala, const Caja& caja);

// The first monitor that holds the point (physical pixels), else the first (primary) one.
std::optional<plataforma::shell::Monitor> monitor_bajo(const std::vector<plataforma::shell::Monitor>& monitores,
                                                        double x, double y);

// What a capture reaches; the program's own from `manos_del_programa`, fakes in tests.
struct Manos {
    std::shared_ptr<plataforma::shell::Aplicacion> app;
    std::function<std::optional<plataforma::escritorio::Puntero>()> puntero;  // physical pixels
    std::function<Resultado<imagen::Imagen>(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)> capturar;
    std::function<void()> callar;
    std::function<void(std::optional<std::string_view> palabra)> actividad;
    std::function<void()> marcar_rodeo;  // the voice's note on a recent region
    // Sends the circled-region turn; `listo` once it was handled.
    std::function<void(std::string jpeg_base64, std::function<void()> listo)> enviar_turno;
    // In a Wayland session X11 sees the pointer only over X11 windows: the overlay then takes the
    // pointer while the user circles, and lets it through again at the end.
    bool tomar_puntero = false;
};
using ManosPtr = std::shared_ptr<const Manos>;

ManosPtr manos_del_programa(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<voz::Voz> voz,
                            std::shared_ptr<plataforma::escritorio::Escritorio> escritorio);

// On the keyboard job runner: the press and the release of the shortcut.
void empezar(const ManosPtr& manos);
void terminar(const ManosPtr& manos);

// Body of the cursor thread: a point every 8 ms while the capture runs.
void seguir_cursor(ManosPtr manos, std::int32_t izquierda, std::int32_t arriba, double escala);

// The hand-over task; returns at once.
void enviar_a_voz(ManosPtr manos, std::optional<imagen::Imagen> imagen, double escala, Caja caja);

// rodear_prueba: replays a capture from a picture file and a stroke; `listo` once it has ended.
void rodear_prueba(ManosPtr manos, std::string imagen, std::vector<Punto> puntos, bool en_pruebas,
                   std::function<void(Resultado<void>)> listo);

}  // namespace kuvo::rodear
