#include "sistema/datos/registro.hpp"

namespace kuvo::datos {

std::vector<std::string> claves_con_prefijo(Datos& d, std::string_view prefijo) {
    std::vector<std::string> claves;
    Conexion c(d);
    // substr and length both count characters, so the comparison holds for any text.
    auto st = Sentencia::preparar(c, "SELECT clave FROM valores WHERE substr(clave, 1, length(?1)) = ?1 ORDER BY clave");
    if (!st || !st->enlazar(1, prefijo)) return claves;
    for (;;) {
        auto fila = st->paso();
        if (!fila || !*fila) return claves;
        if (auto t = st->texto(0)) claves.push_back(std::move(*t));
    }
}

}  // namespace kuvo::datos
