#pragma once
// JSON that a test writes itself: a typo there is the test's own fault, so reading it throws.

#include <string_view>

#include "comun/json.hpp"

namespace kuvo::prueba {

inline Json leer(std::string_view texto) { return json::leer(texto).value(); }

}  // namespace kuvo::prueba
