#include "app/web.hpp"

#include <string_view>

#include "app/texto.hpp"

namespace kuvo::web {

namespace {

// The host of an address without its "www." prefixes: after the first "://" up to the next one
// (the whole text when there is none), then before the first "/".
std::string sitio_de_url(std::string_view url) {
    std::string_view sitio = url;
    if (auto esquema = url.find("://"); esquema != std::string_view::npos) {
        sitio = url.substr(esquema + 3);
        sitio = sitio.substr(0, sitio.find("://"));
    }
    sitio = sitio.substr(0, sitio.find('/'));
    while (sitio.starts_with("www.")) sitio.remove_prefix(4);
    return std::string(sitio);
}

}  // namespace

std::optional<Json> resultado_de_busqueda(const Json& resultados, std::size_t& pos) {
    if (!resultados.is_array() || pos >= resultados.size()) return std::nullopt;
    const Json& r = resultados[pos++];
    return Json{{"titulo", json::copia(r, "title")},
                {"sitio", sitio_de_url(json::texto(r, "url"))},
                {"fecha", json::copia(r, "published_date")},
                {"extracto", texto::cortar(json::texto(r, "content"), 500)}};
}

}  // namespace kuvo::web
