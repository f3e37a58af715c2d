/*
 * Decodes a title one character at a time and appends the result, leaving what the destination
 * already holds.
 */
#include "app/paneles/paneles.hpp"

#include "comun/texto.hpp"

namespace kuvo::paneles {

void titulo_a_nombre_de_archivo(std::string_view titulo, std::size_t n, std::string& destino) {
    std::size_t i = 0;
    // n counts characters, so accented letters can append more than n bytes.
    for (std::size_t k = 0; k < n && i < titulo.size(); ++k) {
        const char32_t c = texto::siguiente_caracter(titulo, i);
        if (texto::es_letra_o_numero(c))
            texto::anadir_caracter(destino, c);
        else
            destino.push_back('_');
    }
}

}  // namespace kuvo::paneles
