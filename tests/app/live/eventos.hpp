/*
 * Turns the callback-based calls of the live session into blocking ones for tests, and its events
 * into readable text. Each wait hands a promise to the callback and blocks on its future for a
 * limited time, so a lost answer fails a test instead of hanging it. The two waits report a
 * timeout differently: the one for events records a test failure itself, while the one for
 * openings returns an error that the caller has to check.
 */
#pragma once
// Test helpers around the live session: readable events in failure messages, and waiting with a
// bound for the outcome of an opening or for the next event.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/live/live.hpp"

namespace kuvo::live {

inline std::string describir(const EventoSesion& e) {
    // There is no catch-all overload, so a new kind of event won't compile until it gets its own
    // text here.
    struct Visita {
        std::string operator()(const EventoSesion::Audio& a) const {
            return "Audio(" + std::to_string(a.muestras.size()) + " muestras)";
        }
        std::string operator()(const EventoSesion::Herramientas& h) const {
            std::string s = "Herramientas(";
            // Each call is written as id, name and arguments followed by a space, for example
            // `Herramientas(c1:abrir{"nombre":"notas"} )`.
            for (const auto& l : h.llamadas) s += l.id + ":" + l.name + json::escribir(l.args) + " ";
            return s + ")";
        }
        std::string operator()(const EventoSesion::Transcripcion& t) const { return "Transcripcion(" + t.texto + ")"; }
        std::string operator()(const EventoSesion::Interrumpido&) const { return "Interrumpido"; }
        std::string operator()(const EventoSesion::TurnoCompleto&) const { return "TurnoCompleto"; }
        std::string operator()(const EventoSesion::Adios&) const { return "Adios"; }
        std::string operator()(const EventoSesion::NuevoManejador& m) const { return "NuevoManejador(" + m.manejador + ")"; }
        std::string operator()(const EventoSesion::Error& e) const { return "Error(" + e.texto + ")"; }
        std::string operator()(const EventoSesion::Cerrada&) const { return "Cerrada"; }
    };
    return std::visit(Visita{}, e.dato);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `EventoSesion`; elsewhere, failures would print raw bytes.
inline void PrintTo(const EventoSesion& e, std::ostream* os) { *os << describir(e); }

}  // namespace kuvo::live

namespace kuvo::pruebas {

// The next event; none when the connection's events are over. A wait longer than `espera` fails
// the test.
inline std::optional<live::EventoSesion> siguiente(const live::Eventos& eventos,
                                                   std::chrono::milliseconds espera = std::chrono::seconds(5)) {
    // The callback shares ownership of the promise because it may run after the wait has given up
    // and this function has returned.
    auto promesa = std::make_shared<std::promise<std::optional<live::EventoSesion>>>();
    auto futuro = promesa->get_future();
    live::recibir(eventos, [promesa](std::optional<live::EventoSesion> e) { promesa->set_value(std::move(e)); });
    if (futuro.wait_for(espera) != std::future_status::ready) {
        ADD_FAILURE() << "no llegó ningún evento a tiempo";
        // The same value as a normal end of events, so a loop over events stops here too; the
        // failure recorded above tells them apart.
        return std::nullopt;
    }
    return futuro.get();
}

// Opens a connection and waits for its outcome.
inline Resultado<live::Conexion> conectar(const std::string& clave, const live::ConfigSesion& config,
                                          const live::Destino& destino,
                                          std::chrono::milliseconds espera = std::chrono::seconds(20)) {
    auto promesa = std::make_shared<std::promise<Resultado<live::Conexion>>>();
    auto futuro = promesa->get_future();
    live::conectar(clave, config, [promesa](Resultado<live::Conexion> r) { promesa->set_value(std::move(r)); }, destino);
    // No failure is recorded here: a timeout looks like any failed opening, and tests that expect
    // an error compare its text.
    if (futuro.wait_for(espera) != std::future_status::ready) return fallo("la conexión no terminó a tiempo");
    return futuro.get();
}

}  // namespace kuvo::pruebas
