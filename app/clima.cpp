#include "app/clima.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

#include "app/claves.hpp"
#include "app/estado/estado.hpp"
#include "app/http.hpp"
#include "app/main/despacho.hpp"
#include "app/texto.hpp"

namespace kuvo::clima {

namespace {

std::mutex cerrojo_direcciones;
Direcciones direcciones_en_uso;

std::size_t caracteres(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) texto::siguiente_caracter(s, i);
    return n;
}

}  // namespace

void poner_direcciones(Direcciones d) {
    std::lock_guard g(cerrojo_direcciones);
    direcciones_en_uso = std::move(d);
}

Direcciones direcciones() {
    std::lock_guard g(cerrojo_direcciones);
    return direcciones_en_uso;
}

std::string url_de_busqueda(std::string_view base, std::string_view nombre) {
    std::string url(base);
    url += "/v1/search?name=";
    // The typed text must stay one parameter value, whatever "&", "#" or "=" it holds.
    std::unique_ptr<char, decltype(&curl_free)> codificado(
        curl_easy_escape(nullptr, nombre.data(), static_cast<int>(nombre.size())), curl_free);
    if (codificado) url += codificado.get();
    url += "&count=6&language=es&format=json";
    return url;
}

Resultado<Json> buscar_lugares(const http::Cliente& cliente, std::string_view texto) {
    const std::string_view nombre = kuvo::texto::recortar(texto);
    if (caracteres(nombre) < 2) return Json::array();
    // The status is not looked at: an error page without "results" is no places.
    auto respuesta = http::get(cliente, url_de_busqueda(direcciones().geocodificacion, nombre));
    if (!respuesta) return fallo(std::move(respuesta.error()));
    auto valor = json::leer(respuesta->cuerpo);
    if (!valor) return fallo(std::move(valor.error()));
    Json lugares = Json::array();
    std::size_t pos = 0;
    while (auto lugar = siguiente_lugar(json::campo(*valor, "results"), pos)) lugares.push_back(lugar->a_json());
    return lugares;
}

void clima_buscar(const main::Entrada& entrada, std::function<void(Resultado<Json>)> listo) {
    estado::bloqueante([cliente = entrada.estado->cliente, texto = entrada.arg<std::string>(0)] {
        return buscar_lugares(cliente, texto);
    }, std::move(listo));
}

std::optional<ajustes::Lugar> lugar_de_resultado(const Json& candidato) {
    const Json& nombre = json::campo(candidato, "name");
    const Json& lat = json::campo(candidato, "latitude");
    const Json& lon = json::campo(candidato, "longitude");
    if (!nombre.is_string() || !lat.is_number() || !lon.is_number()) return std::nullopt;
    std::string detalle;
    for (const char* clave : {"admin1", "country"}) {
        const std::string parte = json::texto(candidato, clave);
        if (parte.empty()) continue;
        if (!detalle.empty()) detalle += ", ";
        detalle += parte;
    }
    ajustes::Lugar lugar;
    lugar.nombre = nombre.get<std::string>();
    lugar.detalle = std::move(detalle);
    lugar.lat = lat.get<double>();
    lugar.lon = lon.get<double>();
    return lugar;
}

std::optional<ajustes::Lugar> siguiente_lugar(const Json& resultados, std::size_t& pos) {
    if (!resultados.is_array()) return std::nullopt;
    while (pos < resultados.size())
        if (auto lugar = lugar_de_resultado(resultados[pos++])) return lugar;
    return std::nullopt;
}

std::optional<Json> dia_de_pronostico(const Json& diario, std::size_t& dia) {
    const Json& dias = json::lista(diario, "time");
    if (dia >= dias.size()) return std::nullopt;
    const std::size_t i = dia++;
    auto elemento = [&](const char* clave) -> Json {
        const Json& l = json::lista(diario, clave);
        return i < l.size() ? l[i] : Json(nullptr);
    };
    return Json{{"date", dias[i]},
                {"code", elemento("weather_code")},
                {"max", elemento("temperature_2m_max")},
                {"min", elemento("temperature_2m_min")},
                {"rain", elemento("precipitation_probability_max")}};
}

}  // namespace kuvo::clima
