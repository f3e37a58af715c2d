/*
 * Runs web searches against a REST search service and turns its replies into a compact JSON of
 * summary and sources. A search takes the stored key, posts the query through the shared sender,
 * then reshapes the parsed reply. Saving a key goes through that same sender with a tiny trial
 * query, so both paths report bad statuses in the same words. The service's base address sits in
 * one shared cell that is read again for each request.
 */
#include "app/web.hpp"

#include <chrono>
#include <mutex>
#include <string_view>

#include "app/claves.hpp"
#include "app/estado/estado.hpp"
#include "app/http.hpp"
#include "app/main/despacho.hpp"
#include "comun/texto.hpp"

namespace kuvo::web {

namespace {

// Replacing the value affects the next request; one already built keeps the address it read.
estado::Celda<Direcciones> DIRECCIONES_EN_USO;

std::string texto_de_estado(long estado) {
    switch (estado) {
        case 401:
        case 403:
            return "la clave de búsqueda web no es válida";
        case 429:
            return "demasiadas búsquedas seguidas; hay que esperar un poco";
        case 432:
        case 433:
            return "se acabaron las búsquedas gratis de este mes";
        default:
            return "el buscador respondió " + std::to_string(estado);
    }
}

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

Json fuente_de_resultado(const Json& r) {
    return Json{{"titulo", json::copia(r, "title")},
                {"sitio", sitio_de_url(json::texto(r, "url"))},
                {"fecha", json::copia(r, "published_date")},
                {"extracto", texto::cortar(json::texto(r, "content"), 500)}};
}

std::string_view texto_sin_clave(const SinClave&) { return TEXTO_SIN_CLAVE; }

void poner_direcciones(Direcciones d) { DIRECCIONES_EN_USO.poner(std::move(d)); }

Direcciones direcciones() { return DIRECCIONES_EN_USO.leer(); }

Resultado<Json> buscar(std::string_view clave, const http::Cliente& cliente, const Json& cuerpo) {
    using namespace std::chrono_literals;
    // A key that cannot be a header value is reported like a 401, and no request goes out.
    if (!http::valor_de_cabecera_valido(clave)) return fallo(texto_de_estado(401));
    // The key travels only in the header, which the client never prints.
    http::Peticion p;
    p.metodo = "POST";
    p.url = direcciones().tavily + "/search";
    p.cabeceras = {{"Authorization", "Bearer " + std::string(clave)}, {"Content-Type", "application/json"}};
    p.cuerpo = json::escribir(cuerpo);
    p.tiempo_total = 20000ms;  // a search may take longer than the shared client's bound
    auto respuesta = http::enviar(cliente, p);
    if (!respuesta) return fallo(std::move(respuesta.error()));
    // Only a 2xx body is parsed; an error body is dropped and its status alone picks the message.
    if (respuesta->estado < 200 || respuesta->estado > 299) return fallo(texto_de_estado(respuesta->estado));
    return json::leer(respuesta->cuerpo);
}

Resultado<Json> buscar_web(const http::Cliente& cliente, std::string_view consulta) {
    // The key first: without one the user is sent to the keys panel whatever was asked.
    const auto clave = claves::clave_web();
    if (!clave) return std::unexpected(Error::sin_clave());
    const std::string_view que = texto::recortar(consulta);
    if (que.empty()) return fallo("no hay nada que buscar");
    const Json cuerpo = {
        {"query", std::string(que)}, {"search_depth", "basic"}, {"max_results", 5}, {"include_answer", true}};
    auto respuesta = buscar(*clave, cliente, cuerpo);
    if (!respuesta) return std::unexpected(std::move(respuesta.error()));
    return lo_encontrado(*respuesta);
}

// Returns one of two shapes: an object with "resumen" and "fuentes", or a plain string when there
// is neither a source nor an answer. Callers must accept both.
Json lo_encontrado(const Json& respuesta) {
    Json fuentes = Json::array();
    if (const Json& resultados = json::campo(respuesta, "results"); resultados.is_array())
        for (const Json& r : resultados) fuentes.push_back(fuente_de_resultado(r));
    Json resumen = json::copia(respuesta, "answer");
    // The type test has to come first, because get_ref throws on a value that is not a string. A
    // missing answer does not discard the sources.
    const bool hay_respuesta = resumen.is_string() && !resumen.get_ref<const std::string&>().empty();
    if (fuentes.empty() && !hay_respuesta) return Json("No se encontró nada sobre eso.");
    return Json{{"resumen", std::move(resumen)}, {"fuentes", std::move(fuentes)}};
}

void web_guardar_clave(const main::Entrada& entrada, std::function<void(Resultado<Json>)> listo) {
    const std::string clave(texto::recortar(entrada.arg<std::string>(0)));
    if (clave.empty()) {
        listo(fallo("falta la clave"));
        return;
    }
    // The task holds its own copies of the client and key, so it does not rely on `entrada`
    // outliving this call.
    estado::bloqueante(
        [cliente = entrada.estado->cliente, clave]() -> Resultado<Json> {
            const Json prueba = {{"query", "Kuvo"}, {"max_results", 1}};
            // The trial comes before storing, so a failure of any kind, even a 429 or a lost
            // connection, leaves the stored key untouched.
            if (auto r = buscar(clave, cliente, prueba); !r) return fallo(r.error().mensaje);
            if (auto r = claves::guardar_clave(claves::TAVILY, clave); !r) return fallo(r.error().mensaje);
            return Json();
        },
        std::move(listo));
}

}  // namespace kuvo::web
