// The weather services' replies: the geocoding search's places, the place of the connection and the
// forecast, read as the program reads each body it gets back, whatever its status.

#include <cstddef>
#include <cstdint>

#include "app/ajustes.hpp"
#include "app/clima.hpp"
#include "comun/json.hpp"
#include "fuzz.hpp"

using namespace kuvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    auto valor = json::leer(fuzz::como_texto(datos, n));
    if (!valor) return 0;

    // The places of a search, as the settings then store one of them.
    std::size_t pos = 0;
    Json lugares = Json::array();
    while (auto lugar = clima::siguiente_lugar(json::campo(*valor, "results"), pos)) {
        lugares.push_back(lugar->a_json());
        if (ajustes::lugar_valido(*lugar)) {
            auto releido = ajustes::Lugar::desde_json(json::leer(json::escribir(lugar->a_json())).value());
            fuzz::exigir(releido && releido->nombre == lugar->nombre && releido->lat == lugar->lat &&
                             releido->lon == lugar->lon,
                         "clima: un lugar válido no se lee como se escribió");
            (void)clima::url_de_pronostico("https://api.open-meteo.com", lugar->lat, lugar->lon);
        }
    }
    (void)json::escribir(lugares);

    // The forecast for the place, its city named by the connection's reply.
    const Json resultado = clima::resultado_del_tiempo(*valor, json::texto(*valor, "city"));
    const std::string escrito = json::escribir(resultado);
    fuzz::exigir(json::leer(escrito).has_value(), "clima: el resultado del tiempo no se lee");

    // The connection's coordinates go into the forecast's address.
    const Json& lat = json::campo(*valor, "lat");
    const Json& lon = json::campo(*valor, "lon");
    if (lat.is_number() && lon.is_number()) {
        for (double c : {lat.get<double>(), lon.get<double>()})
            fuzz::exigir(clima::coordenada(c).find_first_of("eE ") == std::string::npos,
                         "clima: una coordenada con exponente o blanco en la dirección");
        (void)clima::url_de_pronostico("https://api.open-meteo.com", lat.get<double>(), lon.get<double>());
    }
    return 0;
}
