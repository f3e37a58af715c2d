#pragma once
// Brings one drop into the conversation: reads the paths on the blocking pool, turns each PDF into
// text through the model's REST interface, tells the island, silences the assistant, leaves the
// drop note and sends the parts as one user turn.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/adjunto/lector.hpp"
#include "comun/error.hpp"
#include "comun/json.hpp"

namespace kuvo::voz {
struct Voz;
}

namespace kuvo::adjunto {

inline constexpr std::chrono::milliseconds LIMITE_DE_TRANSCRIPCION{120000};
inline constexpr std::size_t MAXIMO_DE_TRANSCRIPCION = 60000;  // characters kept of one PDF
inline constexpr std::int64_t ESPERA_DE_RESPUESTA_MS = 40000;
inline constexpr std::string_view INDICACION_PDF =
    "Transcribe el contenido de este documento para que otro asistente pueda contestar preguntas sobre él: todo el "
    "texto en su orden, las tablas en Markdown y, de cada imagen o gráfico, una línea que diga qué muestra. No "
    "resumas, no traduzcas y no añadas comentarios. Si es muy largo, transcribe hasta donde llegues y termina con "
    "«[…]».";

// What the hand-over reaches; the program's own from `manos_del_programa`, fakes in tests.
struct Manos {
    std::function<void(std::string_view evento, const Json& carga)> emitir;
    std::function<Resultado<Json>(const Json& cuerpo, std::chrono::milliseconds limite)> generar;
    std::function<void()> callar;
    std::function<void(std::string nombres)> anotar;  // the voice's note on the latest drop
    std::function<void(std::vector<Json> partes, std::function<void()> listo)> enviar_turno;
};

// «a»; «a» y «b»; «a», «b» y «c».
std::string texto_de_nombres(std::span<const std::string> nombres);

// The transcription request around one PDF's inline-data part.
Json peticion_de_transcripcion(const Json& parte_pdf);

// One text part in place of the PDF part: its transcription, or why there is none.
Json transcribir(const Json& parte_pdf, const Manos& manos);

// The reading's parts with every PDF part transcribed, one after another, in order.
std::vector<Json> partes_finales(std::vector<Json> partes, const Manos& manos);

// Everything after the reading: transcriptions, the island events, silence, the note and the turn.
// Blocks while the PDFs are transcribed; `fin` runs once the turn was handled or nothing is sent.
void entregar(Lectura lectura, const Manos& manos, std::function<void()> fin = {});

// The whole task for one drop; returns at once, the work runs on the blocking pool.
void enviar_a_voz(std::vector<std::filesystem::path> rutas, Manos manos, std::function<void()> fin = {});

Manos manos_del_programa(std::shared_ptr<voz::Voz> voz);

// Called by the drop window and the drop test command with the dropped paths.
void enviar(std::shared_ptr<voz::Voz> voz, std::vector<std::filesystem::path> rutas);

}  // namespace kuvo::adjunto
