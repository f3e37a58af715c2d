#pragma once
// Power actions of the model's tool: the text comes back at once, the action follows a few seconds
// later on a thread of its own, so the assistant can still say it.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "comun/error.hpp"

namespace kuvo::acciones {

// What the delayed thread uses: how it waits and what it runs (logind's power call). Tests
// replace both.
struct EjecutorEnergia {
    std::function<void(std::chrono::milliseconds)> dormir;
    std::function<Resultado<void>(std::string_view)> ejecutar;
};
const EjecutorEnergia& ejecutor_del_sistema();

// "suspender", "reiniciar", "apagar" or "bloquear": starts the delayed action and answers its
// text. Any other word: "no sé «…»", and nothing starts.
Resultado<std::string> energia(std::string_view accion, const EjecutorEnergia& ejecutor = ejecutor_del_sistema());

// The thread's body: waits, runs the system word, and logs a failure as "energía: …".
void energia_luego(std::string palabra, std::chrono::seconds demora, const EjecutorEnergia& ejecutor);

}  // namespace kuvo::acciones
