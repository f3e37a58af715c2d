#pragma once
// Web search.

#include <functional>
#include <string>
#include <string_view>

#include "comun/error.hpp"
#include "comun/json.hpp"

namespace kuvo::http {
struct Cliente;
}
namespace kuvo::main {
struct Entrada;
}

namespace kuvo::web {

// The base addresses of the search service and of the video site. The program runs with the
// defaults; tests point them at loopback servers.
struct Direcciones {
    std::string tavily = "https://api.tavily.com";
    std::string youtube = "https://www.youtube.com";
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

// The tool buscar_web: looks the key up first (none: the SinClave error), then searches the trimmed
// text with five basic results and the answer. {"resumen", "fuentes"}, or the string "No se
// encontró nada sobre eso." when there is neither an answer nor a source. Blocking.
Resultado<Json> buscar_web(const http::Cliente& cliente, std::string_view consulta);

// What the service's reply says: {"resumen", "fuentes"} (one source per result, in order), or the
// string "No se encontró nada sobre eso." when there is neither an answer nor a source.
Json lo_encontrado(const Json& respuesta);

// One element of a reply's results as a source: {"titulo", "sitio", "fecha", "extracto"}, the site
// being the address's host without "www.", the extract cut to 500 characters.
Json fuente_de_resultado(const Json& resultado);

}  // namespace kuvo::web
