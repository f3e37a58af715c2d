#pragma once
// The machine's controls: what sounds, Wi-Fi, Bluetooth, audio endpoints and the media session.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/comun/json.hpp"

namespace kuvo::controles {

// What sounds now; written "nada", "musica" or "video".
enum class EstadoMusica { nada, musica, video };

// The outcome of joining a Wi-Fi network, written as its word.
enum class ResultadoWifi { ok, needs_password, wrong_password, not_found, enterprise, failed };

// One visible Wi-Fi network.
struct RedWifi {
    std::string ssid;
    std::uint32_t signal = 0;  // 0-100
    bool secure = false;
    std::string auth;  // security label shown to the user
    bool known = false;
    bool connected = false;
};

// One paired Bluetooth device.
struct DispositivoBluetooth {
    std::string id;
    std::string name;
    bool connected = false;
    std::string kind;  // "computer", "phone", "audio", "input" or "other"
};

// One Bluetooth device found by discovery.
struct DispositivoEncontrado {
    std::string id;
    std::string name;
};

// One audio endpoint.
struct DispositivoAudio {
    std::string id;
    std::string name;
    bool predeterminado = false;  // written under "default"
};

struct DispositivosAudio {
    std::vector<DispositivoAudio> outputs;  // playback
    std::vector<DispositivoAudio> inputs;   // capture
};

// What the media controls report as playing.
struct SesionMultimedia {
    std::string app;
    std::string title;
    std::string artist;
    bool playing = false;
    double position = 0;  // seconds
    double duration = 0;  // seconds, 0 when unknown
    std::optional<std::string> cover;  // data URL
};

// JSON forms; keys in the order the front end reads them, absent values as null.
Json a_json(EstadoMusica estado);
Json a_json(ResultadoWifi resultado);
Json a_json(const RedWifi& red);
Json a_json(const DispositivoBluetooth& dispositivo);
Json a_json(const DispositivoEncontrado& dispositivo);
Json a_json(const DispositivoAudio& dispositivo);
Json a_json(const DispositivosAudio& dispositivos);
Json a_json(const SesionMultimedia& sesion);

}  // namespace kuvo::controles
