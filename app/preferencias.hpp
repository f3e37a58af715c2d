#pragma once
// The user's remembered rules: standing wishes in their own words, kept as a list of texts under
// the setting "preferencias", shown to the model in its prompt and matched against tool calls.

#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "comun/json.hpp"
#include "sistema/datos/datos.hpp"

namespace kuvo::preferencias {

// Stores a rule (replacing older wordings of it) and answers "Recordado: <rule>".
Resultado<std::string> recordar(datos::Datos& d, std::string_view regla);

// Removes every rule that mentions the text and answers how many went.
Resultado<std::string> olvidar(datos::Datos& d, std::string_view texto);

// The rules as a block for the model's prompt; empty without rules.
std::string bloque_de_reglas(datos::Datos& d);

// The texts of a tool call's string arguments other than "motivo", lower-cased and kept to their
// letters and digits, those of more than three characters, in member order.
std::vector<std::string> normalizar_reglas(const Json& argumentos);

// Whether a text argument of a tool call (other than "motivo") occurs in some rule.
bool alguna_regla_coincide(datos::Datos& d, const Json& argumentos);

}  // namespace kuvo::preferencias
