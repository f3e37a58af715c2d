#pragma once
// The program's HTTP client over libcurl: one shared handle, safe to use from many threads at once.
// Requests block the calling thread; from a coroutine run them through estado::bloqueante.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/error.hpp"

namespace kuvo::http {

using Cabeceras = std::vector<std::pair<std::string, std::string>>;

struct Opciones {
    std::optional<std::string> agente;                      // User-Agent, none sends none
    std::optional<std::chrono::milliseconds> tiempo_total;  // whole request, body included
};

namespace detalle {
struct Compartido;
}

// A handle that is cheap to copy; every copy shares the same connections.
struct Cliente {
    std::shared_ptr<detalle::Compartido> compartido;
};

// Redirects are followed, HTTPS servers are verified against the system's certificate store, and
// only http and https are spoken. libcurl is opened by the first request, which fails if it cannot
// be; making a client never opens it.
Resultado<Cliente> nuevo(Opciones opciones);

const Opciones& opciones(const Cliente& cliente);

struct Peticion {
    std::string metodo = "GET";
    std::string url;
    Cabeceras cabeceras;
    std::optional<std::string> cuerpo;
    std::size_t maximo = std::size_t{64} << 20;  // a longer reply body fails the request
    std::optional<std::chrono::milliseconds> tiempo_total;  // in place of the client's, for this request
};

struct Respuesta {
    long estado = 0;
    Cabeceras cabeceras;  // of the final reply, after redirects; names as the server sent them
    std::string cuerpo;
};

// Any status is a reply; only a request that got no complete reply fails, with a short Spanish
// text (texto_de_fallo_de_red); the library's own message, which never holds the address (it may
// carry a key), goes to the log.
Resultado<Respuesta> enviar(const Cliente& cliente, const Peticion& peticion);

// The text a person reads for a transfer that failed with libcurl's code `codigo` (CURLcode); for a
// failed connection, `sistema` is the system's error number behind it (CURLINFO_OS_ERRNO).
std::string texto_de_fallo_de_red(int codigo, long sistema);

// A header value may not carry a line break or another control character: it would end the header
// early and add lines of its own.
bool valor_de_cabecera_valido(std::string_view valor);

Resultado<Respuesta> get(const Cliente& cliente, std::string url, Cabeceras cabeceras = {});

// The first header of that name, compared without letter case.
std::optional<std::string_view> cabecera(const Respuesta& r, std::string_view nombre);

}  // namespace kuvo::http
