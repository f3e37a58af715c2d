#pragma once
// The machine's mood as the island's character shows it: processor or memory at their limit, a
// low battery, or being plugged in after running low. Each mood is entered at a stricter threshold
// than the one at which it is left, so a value hovering around a threshold does not make the face
// flicker; that memory lives in the process.

#include <cstdint>
#include <mutex>
#include <string>

#include "comun/json.hpp"
#include "sistema/recursos.hpp"

namespace kuvo::animo {

// The light reading the mood is decided from.
using Lectura = recursos::LecturaRapida;

enum class Energia : std::uint8_t { desconocida, bateria, enchufado };

struct EstadoAnimo {
    Energia energia = Energia::desconocida;
    std::string animo = "normal";
    std::uint8_t cpu_alta_seguidas = 0;
};

struct Animo {
    std::string animo;
    std::string motivo;
    bool enchufado = false;
};

// Advances the state by one reading and gives the mood.
Animo decidir(EstadoAnimo& estado, const Lectura& lectura);

// `decidir` over the process's own state, under its lock.
Animo leer_animo(const Lectura& lectura);

// {"animo", "motivo", "enchufado"}
Json a_json(const Animo& animo);

}  // namespace kuvo::animo
