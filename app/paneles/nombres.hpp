#pragma once
// Spoken panel names to the panel ids the island knows.

#include <string_view>

namespace kuvo::paneles {

// The panel id of a lower-case, accent-folded spoken name, compared whole; any other name gives
// "claves".
std::string_view panel_por_nombre(std::string_view nombre);

}  // namespace kuvo::paneles
