#pragma once
// Actions on the computer: names of new documents and what a screen reading found.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kuvo::acciones {

// One control of a window as the system library reads it.
struct ControlLeido {
    std::string nombre;                // the control's name
    std::optional<std::string> valor;  // a field's text, a slider's position
    std::string tipo;                  // Spanish word for its kind; static texts are "texto"
    std::int32_t x = 0;                // centre of its bounding rectangle, screen pixels
    std::int32_t y = 0;
    bool activo = true;                // false when disabled
    std::uint8_t marca = 2;            // 0 not ticked, 1 ticked, 2 not a check box or toggle
};

// (tipo, nombre): two controls with the same pair are the same control.
using ParDeControl = std::pair<std::string, std::string>;

// A file name: the characters < > : " / \ | ? * and the control characters dropped, then at most
// n of the remaining characters kept.
std::string limpiar_nombre_de_archivo(std::string_view texto, std::size_t n);

// Next control from `pos` that is not a static text and whose (tipo, nombre) is not in `vistos`,
// as "«nombre»"; none when the list is exhausted.
std::optional<std::string> siguiente_control_nuevo(const std::vector<ControlLeido>& controles,
                                                   const std::set<ParDeControl>& vistos, std::size_t& pos);

}  // namespace kuvo::acciones
