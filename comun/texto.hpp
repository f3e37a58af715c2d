#pragma once
// Small pure text helpers shared by most modules. Text is UTF-8; every helper works on characters
// (Unicode scalar values), never on bytes, and cannot fail: a malformed byte sequence reads as
// U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace kuvo::texto {

// The character that starts at byte `pos` (pos < size), advancing `pos` past it. A malformed
// sequence gives U+FFFD and advances past its maximal ill-formed part.
char32_t siguiente_caracter(std::string_view texto, std::size_t& pos);

// The text without the Unicode white space at both ends.
std::string_view recortar(std::string_view texto);

// Appends one character as UTF-8; a surrogate or a value above U+10FFFF is written as U+FFFD.
void anadir_caracter(std::string& destino, char32_t c);

// The text with every malformed sequence replaced by U+FFFD; valid text comes back unchanged.
std::string reparar_utf8(std::string_view texto);

// Alphabetic, or of general category Nd, Nl or No.
bool es_letra_o_numero(char32_t c);

// Full Unicode lower-casing in the root locale (so "İ" becomes "i̇" and a final sigma "ς").
std::string minusculas(std::string_view texto);

// Accented lower-case vowels and "ñ" folded to plain letters, letters and numbers kept, every
// other character one blank. No case change, no trimming.
std::string simplificar(std::string_view texto);
void simplificar_en(std::string_view texto, std::string& destino);

// Only the grave, acute and diaeresis lower-case vowels folded; everything else copied.
std::string quitar_tildes(std::string_view texto);
void quitar_tildes_en(std::string_view texto, std::string& destino);

// The first n characters (the whole text when it is shorter); no mark added.
std::string cortar(std::string_view texto, std::size_t n);

// The text made of these characters.
std::string de_caracteres(std::u32string_view caracteres);

}  // namespace kuvo::texto
