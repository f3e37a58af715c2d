/*
 * Walks a tool catalogue one name per call, moving the caller's position past each entry examined
 * so the next call continues there.
 */
#include "app/herramientas.hpp"

namespace kuvo::herramientas {

std::optional<std::string> siguiente_nombre(const Json& catalogo, std::size_t& pos) {
    if (!catalogo.is_array()) return std::nullopt;
    while (pos < catalogo.size()) {
        const Json& nombre = json::campo(catalogo[pos++], "name");
        if (nombre.is_string()) return nombre.get<std::string>();
    }
    return std::nullopt;
}

}  // namespace kuvo::herramientas
