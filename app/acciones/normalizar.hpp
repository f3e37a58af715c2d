#pragma once
// The folding used to compare spoken names and the words of the local rules.

#include <string>
#include <string_view>

namespace kuvo::acciones {

// Unicode lower case, then the grave, acute and diaeresis vowels folded; ñ, â ê î ô û and every
// other character kept, so the text keeps its number of characters.
std::string normalizar(std::string_view texto);

}  // namespace kuvo::acciones
