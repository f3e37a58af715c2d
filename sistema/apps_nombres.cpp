// Matching spoken or typed app names: pure functions over UTF-8 text.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/texto.hpp"
#include "sistema/distancia.hpp"
#include "sistema/apps.hpp"

namespace kuvo::apps {

namespace {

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
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) r.push_back(texto::siguiente_caracter(s, i));
    return r;
}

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
    // Zero between calls: only the pattern's own entries are set, and cleared again at the end.
    thread_local std::array<std::uint64_t, 128> igual{};
    for (std::size_t i = 0; i < patron.size(); ++i) igual[static_cast<unsigned char>(patron[i])] |= std::uint64_t{1} << i;
    distancia::Myers myers(patron.size());
    for (char c : texto) myers.paso(igual[static_cast<unsigned char>(c)]);
    const std::size_t puntos = myers.puntos;
    for (char c : patron) igual[static_cast<unsigned char>(c)] = 0;
    return puntos;
}

// 1 − distance / the longer length, in characters; 0 for two empty texts.
double parecido(std::string_view a, std::string_view b) {
    if (es_ascii(a) && es_ascii(b)) {
        const std::size_t largo = std::max(a.size(), b.size());
        if (largo == 0) return 0.0;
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
    std::size_t escrito = 0;
    for (std::size_t i = 0; i < s.size();) {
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

std::string letras_y_numeros(std::string_view s) {
    std::string r;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t antes = i;
        char32_t c = texto::siguiente_caracter(s, i);
        if (texto::es_letra_o_numero(c)) r.append(s.substr(antes, i - antes));
    }
    return r;
}

}  // namespace

std::string normalizar_nombre(std::string_view entrada) {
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
        if (separar && !r.empty()) r += ' ';
        separar = false;
        texto::anadir_caracter(r, c);
    }
    return r;
}

std::string clave_fonetica(std::string_view entrada) {
    std::string s(entrada);
    reemplazar(s, "au", 'o');
    reemplazar(s, "ou", 'o');
    reemplazar(s, "aw", 'o');
    reemplazar(s, "ph", 'f');
    std::ranges::replace(s, 'w', 'u');
    if (s.size() >= 4 && s.back() == 'e' && std::string_view("aeiou").find(s[s.size() - 2]) == std::string_view::npos)
        s.pop_back();
    if (s.size() >= 3 && s.back() == 'y') s.back() = 'i';
    return s;
}

bool suenan_igual(std::string_view consulta, std::string_view nombre) {
    std::string a = sin_blancos(normalizar_nombre(consulta));
    if (contar(a) < 3) return false;
    std::string b = sin_blancos(normalizar_nombre(nombre));
    return clave_fonetica(a) == clave_fonetica(b);
}

std::int32_t puntuar_nombre(std::string_view q, std::string_view nombre) {
    const std::string n = texto::minusculas(nombre);
    const auto largo = static_cast<std::int32_t>(std::min<std::size_t>(n.size(), 1u << 30));
    if (n == q) return 200;
    if (n.starts_with(q)) return 150 - largo;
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
    c.corta = contar(c.letras) < 3;
    return c;
}

double puntuar_app(const ConsultaApp& q, std::string_view nombre) {
    if (q.corta) return 0.0;
    const std::string n = normalizar_nombre(nombre);
    double mejor = 0.0;
    std::string clave;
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
    candidato(sin_blancos(n));
    return mejor;
}

double puntuar_app(std::string_view consulta, std::string_view nombre) {
    return puntuar_app(preparar_consulta_app(consulta), nombre);
}

}  // namespace kuvo::apps
