#pragma once
// The weather: places from the geocoding service and the days of a forecast.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/ajustes.hpp"
#include "app/comun/json.hpp"

namespace kuvo::http {
struct Cliente;
}
namespace kuvo::main {
struct Entrada;
}

namespace kuvo::clima {

// The outside services' base addresses. The program runs with the defaults; tests point them at
// loopback servers.
struct Direcciones {
    std::string geocodificacion = "https://geocoding-api.open-meteo.com";
};
void poner_direcciones(Direcciones direcciones);
Direcciones direcciones();

// The geocoding search for a typed name: ".../v1/search?name=…&count=6&language=es&format=json",
// the name percent-encoded.
std::string url_de_busqueda(std::string_view base, std::string_view nombre);

// Up to 6 places whose name matches the text, as a JSON array of Lugar; the empty array, without a
// request, for fewer than 2 characters once trimmed. Blocking.
Resultado<Json> buscar_lugares(const http::Cliente& cliente, std::string_view texto);

// The command clima_buscar: buscar_lugares on the blocking pool with the shared HTTP client.
void clima_buscar(const main::Entrada& entrada, std::function<void(Resultado<Json>)> listo);

// One candidate of a geocoding reply's "results" as a place: none unless "name" is a text and
// "latitude" and "longitude" are numbers. The detail line joins the non-empty texts of "admin1"
// and "country" with ", ".
std::optional<ajustes::Lugar> lugar_de_resultado(const Json& candidato);

// Over the "results" list: the next candidate that makes a place.
std::optional<ajustes::Lugar> siguiente_lugar(const Json& resultados, std::size_t& pos);

// Over a forecast's "daily" object, one day per element of its "time" list:
// {"date", "code", "max", "min", "rain"}, each null where its list is missing or too short.
std::optional<Json> dia_de_pronostico(const Json& diario, std::size_t& dia);

}  // namespace kuvo::clima
