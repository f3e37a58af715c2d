#pragma once
// Notes with their full-text index: voice notes, call notes and notes the assistant writes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sistema/datos/datos.hpp"

namespace kuvo::datos {

struct Nota {
    std::int64_t id = 0;
    std::string creada;
    std::string origen;   // "voz", "llamada" or "kuvo"
    std::string estado;   // "grabando", "transcribiendo", "pendiente" or "lista"
    double duracion = 0;  // seconds
    std::string titulo;
    std::string resumen;
    std::string texto;      // whole when read alone, its first 400 characters in lists
    std::string fragmento;  // search results: the matching passage, hits between U+0002 and U+0003
};

Json a_json(const Nota& nota);

// `ahora` is the creation time; tests pass their own.
Resultado<std::int64_t> crear_nota(Datos& d, std::string_view origen, std::string_view estado, std::string_view titulo,
                                   std::string_view texto,
                                   std::chrono::system_clock::time_point ahora = std::chrono::system_clock::now());
Resultado<void> borrar_nota(Datos& d, std::int64_t id);
// Appends to the text, after one space when the note already has text.
Resultado<void> anadir_a_nota(Datos& d, std::int64_t id, std::string_view texto);
Resultado<void> poner_texto_de_nota(Datos& d, std::int64_t id, std::string_view texto);
Resultado<void> poner_estado_de_nota(Datos& d, std::int64_t id, std::string_view estado);
Resultado<void> poner_duracion_de_nota(Datos& d, std::int64_t id, double segundos);
// Sets title and summary and marks the note "lista".
Resultado<void> terminar_nota(Datos& d, std::int64_t id, std::string_view titulo, std::string_view resumen);
// Unfinished notes of one origin, lowest id first.
Resultado<std::vector<std::int64_t>> notas_pendientes(Datos& d, std::string_view origen);
// The whole note, or none when no note has that id.
Resultado<std::optional<Nota>> leer_nota(Datos& d, std::int64_t id);

// Lists (newest first) when the query has no words, else searches by relevance. `desde` and
// `hasta` are inclusive local dates "%Y-%m-%d"; a negative `limite` does not limit.
Resultado<std::vector<Nota>> buscar_notas(Datos& d, std::string_view consulta, const std::optional<std::string>& desde,
                                          const std::optional<std::string>& hasta, std::int64_t limite);

// The words a query searches for: runs of letters and digits, lower-cased, stop words left out.
std::vector<std::string> palabras_de_consulta(std::string_view consulta);

// A word as a quoted full-text term, a prefix term from three characters on.
std::string termino_fts(std::string_view palabra);

}  // namespace kuvo::datos
