/*
 * Tells whether an app's display name marks it as an uninstaller, help page or similar entry, by
 * searching the name for fixed marker substrings.
 */
#include "app/paneles/filtros.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "comun/texto.hpp"

namespace kuvo::paneles {

namespace {

// "sample " keeps its blank: "Sample Browser" goes, "SampleTool" stays.
constexpr std::array<std::string_view, 18> MARCAS = {
    "uninstall", "desinstal", "help",      "ayuda", "documentation", "manual",  "readme",    "release notes", "website",
    "sitio web", "faq",       "module docs", "samples", "sample ",   "license", "licencia", "send logs",     "error report"};

}  // namespace

bool es_enlace_de_ayuda(std::string_view nombre) {
    // The markers are written in lower case, so only a lowered name can match them.
    const std::string bajo = texto::minusculas(nombre);
    return std::any_of(MARCAS.begin(), MARCAS.end(), [&](std::string_view m) { return bajo.find(m) != std::string::npos; });
}

}  // namespace kuvo::paneles
