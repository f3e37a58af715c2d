/*
 * Extracts plain text from XML by scanning for tags, and steps through attributes, shared strings
 * and folder entries one call at a time. decodificar_entidades is the base: texto_de_xml applies
 * it to each stretch of text it keeps, siguiente_atributo to the value it finds, and
 * siguiente_cadena_compartida gets it through texto_de_xml. The functions that step take a
 * position or iterator owned by the caller, move it forward on each call and return none at the
 * end, so the caller must pass the same one back unchanged.
 */
#include "app/adjunto/adjunto.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

#include <unicode/uchar.h>

#include "comun/texto.hpp"

namespace kuvo::adjunto {

namespace {

// Digits of a numeric reference in the given base, one leading "+" allowed; none when empty, not
// all digits, or past 32 bits.
std::optional<std::uint32_t> numero(std::string_view s, int base) {
    // One sign is removed, so "+65" gives 65, while "++65" fails below because the second sign is
    // not a digit.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t valor = 0;
    for (char b : s) {
        int d;
        if (b >= '0' && b <= '9')
            d = b - '0';
        else if (base == 16 && b >= 'a' && b <= 'f')
            d = b - 'a' + 10;
        else if (base == 16 && b >= 'A' && b <= 'F')
            d = b - 'A' + 10;
        else
            return std::nullopt;
        valor = valor * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        // Testing after each digit keeps the 64-bit sum from overflowing however long the input
        // is: the value before each step is at most 0xFFFFFFFF, and 16 times that plus 15 still
        // fits.
        if (valor > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(valor);
}

// Appends what one reference name stands for; false when it is none the decoder knows.
bool decodificar_nombre(std::string_view nombre, std::string& destino) {
    static constexpr std::pair<std::string_view, char> kNombrados[] = {
        {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"amp", '&'}};
    for (const auto& [n, c] : kNombrados) {
        if (nombre == n) {
            destino.push_back(c);
            return true;
        }
    }
    if (!nombre.starts_with('#')) return false;
    nombre.remove_prefix(1);
    // Only a lower-case x selects base 16. "#x41" gives 65, the letter A, while "#X41" is read as
    // decimal and fails at the X.
    const auto c = nombre.starts_with('x') ? numero(nombre.substr(1), 16) : numero(nombre, 10);
    // Surrogates and values above 0x10FFFF are not characters that UTF-8 can hold. Nothing has
    // been appended when this returns false, which lets the caller write the "&" itself.
    if (!c || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF)) return false;
    texto::anadir_caracter(destino, *c);
    return true;
}

bool es_blanco(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Byte offsets of the first and past the last character that is not white space.
std::pair<std::size_t, std::size_t> sin_blancos(std::string_view s) {
    // Starting with the offsets crossed marks the case where no character is kept: blank text
    // leaves inicio above fin and gives {0, 0}. For " ab " the result is {1, 3}.
    std::size_t inicio = s.size();
    std::size_t fin = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t antes = i;
        if (!es_blanco(texto::siguiente_caracter(s, i))) {
            inicio = std::min(inicio, antes);
            fin = i;
        }
    }
    if (inicio > fin) return {0, 0};
    return {inicio, fin};
}

std::string_view recortar(std::string_view s) {
    auto [inicio, fin] = sin_blancos(s);
    return s.substr(inicio, fin - inicio);
}

std::string_view recortar_final(std::string_view s) { return s.substr(0, sin_blancos(s).second); }

bool contiene(std::span<const std::string_view> nombres, std::string_view nombre) {
    return std::find(nombres.begin(), nombres.end(), nombre) != nombres.end();
}

}  // namespace

std::string decodificar_entidades(std::string_view texto) {
    std::string salida;
    salida.reserve(texto.size());
    std::size_t i = 0;
    while (i < texto.size()) {
        const std::size_t amp = texto.find('&', i);
        if (amp == std::string_view::npos) {
            salida.append(texto.substr(i));
            break;
        }
        salida.append(texto.substr(i, amp - i));
        const std::size_t fin = texto.find(';', amp + 1);
        // Names longer than 9 bytes are never references; keep the "&" and read on after it.
        if (fin != std::string_view::npos && fin - amp <= 10 &&
            decodificar_nombre(texto.substr(amp + 1, fin - amp - 1), salida)) {
            // Reading resumes after the semicolon, so decoded output is never decoded again:
            // "&amp;lt;" becomes "&lt;" and not "<".
            i = fin + 1;
        } else {
            salida.push_back('&');
            // Only the "&" is consumed, since a real reference may start before the semicolon just
            // found. In "a & b &lt;" the first "&" pairs with the final semicolon and fails, then
            // the second one decodes, giving "a & b <".
            i = amp + 1;
        }
    }
    return salida;
}

std::string texto_de_xml(std::string_view xml, std::string_view etiqueta, std::span<const std::string_view> saltos,
                         std::span<const std::string_view> tabuladores) {
    // First pass: text inside the text elements, line feeds and tabs from the layout tags.
    std::string crudo;
    bool dentro = false;
    std::size_t pos = 0;
    while (true) {
        const std::size_t abre = xml.find('<', pos);
        if (abre == std::string_view::npos) break;
        // Text is added only when another tag follows it, so whatever comes after the last "<" in
        // the input is dropped.
        if (dentro) crudo += decodificar_entidades(xml.substr(pos, abre - pos));
        const bool cierre = abre + 1 < xml.size() && xml[abre + 1] == '/';
        std::size_t inicio = abre + 1;
        while (inicio < xml.size() && xml[inicio] == '/') ++inicio;
        std::size_t fin = inicio;
        while (fin < xml.size() && xml[fin] != '/' && xml[fin] != '>') {
            std::size_t siguiente = fin;
            if (es_blanco(texto::siguiente_caracter(xml, siguiente))) break;
            fin = siguiente;
        }
        const std::string_view nombre = xml.substr(inicio, fin - inicio);
        const std::size_t cierra = xml.find('>', abre + 1);
        // An empty element such as "<t/>" has no closing tag to end it, so it must not switch the
        // text on. The index is valid because cierra is always past abre.
        const bool vacia = cierra != std::string_view::npos && xml[cierra - 1] == '/';
        // With text element "w:t", break "w:p" and tab "w:tab",
        // `<w:p><w:t>a</w:t><w:tab/><w:t>b</w:t></w:p>` gives "a", a tab, "b" and a line feed. A
        // self-closing "<w:p/>" adds no line feed, because only closing tags do.
        if (nombre == etiqueta)
            dentro = !cierre && !vacia;
        else if (cierre && contiene(saltos, nombre))
            crudo.push_back('\n');
        else if (!cierre && contiene(tabuladores, nombre))
            crudo.push_back('\t');
        if (cierra == std::string_view::npos) break;
        pos = cierra + 1;
    }

    // Second pass: one empty line at most between paragraphs, no trailing white space.
    std::string salida;
    salida.reserve(crudo.size());
    std::string_view resto = crudo;
    while (!resto.empty()) {
        const std::size_t salto = resto.find('\n');
        std::string_view linea = resto.substr(0, salto);
        resto = salto == std::string_view::npos ? std::string_view() : resto.substr(salto + 1);
        if (linea.ends_with('\r')) linea.remove_suffix(1);
        // A blank line is skipped once the output already ends in an empty line: "a", three blank
        // lines and "b" keep just one blank line between them. Lines holding only spaces count as
        // blank.
        if (recortar(linea).empty() && salida.ends_with("\n\n")) continue;
        salida.append(recortar_final(linea));
        salida.push_back('\n');
    }
    return std::string(recortar(salida));
}

std::optional<std::string> siguiente_atributo(std::string_view xml, std::string_view etiqueta,
                                              std::string_view atributo, std::size_t& pos) {
    while (pos < xml.size()) {
        const std::size_t abre = xml.find(etiqueta, pos);
        if (abre == std::string_view::npos) break;
        // The position moves on before any check, so each skipped tag still makes progress. The
        // minimum of 1 keeps an empty tag opener from matching at the same place forever.
        pos = abre + std::max<std::size_t>(etiqueta.size(), 1);
        const std::size_t cierra = xml.find('>', abre);
        if (cierra == std::string_view::npos) continue;
        // Cutting at the ">" keeps the search inside this tag, so an attribute of a later tag is
        // not taken for this one's.
        const std::string_view tag = xml.substr(abre, cierra - abre);
        const std::size_t a = tag.find(atributo);
        if (a == std::string_view::npos) continue;
        const std::string_view resto = tag.substr(a + atributo.size());
        const std::size_t comilla = resto.find('"');
        if (comilla == std::string_view::npos) continue;
        return decodificar_entidades(resto.substr(0, comilla));
    }
    // Moving to the end makes further calls return none without searching again.
    pos = xml.size();
    return std::nullopt;
}

std::optional<std::string> siguiente_cadena_compartida(std::string_view xml, std::size_t& pos) {
    constexpr std::string_view kAbre = "<si>";
    if (pos >= xml.size()) return std::nullopt;
    const std::size_t abre = xml.find(kAbre, pos);
    if (abre == std::string_view::npos) {
        pos = xml.size();
        return std::nullopt;
    }
    const std::size_t inicio = abre + kAbre.size();
    const std::size_t siguiente = xml.find(kAbre, inicio);
    pos = siguiente == std::string_view::npos ? xml.size() : siguiente;
    // The item stops at the next "<si>" even when its own closing tag is absent, so it can't take
    // in its neighbour's text.
    std::string_view pieza = xml.substr(inicio, pos - inicio);
    pieza = pieza.substr(0, pieza.find("</si>"));
    // Several text runs in one item are joined: "a" and "b" in separate "t" elements give "ab". An
    // item without text gives an empty string, not none, so a caller that numbers the items keeps
    // its count.
    return texto_de_xml(pieza, "t", {}, {});
}

std::optional<std::string> siguiente_entrada_de_carpeta(std::filesystem::directory_iterator& listado) {
    namespace fs = std::filesystem;
    if (listado == fs::directory_iterator()) return std::nullopt;
    // The path is copied because the increment below replaces the entry that the iterator refers
    // to.
    const fs::path ruta = listado->path();
    std::string nombre = texto::reparar_utf8(ruta.filename().native());
    std::error_code ec;
    // The listing already knows each entry's type; only links cost a stat to follow.
    if (listado->is_directory(ec) && !ec) nombre.push_back('/');
    listado.increment(ec);
    // The entry already read is still returned; the end iterator makes the next call return none.
    if (ec) listado = fs::directory_iterator();
    return nombre;
}

}  // namespace kuvo::adjunto
