#pragma once
// Web search.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/comun/error.hpp"
#include "app/comun/json.hpp"

namespace kuvo::http {
struct Cliente;
}
namespace kuvo::main {
struct Entrada;
}

namespace kuvo::web {

// The search service's base address. The program runs with the default; tests point it at a
// loopback server.
struct Direcciones {
    std::string tavily = "https://api.tavily.com";
};
void poner_direcciones(Direcciones direcciones);

// The message of a missing web-search key.
std::string_view texto_sin_clave(const SinClave&);
Direcciones direcciones();

// One search request: POST {base}/search with the key as a bearer token and the body as JSON, 20 s
// for the whole request. The reply's JSON for a 2xx status; otherwise the status's own text ("la
// clave de búsqueda web no es válida"...). Blocking.
Resultado<Json> buscar(std::string_view clave, const http::Cliente& cliente, const Json& cuerpo);

// The command web_guardar_clave: checks the trimmed key with one search, then stores it as the
// web-search key. A blank key is refused with "falta la clave" before any request.
void web_guardar_clave(const main::Entrada& entrada, std::function<void(Resultado<Json>)> listo);

// Over the results of a search reply: {"titulo", "sitio", "fecha", "extracto"}, the extract cut to
// 500 characters.
std::optional<Json> resultado_de_busqueda(const Json& resultados, std::size_t& pos);

}  // namespace kuvo::web
