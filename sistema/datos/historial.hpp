#pragma once
// The clipboard history's settings read strictly.

#include <optional>

#include "sistema/datos/datos.hpp"
#include "sistema/portapapeles.hpp"

namespace kuvo::datos {

// The settings under "portapapeles.ajustes"; none when missing, unreadable or malformed.
std::optional<portapapeles::Ajustes> leer_ajustes_portapapeles(Datos& d);

}  // namespace kuvo::datos
