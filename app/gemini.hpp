#pragma once
// One-shot requests to the model's REST interface (generateContent), for titles, summaries,
// transcriptions and attachments. Each caller builds its own body and picks its own time limit.

#include <chrono>
#include <string>
#include <string_view>

#include "app/http.hpp"
#include "comun/error.hpp"
#include "comun/json.hpp"

namespace kuvo::gemini {

inline constexpr std::string_view MODELO = "gemini-3.5-flash-lite";

// Where the service lives; tests point it at a loopback server.
struct Destino {
    std::string base = "https://generativelanguage.googleapis.com";
};

// Sends the body (a PeticionGenerar) with the Gemini key and returns the response JSON (null when
// the body is not JSON). `limite` bounds the whole request. Blocks the calling thread: run it on
// the blocking pool. Errors: "sin clave de Gemini" (nothing is sent), the HTTP client's own error,
// or "Gemini respondió <status>: <error.message or "sin detalle">".
Resultado<Json> generar(const http::Cliente& cliente, const Json& cuerpo, std::chrono::milliseconds limite,
                        const Destino& destino = {});

// The text of the first candidate's parts, thoughts left out, trimmed; empty when there is none.
std::string texto_de_respuesta(const Json& respuesta);

// The texts of the parts joined as they are, skipping thoughts and parts without a text.
std::string texto_de_partes(const Json& partes);

}  // namespace kuvo::gemini
