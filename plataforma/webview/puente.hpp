#pragma once
// The script bridge between the pages and the native side: the script installed in every page of
// ours before its own scripts, the call it posts, and the reply and event texts sent back.

#include <optional>
#include <string>
#include <string_view>

#include "comun/error.hpp"
#include "comun/json.hpp"

namespace kuvo::plataforma::webview {

// The name of the script message handler the pages post to.
inline constexpr std::string_view MANEJADOR = "kuvo";

// window.__KUVO__ = {invoke, listen}; both work unbound.
std::string_view guion_del_puente();

struct Llamada {
    std::string comando;
    Json argumentos;  // an object
};

// The posted text: {"comando": text, "args": object or null}. Anything else is refused.
Resultado<Llamada> leer_llamada(std::string_view texto);

// What the page's promise gets: {"ok":true,"valor":<the JSON text>} or {"ok":false,"error":text}.
std::string respuesta_ok(std::string_view valor_json);
std::string respuesta_error(std::string_view texto);

// The script that hands an event to the page's listeners.
std::string guion_de_evento(std::string_view evento, std::string_view carga_json);

// Whether an address is one of our own pages.
bool es_nuestra(std::string_view uri);

}  // namespace kuvo::plataforma::webview
