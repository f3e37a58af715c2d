#pragma once
// The media and volume actions behind the model's tools: each answers a Spanish text for the model,
// or the system library's error unchanged. They block on the sound server or the players: run them
// off the GTK thread.

#include <optional>
#include <string>
#include <string_view>

#include "comun/error.hpp"

namespace kuvo::acciones {

// "siguiente", "anterior", "pausar", "reproducir", "alternar" drive the current player;
// "que_suena" says what plays. Any other word: "no sé hacer «…» con la música".
Resultado<std::string> musica(std::string_view accion);

// "poner" (needs `nivel`), "subir" and "bajar" (`nivel` is the step, 10 without it), "silenciar",
// "quitar_silencio"; any other word reports the volume. Reading the volume first: its failure fails
// every action.
Resultado<std::string> volumen(std::string_view accion, std::optional<double> nivel);

// Sets the output volume, clamped to 0..100: "Volumen al N %".
Resultado<std::string> poner_volumen(double nivel);

}  // namespace kuvo::acciones
