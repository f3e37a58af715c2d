#include "app/clima.hpp"

#include <string>

namespace kuvo::clima {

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
