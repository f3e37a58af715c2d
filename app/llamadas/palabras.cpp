/*
 * Cuts a text into words one call at a time; the caller's byte position is the only state, so
 * start at 0 and call until nullopt.
 */
#include "app/llamadas/llamadas.hpp"

#include "comun/texto.hpp"

namespace kuvo::llamadas {

std::optional<std::string> siguiente_palabra(std::string_view texto, std::size_t& pos) {
    while (pos < texto.size()) {
        const std::size_t inicio = pos;
        if (!texto::es_letra_o_numero(texto::siguiente_caracter(texto, pos))) continue;
        // Stop before the separator; the next call skips it.
        while (pos < texto.size()) {
            // Looks ahead on a copy: in "ya, no" pos stays at 2.
            std::size_t siguiente = pos;
            if (!texto::es_letra_o_numero(texto::siguiente_caracter(texto, siguiente))) break;
            pos = siguiente;
        }
        return std::string(texto.substr(inicio, pos - inicio));
    }
    return std::nullopt;
}

}  // namespace kuvo::llamadas
