#pragma once
// The desktop's media sessions as the island and the controls panel use them: what plays now and
// the transport commands. The source that speaks to the players is set at start-up; while none is
// set nothing is reported as playing and commands cannot be sent.

#include <memory>
#include <optional>
#include <string_view>

#include "app/comun/error.hpp"
#include "sistema/controles.hpp"

namespace kuvo::controles {

enum class Transporte { play, pause, play_pause, next, previous, seek };

struct OrdenMultimedia {
    Transporte transporte = Transporte::play;
    double segundos = 0;  // seek only, never negative
};

// The command word, matched exactly (letter case included): "play", "pause", "play_pause", "next",
// "previous", or "seek:" followed by a decimal number of seconds (a negative number counts as 0).
// None for any other word, "seek:" alone or with anything that is not a whole number.
std::optional<OrdenMultimedia> leer_orden(std::string_view palabra);

class FuenteMultimedia {
public:
    virtual ~FuenteMultimedia() = default;
    // The current session; none when there is none, it has neither title nor artist, or on failure.
    virtual std::optional<SesionMultimedia> sesion() = 0;
    // Sends the command to the current session and waits for it: "no suena nada" without a session,
    // "la app que suena no aceptó la orden" when a play or pause is declined.
    virtual Resultado<void> orden(const OrdenMultimedia& orden) = 0;
    // Nothing, audio or video, from the current session's playback.
    virtual EstadoMusica que_suena() = 0;
};

void poner_fuente_multimedia(std::shared_ptr<FuenteMultimedia> fuente);
std::shared_ptr<FuenteMultimedia> fuente_multimedia();

// The current session of the source in use; none without a source.
std::optional<SesionMultimedia> sesion_multimedia();
// "orden desconocida: " + the word for a word outside the set; otherwise the source's answer.
// Without a source: the error `sin_fuente`.
Resultado<void> orden_multimedia(std::string_view palabra, std::string_view sin_fuente);

}  // namespace kuvo::controles
