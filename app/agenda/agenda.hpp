#pragma once
// The agenda: reading and saying times, the operations behind the agenda tools, the reminder loop
// that speaks what is due, and the today panel's data.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "comun/json.hpp"
#include "comun/tiempo.hpp"
#include "sistema/datos/agenda.hpp"

namespace kuvo::plataforma::shell {
class Aplicacion;
}
namespace kuvo::estado {
struct AppState;
}
namespace kuvo::voz {
struct Voz;
}

namespace kuvo::agenda {

using Instante = std::chrono::system_clock::time_point;

// ---- Times ----

// An instant with the UTC offset it is told in (seconds east of UTC).
struct Momento {
    Instante instante{};
    std::int32_t desfase = 0;
};

// A calendar date.
struct Fecha {
    int anio = 1970;
    unsigned mes = 1;
    unsigned dia = 1;
    bool operator==(const Fecha&) const = default;
};

// The instant told in the local time zone.
Momento local(Instante instante);
// The date of the moment in its own offset.
Fecha fecha_de(const Momento& m);
Fecha sumar_dias(Fecha f, int dias);
// Days from `a` to `b`.
int dias_entre(Fecha a, Fecha b);

// "HH:MM" (today, or tomorrow once that time of day has passed), "AAAA-MM-DDTHH:MM[:SS]" (blanks
// read as "T") in local time, or RFC 3339 with its offset; trailing "Z"s are dropped, not read as UTC.
Resultado<Momento> leer_momento(std::string_view texto, Instante ahora);
// The moment, or an error when it is more than a minute in the past.
Resultado<Momento> comprobar_futuro(const Momento& momento, Instante ahora);
// "hoy a las 10:30", "mañana a las …", "ayer a las …" or "el martes 14 de enero de 2025 a las 09:05".
std::string decir_cuando(const Momento& momento, Instante ahora);
// Unix seconds of the instant, rounded down.
std::int64_t segundos(Instante instante);
// Unix seconds of local 00:00 on the date (the earlier one when it repeats; when it does not exist,
// the instant the clock jumps forward).
std::int64_t inicio_del_dia(Fecha fecha);
// "AAAA-MM-DDTHH:MM:SS[.f]±HH:MM" read in its own offset; none for anything else.
std::optional<Momento> leer_rfc3339(std::string_view texto);
// A row's start said in words, read back from `inicio`; empty when that text does not read.
std::string decir_inicio(const datos::Cita& cita, Instante ahora);

// ---- Tools ----

// What the operations reach: the store, the "agenda-cambio" event and the clock.
struct Entorno {
    std::shared_ptr<datos::Datos> datos;
    std::function<void()> cambio;  // emits "agenda-cambio"; a failure is ignored
    Reloj reloj = reloj_del_sistema();
};
// The program's: "agenda-cambio" to every window of the application.
Entorno entorno_de(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<estado::AppState> estado);

// Each returns the reply the model reads aloud, or the error it reports.
Resultado<std::string> agendar(const Entorno& e, std::string_view titulo, std::string_view inicio,
                               std::string_view fin, std::optional<std::int64_t> aviso_minutos);
Resultado<std::string> poner_recordatorio(const Entorno& e, std::string_view texto, std::string_view cuando);
Resultado<std::string> ver_agenda(const Entorno& e, std::string_view desde, std::string_view hasta);
Resultado<std::string> quitar_de_agenda(const Entorno& e, std::int64_t id);
Resultado<std::string> anadir_tarea(const Entorno& e, std::string_view texto);
Resultado<std::string> marcar_tarea(const Entorno& e, std::string_view texto, bool hecha);

// Helpers of the replies, exposed for their tests.
std::string normalizar(std::string_view texto);
std::vector<datos::Cita> sin_recordatorios_dados(std::vector<datos::Cita> citas);
std::string linea_de_agenda(const datos::Cita& c, Instante ahora);
std::string linea_de_tarea(const datos::Tarea& t);
std::vector<datos::Tarea> tareas_que_encajan(std::span<const datos::Tarea> tareas, std::string_view consulta);
std::vector<datos::Cita> citas_que_encajan(std::span<const datos::Cita> citas, std::string_view consulta);
std::string nombres_que_encajan(std::span<const datos::Tarea> tareas, std::span<const datos::Cita> citas);

// ---- Reminder loop ----

inline constexpr std::chrono::seconds PERIODO_AVISOS{15};
// A notice this late goes out even while the voice is busy.
inline constexpr std::int64_t TARDE_AUNQUE_OCUPADA = 120;
// A notice this late is told as missed.
inline constexpr std::int64_t PERDIDO = 300;
// After a notice could not be delivered, the next attempt waits this long.
inline constexpr std::chrono::seconds TRAS_NO_ENTREGADO{120};
// How long one pass waits for the voice to say whether it took the turn.
inline constexpr std::chrono::seconds ESPERA_ENTREGA{100};

// What the loop reaches outside itself; the program's own in `iniciar_avisos`, fakes in tests.
struct EntornoAvisos {
    std::shared_ptr<datos::Datos> datos;
    Reloj reloj = reloj_del_sistema();
    // Sleeps; false once the program is ending.
    std::function<bool(std::chrono::milliseconds)> dormir;
    std::function<bool()> ocupada;
    std::function<void()> mostrar;                   // "isla-mostrar"
    std::function<void(std::string_view)> gesto;     // "saludar"
    std::function<void()> cambio;                    // "agenda-cambio"
    // Hands the turn to the voice: `al_escribir` runs in the step that queues it on the live
    // connection (false keeps it back); `entregado` runs once, with whether it was queued.
    std::function<void(std::string turno, std::function<bool()> al_escribir, std::function<void(bool)> entregado)>
        decir;
    // How long one pass waits for that answer before leaving the turn in flight to the next pass.
    std::chrono::milliseconds espera_entrega = ESPERA_ENTREGA;
};

// The loop's memory between passes; the pending rows themselves live only in the table.
struct Avisos {
    EntornoAvisos entorno;
    std::optional<std::chrono::steady_clock::time_point> no_antes_de;
    // The turn handed to the voice whose outcome is not known yet: no other goes out meanwhile.
    struct EnVuelo {
        std::shared_future<bool> entregado;
    };
    std::optional<EnVuelo> en_vuelo;
};

// "el recordatorio «…» (era para …)" or "«…», de su agenda, …".
std::string linea_de_aviso(const datos::Cita& c, Instante ahora);
// The whole "[Sistema]" turn for the rows due now.
std::string turno_de_aviso(std::span<const datos::Cita> citas, Instante ahora);

// One pass.
Resultado<void> avisar_pendientes(Avisos& a);
// Hands the turn to the voice session as a notice it answers aloud.
void tarea_de_aviso(std::shared_ptr<voz::Voz> voz, std::string turno, std::function<bool()> al_escribir,
                    std::function<void(bool)> entregado);
// Sleeps 15 s and runs a pass, logging its error, until the program ends.
void bucle_avisos(Avisos& a);
// Starts the loop on its own detached thread and returns at once.
void iniciar_avisos(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<estado::AppState> estado,
                    std::shared_ptr<voz::Voz> voz);

// ---- Today panel ----

// {todos, events, reminders} for the two weeks from this week's Monday.
Resultado<Json> today_data(datos::Datos& d, Instante ahora);
Resultado<Json> cita_marcar(datos::Datos& d, std::int64_t id, bool hecha);
// The new task's id.
Resultado<Json> tarea_anadir(datos::Datos& d, std::string_view texto, Instante ahora);

}  // namespace kuvo::agenda
