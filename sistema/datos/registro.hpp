#pragma once
// Settings keys listed by prefix, for the registry stand-in's subkeys.

#include <string>
#include <string_view>
#include <vector>

#include "sistema/datos/datos.hpp"

namespace kuvo::datos {

// The keys of `valores` that begin with `prefijo`, in key order; empty on a store error.
std::vector<std::string> claves_con_prefijo(Datos& d, std::string_view prefijo);

}  // namespace kuvo::datos
