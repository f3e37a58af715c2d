/*
 * Resolves what was said to a panel id through a constant table of aliases, keeping no state and
 * handing back views of string literals, which outlive the call.
 */
#include "app/paneles/nombres.hpp"

#include <utility>

namespace kuvo::paneles {

std::string_view panel_por_nombre(std::string_view nombre) {
    static constexpr std::pair<std::string_view, std::string_view> TABLA[] = {
        {"hoy", "hoy"},
        {"apps", "apps"},
        {"aplicaciones", "apps"},
        {"notas", "notas"},
        {"mis notas", "notas"},
        {"las notas", "notas"},
        {"fondos", "fondos"},
        {"fondos de pantalla", "fondos"},
        {"energia", "energia"},
        {"ajustes", "ajustes"},
        {"ajustes de kuvo", "ajustes"},
        {"los ajustes de kuvo", "ajustes"},
        {"recursos", "recursos"},
        {"rendimiento", "recursos"},
        {"controles", "controles"},
        {"portapapeles", "portapapeles"},
        {"el portapapeles", "portapapeles"},
    };
    // Matching is exact: "mis notas" gives "notas", while "Notas" or "notas " matches no row and
    // ends in the fallback.
    for (const auto& [nombre_dicho, id] : TABLA)
        if (nombre_dicho == nombre) return id;
    return "claves";
}

}  // namespace kuvo::paneles
