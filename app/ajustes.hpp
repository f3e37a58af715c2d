#pragma once
// The user settings and the weather place.

#include <optional>
#include <string>
#include <string_view>

#include "app/comun/error.hpp"
#include "app/comun/json.hpp"

namespace kuvo::ajustes {

// A place for the weather.
struct Lugar {
    std::string nombre;
    std::string detalle;
    double lat = 0;
    double lon = 0;

    // {"nombre","detalle","lat","lon"}; a coordinate that is not finite is null.
    Json a_json() const;
    // An object with all four keys; unknown keys are skipped, numbers of any kind are read as floats.
    // No range check here: setting a place checks the coordinates.
    static Resultado<Lugar> desde_json(const Json& valor);
};

// The settings kept under the key "ajustes".
struct Ajustes {
    std::string color = "original";
    std::string voz = "Charon";
    std::optional<Lugar> lugar;

    // {"color","voz","lugar"}, "lugar" null when no place is set.
    Json a_valor_json() const;
    std::string a_texto_json() const;
    // Missing keys keep their defaults; unknown keys are skipped; a repeated key fails.
    static Resultado<Ajustes> desde_texto_json(std::string_view texto);
};

}  // namespace kuvo::ajustes
