#pragma once
// Appointments and reminders (`agenda`) and the tasks of the day (`tareas`).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sistema/datos/datos.hpp"

namespace kuvo::datos {

struct Cita {
    std::int64_t id = 0;
    std::string tipo;  // "evento" or "recordatorio"
    std::string titulo;
    std::string inicio;        // local time stamp with the start's own offset
    std::int64_t momento = 0;  // the start in Unix seconds
    std::optional<std::string> fin;
    std::optional<std::int64_t> aviso_min;  // minutes before `momento`; none for no warning
    bool avisada = false;
    bool hecha = false;
};

struct Tarea {
    std::int64_t id = 0;
    std::string text;
    bool done = false;
};

Json a_json(const Cita& cita);
Json a_json(const Tarea& tarea);

// The agenda's reads. The statements are the store's own; callers choose one and give its values.
enum class ConsultaAgenda {
    entre,   // ?1 from (inclusive) and ?2 to (exclusive), as moments: by moment, then id
    por_id,  // ?1 the id
    avisos,  // ?1 now as a moment: warnings due, neither given nor done, by moment, then id
};

Resultado<std::int64_t> crear_cita(Datos& d, std::string_view tipo, std::string_view titulo,
                                   std::chrono::system_clock::time_point inicio,
                                   std::optional<std::chrono::system_clock::time_point> fin,
                                   std::optional<std::int64_t> aviso_min,
                                   std::chrono::system_clock::time_point ahora = std::chrono::system_clock::now());
// Whether a row was deleted.
Resultado<bool> borrar_cita(Datos& d, std::int64_t id);
// Whether the entry exists (marking with the value it already has counts).
Resultado<bool> marcar_cita(Datos& d, std::int64_t id, bool hecha);
// Records the notice as given, or (false) as not given after all.
Resultado<void> marcar_avisada(Datos& d, std::int64_t id, bool avisada = true);
// Fails without running anything when the number of values is not the statement's.
Resultado<std::vector<Cita>> consultar_agenda(Datos& d, ConsultaAgenda consulta,
                                              const std::vector<std::int64_t>& parametros);

Resultado<std::int64_t> crear_tarea(Datos& d, std::string_view texto,
                                    std::chrono::system_clock::time_point ahora = std::chrono::system_clock::now());
Resultado<void> borrar_tarea(Datos& d, std::int64_t id);
// Done records when; open again clears it.
Resultado<void> marcar_tarea(Datos& d, std::int64_t id, bool hecha,
                             std::chrono::system_clock::time_point ahora = std::chrono::system_clock::now());
// Every open task and those done on today's local date: open first, each group by id.
Resultado<std::vector<Tarea>> tareas_de_hoy(
    Datos& d, std::chrono::system_clock::time_point ahora = std::chrono::system_clock::now());

}  // namespace kuvo::datos
