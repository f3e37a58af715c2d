#pragma once
// Web search.

#include <cstddef>
#include <optional>
#include <string>

#include "app/comun/json.hpp"

namespace kuvo::web {

// Over the results of a search reply: {"titulo", "sitio", "fecha", "extracto"}, the extract cut to
// 500 characters.
std::optional<Json> resultado_de_busqueda(const Json& resultados, std::size_t& pos);

}  // namespace kuvo::web
