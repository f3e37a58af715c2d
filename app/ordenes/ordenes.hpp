#pragma once
// The local spoken rules: typed or spoken commands carried out without the model.

#include <unicode/regex.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/error.hpp"
#include "comun/json.hpp"

namespace kuvo::ordenes {

// Appends the text with letters, numbers, "." and "%" kept and every other character one blank
// (no folding, no case change), so "50%" and "3.5" survive for the rules that read amounts.
void limpiar_signos(std::string_view texto, std::string& destino);

// One tool call made by a rule: the tool's name and its arguments in insertion order.
struct Orden {
    std::string herramienta;
    Json argumentos = Json::object();
};

// What a rule's action receives.
struct Coincidencia {
    // Byte ranges in `texto` of each capture group (index 0 is the whole match); none when the
    // group took no part.
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> capturas;
    std::string_view texto;           // the prepared, folded text the pattern matched
    std::u32string_view caracteres;   // the same text before folding, character for character
};

using Accion = std::optional<Orden> (*)(const Coincidencia&);

struct Regla {
    std::unique_ptr<icu::RegexPattern> expresion;  // anchored: matches the whole text only
    Accion convertir = nullptr;
};

// The tool call of the first rule that matches the whole prepared text and accepts it; none when
// no rule does. Never fails, whatever the text.
std::optional<Orden> buscar_orden(std::string_view texto);

// Group n as the user typed it (accents kept), trimmed; empty when it took no part.
std::string grupo(const Coincidencia& c, std::size_t n);

// Group 1 read as a decimal number; none when absent or not made of ASCII digits.
std::optional<double> numero(const Coincidencia& c);

// "^(?:" + pattern + ")$", compiled; a pattern that does not compile fails with
// "regla de órdenes" and the engine's error.
Resultado<std::unique_ptr<icu::RegexPattern>> compilar_regla(std::string_view patron);

// Builds the 57 rules in table order.
Resultado<std::vector<Regla>> reglas();

// The process-wide table, built once; empty only if a pattern failed to compile.
const std::vector<Regla>& REGLAS();

// The leading and trailing filler words, folded, in the order they are tried.
inline constexpr std::string_view PREFIJOS[] = {
    "kuvo ",  "oye ",       "hey ",          "ey ",     "porfa ",  "por favor ", "puedes ", "podrias ", "me puedes ",
    "me podrias ", "quiero que ", "necesito que ", "ahora ", "rapido ", "dale ",      "vamos ",  "a ver ",   "please ",
};
inline constexpr std::string_view SUFIJOS[] = {" por favor", " porfa", " gracias", " kuvo", " ya", " ahora", " please"};

// A second command joined to the first ("abre esto y luego pon aquello"); not anchored.
inline constexpr std::string_view ORDEN_ENCADENADA =
    "\\b(?:y|luego|despues|entonces|tambien)\\b "
    "(?:abre|abrir|pon|ponme|busca|sube|baja|cierra|apaga|enciende|reproduce|minimiza|maximiza|dime|cuentame|haz|"
    "manda|escribe|lee)\\b";

// Longest prepared text that is still matched, in characters.
inline constexpr std::size_t MAXIMO_CARACTERES = 80;

}  // namespace kuvo::ordenes
