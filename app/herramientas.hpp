#pragma once
// The tools declared to the model.

#include <cstddef>
#include <optional>
#include <string>

#include "app/comun/json.hpp"

namespace kuvo::herramientas {

// Over the tool catalogue (a list of declarations): the next declaration's "name", skipping those
// whose "name" is not a text.
std::optional<std::string> siguiente_nombre(const Json& catalogo, std::size_t& pos);

}  // namespace kuvo::herramientas
