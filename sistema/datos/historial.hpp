#pragma once
// The clipboard history's settings read strictly, and a picture row removed by its name.

#include <optional>
#include <string_view>

#include "sistema/datos/datos.hpp"
#include "sistema/portapapeles.hpp"

namespace kuvo::datos {

// The settings under "portapapeles.ajustes"; none when missing, unreadable or malformed.
std::optional<portapapeles::Ajustes> leer_ajustes_portapapeles(Datos& d);

Resultado<void> borrar_de_portapapeles_por_contenido(Datos& d, std::string_view contenido);

}  // namespace kuvo::datos
