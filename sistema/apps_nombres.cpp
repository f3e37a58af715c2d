// Matching spoken or typed app names: pure functions over UTF-8 text.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "comun/texto.hpp"
#include "sistema/apps.hpp"
#include "sistema/distancia.hpp"

namespace kuvo::apps {

namespace {

// Expects lower-case input: accented capitals pass through unchanged, so the text must be lowered
// first. Letters outside the table, such as ç, are kept as they are.
char32_t plegar(char32_t c) {
    switch (c) {
        case U'à': case U'á': case U'â': case U'ä': return U'a';
        case U'è': case U'é': case U'ê': case U'ë': return U'e';
        case U'ì': case U'í': case U'î': case U'ï': return U'i';
        case U'ñ': return U'n';
        case U'ò': case U'ó': case U'ô': case U'ö': return U'o';
        case U'ù': case U'ú': case U'û': case U'ü': return U'u';
        default: return c;
    }
}

std::u32string caracteres(std::string_view s) {
    std::u32string r;
    // The byte count is an upper bound on the number of characters, so the string does not grow
    // while filling.
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) r.push_back(texto::siguiente_caracter(s, i));
    return r;
}

// Counts characters by skipping UTF-8 continuation bytes, those of the form 10xxxxxx; "ñu" has 3
// bytes and counts 2.
std::size_t contar(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char b : s) n += (b & 0xC0) != 0x80;
    return n;
}

std::string sin_blancos(std::string s) {
    std::erase(s, ' ');
    return s;
}

bool es_ascii(std::string_view s) {
    return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Edit distance, two rows on the stack when the texts are short.
template <class C>
std::size_t levenshtein(std::basic_string_view<C> a, std::basic_string_view<C> b) {
    // The distance is symmetric, so the shorter text sets the row length. With up to 127
    // characters in it, the row fits the stack array.
    if (a.size() < b.size()) std::swap(a, b);
    std::array<std::size_t, 128> corta;
    std::vector<std::size_t> larga;
    std::size_t* fila = corta.data();
    if (b.size() + 1 > corta.size()) {
        larga.resize(b.size() + 1);
        fila = larga.data();
    }
    for (std::size_t j = 0; j <= b.size(); ++j) fila[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Before each update, fila[j] still holds the previous row's value. diagonal keeps the
        // previous row's j - 1 entry, which has been overwritten by then; without it a
        // substitution could not be priced.
        std::size_t diagonal = fila[0];
        fila[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t arriba = fila[j];
            fila[j] = std::min({fila[j] + 1, fila[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = arriba;
        }
    }
    return fila[b.size()];
}

// The same, bit-parallel, for an ASCII pattern of 1 to 64 bytes (Myers, in Hyyrö's form).
std::size_t levenshtein_rapido(std::string_view patron, std::string_view texto) {
    // The masks of the last two patterns: a query compares its letters and its key with every
    // name. Zero outside a pattern's own entries.
    struct Mascaras {
        std::string patron;
        std::array<std::uint64_t, 128> igual{};
    };
    // Kept per thread, so no lock is needed. Two slots suit the alternation between letters and
    // key; with one, each comparison would rebuild the masks.
    thread_local std::array<Mascaras, 2> ultimas;
    thread_local std::size_t siguiente = 0;
    // The slots start with an empty pattern and zero masks. Patterns here have at least one byte,
    // so an unused slot never matches.
    Mascaras* m = patron == ultimas[0].patron ? &ultimas[0] : patron == ultimas[1].patron ? &ultimas[1] : nullptr;
    if (!m) {
        m = &ultimas[siguiente];
        siguiente ^= 1;
        // Only the entries the old pattern set are cleared, which is cheaper than wiping the
        // table. This must come before the pattern is replaced, or stale bits would remain.
        for (char c : m->patron) m->igual[static_cast<unsigned char>(c)] = 0;
        m->patron.assign(patron);
        // Bit i is set in the mask of the character at position i: for "abca", the mask of 'a' has
        // bits 0 and 3, value 9. Positions past 63 would not fit, and bytes from 128 up would fall
        // outside the table.
        for (std::size_t i = 0; i < patron.size(); ++i)
            m->igual[static_cast<unsigned char>(patron[i])] |= std::uint64_t{1} << i;
    }
    distancia::Myers myers(patron.size());
    for (char c : texto) myers.paso(m->igual[static_cast<unsigned char>(c)]);
    return myers.puntos;
}

// 1 − distance / the longer length, in characters; 0 for two empty texts.
double parecido(std::string_view a, std::string_view b) {
    // In ASCII a byte is a character, so the texts can be compared undecoded. "firefx" against
    // "firefox" has distance 1 over length 7, about 0.857.
    if (es_ascii(a) && es_ascii(b)) {
        const std::size_t largo = std::max(a.size(), b.size());
        if (largo == 0) return 0.0;
        // An empty or longer first text does not meet the bit-parallel version's limits and takes
        // the table version.
        const std::size_t d = !a.empty() && a.size() <= 64 ? levenshtein_rapido(a, b) : levenshtein(a, b);
        return 1.0 - static_cast<double>(d) / static_cast<double>(largo);
    }
    const std::u32string x = caracteres(a), y = caracteres(b);
    const std::size_t largo = std::max(x.size(), y.size());
    if (largo == 0) return 0.0;
    return 1.0 - static_cast<double>(levenshtein(std::u32string_view(x), std::u32string_view(y))) /
                     static_cast<double>(largo);
}

// Every two-letter `de` by `por`, left to right, without overlap.
void reemplazar(std::string& s, std::string_view de, char por) {
    // Works in place: each step writes one byte and reads one or two, so the write position never
    // passes the read position. For "photo" with "ph" by 'f', 'f' is written, "oto" is moved down
    // and the text is cut to 4 bytes.
    std::size_t escrito = s.find(de);
    if (escrito == std::string::npos) return;
    for (std::size_t i = escrito; i < s.size();) {
        if (i + 1 < s.size() && s[i] == de[0] && s[i + 1] == de[1]) {
            s[escrito++] = por;
            i += 2;
        } else {
            s[escrito++] = s[i++];
        }
    }
    s.resize(escrito);
}

// Pieces of a text cut at every character that is neither a letter nor a number.
std::vector<std::string_view> piezas(std::string_view n) {
    // The pieces are views into the argument, which must outlive them. Adjacent separators give
    // empty pieces: "a--b" yields "a", "" and "b". The last piece is always added, so the result
    // is never empty.
    std::vector<std::string_view> r;
    std::size_t inicio = 0;
    for (std::size_t i = 0; i < n.size();) {
        std::size_t antes = i;
        char32_t c = texto::siguiente_caracter(n, i);
        if (!texto::es_letra_o_numero(c)) {
            r.push_back(n.substr(inicio, antes - inicio));
            inicio = i;
        }
    }
    r.push_back(n.substr(inicio));
    return r;
}

// Drops separators and joins the rest, copying whole characters so that UTF-8 sequences stay
// intact.
std::string letras_y_numeros(std::string_view s) {
    std::string r;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t antes = i;
        char32_t c = texto::siguiente_caracter(s, i);
        if (texto::es_letra_o_numero(c)) r.append(s.substr(antes, i - antes));
    }
    return r;
}

// The pieces of puntuar_nombre for an ASCII name and query, read in place: no piece list and no
// copies but the lower-case name.
std::int32_t puntuar_nombre_ascii(std::string_view q, std::string_view nombre) {
    // One buffer per thread is reused across calls, so scoring a long list does not allocate for
    // each name.
    thread_local std::string n;
    n.assign(nombre);
    for (char& b : n)
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    // The length is capped at 2^30 so that it fits the signed score arithmetic.
    const auto largo = static_cast<std::int32_t>(std::min<std::size_t>(n.size(), 1u << 30));
    // The tests run from the strongest match to the weakest and the first hit returns. The query
    // is compared as given here, so it must already be lower case. An empty query starts any name,
    // giving 150 minus the length, or 200 for an empty name.
    if (n == q) return 200;
    if (n.starts_with(q)) return 150 - largo;
    auto alnum = [](char b) { return (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'); };
    auto fin_de_pieza = [&](std::size_t i) {
        while (i < n.size() && alnum(n[i])) ++i;
        return i;
    };
    for (std::size_t inicio = 0;;) {
        const std::size_t fin = fin_de_pieza(inicio);
        // The length test keeps the match inside one piece, so a query cannot run across a
        // separator. "maps" against "google maps" gives 110 - 11 = 99.
        if (fin - inicio >= q.size() && n.compare(inicio, q.size(), q) == 0) return 110 - largo;
        if (fin == n.size()) break;
        inicio = fin + 1;
    }
    thread_local std::string lq, ln;
    // Separators are removed from both sides, so spelling variants still meet: "wi-fi" becomes
    // "wifi", is found in "wifitool" from "Wifi Tool", and scores 70 - 9 = 61. A query made only
    // of separators is left out, since an empty text would be found everywhere.
    lq.clear();
    for (char b : q) {
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (alnum(b)) lq += b;
    }
    if (!lq.empty()) {
        ln.clear();
        for (char b : n)
            if (alnum(b)) ln += b;
        if (ln.find(lq) != std::string::npos) return 70 - largo;
    }
    if (q.size() >= 2) {
        std::size_t k = 0;  // initials matched so far
        // Walks the non-empty pieces, matching each first letter with the next query character and
        // stopping at the first mismatch. "vsc" matches "Visual Studio Code", and so does "vs",
        // because the query may be a prefix of the initials.
        for (std::size_t inicio = 0; k < q.size();) {
            const std::size_t fin = fin_de_pieza(inicio);
            if (fin > inicio) {
                if (n[inicio] != q[k]) break;
                ++k;
            }
            if (fin == n.size()) break;
            inicio = fin + 1;
        }
        if (k == q.size()) return 60;
    }
    return 0;
}

// The phonetic key of the text, in place.
void poner_clave(std::string& s) {
    // Order matters: "aw" has to be replaced before 'w' becomes 'u', or it would turn into an "au"
    // that no later step folds. The input should be lower case without blanks. "youtube" becomes
    // "yotube" and then, without its final e, "yotub".
    reemplazar(s, "au", 'o');
    reemplazar(s, "ou", 'o');
    reemplazar(s, "aw", 'o');
    reemplazar(s, "ph", 'f');
    std::ranges::replace(s, 'w', 'u');
    // A final e goes only after a letter other than a, e, i, o or u, and only from 4 bytes up, so
    // short words keep it. This runs before the y rule, which sees the new ending: "goodbye" gives
    // "goodby", then "goodbi".
    if (s.size() >= 4 && s.back() == 'e' && std::string_view("aeiou").find(s[s.size() - 2]) == std::string_view::npos)
        s.pop_back();
    if (s.size() >= 3 && s.back() == 'y') s.back() = 'i';
}

// max(mejor, parecido(a, b)), without the distance when the lengths alone keep it from beating
// mejor (the distance is at least their difference). `la` and `lb` count characters.
double mejor_parecido(double mejor, std::string_view a, std::size_t la, std::string_view b, std::size_t lb) {
    const std::size_t largo = std::max(la, lb);
    if (largo == 0) return mejor;
    // The best value the lengths allow. With 4 and 12 characters it is 1 - 8/12, about 0.33, so
    // against a best of 0.6 the distance is not computed.
    const double cota = 1.0 - static_cast<double>(la > lb ? la - lb : lb - la) / static_cast<double>(largo);
    if (cota <= mejor) return mejor;
    return std::max(mejor, parecido(a, b));
}

// puntuar_app for an ASCII name: its words read in place and each candidate's key built in one
// reused buffer.
double puntuar_app_ascii(const ConsultaApp& q, std::string_view nombre) {
    thread_local std::string juntas, clave;
    // Words are kept as offset and length because juntas may reallocate while it grows, which
    // would leave views dangling.
    thread_local std::vector<std::pair<std::size_t, std::size_t>> palabras;  // in juntas
    juntas.clear();
    palabras.clear();
    for (std::size_t i = 0; i < nombre.size();) {
        auto alnum = [](char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); };
        if (!alnum(nombre[i])) {
            ++i;
            continue;
        }
        const std::size_t inicio = juntas.size();
        for (; i < nombre.size() && alnum(nombre[i]); ++i) {
            char b = nombre[i];
            if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
            juntas += b;
        }
        palabras.emplace_back(inicio, juntas.size() - inicio);
    }
    // The name is ASCII but the query may not be, so its lengths are counted in characters; for
    // the candidates the byte size is enough.
    const std::size_t letras = contar(q.letras), letras_clave = contar(q.clave);
    double mejor = 0.0;
    // Compares one candidate twice, letters with letters and key with key, and raises mejor if
    // either is closer. The key comparison lets "fotoshop" reach 1 against "photoshop", whose
    // letters alone give 1 - 2/9.
    auto candidato = [&](std::string_view c) {
        mejor = mejor_parecido(mejor, q.letras, letras, c, c.size());
        // The key is never longer than the text, so a text shorter than the query's key cannot
        // come closer to it than their lengths allow.
        if (c.size() < letras_clave &&
            1.0 - static_cast<double>(letras_clave - c.size()) / static_cast<double>(letras_clave) <= mejor)
            return;
        clave.assign(c);
        poner_clave(clave);
        mejor = mejor_parecido(mejor, q.clave, letras_clave, clave, clave.size());
    };
    // The best is the largest value whatever the order: the whole name, usually the closest, first
    // lets the words be skipped by their lengths.
    candidato(juntas);
    for (auto [inicio, largo] : palabras) candidato(std::string_view(juntas).substr(inicio, largo));
    return mejor;
}

}  // namespace

std::string normalizar_nombre(std::string_view entrada) {
    // Lowering comes first because plegar recognises only lower-case accented letters.
    const std::string bajas = texto::minusculas(entrada);
    std::string r;
    r.reserve(bajas.size());
    bool separar = false;
    for (std::size_t i = 0; i < bajas.size();) {
        char32_t c = plegar(texto::siguiente_caracter(bajas, i));
        bool guarda = c < 0x80 ? ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))
                               : texto::es_letra_o_numero(c);
        if (!guarda) {
            separar = true;
            continue;
        }
        // A separator is only remembered, and its blank is written when a kept character follows.
        // Runs therefore collapse and the ends stay clean: "  Café--Ñandú!" gives "cafe nandu".
        if (separar && !r.empty()) r += ' ';
        separar = false;
        texto::anadir_caracter(r, c);
    }
    return r;
}

std::string clave_fonetica(std::string_view entrada) {
    std::string s(entrada);
    poner_clave(s);
    return s;
}

bool suenan_igual(std::string_view consulta, std::string_view nombre) {
    std::string a = sin_blancos(normalizar_nombre(consulta));
    // The minimum is counted after normalising, in characters, so blanks and punctuation do not
    // help a short query reach it.
    if (contar(a) < 3) return false;
    std::string b = sin_blancos(normalizar_nombre(nombre));
    return clave_fonetica(a) == clave_fonetica(b);
}

std::int32_t puntuar_nombre(std::string_view q, std::string_view nombre) {
    // The ASCII version follows the same steps and scores as the code below, so a change to one
    // has to be made in the other or names would rank differently by alphabet.
    if (es_ascii(q) && es_ascii(nombre)) return puntuar_nombre_ascii(q, nombre);
    const std::string n = texto::minusculas(nombre);
    const auto largo = static_cast<std::int32_t>(std::min<std::size_t>(n.size(), 1u << 30));
    if (n == q) return 200;
    if (n.starts_with(q)) return 150 - largo;
    // The pieces point into n, which stays alive and unchanged until the return.
    const auto trozos = piezas(n);
    for (auto p : trozos)
        if (p.starts_with(q)) return 110 - largo;
    const std::string lq = letras_y_numeros(texto::minusculas(q));
    if (!lq.empty() && letras_y_numeros(n).find(lq) != std::string::npos) return 70 - largo;
    if (q.size() >= 2) {
        std::string iniciales;
        for (auto p : trozos) {
            if (p.empty()) continue;
            std::size_t i = 0;
            texto::siguiente_caracter(p, i);
            // The whole first character is appended, so an initial of several bytes is compared
            // complete.
            iniciales.append(p.substr(0, i));
        }
        if (std::string_view(iniciales).starts_with(q)) return 60;
    }
    return 0;
}

ConsultaApp preparar_consulta_app(std::string_view consulta) {
    ConsultaApp c;
    c.letras = sin_blancos(normalizar_nombre(consulta));
    c.clave = clave_fonetica(c.letras);
    // Counted on the cleaned text, so "a-b" has 2 characters and is short.
    c.corta = contar(c.letras) < 3;
    return c;
}

double puntuar_app(const ConsultaApp& q, std::string_view nombre) {
    if (q.corta) return 0.0;
    if (es_ascii(nombre)) return puntuar_app_ascii(q, nombre);
    const std::string n = normalizar_nombre(nombre);
    double mejor = 0.0;
    std::string clave;
    // Here no bound is applied: both distances are computed for each candidate. Normalising has
    // already folded accents, so "Café" is compared as "cafe".
    auto candidato = [&](std::string_view c) {
        clave.assign(c);
        clave = clave_fonetica(clave);
        mejor = std::max({mejor, parecido(q.letras, c), parecido(q.clave, clave)});
    };
    for (std::size_t i = 0; i <= n.size();) {
        std::size_t fin = n.find(' ', i);
        if (fin == std::string::npos) fin = n.size();
        if (fin > i) candidato(std::string_view(n).substr(i, fin - i));
        i = fin + 1;
    }
    // The joined name is tried as well as its words, so a query written or heard as one word can
    // match a name of several. The temporary lives until the call ends, which is as long as the
    // view is used.
    candidato(sin_blancos(n));
    return mejor;
}

double puntuar_app(std::string_view consulta, std::string_view nombre) {
    // The query is prepared anew on each call; loops over many names should prepare it once and
    // use the other overload.
    return puntuar_app(preparar_consulta_app(consulta), nombre);
}

}  // namespace kuvo::apps
