/*
 * Keeps the rules that the user asked to be remembered, as a JSON array of strings under one key
 * of the data store, with the newest at the end. Adding and forgetting rewrite the list inside
 * datos::cambiar_valor and compare rules without regard to case or accents. The readers fetch the
 * list on each call: one turns it into a text block under a fixed heading, the other tells whether
 * a string among some JSON arguments appears inside a rule.
 */
#include "app/preferencias.hpp"

#include <unicode/uchar.h>

#include <utility>
#include <vector>

#include "comun/texto.hpp"
#include "sistema/datos/valores.hpp"

namespace kuvo::preferencias {

namespace {

constexpr std::string_view kClave = "preferencias";
constexpr std::size_t kMaximo = 40;
// Shorter stored rules are replaced only by an equal one: a short rule inside a longer one is
// usually a different wish ("pon música" / "pon música siempre alta").
constexpr std::size_t kMinimoParaContener = 13;

constexpr std::string_view kCabecera =
    "Lo que el usuario te pidió recordar sobre cómo quiere las cosas. Cada regla vale SOLO cuando en su último "
    "mensaje pide justo eso («Cuando pida música…» solo si pide música): entonces síguela sin preguntar y sin caer "
    "en la opción genérica. Nunca las cumplas por tu cuenta: al empezar, al saludar o al charlar no abras ni hagas "
    "nada.";

// All or nothing: a value that is not an array, or an array with a single non-string element,
// reads as no rules.
std::vector<std::string> reglas_de(const std::optional<Json>& valor) {
    std::vector<std::string> reglas;
    if (!valor || !valor->is_array()) return reglas;
    for (const auto& r : *valor) {
        if (!r.is_string()) return {};
        reglas.push_back(r.get<std::string>());
    }
    return reglas;
}

std::vector<std::string> leer_reglas(datos::Datos& d) { return reglas_de(datos::leer_valor(d, kClave)); }

// Counts characters, not bytes: "añil" is 4, though it takes 5 bytes in UTF-8.
std::size_t caracteres(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) texto::siguiente_caracter(s, i);
    return n;
}

std::string plegada(std::string_view s) { return texto::quitar_tildes(texto::minusculas(s)); }

// Keeps only letters and digits, in lower case, so spacing and punctuation do not prevent a match:
// "Lo-Fi" becomes "lofi". Unlike plegada, it does not strip accents.
std::string para_coincidir(std::string_view s) {
    const std::string minus = texto::minusculas(s);
    std::string salida;
    std::size_t i = 0;
    while (i < minus.size()) {
        const std::size_t antes = i;
        if (texto::es_letra_o_numero(texto::siguiente_caracter(minus, i))) salida.append(minus, antes, i - antes);
    }
    return salida;
}

Json a_valor(const std::vector<std::string>& reglas) {
    Json lista = Json::array();
    for (const auto& r : reglas) lista.push_back(r);
    return lista;
}

}  // namespace

// Trims the rule and drops its final full stops before requiring at least four characters. A rule
// that replaces an old one goes to the end of the list, so it counts as the newest.
Resultado<std::string> recordar(datos::Datos& d, std::string_view regla) {
    std::string_view limpia = texto::recortar(regla);
    while (!limpia.empty() && limpia.back() == '.') limpia.remove_suffix(1);
    if (caracteres(limpia) < 4) return fallo("la regla está vacía");
    const std::string nueva(limpia);
    const std::string nueva_plegada = plegada(nueva);
    // One lock hold for the whole change, so a concurrent change of the list is never lost.
    auto r = datos::cambiar_valor(d, kClave, [&](std::optional<Json> guardado) -> Resultado<Json> {
        std::vector<std::string> reglas;
        for (auto& vieja : reglas_de(guardado)) {
            const std::string p = plegada(vieja);
            // The length tested is that of the folded stored rule, in bytes. "pon musica alta" has
            // 15, so a new "Pon música alta de noche" replaces it; "pon musica" has 10 and gives
            // way only to an equal rule.
            const bool misma =
                p == nueva_plegada || (p.size() >= kMinimoParaContener && (p.find(nueva_plegada) != std::string::npos ||
                                                                           nueva_plegada.find(p) != std::string::npos));
            if (!misma) reglas.push_back(std::move(vieja));
        }
        // Makes room before adding: a full list of 40 loses its oldest rule, the first, and ends
        // at 40 again.
        if (reglas.size() >= kMaximo) reglas.erase(reglas.begin());
        reglas.push_back(nueva);
        return a_valor(reglas);
    });
    if (!r) return std::unexpected(r.error());
    return "Recordado: " + nueva;
}

// Removes every rule that contains the text, ignoring case and accents, so one call can drop
// several.
Resultado<std::string> olvidar(datos::Datos& d, std::string_view texto) {
    // The parameter hides the namespace texto, hence the qualified name. Blank text is refused
    // below because an empty search would match every rule.
    const std::string buscado = plegada(kuvo::texto::recortar(texto));
    if (buscado.empty()) return fallo("no sé qué olvidar");
    const std::string recibido(texto);
    std::size_t quitadas = 0;
    auto r = datos::cambiar_valor(d, kClave, [&](std::optional<Json> guardado) -> Resultado<Json> {
        std::vector<std::string> reglas;
        for (auto& regla : reglas_de(guardado)) {
            if (plegada(regla).find(buscado) != std::string::npos)
                ++quitadas;
            else
                reglas.push_back(std::move(regla));
        }
        // Reported as an error from inside the change, which then yields no new list.
        if (quitadas == 0) return fallo("no hay nada recordado sobre «" + recibido + "»");
        return a_valor(reglas);
    });
    if (!r) return std::unexpected(r.error());
    return "Olvidado: " + std::to_string(quitadas) + " regla(s) sobre «" + recibido + "»";
}

// Empty when there are no rules, so the heading never appears alone.
std::string bloque_de_reglas(datos::Datos& d) {
    const auto reglas = leer_reglas(d);
    if (reglas.empty()) return {};
    std::string bloque = "\n";
    bloque += kCabecera;
    bloque += '\n';
    for (const auto& r : reglas) {
        bloque += "- ";
        bloque += r;
        bloque += '\n';
    }
    return bloque;
}

// Takes only the top-level strings, except "motivo". After normalising, texts of three characters
// or fewer are dropped, since they would turn up inside too many rules.
std::vector<std::string> normalizar_reglas(const Json& argumentos) {
    std::vector<std::string> textos;
    if (!argumentos.is_object()) return textos;
    for (const auto& [clave, valor] : argumentos.items()) {
        if (clave == "motivo" || !valor.is_string()) continue;
        std::string buscado = para_coincidir(valor.get_ref<const std::string&>());
        if (caracteres(buscado) > 3) textos.push_back(std::move(buscado));
    }
    return textos;
}

// Looks for the argument inside the rule, not the reverse: "Lo-Fi" matches "Cuando pida música,
// pon lofi". One match is enough.
bool alguna_regla_coincide(datos::Datos& d, const Json& argumentos) {
    std::vector<std::string> reglas;
    for (const auto& r : leer_reglas(d)) reglas.push_back(para_coincidir(r));
    if (reglas.empty() || !argumentos.is_object()) return false;
    for (const auto& buscado : normalizar_reglas(argumentos))
        for (const auto& r : reglas)
            if (r.find(buscado) != std::string::npos) return true;
    return false;
}

}  // namespace kuvo::preferencias
