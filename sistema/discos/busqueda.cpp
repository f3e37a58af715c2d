/*
 * Finds indexed files and folders by a request in everyday words. preparar_consulta turns the
 * request into a Consulta of terms, kind and folder wish; buscar_en derives a Preparada from it,
 * scores the entries of each part, sorts the hits and keeps those still on disk. There are two
 * scorers: puntuar_con reads an entry's texts, and puntuar_por_palabras reads bits worked out once
 * for each distinct word. They must give equal scores, so a change to one belongs in the other.
 * Preparada and Patron keep references into the Consulta, which has to outlive them.
 */
#include "sistema/discos/busqueda.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <span>

#include "comun/texto.hpp"
#include "sistema/distancia.hpp"

namespace kuvo::discos {

namespace {

using namespace std::string_view_literals;

// One kind of file: the name tipo_llamado looks up, the words of a request that ask for it, and
// the extensions it covers. The words are compared whole and as they stand, hence without accents.
struct TipoDeArchivo {
    std::string_view nombre;
    std::vector<std::string_view> palabras;
    std::vector<std::string_view> extensiones;
};

// Built once and never changed, so the pointers handed out by the two lookups below stay valid. An
// extension may belong to several kinds, as "docx" does to "word" and "documento".
const std::vector<TipoDeArchivo>& tipos() {
    static const std::vector<TipoDeArchivo> t = {
        {"pdf", {"pdf"}, {"pdf"}},
        {"word", {"word"}, {"doc", "docx", "odt", "rtf"}},
        {"documento", {"documento", "documentos"}, {"doc", "docx", "odt", "rtf", "txt", "pdf", "md", "pages"}},
        {"hoja", {"excel", "hoja", "calculo", "planilla"}, {"xlsx", "xls", "xlsm", "csv", "ods", "numbers"}},
        {"presentacion", {"powerpoint", "presentacion", "diapositivas"}, {"pptx", "ppt", "odp", "key"}},
        {"imagen",
         {"foto", "fotos", "imagen", "imagenes", "captura"},
         {"jpg", "jpeg", "png", "heic", "webp", "gif", "bmp", "tif", "tiff", "raw", "cr2", "nef", "arw", "dng"}},
        {"video", {"video", "videos", "pelicula", "grabacion"}, {"mp4", "mkv", "mov", "avi", "webm", "wmv", "m4v", "flv"}},
        {"audio", {"cancion", "audio", "musica"}, {"mp3", "wav", "flac", "m4a", "ogg", "aac", "opus", "wma"}},
        {"texto", {"texto", "txt"}, {"txt", "md", "log"}},
        {"comprimido", {"comprimido", "zip", "rar"}, {"zip", "rar", "7z", "tar", "gz"}},
        {"programa", {"programa", "instalador"}, {"exe", "msi", "msix", "appx"}},
    };
    return t;
}

const TipoDeArchivo* tipo_llamado(std::string_view nombre) {
    for (const auto& t : tipos())
        if (t.nombre == nombre) return &t;
    return nullptr;
}

// Null when the word names no kind.
const TipoDeArchivo* tipo_de_palabra(std::string_view palabra) {
    for (const auto& t : tipos())
        if (std::ranges::find(t.palabras, palabra) != t.palabras.end()) return &t;
    return nullptr;
}

// Words that never become search terms unless nothing else is left; see no_es_relleno.
constexpr std::array RELLENO = {"e"sv,   "y"sv,   "el"sv,  "la"sv,  "lo"sv,   "un"sv,   "de"sv,   "al"sv,
                                "en"sv,  "mi"sv,  "se"sv,  "los"sv, "las"sv,  "una"sv,  "del"sv,  "con"sv,
                                "mis"sv, "que"sv, "unos"sv, "unas"sv, "para"sv, "llama"sv};
// Words cut from the front of a request only, to get `resto`; further in they stay part of it.
constexpr std::array AL_PRINCIPIO = {"el"sv,      "la"sv,      "un"sv,      "mi"sv,      "se"sv,
                                     "los"sv,     "las"sv,     "una"sv,     "mis"sv,     "que"sv,
                                     "archivo"sv, "fichero"sv, "carpeta"sv, "llamado"sv, "llamada"sv};
// Extensions that cost an entry 25 points in `ajustar`.
constexpr std::array TECNICAS = {"dll"sv, "pdb"sv,  "sys"sv,  "lib"sv,  "obj"sv,  "o"sv,    "a"sv,  "so"sv,   "class"sv,
                                 "pyc"sv, "map"sv,  "cache"sv, "tmp"sv, "log"sv,  "ini"sv,  "dat"sv, "bin"sv,  "xml"sv,
                                 "json"sv, "yml"sv, "yaml"sv, "toml"sv, "lock"sv, "py"sv,   "rs"sv, "js"sv,   "ts"sv,
                                 "cs"sv,  "vb"sv,   "h"sv,    "c"sv,    "cpp"sv,  "java"sv, "resx"sv};

template <class C>
bool en(const C& lista, std::string_view p) {
    return std::ranges::find(lista, p) != lista.end();
}

// The views point into s, which must outlive them. Blanks in a row give no empty pieces, unlike
// Preparada::trozos.
std::vector<std::string_view> palabras(std::string_view s) {
    std::vector<std::string_view> r;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t fin = s.find(' ', i);
        if (fin == std::string_view::npos) fin = s.size();
        if (fin > i) r.push_back(s.substr(i, fin - i));
        i = fin + 1;
    }
    return r;
}

// Counts the UTF-8 bytes that are not continuation bytes (10xxxxxx): "año" has four bytes and
// gives 3.
std::size_t contar_caracteres(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char b : s) n += (b & 0xC0) != 0x80;
    return n;
}

// The least similarity at which a term counts as matched. Up to 3 letters there is no room for a
// slip; 5 letters allow one edit (1 - 1/5 = 0.8) but not two (0.6); 9 letters allow three (1 - 3/9
// = 0.667).
double tolerancia(std::size_t letras) {
    if (letras <= 3) return 1.0;
    if (letras <= 5) return 0.75;
    if (letras <= 8) return 0.70;
    return 0.66;
}

// A day in units of 100 ns, the unit of ahora_en_el_indice and of the entries' dates.
constexpr std::int64_t DIA = 86'400LL * 10'000'000;

// ---- Fuzzy words: the edit distance of a term to a word (and to the word's first k characters),
// bit-parallel for terms up to 64 characters.

struct Patron {
    std::u32string t;
    // Bit i of ascii[c] is set when character i of the term is c: for "casa", ascii['a'] has bits
    // 1 and 3.
    std::array<std::uint64_t, 128> ascii{};
    // The same masks for characters outside ASCII, searched in line.
    std::vector<std::pair<char32_t, std::uint64_t>> otros;
    double tolerancia = 1.0;
    // A view into the Termino, which must outlive the pattern.
    std::string_view texto;
    std::uint64_t firma = 0;  // its ASCII letters, by their value modulo 64

    explicit Patron(const Termino& termino) : tolerancia(termino.tolerancia), texto(termino.texto) {
        for (std::size_t i = 0; i < termino.texto.size();) t.push_back(texto::siguiente_caracter(termino.texto, i));
        // Characters that share a value modulo 64 share a bit. That can hide a difference but not
        // invent one, so the bound drawn from it in similitud_de_palabra stays a lower bound.
        for (char32_t c : t)
            if (c < 128) firma |= std::uint64_t{1} << (c & 63);
        // A longer term does not fit in one mask; `distancias` then uses t itself and the masks
        // stay empty.
        if (t.size() > 64) return;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const std::uint64_t bit = std::uint64_t{1} << i;
            if (t[i] < 128) {
                ascii[t[i]] |= bit;
            } else {
                auto it = std::ranges::find(otros, t[i], &std::pair<char32_t, std::uint64_t>::first);
                if (it == otros.end()) otros.push_back({t[i], bit});
                else it->second |= bit;
            }
        }
    }
    // The positions of c in the term as a mask, 0 when it does not occur.
    std::uint64_t igual(char32_t c) const {
        if (c < 128) return ascii[c];
        for (const auto& [o, m] : otros)
            if (o == c) return m;
        return 0;
    }
};

// (edit distance to the first k characters of w, edit distance to w). `w` holds bytes of an ASCII
// word or the characters of any other.
template <class Letra>
std::pair<std::size_t, std::size_t> distancias(const Patron& p, const Letra* w, std::size_t m) {
    const std::size_t k = p.t.size();
    // An empty term is no edits away from the empty beginning and m insertions away from the word.
    if (k == 0) return {0, m};
    // The classic table kept as a single row: after j characters of w, fila[i] is the distance
    // from the first i characters of the term to those j.
    if (k > 64) {
        std::vector<std::size_t> fila(k + 1);
        for (std::size_t i = 0; i <= k; ++i) fila[i] = i;
        // Stays at k when the word is shorter than the term; the caller uses this value only for
        // longer words.
        std::size_t prefijo = k;
        for (std::size_t j = 1; j <= m; ++j) {
            // Holds the previous row's value at i - 1, which fila[i - 1] no longer has once
            // overwritten.
            std::size_t diagonal = fila[0];
            fila[0] = j;
            for (std::size_t i = 1; i <= k; ++i) {
                std::size_t arriba = fila[i];
                fila[i] = std::min({fila[i] + 1, fila[i - 1] + 1,
                                    diagonal + (p.t[i - 1] == static_cast<char32_t>(w[j - 1]) ? 0 : 1)});
                diagonal = arriba;
            }
            // Exactly k characters of w have been read, so the last cell is the distance to that
            // prefix.
            if (j == k) prefijo = fila[k];
        }
        return {prefijo, fila[k]};
    }
    distancia::Myers myers(k);
    std::size_t prefijo = k;
    for (std::size_t j = 0; j < m; ++j) {
        // Each step takes the mask of the term's positions equal to the next character; `puntos`
        // is then the distance from the term to what has been read of w.
        myers.paso(p.igual(static_cast<char32_t>(w[j])));
        if (j + 1 == k) prefijo = myers.puntos;
    }
    const std::size_t puntos = myers.puntos;
    return {prefijo, puntos};
}

template <class Letra>
double similitud_de_palabra(const Patron& p, const Letra* w, std::size_t m) {
    const std::size_t k = p.t.size();
    const double largo = static_cast<double>(std::max(k, m));
    // The difference in length is itself a number of edits. A term of 4 letters and a word of 8
    // reach at most 0.5, under the 0.75 asked for.
    const bool por_largo = largo > 0 && 1.0 - static_cast<double>(k > m ? k - m : m - k) / largo >= p.tolerancia;
    // The prefix measure is tried only on longer words that share the term's first character.
    const bool por_prefijo = m > k && k > 0 && static_cast<char32_t>(w[0]) == p.t[0];
    if (!por_largo && !por_prefijo) return 0.0;
    if constexpr (sizeof(Letra) == 1) {
        // Letters of one side missing from the other each cost an edit: when that alone keeps the
        // word under the tolerance, the distance is not worth computing (a value under it counts
        // for nothing).
        std::uint64_t firma = 0, firma_prefijo = 0;
        for (std::size_t j = 0; j < m; ++j) {
            firma |= std::uint64_t{1} << (w[j] & 63);
            // The signature as it was after the first k characters, for the prefix test.
            if (j + 1 == k) firma_prefijo = firma;
        }
        // The larger of the two counts and not their sum, because one substitution can settle a
        // missing letter on both sides.
        auto cota = [&](std::uint64_t f) {
            return static_cast<double>(std::max(std::popcount(f & ~p.firma), std::popcount(p.firma & ~f)));
        };
        // From 1 - d / largo >= tolerance follows d <= (1 - tolerance) * largo; the 1e-9 absorbs
        // rounding, so a word right at the limit is not lost.
        const bool largo_posible = por_largo && cota(firma) <= (1.0 - p.tolerancia) * largo + 1e-9;
        // The prefix measure loses 0.05 at the end, so it has that much less room for edits.
        const bool prefijo_posible =
            por_prefijo && cota(firma_prefijo) <= (1.0 - p.tolerancia - 0.05) * static_cast<double>(k) + 1e-9;
        if (!largo_posible && !prefijo_posible) return 0.0;
    }
    auto [prefijo, total] = distancias(p, w, m);
    double mejor = 0.0;
    if (por_largo) mejor = 1.0 - static_cast<double>(total) / largo;
    if (por_prefijo) mejor = std::max(mejor, 1.0 - static_cast<double>(prefijo) / static_cast<double>(k) - 0.05);
    return mejor;
}

// A list of extensions, compared as numbers: the length and up to 7 bytes in one word.
class Extensiones {
public:
    // Extensions over 7 bytes are kept as views, so the strings of the list must outlive this
    // object.
    template <class Lista>
    explicit Extensiones(const Lista& lista) {
        for (std::string_view x : lista) {
            if (x.size() <= 7) claves_.push_back(clave(x));
            else largas_.push_back(x);
        }
    }
    bool tiene(std::string_view x) const {
        if (x.size() > 7) return en(largas_, x);
        return std::ranges::find(claves_, clave(x)) != claves_.end();
    }

private:
    // Needs at most 7 bytes, or the copy would run past the array. The length sits in byte 0 and
    // unused bytes are zero, so two different short extensions cannot share a key: "7z" is 2, '7',
    // 'z' and five zeros.
    static std::uint64_t clave(std::string_view x) {
        std::array<unsigned char, 8> b{};
        b[0] = static_cast<unsigned char>(x.size());
        std::ranges::copy(x, b.begin() + 1);
        return std::bit_cast<std::uint64_t>(b);
    }
    std::vector<std::uint64_t> claves_;
    std::vector<std::string_view> largas_;
};

const Extensiones& tecnicas() {
    static const Extensiones t(TECNICAS);
    return t;
}

// What the scoring asks of an extension.
struct DeLaExtension {
    bool del_tipo = false;  // one of the extensions of the kind asked for
    bool tecnica = false;
};

// Everything a search needs of the query, worked out once.
struct Preparada {
    const Consulta& c;
    // The terms joined without blanks, to find "power point" in "powerpoint".
    std::string unidos;
    // With the blank, a name that begins with it has further words after `resto`, not just a
    // longer last word.
    std::string resto_y_blanco;
    std::vector<std::string> con_blanco;  // " " + term
    std::vector<Patron> patrones;
    // In the units of ahora_en_el_indice, given from outside so that a whole search uses one
    // moment.
    std::int64_t ahora;
    std::optional<Extensiones> extensiones;  // c.extensiones
    DeLaExtension sin_extension;              // of an entry without one

    // For scoring by the words of a part: a term without blanks is found in a name exactly when
    // it is found in one of its words, so each distinct word is tested once per search and an
    // entry reads its words' bits. Terms with a blank, empty terms or more than 21 of them leave
    // the search to the plain scorer.
    bool por_palabras = false;
    // Three groups of T bits, T being the number of terms. With 3 terms these are bits 0 to 2, 3
    // to 5 and 6 to 8.
    std::uint64_t prefijos = 0;   // bit i: the word begins with term i
    std::uint64_t contienen = 0;  // bit T + i: term i occurs in the word
    std::uint64_t difusos = 0;    // bit 2T + i: the word is similar enough to term i
    std::uint64_t largos = 0;     // the bits of difusos of terms of 4 characters or more
    // resto and texto cut at their blanks, when they have at most 32 pieces; each piece has a bit.
    std::vector<std::string_view> trozos_resto, trozos_texto;
    // One bit for each piece of `resto`; 0 when it was not cut.
    std::uint32_t de_resto = 0;

    Preparada(const Consulta& consulta, std::string_view j, std::int64_t ahora_)
        : c(consulta), unidos(j), resto_y_blanco(consulta.resto + " "), ahora(ahora_) {
        if (c.extensiones) extensiones.emplace(*c.extensiones);
        sin_extension = {extensiones && extensiones->tiene({}), tecnicas().tiene({})};
        for (const auto& t : c.terminos) {
            con_blanco.push_back(" " + t.texto);
            patrones.emplace_back(t);
        }
        const std::size_t n = c.terminos.size();
        // Three bits for each term must fit in 64, so 21 terms (63 bits) is the most.
        por_palabras = 3 * n <= 64 && std::ranges::none_of(c.terminos, [](const Termino& t) {
                           return t.texto.empty() || t.texto.find(' ') != std::string::npos;
                       });
        if (!por_palabras) return;
        for (std::size_t i = 0; i < n; ++i) {
            prefijos |= std::uint64_t{1} << i;
            contienen |= std::uint64_t{1} << (n + i);
            difusos |= std::uint64_t{1} << (2 * n + i);
            // The same four-letter rule that `difusa` applies through `larga`.
            if (c.terminos[i].letras >= 4) largos |= std::uint64_t{1} << (2 * n + i);
        }
        trozos_resto = trozos(c.resto);
        trozos_texto = trozos(c.texto);
        // With over 32 pieces the list is empty and the mask stays 0, so the comparison in
        // puntuar_por_palabras holds for any name and the plain text search decides.
        for (std::size_t r = 0; r < trozos_resto.size(); ++r) de_resto |= std::uint32_t{1} << r;
    }

    // Keeps empty pieces, so joining them with blanks gives s again: "a  b" is "a", "" and "b".
    // The exact comparison by pieces depends on that. An empty result means too many pieces for a
    // 32-bit mask, since even an empty s gives one piece.
    static std::vector<std::string_view> trozos(std::string_view s) {
        std::vector<std::string_view> r;
        for (std::size_t i = 0;;) {
            std::size_t fin = s.find(' ', i);
            if (fin == std::string_view::npos) fin = s.size();
            r.push_back(s.substr(i, fin - i));
            if (fin == s.size()) break;
            i = fin + 1;
        }
        if (r.size() > 32) r.clear();
        return r;
    }
};

bool es_ascii(std::string_view s) {
    return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A term's similarity to one word of a name (`ascii`: the name's bytes are all ASCII).
double similitud_de(const Patron& p, std::string_view palabra, bool ascii) {
    // A word that begins with the term is a full match, whatever its length; this is also how
    // terms of up to 3 letters match longer words.
    if (palabra.starts_with(p.texto)) return 1.0;
    if (ascii)
        return similitud_de_palabra(p, reinterpret_cast<const unsigned char*>(palabra.data()), palabra.size());
    // Only the first 256 characters of a word are compared.
    std::array<char32_t, 256> letras;
    std::size_t m = 0;
    for (std::size_t b = 0; b < palabra.size() && m < letras.size();) letras[m++] = texto::siguiente_caracter(palabra, b);
    return similitud_de_palabra(p, letras.data(), m);
}

// The best similarity of a term to the words of a name.
double similitud(const Patron& p, std::span<const std::string_view> palabras, bool ascii) {
    double mejor = 0.0;
    for (std::string_view palabra : palabras) {
        mejor = std::max(mejor, similitud_de(p, palabra, ascii));
        if (mejor >= 1.0) break;  // nothing is closer than a word that begins with the term
    }
    return mejor;
}

using Puntos = std::optional<std::pair<std::int32_t, Coincidencia>>;

// The name equals the request, or the name, a blank and the extension do: name "informe" with
// extension "pdf" against "informe pdf", 7 + 1 + 3 = 11 bytes. The size is compared first, which
// keeps the index t[n.size()] in range.
bool es_exacta(const ArchivoIndexado& a, const Consulta& c) {
    const std::string_view n = a.nombre, x = a.extension;
    auto con_extension = [&](const std::string& t) {
        return t.size() == n.size() + 1 + x.size() && std::string_view(t).starts_with(n) && t[n.size()] == ' ' &&
               std::string_view(t).ends_with(x);
    };
    return n == c.texto || n == c.resto || (!x.empty() && (con_extension(c.texto) || con_extension(c.resto)));
}

// The fuzzy case from each term's best similarity to the name's words.
Puntos difusa(const Preparada& p, std::span<const double> mejores) {
    const Consulta& c = p.c;
    std::size_t coinciden = 0;
    bool larga = false;
    double suma = 0;
    for (std::size_t i = 0; i < p.patrones.size(); ++i) {
        // `mejores` follows the order of the terms, as `patrones` does.
        const double s = mejores[i];
        if (s >= p.patrones[i].tolerancia) {
            ++coinciden;
            suma += s;
            larga = larga || c.terminos[i].letras >= 4;
        }
    }
    // At least half the terms must match, and one of the matched ones must have 4 letters or more,
    // so short words alone cannot carry a fuzzy hit.
    if (2 * coinciden < c.terminos.size() || !larga) return std::nullopt;
    // The sum is divided by all the terms, so unmatched ones pull the score down. Of two terms,
    // one matched at 1.0 gives 100 + 200 * 0.5 = 200, a partial match.
    const auto puntos = static_cast<std::int32_t>(100.0 + 200.0 * (suma / static_cast<double>(c.terminos.size())));
    return std::pair{puntos, coinciden == c.terminos.size() ? Coincidencia::Fuerte : Coincidencia::Parcial};
}

DeLaExtension de_la_extension(std::string_view x, const Preparada& p) {
    return {p.extensiones && p.extensiones->tiene(x), tecnicas().tiene(x)};
}

// The penalties and bonuses that follow every case; `palabras_n` counts the words of nombre.
Puntos ajustar(std::pair<std::int32_t, Coincidencia> base, std::size_t palabras_n, DeLaExtension x,
               const ArchivoIndexado& a, const Preparada& p) {
    const Consulta& c = p.c;
    auto [puntos, coincidencia] = base;
    // Words of the name beyond the number of terms cost 4 points each, for ten of them at most,
    // thus up to 40. An exact match is spared.
    if (coincidencia != Coincidencia::Exacta) {
        const std::size_t de_mas = palabras_n > c.terminos.size() ? palabras_n - c.terminos.size() : 0;
        puntos -= 4 * static_cast<std::int32_t>(std::min<std::size_t>(de_mas, 10));
    }
    // A search by kind alone has already turned away entries of another kind, so there is nothing
    // left to weigh here.
    if (!c.solo_tipo) {
        if (p.extensiones) puntos += x.del_tipo ? 60 : -80;
        if (c.carpeta) puntos += a.carpeta ? 60 : -80;
    }
    if (x.tecnica) puntos -= 25;
    // An entry without a date, or dated later than now, gets no bonus for being recent.
    if (a.modificado && *a.modificado <= p.ahora) {
        const std::int64_t edad = p.ahora - *a.modificado;
        if (edad < 7 * DIA) puntos += 15;
        else if (edad < 30 * DIA) puntos += 8;
    }
    // The least score that counts is 150. A fuzzy 200 with three extra words drops to 188 and
    // stays; with the wrong extension as well it falls to 108 and goes.
    if (puntos <= 149) return std::nullopt;
    return std::pair{puntos, coincidencia};
}

// One entry on its own, from its texts.
Puntos puntuar_con(const ArchivoIndexado& a, const Preparada& p) {
    // The cases run from strongest to weakest and the first that holds sets the base score, so
    // their order is part of the result.
    const Consulta& c = p.c;
    const std::string_view n = a.nombre;
    const DeLaExtension x = de_la_extension(a.extension, p);
    std::pair<std::int32_t, Coincidencia> base{0, Coincidencia::Fuerte};
    if (es_exacta(a, c)) {
        base = {1000, Coincidencia::Exacta};
    } else if (c.solo_tipo) {
        // When a folder is asked for, only folders pass and the extension is not looked at.
        if (c.carpeta ? !a.carpeta : !x.del_tipo) return std::nullopt;
        base = {230, Coincidencia::Parcial};
    } else if (c.terminos.empty()) {
        return std::nullopt;
    } else if (n.starts_with(p.resto_y_blanco)) {
        // The name goes on after `resto` with a new word.
        base.first = 800;
    } else if (n.find(c.resto) != std::string_view::npos) {
        // `resto` lies anywhere in the name, even inside a word.
        base.first = 650;
    } else if (p.unidos.size() >= 4 && a.compacto.find(p.unidos) != std::string_view::npos) {
        // From 4 bytes on only, since very short joined terms would turn up by chance.
        base.first = 600;
    } else if (std::ranges::all_of(p.con_blanco, [&](const std::string& t) {
                   // Dropping the leading blank tests the start of the name; with the blank, t can
                   // only be found where a later word begins.
                   return n.starts_with(std::string_view(t).substr(1)) || n.find(t) != std::string_view::npos;
               })) {
        // Each term begins some word of the name, in any order.
        base.first = 500;
    } else if (std::ranges::all_of(c.terminos, [&](const Termino& t) { return n.find(t.texto) != std::string_view::npos; })) {
        // Each term occurs somewhere in the name.
        base.first = 400;
    } else {
        // At most 128 words of a name take part in the fuzzy comparison.
        std::array<std::string_view, 128> trozos;
        std::size_t cuantas = 0;
        for (std::size_t i = 0; i < n.size() && cuantas < trozos.size();) {
            std::size_t fin = n.find(' ', i);
            if (fin == std::string_view::npos) fin = n.size();
            trozos[cuantas++] = n.substr(i, fin - i);
            i = fin + 1;
        }
        const bool ascii = es_ascii(n);
        const std::span<const std::string_view> palabras(trozos.data(), cuantas);
        std::vector<double> mejores;
        mejores.reserve(p.patrones.size());
        for (const auto& patron : p.patrones) mejores.push_back(similitud(patron, palabras, ascii));
        auto d = difusa(p, mejores);
        if (!d) return std::nullopt;
        base = *d;
    }
    // Blanks plus one is the word count; puntuar_por_palabras passes its number of word ids for
    // the same purpose.
    return ajustar(base, static_cast<std::size_t>(std::ranges::count(n, ' ')) + 1, x, a, p);
}

// What one search knows of each distinct word of a part, worked out when an entry first uses it.
class Palabras {
public:
    // The fields hold for one word and one search, whichever entry contains the word.
    struct Rasgos {
        std::uint64_t marcas;        // its bits of prefijos, contienen and difusos
        std::uint32_t resto_dentro;  // bit k: piece k of resto occurs in it
        std::uint32_t resto_igual;   // bit k: it is piece k of resto
        std::uint32_t texto_igual;   // bit k: it is piece k of texto
        // The joined terms may begin in it (they begin with one of its ends, or lie inside it)
        // and may end in it (they end with one of its beginnings, or lie inside it).
        bool empiezan_unidos;
        // Both flags are needed, not enough: they say where the joined terms could start and stop,
        // not that the words between fit.
        bool acaban_unidos;
        bool con_blanco;  // an extension can hold one
        // Points at the word's row in parecidos_, one value for each term.
        const double* parecidos;  // each term's similarity to it
        DeLaExtension como_extension;
    };

    // The two arrays start uninitialised and only hecho_ says which rows hold values, so read them
    // through `de`. The part and the Preparada are kept by reference and must outlive this object.
    Palabras(const Parte& parte, const Preparada& p)
        : parte_(parte),
          p_(p),
          terminos_(p.patrones.size()),
          hecho_(parte.palabras_distintas(), 0),
          rasgos_(std::make_unique_for_overwrite<Rasgos[]>(parte.palabras_distintas())),
          parecidos_(std::make_unique_for_overwrite<double[]>(parte.palabras_distintas() * terminos_)) {}

    // The arrays never grow, so a returned reference stays valid while later words are worked out.
    const Rasgos& de(std::uint32_t id) {
        if (!hecho_[id]) calcular(id);
        return rasgos_[id];
    }

private:
    void calcular(std::uint32_t id) {
        const std::string_view w = parte_.palabra(id);
        // An ASCII word is read as bytes in any name: that only skips distances that could not
        // reach the term's tolerance, which count for nothing.
        const bool ascii = es_ascii(w);
        // Row `id` of a table with one row for each distinct word and one column for each term.
        double* parecidos = parecidos_.get() + static_cast<std::size_t>(id) * terminos_;
        Rasgos r{};
        r.parecidos = parecidos;
        r.como_extension = de_la_extension(w, p_);
        r.con_blanco = w.find(' ') != std::string_view::npos;
        for (std::size_t i = 0; i < terminos_; ++i) {
            const std::string_view t = p_.c.terminos[i].texto;
            if (w.starts_with(t)) r.marcas |= std::uint64_t{1} << i;
            if (w.find(t) != std::string_view::npos) r.marcas |= std::uint64_t{1} << (terminos_ + i);
            parecidos[i] = similitud_de(p_.patrones[i], w, ascii);
            // Same test as in `difusa`, so the bits and the final score agree on which terms
            // match.
            if (parecidos[i] >= p_.patrones[i].tolerancia) r.marcas |= std::uint64_t{1} << (2 * terminos_ + i);
        }
        for (std::size_t k = 0; k < p_.trozos_resto.size(); ++k) {
            if (w.find(p_.trozos_resto[k]) != std::string_view::npos) r.resto_dentro |= std::uint32_t{1} << k;
            if (w == p_.trozos_resto[k]) r.resto_igual |= std::uint32_t{1} << k;
        }
        for (std::size_t k = 0; k < p_.trozos_texto.size(); ++k)
            if (w == p_.trozos_texto[k]) r.texto_igual |= std::uint32_t{1} << k;
        // With "powerpoint" as the joined terms, the word "power" sets the first flag, because
        // they begin with it, and "point" sets the second, because they end with it.
        const std::string_view u = p_.unidos;
        const bool dentro = w.find(u) != std::string_view::npos;
        r.empiezan_unidos = dentro;
        r.acaban_unidos = dentro;
        for (std::size_t i = 0; i < w.size(); ++i) {
            r.empiezan_unidos = r.empiezan_unidos || u.starts_with(w.substr(i));
            r.acaban_unidos = r.acaban_unidos || u.ends_with(w.substr(0, i + 1));
        }
        rasgos_[id] = r;
        hecho_[id] = 1;
    }

    const Parte& parte_;
    const Preparada& p_;
    std::size_t terminos_;
    // One byte for each distinct word: 1 once its row is filled.
    std::vector<std::uint8_t> hecho_;
    std::unique_ptr<Rasgos[]> rasgos_;
    std::unique_ptr<double[]> parecidos_;
};

// The same score as puntuar_con, read from the bits of the entry's words.
Puntos puntuar_por_palabras(const ArchivoIndexado& a, std::span<const std::uint32_t> ids,
                            std::optional<std::uint32_t> extension, Palabras& palabras, const Preparada& p) {
    const Consulta& c = p.c;
    const std::string_view n = a.nombre;
    // Beyond 256 bytes a name may have more words, or longer ones, than puntuar_con reads.
    if (n.size() > 256) return puntuar_con(a, p);
    // An extension is numbered among the part's words, so what is known of it comes from the same
    // cache.
    const Palabras::Rasgos* de_x = extension ? &palabras.de(*extension) : nullptr;
    const DeLaExtension x = de_x ? de_x->como_extension : p.sin_extension;

    const std::size_t en_resto = p.trozos_resto.size(), en_texto = p.trozos_texto.size();
    std::uint64_t marcas = 0;
    std::uint32_t resto_dentro = 0;
    bool empiezan_unidos = false, acaban_unidos = false;
    // Each counter moves on only while it equals k, so it stops for good at the first word that
    // differs from its piece.
    std::size_t como_resto = 0, como_texto = 0;  // first words that are the first pieces of each
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const auto& r = palabras.de(ids[k]);
        marcas |= r.marcas;
        resto_dentro |= r.resto_dentro;
        empiezan_unidos = empiezan_unidos || r.empiezan_unidos;
        acaban_unidos = acaban_unidos || r.acaban_unidos;
        if (como_resto == k && k < en_resto && (r.resto_igual >> k & 1)) ++como_resto;
        if (como_texto == k && k < en_texto && (r.texto_igual >> k & 1)) ++como_texto;
    }
    // n is the text when its words are its pieces; the text is n, a blank and x when its pieces
    // are n's words and then x.
    auto es = [&](std::size_t piezas, std::size_t como) { return ids.size() == piezas && como == piezas; };
    // For "informe pdf" and the name "informe" there are 2 pieces and 1 word; the word is piece 0,
    // and the extension must be piece 1, the bit numbered by the count of words.
    auto con_extension = [&](std::size_t piezas, std::size_t como, std::uint32_t Palabras::Rasgos::*igual) {
        return de_x && ids.size() + 1 == piezas && como == ids.size() && ((de_x->*igual) >> ids.size() & 1);
    };
    // Pieces cannot decide when a text was too long to be cut, or when the extension holds a blank
    // and would span several pieces; the texts are compared then.
    const bool exacta = (en_resto == 0 || en_texto == 0 || (de_x && de_x->con_blanco))
                            ? es_exacta(a, c)
                            : es(en_texto, como_texto) || es(en_resto, como_resto) ||
                                  con_extension(en_texto, como_texto, &Palabras::Rasgos::texto_igual) ||
                                  con_extension(en_resto, como_resto, &Palabras::Rasgos::resto_igual);

    std::pair<std::int32_t, Coincidencia> base{0, Coincidencia::Fuerte};
    if (exacta) {
        base = {1000, Coincidencia::Exacta};
    } else if (c.solo_tipo) {
        if (c.carpeta ? !a.carpeta : !x.del_tipo) return std::nullopt;
        base = {230, Coincidencia::Parcial};
    } else if (c.terminos.empty()) {
        return std::nullopt;
    } else if (en_resto ? ids.size() > en_resto && como_resto == en_resto : n.starts_with(p.resto_y_blanco)) {
        // All the pieces are the name's first words and at least one more word follows.
        base.first = 800;
    } else if (resto_dentro == p.de_resto && (en_resto == 1 || n.find(c.resto) != std::string_view::npos)) {
        // (each piece of resto lies inside one word of a name that holds it)
        base.first = 650;
    } else if (p.unidos.size() >= 4 && empiezan_unidos && acaban_unidos &&
               a.compacto.find(p.unidos) != std::string_view::npos) {
        // The two flags rule out most work cheaply, and the search in `compacto` decides. This
        // holds as long as `compacto` is the name's words run together.
        base.first = 600;
    } else if ((marcas & p.prefijos) == p.prefijos) {
        // The bits come from different words of the name: each term needs one word that begins
        // with it.
        base.first = 500;
    } else if ((marcas & p.contienen) == p.contienen) {
        base.first = 400;
    } else {
        // The conditions of `difusa` checked on bits, which spares gathering similarities for
        // names that would fail them.
        const std::uint64_t coinciden = marcas & p.difusos;
        if (!(coinciden & p.largos) || 2 * static_cast<std::size_t>(std::popcount(coinciden)) < c.terminos.size())
            return std::nullopt;
        // 21 is the most terms por_palabras admits.
        std::array<double, 21> mejores{};
        const std::size_t t = p.patrones.size();
        for (std::uint32_t id : ids) {
            const double* fila = palabras.de(id).parecidos;
            // The best value for each term over the name's words, as `similitud` finds it.
            for (std::size_t i = 0; i < t; ++i) mejores[i] = std::max(mejores[i], fila[i]);
        }
        auto d = difusa(p, std::span<const double>(mejores.data(), t));
        if (!d) return std::nullopt;
        base = *d;
    }
    return ajustar(base, ids.size(), x, a, p);
}

bool existe(const std::string& ruta) {
    struct stat st{};
    // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
    // existing.
    return ::lstat(ruta.c_str(), &st) == 0;
}

// Which folders and entries of a part lie inside one of the folders asked for.
class Filtro {
public:
    // Cuts the folders asked for into path components and walks the part's folder tree once, so
    // that `deja` needs only the entry's parent folder and no full path.
    Filtro(const Parte& parte, const std::vector<std::string>& carpetas) : parte_(parte) {
        // Folder 0 is the root of the part, and its name is the whole path to it.
        const std::string raiz(parte.nombre_de_carpeta(0));
        const std::size_t nodos = parte.carpetas();
        dentro_.assign(nodos, 0);
        vivas_.assign(nodos, 0);
        profundidad_.assign(nodos, 0);
        for (const auto& c : carpetas) {
            std::string f = std::filesystem::path(c).lexically_normal().string();
            while (f.size() > 1 && f.ends_with('/')) f.pop_back();
            std::string r = raiz;
            while (r.size() > 1 && r.ends_with('/')) r.pop_back();
            // Asking for the root itself takes in the whole part.
            if (f == r) {
                dentro_[0] = 1;
                continue;
            }
            // The closing slash keeps /home/ana from also matching /home/anabel.
            const std::string base = r == "/" ? r : r + "/";
            if (!f.starts_with(base)) continue;
            std::vector<std::string> trozos;
            for (auto t : palabras_de_ruta(std::string_view(f).substr(base.size()))) trozos.emplace_back(t);
            // The masks have 64 places, so no more than 64 folders below the root are followed.
            if (trozos.empty() || componentes_.size() >= 64) continue;
            componentes_.push_back(std::move(trozos));
            // Every path kept here starts at the root, so all of them are still open there.
            vivas_[0] |= std::uint64_t{1} << (componentes_.size() - 1);
        }
        // Goes through in number order and reads the parent's results, so a parent must have a
        // lower number than its children.
        for (std::uint32_t i = 1; i < nodos; ++i) {
            const std::uint32_t padre = parte.padre_de_carpeta(i);
            profundidad_[i] = profundidad_[padre] + 1;
            if (dentro_[padre]) {
                dentro_[i] = 1;
                continue;
            }
            const std::string_view nombre = parte.nombre_de_carpeta(i);
            // m &= m - 1 clears the lowest bit, so each round handles one path still open.
            for (std::uint64_t m = vivas_[padre]; m; m &= m - 1) {
                const auto f = static_cast<std::size_t>(std::countr_zero(m));
                const auto& trozos = componentes_[f];
                // For root /home/ana and /home/ana/docs/2024 the components are "docs" and "2024".
                // Folder "docs" at depth 1 equals the first and keeps the path open; its child
                // "2024" at depth 2 equals the last and is inside.
                if (profundidad_[i] > trozos.size() || trozos[profundidad_[i] - 1] != nombre) continue;
                if (profundidad_[i] == trozos.size()) dentro_[i] = 1;
                else vivas_[i] |= std::uint64_t{1} << f;
            }
        }
    }

    bool deja(std::size_t entrada) const {
        const std::uint32_t padre = parte_.carpeta_de_entrada(entrada);
        if (dentro_[padre]) return true;
        // The entry may be the asked-for folder itself, lying in a parent that is still outside.
        // The open bit vouches for the earlier components, so only the last one is compared.
        for (std::uint64_t m = vivas_[padre]; m; m &= m - 1) {
            const auto& trozos = componentes_[static_cast<std::size_t>(std::countr_zero(m))];
            if (trozos.size() == profundidad_[padre] + 1 && trozos.back() == parte_.crudo(entrada)) return true;
        }
        return false;
    }

private:
    static std::vector<std::string_view> palabras_de_ruta(std::string_view s) {
        std::vector<std::string_view> r;
        for (std::size_t i = 0; i < s.size();) {
            std::size_t fin = s.find('/', i);
            if (fin == std::string_view::npos) fin = s.size();
            if (fin > i) r.push_back(s.substr(i, fin - i));
            i = fin + 1;
        }
        return r;
    }
    const Parte& parte_;
    std::vector<std::vector<std::string>> componentes_;
    // 1 for a folder that was asked for or lies below one that was.
    std::vector<char> dentro_;
    std::vector<std::uint64_t> vivas_;  // folders asked for whose path this folder begins
    // Steps down from the root, which has 0.
    std::vector<std::uint32_t> profundidad_;
};

// Holds numbers instead of a path; buscar_en builds the path only for hits it is about to return.
struct Acierto {
    std::int32_t puntos;
    std::uint32_t parte;
    std::uint32_t entrada;
    Coincidencia coincidencia;
    // Tells a missing date from a date of 0.
    bool con_fecha;
    std::int64_t modificado;
};

}  // namespace

// Now in units of 100 ns, counted from 11,644,473,600 seconds before the Unix epoch. `ajustar`
// subtracts the entries' dates from it, so both need the same origin and unit.
std::int64_t ahora_en_el_indice() {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return ns / 100 + 11'644'473'600LL * 10'000'000;
}

bool no_es_relleno(std::string_view palabra) { return !en(RELLENO, palabra); }

// Words that name a kind or an extension steer the search by `extensiones` instead, so
// "presupuesto" is a term and "pdf" is not.
bool es_termino(std::string_view palabra) {
    if (!no_es_relleno(palabra) || tipo_de_palabra(palabra) || palabra == "carpeta") return false;
    for (const auto& t : tipos())
        if (en(t.extensiones, palabra)) return false;
    return true;
}

Consulta preparar_consulta(std::string_view pedido) {
    Consulta c;
    const std::string normal = normalizar(pedido);
    constexpr std::string_view PUNTO = " punto ";
    for (std::size_t i = 0; i < normal.size();) {
        // A spoken dot becomes one blank: "informe punto pdf" turns into "informe pdf". The blanks
        // on both sides are required, so "punto" at either end of the request stays a word.
        if (normal.compare(i, PUNTO.size(), PUNTO) == 0) {
            c.texto += ' ';
            i += PUNTO.size();
        } else {
            c.texto += normal[i++];
        }
    }
    std::string_view resto = c.texto;
    for (;;) {
        const std::size_t blanco = resto.find(' ');
        // Stops when no blank is left, so the last word always stays: "la carpeta fotos" gives
        // "fotos", while "carpeta" on its own remains.
        if (blanco == std::string_view::npos || !en(AL_PRINCIPIO, resto.substr(0, blanco))) break;
        resto.remove_prefix(blanco + 1);
    }
    c.resto = std::string(resto);
    // Looks at the whole text, because the loop above may just have cut "carpeta" from the front.
    for (auto p : palabras(c.texto))
        if (p == "carpeta" || p == "carpetas") c.carpeta = true;

    // Views into c.resto, which must not change from here on.
    const auto de_resto = palabras(c.resto);
    const TipoDeArchivo* tipo = nullptr;
    for (auto p : de_resto)
        if ((tipo = tipo_de_palabra(p))) break;
    if (!tipo && !de_resto.empty()) {
        // No word named a kind, so the last word is tried as an extension. "docx" and "pdf" are
        // settled first because "documento" lists them too and would widen the search to its other
        // extensions.
        const std::string_view ultima = de_resto.back();
        if (ultima == "docx" || ultima == "doc" || ultima == "odt" || ultima == "rtf") tipo = tipo_llamado("word");
        else if (ultima == "pdf") tipo = tipo_llamado("pdf");
        else
            for (auto nombre : {"documento"sv, "hoja"sv, "presentacion"sv, "imagen"sv, "video"sv, "audio"sv, "texto"sv,
                                "comprimido"sv, "programa"sv})
                if (const auto* t = tipo_llamado(nombre); en(t->extensiones, ultima)) {
                    tipo = t;
                    break;
                }
    }
    if (tipo) c.extensiones = tipo->extensiones;

    auto termino = [](std::string_view p) {
        const std::size_t letras = contar_caracteres(p);
        return Termino{std::string(p), letras, tolerancia(letras)};
    };
    for (auto p : de_resto)
        if (es_termino(p)) c.terminos.push_back(termino(p));
    if (c.terminos.empty()) {
        // "fotos" leaves no term but has a kind, so the kind alone is searched. "docx de" has
        // neither a kind nor a folder, so "docx" comes back as a term. A request made only of
        // filler ends without terms and can only match exactly.
        if (tipo || c.carpeta) c.solo_tipo = true;
        else
            for (auto p : de_resto)
                if (no_es_relleno(p)) c.terminos.push_back(termino(p));
    }
    return c;
}

// Prepares the query anew on each call, which suits single entries; buscar_en does it once.
// `unidos` must be the terms' texts joined in order.
std::optional<std::pair<std::int32_t, Coincidencia>> puntuar(const ArchivoIndexado& a, const Consulta& c,
                                                             std::string_view unidos, std::int64_t ahora) {
    return puntuar_con(a, Preparada(c, unidos, ahora));
}

std::vector<ArchivoEncontrado> buscar_en(const Indice& indice, const Consulta& c, std::size_t limite,
                                         const std::vector<std::string>& carpetas) {
    std::string unidos;
    for (const auto& t : c.terminos) unidos += t.texto;
    const Preparada p(c, unidos, ahora_en_el_indice());
    std::vector<Acierto> aciertos;
    aciertos.reserve(4096);
    for (std::uint32_t i = 0; i < indice.partes.size(); ++i) {
        const Parte& parte = indice.partes[i];
        std::optional<Filtro> filtro;
        // An empty list of folders means no restriction.
        if (!carpetas.empty()) filtro.emplace(parte, carpetas);
        std::optional<Palabras> palabras;
        // Word numbers belong to one part, so each part gets a cache of its own.
        if (p.por_palabras) palabras.emplace(parte, p);
        for (std::uint32_t j = 0; j < parte.size(); ++j) {
            if (filtro && !filtro->deja(j)) continue;
            const ArchivoIndexado a = parte.entrada(j);
            const auto r = palabras ? puntuar_por_palabras(a, parte.palabras_de_entrada(j), parte.extension_de_entrada(j),
                                                           *palabras, p)
                                    : puntuar_con(a, p);
            if (r) aciertos.push_back({r->first, i, j, r->second, a.modificado.has_value(), a.modificado.value_or(0)});
        }
    }
    // Ties keep index order, as a stable sort would: with it the order is total, so sorting only
    // the first hits gives them as sorting all would.
    auto antes = [](const Acierto& x, const Acierto& y) {
        // Higher score first, then dated before undated, then newer, then index order.
        if (x.puntos != y.puntos) return x.puntos > y.puntos;
        if (x.con_fecha != y.con_fecha) return x.con_fecha;
        if (x.con_fecha && x.modificado != y.modificado) return x.modificado > y.modificado;
        return std::pair{x.parte, x.entrada} < std::pair{y.parte, y.entrada};
    };
    // The rest is sorted only when too many of the first hits no longer exist.
    const std::size_t primeros = std::min(aciertos.size(), std::max<std::size_t>(4 * limite, 32));
    std::ranges::partial_sort(aciertos, aciertos.begin() + static_cast<std::ptrdiff_t>(primeros), antes);
    std::vector<ArchivoEncontrado> r;
    for (std::size_t k = 0; k < aciertos.size() && r.size() < limite; ++k) {
        // Reached only when the sorted hits gave too few existing files. What remains all ranks
        // after them, so sorting it alone continues the same order.
        if (k == primeros) std::ranges::sort(aciertos.begin() + static_cast<std::ptrdiff_t>(k), aciertos.end(), antes);
        const Acierto& a = aciertos[k];
        const Parte& parte = indice.partes[a.parte];
        std::string ruta = parte.ruta(a.entrada);
        // The index may be older than the disk; checking here costs one lstat for each hit tried,
        // not for each entry.
        if (!existe(ruta)) continue;
        r.push_back({std::move(ruta), a.con_fecha ? std::optional(a.modificado) : std::nullopt,
                     parte.entrada(a.entrada).carpeta, a.coincidencia});
    }
    return r;
}

std::vector<ArchivoEncontrado> buscar(std::string_view pedido, std::size_t limite,
                                      const std::vector<std::string>& carpetas) {
    const Consulta c = preparar_consulta(pedido);
    // One character or none would match far too much, so no search is made.
    if (contar_caracteres(c.texto) < 2) return {};
    auto [actual, edad] = indice();
    auto r = buscar_en(*actual, c, limite, carpetas);
    const bool exacta = !r.empty() && r.front().coincidencia == Coincidencia::Exacta;
    // The first result stands when its best hit is exact, or when the index is under 60 seconds
    // old and not marked as changed.
    if (exacta || (edad < std::chrono::seconds(60) && !INDICE_CAMBIADO)) return r;
    // Rebuilds and searches once more; this second result is returned whatever it holds.
    indexar();
    actual = indice().first;
    return buscar_en(*actual, c, limite, carpetas);
}

// Uses the index as it is and never calls `indexar` itself, so its results can lag behind the
// disk, except that vanished files are still left out.
std::vector<ArchivoEncontrado> buscar_rapido(std::string_view pedido, std::size_t limite) {
    const Consulta c = preparar_consulta(pedido);
    if (contar_caracteres(c.texto) < 2) return {};
    return buscar_en(*indice().first, c, limite, {});
}

std::vector<std::string> recientes(std::size_t cuantos, const std::vector<std::string>& carpetas) {
    // Without folders there is nothing to list, the reverse of buscar_en, where an empty list
    // means everywhere.
    if (carpetas.empty()) return {};
    auto actual = indice().first;
    struct Reciente {
        std::int64_t modificado;
        std::uint32_t parte, entrada;
    };
    std::vector<Reciente> lista;
    for (std::uint32_t i = 0; i < actual->partes.size(); ++i) {
        const Parte& parte = actual->partes[i];
        Filtro filtro(parte, carpetas);
        for (std::uint32_t j = 0; j < parte.size(); ++j) {
            const ArchivoIndexado a = parte.entrada(j);
            // Folders and entries without a date are left out.
            if (a.carpeta || !a.modificado || !filtro.deja(j)) continue;
            lista.push_back({*a.modificado, i, j});
        }
    }
    // Newest first; the stable sort keeps index order among equal dates.
    std::ranges::stable_sort(lista, std::greater{}, &Reciente::modificado);
    std::vector<std::string> r;
    for (const auto& x : lista) {
        // Stops as soon as enough existing files are found, so the disk is asked about few of the
        // entries.
        if (r.size() >= cuantos) break;
        std::string ruta = actual->partes[x.parte].ruta(x.entrada);
        if (existe(ruta)) r.push_back(std::move(ruta));
    }
    return r;
}

}  // namespace kuvo::discos
