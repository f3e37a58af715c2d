/*
 * Reads one row of `valores` and hands its text to ajustes_de_texto after the inner block has
 * given the connection back; a failed query and a missing row both end as none.
 */
#include "sistema/datos/historial.hpp"

namespace kuvo::datos {

std::optional<portapapeles::Ajustes> leer_ajustes_portapapeles(Datos& d) {
    std::optional<std::string> texto;
    {
        Conexion c(d);
        auto st = Sentencia::preparar(c, "SELECT valor FROM valores WHERE clave=?1");
        if (!st || !st->enlazar(1, portapapeles::CLAVE_AJUSTES)) return std::nullopt;
        auto fila = st->paso();
        if (!fila || !*fila) return std::nullopt;
        auto t = st->texto(0);
        if (!t) return std::nullopt;
        texto = std::move(*t);
    }
    return portapapeles::ajustes_de_texto(*texto);
}

}  // namespace kuvo::datos
