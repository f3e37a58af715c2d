/*
 * Handles UTF-8 text one code point at a time for lower-casing, accent folding, cutting and
 * trimming. Decoding and encoding go through siguiente_caracter and anadir_caracter or the ICU
 * macros beneath them, and ASCII bytes mostly take a shorter path. Malformed input does not fail:
 * where text is rebuilt, it comes out as U+FFFD. The functions ending in _en append to the
 * caller's string, and their short-named partners start from an empty one. Folding knows only
 * lower-case accented letters, so callers that want capitals folded run minusculas first.
 */
#include "comun/texto.hpp"

#include <cstdint>
#include <limits>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kuvo::texto {

namespace {

constexpr char32_t kReemplazo = 0xFFFD;

bool es_ascii(std::string_view texto) {
    for (unsigned char b : texto)
        if (b >= 0x80) return false;
    return true;
}

bool es_alnum_ascii(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// Folding of both tables; `completa` adds the circumflex vowels and "ñ".
char32_t plegar(char32_t c, bool completa) {
    // "á" becomes "a" in both modes, whereas "ñ" becomes "n" only with completa. A capital such as
    // "Á" matches no case and comes back unchanged.
    switch (c) {
        case U'à': case U'á': case U'ä': return U'a';
        case U'è': case U'é': case U'ë': return U'e';
        case U'ì': case U'í': case U'ï': return U'i';
        case U'ò': case U'ó': case U'ö': return U'o';
        case U'ù': case U'ú': case U'ü': return U'u';
        default: break;
    }
    if (!completa) return c;
    switch (c) {
        case U'â': return U'a';
        case U'ê': return U'e';
        case U'î': return U'i';
        case U'ô': return U'o';
        case U'û': return U'u';
        case U'ñ': return U'n';
        default: return c;
    }
}

}  // namespace

// pos must be below texto.size() on entry. It moves past the character read, or past the malformed
// bytes, so a loop over it always advances.
char32_t siguiente_caracter(std::string_view texto, std::size_t& pos) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(texto.data());
    const std::size_t largo = texto.size();
    UChar32 c;
    U8_NEXT(s, pos, largo, c);
    return c < 0 ? kReemplazo : static_cast<char32_t>(c);
}

void anadir_caracter(std::string& destino, char32_t c) {
    if (c < 0x80) {
        destino.push_back(static_cast<char>(c));
        return;
    }
    // The append macro below checks nothing, so surrogates and values above 10FFFF have to be
    // replaced before it runs.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReemplazo;
    std::uint8_t buf[U8_MAX_LENGTH];
    std::size_t n = 0;
    U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
    destino.append(reinterpret_cast<const char*>(buf), n);
}

std::string reparar_utf8(std::string_view texto) {
    std::string salida;
    salida.reserve(texto.size());
    std::size_t i = 0;
    while (i < texto.size()) {
        const std::size_t inicio = i;
        if (static_cast<unsigned char>(texto[i]) < 0x80) {
            salida.push_back(texto[i++]);
            continue;
        }
        const auto* s = reinterpret_cast<const std::uint8_t*>(texto.data());
        UChar32 c;
        U8_NEXT(s, i, texto.size(), c);
        // Valid characters are copied as their original bytes; only a malformed sequence is
        // replaced.
        if (c < 0)
            anadir_caracter(salida, kReemplazo);
        else
            salida.append(texto.substr(inicio, i - inicio));
    }
    return salida;
}

bool es_letra_o_numero(char32_t c) {
    if (c < 0x80) return es_alnum_ascii(static_cast<unsigned char>(c));
    const auto u = static_cast<UChar32>(c);
    // Alphabetic is wider than the letter categories: it also takes in some combining marks. The
    // number categories are tested apart because digits are not alphabetic.
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    const auto tipo = u_charType(u);
    return tipo == U_DECIMAL_DIGIT_NUMBER || tipo == U_LETTER_NUMBER || tipo == U_OTHER_NUMBER;
}

std::string minusculas(std::string_view texto) {
    // ASCII needs neither repair nor ICU, since its lower case can be worked out byte by byte.
    if (es_ascii(texto)) {
        std::string salida(texto);
        for (char& b : salida)
            if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        return salida;
    }
    // ICU would pass ill-formed bytes through; the program's convention is U+FFFD.
    const std::string reparado = reparar_utf8(texto);
    // ICU takes the length as an int32, so a longer text comes back repaired but with its case
    // unchanged.
    if (reparado.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return reparado;
    std::string salida;
    salida.reserve(reparado.size());
    icu::StringByteSink<std::string> sumidero(&salida);
    UErrorCode estado = U_ZERO_ERROR;
    // "" is the root locale; a null locale would take the process's default (Turkish i rules...).
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(reparado.data(), static_cast<int32_t>(reparado.size())),
                              sumidero, nullptr, estado);
    if (U_FAILURE(estado)) return reparado;  // only on allocation failure
    return salida;
}

// Every character that is not a letter or number becomes one space, and runs are not merged: "Sí,
// 50%" gives "Si  50 ", with two spaces in the middle and one at the end. Capitals stay as they
// are.
void simplificar_en(std::string_view texto, std::string& destino) {
    destino.reserve(destino.size() + texto.size());
    std::size_t i = 0;
    while (i < texto.size()) {
        const auto b = static_cast<unsigned char>(texto[i]);
        if (b < 0x80) {
            destino.push_back(es_alnum_ascii(b) ? static_cast<char>(b) : ' ');
            ++i;
            continue;
        }
        const char32_t c = siguiente_caracter(texto, i);
        const char32_t plegado = plegar(c, true);
        // A changed character is always one of a, e, i, o, u or n, so a single byte is enough to
        // store it.
        if (plegado != c)
            destino.push_back(static_cast<char>(plegado));
        else if (es_letra_o_numero(c))
            anadir_caracter(destino, c);
        else
            destino.push_back(' ');
    }
}

std::string simplificar(std::string_view texto) {
    std::string salida;
    simplificar_en(texto, salida);
    return salida;
}

// Unlike simplificar_en, this keeps punctuation, spacing, "ñ" and the circumflex vowels: "¿qué
// año?" gives "¿que año?".
void quitar_tildes_en(std::string_view texto, std::string& destino) {
    destino.reserve(destino.size() + texto.size());
    std::size_t i = 0;
    while (i < texto.size()) {
        if (static_cast<unsigned char>(texto[i]) < 0x80) {
            destino.push_back(texto[i++]);
            continue;
        }
        const char32_t c = siguiente_caracter(texto, i);
        anadir_caracter(destino, plegar(c, false));
    }
}

std::string quitar_tildes(std::string_view texto) {
    std::string salida;
    quitar_tildes_en(texto, salida);
    return salida;
}

// n counts code points, not bytes: "añb" cut at 2 gives "añ", which is three bytes. A text of n
// characters or fewer comes back whole.
std::string cortar(std::string_view texto, std::size_t n) {
    // Valid text is cut at a character boundary and copied whole; only malformed text is rebuilt.
    const auto* s = reinterpret_cast<const std::uint8_t*>(texto.data());
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < texto.size(); ++k) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, texto.size(), c);
        if (c < 0) {
            std::string salida;
            std::size_t j = 0;
            // Starts again from the first byte, because the result can no longer be a plain slice.
            // Each malformed sequence counts as one of the n characters.
            for (std::size_t m = 0; m < n && j < texto.size(); ++m) anadir_caracter(salida, siguiente_caracter(texto, j));
            return salida;
        }
    }
    return std::string(texto.substr(0, i));
}

std::string de_caracteres(std::u32string_view caracteres) {
    std::string salida;
    salida.reserve(caracteres.size());
    for (char32_t c : caracteres) anadir_caracter(salida, c);
    return salida;
}

// Returns a view into s, so the text behind it must outlive the result. A text of white space
// alone gives an empty view.
std::string_view recortar(std::string_view s) {
    // Only the ends are looked at: a text can be megabytes long.
    std::size_t inicio = 0;
    while (inicio < s.size()) {
        // The look-ahead uses a copy of the position, so inicio stays in front of the first
        // character that is not white space.
        std::size_t i = inicio;
        if (!u_isUWhiteSpace(static_cast<UChar32>(siguiente_caracter(s, i)))) break;
        inicio = i;
    }
    // U8_PREV is given int32 positions here, so the text must be shorter than 2^31 bytes.
    auto fin = static_cast<std::int32_t>(s.size());
    while (static_cast<std::size_t>(fin) > inicio) {
        std::int32_t i = fin;
        UChar32 c;
        // Steps back one whole character and never before inicio, so the two ends cannot cross.
        U8_PREV(s.data(), static_cast<std::int32_t>(inicio), i, c);
        // A byte that is not UTF-8 counts as a character, never as white space.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        fin = i;
    }
    return s.substr(inicio, static_cast<std::size_t>(fin) - inicio);
}

}  // namespace kuvo::texto
