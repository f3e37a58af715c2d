#pragma once
// The yes/no prompt's keys: while a question is open, Y and N answer it.

#include <vector>

#include "app/gancho.hpp"

namespace kuvo::confirmar {

// Replaces the confirmation keys and their guard (an empty list and no guard close them). Only
// those two fields of the keyboard state change; the hook then takes or frees the keys.
void poner_teclas(std::vector<gancho::TeclaConfirmar> teclas, gancho::Condicion condicion);

}  // namespace kuvo::confirmar
