/*
 * Maps a Spanish action word to the word the system power call takes, through a fixed table that
 * also holds each action's delay and spoken text. energia finds the row, starts a detached thread
 * on energia_luego and returns the text without waiting. A successful answer therefore means only
 * that the action was scheduled: if the power call fails later, the error goes to the log and not
 * to the caller.
 */
#include "app/acciones/energia.hpp"

#include <system_error>
#include <thread>

#include "comun/diag.hpp"
#include "sistema/energia.hpp"

namespace kuvo::acciones {

namespace {

struct Fila {
    std::string_view accion;
    std::string_view palabra;
    std::chrono::seconds demora;
    std::string_view texto;
};

constexpr Fila TABLA[] = {
    {"suspender", "sleep", std::chrono::seconds(3), "Suspendiendo el equipo"},
    {"reiniciar", "restart", std::chrono::seconds(5), "Reiniciando el equipo en unos segundos"},
    {"apagar", "shutdown", std::chrono::seconds(5), "Apagando el equipo en unos segundos"},
    {"bloquear", "lock", std::chrono::seconds(2), "Bloqueando el equipo"},
};

}  // namespace

const EjecutorEnergia& ejecutor_del_sistema() {
    static const EjecutorEnergia e{
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        [](std::string_view palabra) { return controles::energia(palabra); },
    };
    return e;
}

void energia_luego(std::string palabra, std::chrono::seconds demora, const EjecutorEnergia& ejecutor) {
    ejecutor.dormir(demora);
    if (auto r = ejecutor.ejecutar(palabra); !r) diag::linea("energía", r.error().cadena());
}

Resultado<std::string> energia(std::string_view accion, const EjecutorEnergia& ejecutor) {
    for (const auto& f : TABLA) {
        if (f.accion != accion) continue;
        try {
            // The executor is copied: the thread outlives the call.
            std::thread(energia_luego, std::string(f.palabra), f.demora, ejecutor).detach();
        } catch (const std::system_error& e) {
            // std::thread throws when the system can't start a thread. Nothing has been scheduled
            // at that point, so the caller gets an error and not the row's text.
            return fallo(std::string("no se pudo programar la acción: ") + e.what());
        }
        return std::string(f.texto);
    }
    return fallo("no sé «" + std::string(accion) + "»");
}

}  // namespace kuvo::acciones
