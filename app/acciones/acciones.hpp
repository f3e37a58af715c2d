#pragma once
// Actions on the computer: names of new documents and what a screen reading found.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/error.hpp"
#include "sistema/controles.hpp"

namespace kuvo::estado {
struct AppState;
}
namespace kuvo::plataforma::shell {
class Aplicacion;
}
namespace kuvo::plataforma::escritorio {
class Escritorio;
}

namespace kuvo::acciones {

// One control of a window as the system library reads it.
using ControlLeido = controles::ControlVentana;

// (tipo, nombre): two controls with the same pair are the same control.
using ParDeControl = std::pair<std::string, std::string>;

// A file name: the characters < > : " / \ | ? * and the control characters dropped, then at most
// n of the remaining characters kept.
std::string limpiar_nombre_de_archivo(std::string_view texto, std::size_t n);

// Next control from `pos` that is not a static text and whose (tipo, nombre) is not in `vistos`,
// as "«nombre»"; none when the list is exhausted.
std::optional<std::string> siguiente_control_nuevo(const std::vector<ControlLeido>& controles,
                                                   const std::set<ParDeControl>& vistos, std::size_t& pos);

// ---- Screen reading and pressing controls ----

using Ventana = unsigned long;

// The last reading: the window and its controls, numbered from 1 in this order.
struct LecturaDePantalla {
    Ventana ventana = 0;
    std::vector<ControlLeido> controles;
};
struct RanuraDeLectura {
    std::mutex cerrojo;
    LecturaDePantalla lectura;
};
inline RanuraDeLectura LECTURA;
// Raised after every store, so a repeated press after a new reading is a new call.
inline std::atomic<std::uint64_t> GENERACION_DE_LECTURA{0};

// The window in front; when the island has it, the focus goes back first (≤ 360 ms).
Resultado<Ventana> ventana_delante(plataforma::shell::Aplicacion& app, estado::AppState& estado,
                                   plataforma::escritorio::Escritorio& escritorio);
void guardar_lectura(Ventana ventana, std::vector<ControlLeido> controles);
LecturaDePantalla copiar_lectura();

// The control to act on: number n of the last reading, or the best match for the text in a
// fresh reading of the window in front (which becomes the last reading).
Resultado<std::pair<Ventana, ControlLeido>> pulsar(plataforma::shell::Aplicacion& app, estado::AppState& estado,
                                                   plataforma::escritorio::Escritorio& escritorio,
                                                   std::optional<std::uint64_t> numero, std::string_view texto);

// What appeared, changed or went away in the window in front since `antes`, as text for the
// model, and whether anything did. Waits 400 ms first; never fails.
std::pair<std::string, bool> cambios_en_pantalla(plataforma::shell::Aplicacion& app, estado::AppState& estado,
                                                 plataforma::escritorio::Escritorio& escritorio,
                                                 const std::vector<ControlLeido>& antes);
// The report itself, from the two readings and the window's title.
std::pair<std::string, bool> informe_de_cambios(const std::vector<ControlLeido>& antes,
                                                const std::vector<ControlLeido>& despues, std::string_view titulo);

// Whether the executable (lower case, no ".exe") is a web browser.
bool es_navegador(std::string_view exe);

}  // namespace kuvo::acciones
