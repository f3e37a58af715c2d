#pragma once
// What the notes, memory and agenda arms decide on their own: the day bounds of a note search, the
// notes as the model reads them, and a remembered rule told to the conversation once stored.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "comun/json.hpp"
#include "sistema/datos/notas.hpp"

namespace kuvo::herramientas {

inline constexpr std::int64_t NOTAS_POR_BUSQUEDA = 8;
inline constexpr std::size_t CARACTERES_DE_NOTA = 15000;
inline constexpr std::string_view SIN_NOTAS = "No hay ninguna nota que coincida.";
inline constexpr std::string_view AVISO_DE_REGLA = "Regla nueva, que ya manda: ";

// A day bound of the search: the trimmed text when it is exactly 10 bytes long, else none. The
// store compares it as text with the start of each note's date.
std::optional<std::string> limite_de_dia(std::string_view texto);

// The notes found, one object each {id, fecha, titulo, resumen, fragmento, completa}, or the string
// "No hay ninguna nota que coincida." when there are none.
Json notas_encontradas(const std::vector<datos::Nota>& notas);

// One note whole: {id, fecha, titulo, resumen, texto, completa}, the text cut to 15,000 characters.
Json nota_leida(const datos::Nota& nota);

// Stores the rule, then (only then) tells the open conversation "Regla nueva, que ya manda: " and
// the trimmed rule as given. The store's answer, or its error.
Resultado<std::string> recordar_regla(datos::Datos& d, std::string_view regla,
                                      const std::function<void(std::string_view)>& avisar);

}  // namespace kuvo::herramientas
