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

Resultado<void> borrar_de_portapapeles_por_contenido(Datos& d, std::string_view contenido) {
    Conexion c(d);
    auto st = Sentencia::preparar(c, "DELETE FROM portapapeles WHERE contenido=?1");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->enlazar(1, contenido); !r) return r;
    auto r = st->ejecutar();
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace kuvo::datos
