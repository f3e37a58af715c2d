// The turn guards: the two patterns, built once and shared, and the check of one model turn.

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "app/herramientas/confirmacion.hpp"
#include "app/voz/voz.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"

namespace kuvo::voz {

// Written for lower-case text without accents.
const std::string_view EXPRESION_PROMESAS =
    R"patron(\b(?:(?:voy a|dejame|deja que)\s+(?:(?:te\s+)?(?:lo|la|los|las)\s+)?(?:busc|mir|ver|revis|compr|consult|abr|pon|chequ|averigu|investig)\w*|(?:ahora|ahorita|enseguida|en seguida|ya mismo)\s+(?:(?:te\s+)?(?:lo|la|los|las)\s+(?:busc|mir|revis|compr|consult|abr|pon)\w*|busco|abro|pongo|miro|reviso|compruebo|consulto)|dame un (?:momento|momentito|segundo|segundito)|un (?:momento|momentito|segundito)|estoy (?:buscando|revisando|mirando|comprobando|consultando)|let me (?:check|look|see)|give me a (?:moment|second|sec)|one (?:sec|second|moment)|hold on)\b)patron";

namespace {

// Counted in characters, not bytes. A text of exactly 240 is still checked and one of 241 is not,
// as a long answer has said more than a promise. The check for tool calls has no such limit.
constexpr std::size_t MAXIMO_PARA_PROMESA = 240;

// Every pattern metacharacter escaped, so a name only ever matches itself.
std::string literal(std::string_view texto) {
    // The underscore is not in the list, so leer_pantalla stays as it is, while "a.b" becomes
    // "a\.b". The bytes of accented letters are not in it either, so UTF-8 characters are not
    // split.
    static constexpr std::string_view META = "\\^$.|?*+()[]{}-#&~/";
    std::string r;
    for (char c : texto) {
        if (META.find(c) != std::string_view::npos) r.push_back('\\');
        r.push_back(c);
    }
    return r;
}

// A pattern that does not compile is logged and gives null. coincide takes null as no match, so a
// bad pattern switches off its own check without stopping the voice.
std::unique_ptr<icu::RegexPattern> compilar(std::string_view patron, std::string_view nombre) {
    UErrorCode estado = U_ZERO_ERROR;
    UParseError donde;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(patron.data(), static_cast<int32_t>(patron.size()))), 0, donde,
        estado));
    if (U_FAILURE(estado)) {
        diag::linea("guarda", std::string(nombre) + ": " + u_errorName(estado));
        return nullptr;
    }
    return p;
}

// Compiled at the first call and kept for the life of the program, with the tool names as they
// were then. C++ makes this initialisation happen once even when several threads arrive together;
// a failure is kept too, and not tried again.
const icu::RegexPattern* llamadas() {
    static const std::unique_ptr<icu::RegexPattern> p =
        compilar(patron_de_llamadas(herramientas::nombres_de_herramientas()), "expresión de llamadas");
    return p.get();
}

const icu::RegexPattern* promesas() {
    static const std::unique_ptr<icu::RegexPattern> p = compilar(EXPRESION_PROMESAS, "expresión de promesas");
    return p.get();
}

// A matcher of its own for each use: the compiled pattern is shared read-only.
bool coincide(const icu::RegexPattern* patron, std::string_view texto) {
    if (!patron) return false;
    UErrorCode estado = U_ZERO_ERROR;
    // Has to outlive the matcher, which refers to this string instead of copying it; that is why
    // it is a named variable declared first.
    const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(texto.data(), static_cast<int32_t>(texto.size())));
    std::unique_ptr<icu::RegexMatcher> m(patron->matcher(u, estado));
    if (U_FAILURE(estado) || !m) return false;
    const bool hallado = m->find(estado);
    // An error during the search counts as no match, so the guard stays quiet when in doubt.
    return U_SUCCESS(estado) && hallado;
}

std::size_t caracteres(std::string_view t) {
    std::size_t n = 0;
    // siguiente_caracter moves i past a whole character and the loop adds one to n: «año» is 4
    // bytes but counts as 3.
    for (std::size_t i = 0; i < t.size(); ++n) texto::siguiente_caracter(t, i);
    return n;
}

}  // namespace

// Gives two forms of each name, because a model may say it as words: leer_pantalla yields
// "leer_pantalla" and "leer pantalla". A name without underscores appears twice, which does not
// change what the pattern matches.
std::vector<std::string> nombres_de_herramientas(std::span<const std::string> nombres) {
    std::vector<std::string> alternativas;
    alternativas.reserve(nombres.size() * 2);
    for (const auto& n : nombres) {
        alternativas.push_back(literal(n));
        std::string hablado = n;
        std::replace(hablado.begin(), hablado.end(), '_', ' ');
        alternativas.push_back(literal(hablado));
    }
    return alternativas;
}

// Joins the names into one group of alternatives. The list should not be empty: the group would
// then match nothing at all, and a plain word followed by a bracket, as in «hola (», would pass
// for a tool call.
std::string patron_de_llamadas(std::span<const std::string> nombres) {
    std::string p = "\\b(?:";
    bool primero = true;
    for (const auto& a : nombres_de_herramientas(nombres)) {
        if (!primero) p.push_back('|');
        primero = false;
        p += a;
    }
    // A name counts when an opening bracket or brace follows: «abrir(» matches and «voy a abrir la
    // app» does not. The second alternative stands outside the group, so a brace followed by a
    // quotation mark, the start of a JSON object, matches with no name before it.
    p += ")\\s*[({]|\\{\\s*\"";
    return p;
}

// Checks a finished turn for a tool call spoken aloud and then for a promise with nothing behind
// it. The caller must already know that no tool was used, since the text alone cannot show it. The
// view returned is of a fixed notice, not of texto.
std::optional<std::string_view> guarda_de_turno(std::string_view texto) {
    const std::string_view t = texto::recortar(texto);
    if (t.empty()) return std::nullopt;
    // Comes first, so it also covers long texts and questions, which the next line lets through.
    if (coincide(llamadas(), texto::minusculas(t))) return AVISO_HERRAMIENTA_DICHA;
    // A closing question mark means the model is waiting for the user: «Dame un momento» gets the
    // notice, but «Dame un momento, ¿vale?» does not. back() is valid because empty text has
    // already returned.
    if (caracteres(t) > MAXIMO_PARA_PROMESA || t.back() == '?') return std::nullopt;
    // normalizar is needed because the pattern has no accents: «Déjame ver» matches once it has
    // become «dejame ver».
    if (coincide(promesas(), herramientas::normalizar(t))) return AVISO_PROMESA;
    return std::nullopt;
}

}  // namespace kuvo::voz
