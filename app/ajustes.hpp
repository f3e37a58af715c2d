#pragma once
// The user settings and the weather place: the record, its reading and storing, the settings
// commands, and deleting everything.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "comun/error.hpp"
#include "comun/json.hpp"

namespace kuvo::datos {
struct Datos;
}
namespace kuvo::main {
struct Entrada;
}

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

// The colours of the character, compared byte for byte.
inline constexpr std::array<std::string_view, 5> COLORES = {"original", "oro", "azul-claro", "verde-claro",
                                                             "morado-claro"};

// A voice of the live speech service with its tone; the first is the default.
struct OpcionDeVoz {
    std::string_view nombre;
    std::string_view tono;
};
extern const std::array<OpcionDeVoz, 30> VOCES;

bool es_color(std::string_view color);
bool es_voz(std::string_view voz);

// Sends an event to every window; a null payload stands for none. A failed emission is ignored.
using Emisor = std::function<void(std::string_view evento, const Json& carga)>;

// The stored settings, the defaults when there are none or they cannot be read; an unknown colour
// or voice reads as the default one. Never fails.
Ajustes leer(datos::Datos& d);

// Stores the settings under "ajustes", then emits "ajustes-cambio" with them. On failure the error
// carries the store's message and nothing is emitted.
Resultado<void> guardar(const Emisor& emitir, datos::Datos& d, const Ajustes& ajustes);

// {"ajustes": the settings, "voces": [{"nombre", "tono"}...]}.
Resultado<Json> ajustes_leer(const main::Entrada& entrada);

// Rejects a colour that is not one of COLORES with "no hay un color «…»".
Resultado<void> ajustes_color(const Emisor& emitir, datos::Datos& d, std::string_view color);

// Latitude within ±90, longitude within ±180 and a name that is not blank; no place always is.
bool lugar_valido(const Lugar& lugar);

// Stores the place (none: found from the network), rejecting a bad one with "ese lugar no es
// válido"; once stored, `vaciar_cache` forgets the weather of the old place.
Resultado<void> ajustes_lugar(const Emisor& emitir, datos::Datos& d, const std::optional<Lugar>& lugar,
                              const std::function<void()>& vaciar_cache);

// ---- Deleting everything ----

// What deleting everything reaches outside this module.
struct Colaboradores {
    std::function<bool()> nota_grabando;      // a voice note is being recorded
    std::function<bool()> llamada_grabando;   // a call is being recorded
    std::function<void()> reabrir_registro;   // the log writer starts registro.log again
    std::function<void()> quitar_ganchos;     // removes the hooks from Claude's settings; outcome ignored
    std::function<void()> borrar_modelos;     // as the command modelos_borrar; outcome ignored
    std::function<void()> reiniciar_voz;      // the voice back to its defaults, the live session closed
    std::function<void()> borrar_paginas;     // what the pages keep (the typed history...) emptied
    std::function<void()> olvidar_permisos;   // the desktop's keyboard session ended (its token is a setting)
    Emisor emitir;
};

// Empties the database, then the data folder except the database files and registro.log (links are
// removed, never followed), restarts the log, and deletes registro-anterior.log. Unless the folder
// comes from KUVO_HOME, also removes the keys and Claude's hooks. With KUVO_HOME, only the names the
// program itself keeps there are deleted: other files in that folder are not its own.
Resultado<void> borrar_datos(datos::Datos& d, bool desde_kuvo_home, const std::filesystem::path& carpeta,
                             const Colaboradores& c);

// The command: refuses while a voice note or a call records; otherwise borrar_datos on the data
// folder, the speech models (unless KUVO_HOME is set), the voice reset and the three change events.
Resultado<void> ajustes_borrar_todo(datos::Datos& d, const Colaboradores& c);

}  // namespace kuvo::ajustes
