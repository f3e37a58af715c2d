#pragma once
// The local spoken rules: typed or spoken commands carried out without the model.

#include <string>
#include <string_view>

namespace kuvo::ordenes {

// Appends the text with letters, numbers, "." and "%" kept and every other character one blank
// (no folding, no case change), so "50%" and "3.5" survive for the rules that read amounts.
void limpiar_signos(std::string_view texto, std::string& destino);

}  // namespace kuvo::ordenes
