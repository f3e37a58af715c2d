#pragma once
// The desktop's media sessions as the island and the controls panel use them: what plays now and
// the transport commands. The source that speaks to the players is set at start-up; while none is
// set nothing is reported as playing and commands cannot be sent.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comun/error.hpp"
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
    // Calls `f` (on a thread of the source's) whenever what plays may have changed, for as long as
    // the returned handle lives; null when the source cannot tell, and then it must be asked.
    virtual std::shared_ptr<void> al_cambiar(std::function<void()> f) {
        (void)f;
        return nullptr;
    }
};

// The media players on the session bus (MPRIS). The current session is the first player, by sorted
// bus name, that is Playing, else the first Paused one, else the first. Every call is bounded.
std::shared_ptr<FuenteMultimedia> multimedia_del_sistema();

void poner_fuente_multimedia(std::shared_ptr<FuenteMultimedia> fuente);
std::shared_ptr<FuenteMultimedia> fuente_multimedia();

// The current session of the source in use; none without a source.
std::optional<SesionMultimedia> sesion_multimedia();
// "orden desconocida: " + the word for a word outside the set; otherwise the source's answer.
// Without a source: the error `sin_fuente`.
Resultado<void> orden_multimedia(std::string_view palabra, std::string_view sin_fuente);
// What plays now from the source in use: nada without a source. The island's media watcher asks it
// at each change the players tell of, so it reads only the playback state (and the track while
// something plays).
EstadoMusica que_suena();
// The source in use's news of changes (FuenteMultimedia::al_cambiar); null without a source.
std::shared_ptr<void> al_cambiar_multimedia(std::function<void()> f);

// ---- The rules behind a session's record, on their own ----

// The player's short name from its identifier: the text before the first "!", trailing ".exe" then
// ".EXE" removed, then with a "_" or "." in it the part before the first "_" and of that the part
// after the last "."; empty when that is empty or only hexadecimal digits.
std::string nombre_de_app(std::string_view identificador);
// The identifier of an MPRIS player: its Identity, else its bus name's last part without the
// ".instance…" suffix (org.mpris.MediaPlayer2.vlc.instance42 → vlc).
std::string identificador_mpris(std::string_view identidad, std::string_view nombre_bus);
// The cover's MIME type: "image/png" for the PNG signature, otherwise "image/jpeg".
std::string_view tipo_de_portada(std::string_view datos);
// The cover of an art URL as a data URL: only a file:// URL of a regular file of 1 byte to 8 MiB
// (never the network); none otherwise.
std::optional<std::string> portada_de(std::string_view url_arte);
// Whether a track's URL is a video: a file whose extension is a video format, or a video site's page.
bool es_video(std::string_view url);
// The position clamped to the duration when the duration is known.
double posicion_acotada(double posicion, double duracion);

}  // namespace kuvo::controles
