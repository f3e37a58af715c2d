/*
 * Folds text by lower-casing it first and then removing accents.
 */
#include "app/acciones/normalizar.hpp"

#include "comun/texto.hpp"

namespace kuvo::acciones {

std::string normalizar(std::string_view texto) { return texto::quitar_tildes(texto::minusculas(texto)); }

}  // namespace kuvo::acciones
