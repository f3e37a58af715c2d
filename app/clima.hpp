#pragma once
// The weather: places from the geocoding service and the days of a forecast.

#include <cstddef>
#include <optional>

#include "app/ajustes.hpp"
#include "app/comun/json.hpp"

namespace kuvo::clima {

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
