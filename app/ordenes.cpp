/*
 * Walks UTF-8 text one character at a time and appends to the caller's string, so a multi-byte
 * sign becomes a single blank and earlier contents stay.
 */
#include "app/ordenes.hpp"

#include "app/texto.hpp"

namespace kuvo::ordenes {

void limpiar_signos(std::string_view texto, std::string& destino) {
    destino.reserve(destino.size() + texto.size());
    std::size_t i = 0;
    while (i < texto.size()) {
        const char32_t c = texto::siguiente_caracter(texto, i);
        if (c == U'.' || c == U'%' || texto::es_letra_o_numero(c))
            texto::anadir_caracter(destino, c);
        else
            destino.push_back(' ');
    }
}

}  // namespace kuvo::ordenes
