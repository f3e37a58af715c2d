/*
 * Matches a short command against the table of rules and returns the tool call of the first rule
 * whose action accepts it. The text is cleaned and stripped of fillers, then kept twice: folded
 * for the patterns and unfolded for the arguments, tied together by character position. Patterns
 * are compiled once for the process, while each thread builds its own matchers on first use, at
 * the same indexes as the table. Actions read their captures through grupo and numero.
 */
#include "app/ordenes/ordenes.hpp"

#include <unicode/utext.h>

#include <charconv>
#include <mutex>

#include "app/acciones/normalizar.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"

namespace kuvo::ordenes {

void limpiar_signos(std::string_view texto, std::string& destino) {
    destino.reserve(destino.size() + texto.size());
    std::size_t i = 0;
    while (i < texto.size()) {
        const char32_t c = texto::siguiente_caracter(texto, i);
        if (c == U'.' || c == U'%' || texto::es_letra_o_numero(c))
            texto::anadir_caracter(destino, c);
        else
            destino.push_back(' ');
    }
}

Resultado<std::unique_ptr<icu::RegexPattern>> compilar_regla(std::string_view patron) {
    // The non-capturing group keeps an alternation whole: "a|b" becomes "^(?:a|b)$", where "^a|b$"
    // would anchor each side at one end only. It also leaves the pattern's own group numbers
    // unchanged.
    const std::string anclado = "^(?:" + std::string(patron) + ")$";
    UErrorCode estado = U_ZERO_ERROR;
    UParseError donde{};
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(anclado), 0, donde, estado));
    if (U_FAILURE(estado) || !p) return fallo(std::string("regla de órdenes: ") + u_errorName(estado));
    return p;
}

const std::vector<Regla>& REGLAS() {
    static const std::vector<Regla> tabla = [] {
        auto r = reglas();
        // A failure is logged once and leaves an empty table for the rest of the process, so
        // buscar_orden finds no rule and returns none.
        if (!r) {
            diag::linea("ordenes", r.error().mensaje);
            return std::vector<Regla>{};
        }
        return std::move(*r);
    }();
    return tabla;
}

namespace {

const icu::RegexPattern* encadenada() {
    static const std::unique_ptr<icu::RegexPattern> p = [] {
        UErrorCode estado = U_ZERO_ERROR;
        UParseError donde{};
        std::unique_ptr<icu::RegexPattern> c(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(std::string(ORDEN_ENCADENADA)), 0, donde, estado));
        // Null makes buscar_orden decline every text, since a chained command could no longer be
        // told from a single one.
        if (U_FAILURE(estado)) {
            diag::linea("ordenes", std::string("regla de órdenes: ") + u_errorName(estado));
            c.reset();
        }
        return c;
    }();
    return p.get();
}

// Each thread keeps one matcher per pattern: building one costs far more than a match.
struct Buscadores {
    std::vector<std::unique_ptr<icu::RegexMatcher>> reglas;
    std::unique_ptr<icu::RegexMatcher> encadenada;
    bool listos = false;
};

Buscadores& buscadores() {
    // A matcher holds the state of its current match, so threads cannot share one; the compiled
    // patterns are read-only and can be shared.
    thread_local Buscadores b;
    if (!b.listos) {
        UErrorCode estado = U_ZERO_ERROR;
        for (const auto& r : REGLAS()) {
            // ICU calls do nothing when the status already holds an error, so without this one
            // failed rule would stop the ones after it.
            estado = U_ZERO_ERROR;
            b.reglas.emplace_back(r.expresion->matcher(estado));
            // The null slot stays, so index i means the same rule here and in REGLAS().
            if (U_FAILURE(estado)) b.reglas.back().reset();
        }
        if (const auto* e = encadenada()) {
            estado = U_ZERO_ERROR;
            b.encadenada.reset(e->matcher(estado));
            if (U_FAILURE(estado)) b.encadenada.reset();
        }
        b.listos = true;
    }
    return b;
}

// Points the matcher at the UTF-8 text, so its offsets are byte offsets.
struct TextoIcu {
    UText ut = UTEXT_INITIALIZER;
    explicit TextoIcu(std::string_view t) {
        UErrorCode estado = U_ZERO_ERROR;
        // The UText points into t without copying it, so the string must outlive this object.
        utext_openUTF8(&ut, t.data(), static_cast<int64_t>(t.size()), &estado);
    }
    ~TextoIcu() { utext_close(&ut); }
    TextoIcu(const TextoIcu&) = delete;
    TextoIcu& operator=(const TextoIcu&) = delete;
};

bool empieza(std::string_view t, std::string_view p) { return t.substr(0, p.size()) == p; }
bool termina(std::string_view t, std::string_view s) {
    return t.size() >= s.size() && t.substr(t.size() - s.size()) == s;
}

std::size_t caracteres_de(std::string_view t) {
    std::size_t n = 0, i = 0;
    while (i < t.size()) {
        texto::siguiente_caracter(t, i);
        ++n;
    }
    return n;
}

std::u32string a_caracteres(std::string_view t) {
    std::u32string r;
    std::size_t i = 0;
    while (i < t.size()) r.push_back(texto::siguiente_caracter(t, i));
    return r;
}

// Steps 1 to 7: lower case, signs to blanks, single spaces, outer dots gone, fillers stripped.
std::u32string preparar(std::string_view entrada) {
    std::string limpio;
    limpiar_signos(texto::minusculas(entrada), limpio);
    std::string unido;
    std::size_t i = 0;
    while (i < limpio.size()) {
        while (i < limpio.size() && limpio[i] == ' ') ++i;
        const std::size_t inicio = i;
        while (i < limpio.size() && limpio[i] != ' ') ++i;
        if (i > inicio) {
            if (!unido.empty()) unido.push_back(' ');
            unido.append(limpio, inicio, i - inicio);
        }
    }
    std::size_t a = 0, b = unido.size();
    while (a < b && unido[a] == '.') ++a;
    while (b > a && unido[b - 1] == '.') --b;
    std::u32string lista = a_caracteres(std::string_view(unido).substr(a, b - a));

    // One filler goes per pass and prefixes are tried first: "oye kuvo sube el volumen porfa"
    // loses "oye ", then "kuvo ", then " porfa", leaving "sube el volumen".
    for (;;) {
        if (lista.empty()) break;
        const std::string comparacion = acciones::normalizar(texto::de_caracteres(lista));
        bool quitado = false;
        for (std::string_view p : PREFIJOS)
            if (empieza(comparacion, p)) {
                lista.erase(0, std::min(lista.size(), p.size()));  // fillers are ASCII: bytes are characters
                quitado = true;
                break;
            }
        if (!quitado)
            for (std::string_view s : SUFIJOS)
                if (termina(comparacion, s)) {
                    lista.erase(lista.size() - std::min(lista.size(), s.size()));
                    quitado = true;
                    break;
                }
        if (!quitado) break;
    }
    while (!lista.empty() && lista.back() == U' ') lista.pop_back();
    return lista;
}

}  // namespace

std::optional<Orden> buscar_orden(std::string_view entrada) {
    const std::u32string lista = preparar(entrada);
    if (lista.empty() || lista.size() > MAXIMO_CARACTERES) return std::nullopt;
    const std::string texto = acciones::normalizar(texto::de_caracteres(lista));
    // Group offsets are mapped back by character position, which needs a folding that kept the count.
    if (texto.empty() || caracteres_de(texto) != lista.size()) return std::nullopt;

    auto& b = buscadores();
    const auto& tabla = REGLAS();
    if (!b.encadenada || tabla.size() != b.reglas.size()) return std::nullopt;
    TextoIcu ut(texto);
    UErrorCode estado = U_ZERO_ERROR;
    b.encadenada->reset(&ut.ut);
    // This looks anywhere in the text: "abre spotify y pon musica" contains "y pon", so it is
    // declined before abrir can take the whole phrase as one name.
    if (b.encadenada->find(estado) || U_FAILURE(estado)) return std::nullopt;

    for (std::size_t i = 0; i < tabla.size(); ++i) {
        auto& m = b.reglas[i];
        if (!m) continue;
        estado = U_ZERO_ERROR;
        // The matchers outlive this call but ut does not, so each one is pointed at the new text
        // before it is used.
        m->reset(&ut.ut);
        if (!m->matches(estado) || U_FAILURE(estado)) continue;
        Coincidencia c;
        c.texto = texto;
        c.caracteres = lista;
        const int32_t grupos = m->groupCount();
        for (int32_t g = 0; g <= grupos; ++g) {
            estado = U_ZERO_ERROR;
            const int64_t ini = m->start64(g, estado);
            const int64_t fin = m->end64(g, estado);
            // ICU gives -1 for a group that took no part; it still gets an entry so that later
            // groups keep their numbers.
            if (U_FAILURE(estado) || ini < 0 || fin < ini)
                c.capturas.emplace_back(std::nullopt);
            else
                c.capturas.emplace_back(std::pair{static_cast<std::size_t>(ini), static_cast<std::size_t>(fin)});
        }
        // An action may decline, and the search then goes on with later rules. The views in c end
        // with this call, so an action must copy what it keeps.
        if (auto orden = tabla[i].convertir(c)) return orden;
    }
    return std::nullopt;
}

std::string grupo(const Coincidencia& c, std::size_t n) {
    if (n >= c.capturas.size() || !c.capturas[n]) return {};
    auto [ini, fin] = *c.capturas[n];
    if (ini > c.texto.size() || fin > c.texto.size()) return {};
    // "busca canción" folds to "busca cancion" with group 1 at bytes 6 to 13: six characters come
    // before it and seven belong to it, so "canción" is cut from the unfolded text.
    const std::size_t k = caracteres_de(c.texto.substr(0, ini));
    const std::size_t m = caracteres_de(c.texto.substr(ini, fin - ini));
    if (k > c.caracteres.size()) return {};
    return std::string(texto::recortar(texto::de_caracteres(c.caracteres.substr(k, m))));
}

std::optional<double> numero(const Coincidencia& c) {
    if (c.capturas.size() < 2 || !c.capturas[1]) return std::nullopt;
    auto [ini, fin] = *c.capturas[1];
    if (fin > c.texto.size() || ini >= fin) return std::nullopt;
    const std::string_view t = c.texto.substr(ini, fin - ini);
    double v = 0;
    auto [p, err] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed);
    // The number must use up the whole group, so digits followed by anything else give none rather
    // than a partial value.
    if (err != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return v;
}

}  // namespace kuvo::ordenes
