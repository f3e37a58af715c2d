/*
 * Walks a tool-call list one entry per call, keeping its place only in the caller's `pos`.
 */
#include "app/live.hpp"

namespace kuvo::live {

std::optional<LlamadaDeFuncion> leer_llamada(const Json& llamadas, std::size_t& pos) {
    if (!llamadas.is_array() || pos >= llamadas.size()) return std::nullopt;
    // `pos` moves past a malformed entry too, so a loop over the list still ends.
    const Json& llamada = llamadas[pos++];
    auto args = llamada.is_object() ? llamada.find("args") : llamada.end();
    return LlamadaDeFuncion{json::texto(llamada, "id"), json::texto(llamada, "name"),
                            args != llamada.end() ? *args : Json::object()};
}

}  // namespace kuvo::live
