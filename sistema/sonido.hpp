#pragma once
// The audio endpoints and the master volume as the rest of the program uses them: active outputs
// and inputs (monitors of outputs left out), one default per direction standing for every role, and
// the volume and mute of the default devices. Everything goes through the sound server's mixer of
// plataforma/audio (the fake in tests). Every call blocks, bounded in time: run them off the GTK thread.
//
// The panels' commands reach the endpoints through the source set at start-up (poner_fuente_sonido);
// while none is set they answer their "not available" path.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "plataforma/audio.hpp"
#include "sistema/controles.hpp"

namespace kuvo::controles {

// The name given to an endpoint whose description is blank.
inline constexpr std::string_view NOMBRE_SIN_NOMBRE = "Dispositivo de audio";

// Audio flows: playback (the outputs) and recording (the inputs).
enum class Flujo { reproduccion = 0, grabacion = 1 };

// Both lists, each ordered default first, then by lower-cased name in byte order. An error only when
// the sound server cannot be reached; a failure of one list leaves it empty.
Resultado<DispositivosAudio> dispositivos_audio();
// One flow's endpoints, sorted as above; never fails (an error gives an empty list).
std::vector<DispositivoAudio> lista_audio(plataforma::audio::Mezclador& mezclador, Flujo flujo);
// The sorting of the lists, on its own: stable by (not default, name lower-cased with Unicode rules).
void ordenar_audio(std::vector<DispositivoAudio>& lista);
// The description of the default output; none when there is none or it is blank. Never fails.
std::optional<std::string> nombre_salida_audio();
// Makes the endpoint the default of its direction, for every role. Only an id of the current lists.
Resultado<void> poner_audio_predeterminado(std::string_view id);

// The volume of one flow's default device, for callers that act on it themselves (the voice's
// microphone unmute, the controls panel, the volume tool). Each call acts on whatever device is the
// flow's default at that moment.
class VolumenExtremo {
public:
    VolumenExtremo(std::shared_ptr<plataforma::audio::Mezclador> mezclador, Flujo flujo)
        : mezclador_(std::move(mezclador)), flujo_(flujo) {}
    Flujo flujo() const { return flujo_; }
    // The level 0.0 to 1.0 (above 1 for a device boosted past 100 %).
    Resultado<float> escalar() const;
    Resultado<bool> silenciado() const;
    Resultado<void> poner_escalar(float escalar) const;
    Resultado<void> silenciar(bool silenciado) const;

private:
    std::shared_ptr<plataforma::audio::Mezclador> mezclador_;
    Flujo flujo_;
};

// The flow's default device's volume control; an error when the flow has no default device.
Resultado<VolumenExtremo> volumen_predeterminado(Flujo flujo);

// What leer_volumen gives: the level 0-100 (a float, not rounded), the mute and the device's name.
struct LecturaVolumen {
    float volumen = 0.0F;
    bool silenciado = false;
    std::optional<std::string> salida;  // none when the device has no name
};

// The default output's volume (the loudest channel × 100 in float arithmetic), mute and name, in one
// question to the sound server.
Resultado<LecturaVolumen> leer_volumen();
// Sets the default output's volume, 0-100 clamped; any level above 0 also unmutes, 0 leaves the
// mute as it was.
Resultado<void> poner_volumen(float volumen);

// The panels' source of endpoints.
class FuenteSonido {
public:
    virtual ~FuenteSonido() = default;
    virtual Resultado<DispositivosAudio> dispositivos() = 0;
    // Makes the endpoint the default of its direction; the system's error when refused.
    virtual Resultado<void> poner_predeterminado(std::string_view id) = 0;
};

// The source over the sound server (dispositivos_audio and poner_audio_predeterminado).
std::shared_ptr<FuenteSonido> sonido_del_sistema();

void poner_fuente_sonido(std::shared_ptr<FuenteSonido> fuente);
std::shared_ptr<FuenteSonido> fuente_sonido();

}  // namespace kuvo::controles
