#pragma once
// Sound in and out. Inside the program recorded audio is 16 kHz mono signed 16-bit, moving in frames
// of 640 samples (40 ms). A capture (of the microphone, or of what the computer plays) runs on a
// thread of its own and hands every frame to the consumer its caller gave; the speaker plays the
// model's 24 kHz speech from a queue at the device's rate.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "app/audio/canal.hpp"
#include "comun/error.hpp"
#include "comun/tiempo.hpp"
#include "plataforma/audio.hpp"

namespace kuvo::audio {

inline constexpr std::uint32_t FRECUENCIA = 16000;
inline constexpr std::uint32_t FRECUENCIA_DEL_MODELO = 24000;
inline constexpr std::size_t MUESTRAS_POR_TRAMA = 640;
// How long a starter waits for its thread's first answer: a hung sound server must not freeze the
// caller (for push-to-talk, the keyboard job runner).
inline constexpr std::chrono::milliseconds PLAZO_DE_ARRANQUE{5000};

// Voice in recorded audio: a 20 ms frame of 320 samples whose root mean square reaches 120.
inline constexpr std::size_t MUESTRAS_POR_TRAMA_DE_VOZ = 320;
inline constexpr std::int64_t RMS_DE_VOZ = 120;
// The voiced frames among whole frames (a trailing part is not examined), counted up to `hasta`:
// no further frame is read once that many are found.
std::size_t tramas_con_voz(std::span<const std::int16_t> muestras,
                           std::size_t hasta = std::numeric_limits<std::size_t>::max());

// A level: a 32-bit float kept as its bit pattern, stored and loaded without a lock.
using CeldaNivel = std::atomic<std::uint32_t>;
void guardar_nivel(CeldaNivel& celda, float nivel);
float leer_nivel(const CeldaNivel& celda);

// The push-to-talk recording, shared with the voice state.
struct Grabacion {
    std::mutex cerrojo;
    std::vector<std::int16_t> muestras;
};

// One frame of a call track.
struct TramaLlamada {
    std::vector<std::int16_t> muestras;
    double segundos = 0;     // since the call's start, when the frame was cut; 0 if the clock reads earlier
    std::uint8_t pista = 0;  // 0 microphone, 1 the computer's sound
};

// Consumers: what a capture does with each frame.
struct ConsumidorVoz {
    std::shared_ptr<CeldaNivel> nivel;
    std::shared_ptr<Grabacion> grabacion;
    // The press, on the steady clock: the device's stream delivers nothing captured before it.
    std::optional<std::chrono::steady_clock::time_point> desde = std::nullopt;
};

struct ConsumidorNotas {
    std::shared_ptr<CeldaNivel> nivel;
    // The lock of the dictation's piece state, held across trocear and the send of a finished piece.
    std::shared_ptr<std::mutex> cerrojo;
    // Adds a frame to the piece; gives the piece back when it is complete.
    std::function<std::optional<std::vector<std::int16_t>>(std::span<const std::int16_t>)> trocear;
    // Sends a finished piece; false once nobody receives (the piece is dropped).
    std::function<bool(std::vector<std::int16_t>)> enviar;
};

struct ConsumidorLlamada {
    // Shared by both tracks of one call; false once nobody receives (the frame is dropped).
    std::function<bool(TramaLlamada)> enviar;
    std::chrono::steady_clock::time_point inicio;
    Reloj reloj = reloj_del_sistema();
};

using Consumidor = std::variant<ConsumidorVoz, ConsumidorNotas, ConsumidorLlamada>;

// Linear resampler. `paso` is input samples per output sample; `posicion` is where the next output
// sample is read, counted from the first sample of the next chunk.
struct Remuestreo {
    double paso = 1.0;
    double posicion = 0.0;

    // Appends the resampled chunk to `salida`. In a chunk's last interval the last input sample is
    // repeated rather than interpolated toward the next chunk.
    void empujar(std::span<const float> entrada, std::vector<float>& salida);
};

// A capture stream's path from device buffers to frames; it lives in the stream's data callback.
struct Tuberia {
    std::vector<float> mono;       // the current buffer averaged to mono
    std::vector<float> acumulado;  // resampled samples not yet making a frame
    Remuestreo remuestreo;
    unsigned canales = 1;
    std::uint8_t pista = 0;
    Consumidor consumidor;
};

Tuberia nueva_tuberia(Consumidor consumidor, unsigned canales, std::uint32_t frecuencia, std::uint8_t pista);

// One device buffer of interleaved samples: to mono, to 16 kHz, and every whole frame to the consumer.
void a_mono(Tuberia& tuberia, std::span<const std::int16_t> bufer);
void a_mono(Tuberia& tuberia, std::span<const float> bufer);

// Takes the first 640 samples out of `acumulado`.
std::vector<float> sacar_trama(std::vector<float>& acumulado);

// The stop channel's message; none is ever sent, dropping the sender is the signal.
struct Parada {};

// A running capture. Dropping it stops the capture; `perdido` turns true when its device is lost.
struct Captura {
    canal::Emisor<Parada> parar;
    std::shared_ptr<std::atomic<bool>> perdido;
};

// Opens the default microphone / captures what the default output plays, and waits for the capture
// thread's answer (at most `plazo`). On failure nothing of the capture remains.
Resultado<Captura> abrir_microfono(Consumidor consumidor,
                                   std::chrono::milliseconds plazo = PLAZO_DE_ARRANQUE);
Resultado<Captura> abrir_sonido_del_equipo(Consumidor consumidor,
                                           std::chrono::milliseconds plazo = PLAZO_DE_ARRANQUE);

// Whether a stream goes on after an error of this kind (route change, refused real-time scheduling,
// underrun or overrun); every other kind loses the device.
bool sigue_tras(plataforma::audio::TipoDeFallo tipo);

// A stream error of a capture: logged as "<etiqueta>: <text>"; sets `perdido` unless the stream goes on.
void al_fallar_captura(std::string_view etiqueta, std::atomic<bool>& perdido,
                       const plataforma::audio::Fallo& fallo);

struct ColaAltavoz {
    std::mutex cerrojo;
    std::deque<float> muestras;  // mono, at the device's rate, oldest first
    // Frames of filler silence written since the last queued sample; a new speaker has written
    // nothing else.
    std::uint64_t relleno = UINT64_MAX;
};

struct NivelAltavoz {
    std::mutex cerrojo;
    float valor = 0;  // peak of what the last device callback took from the queue
};

// The speaker. Lock order: the queue before the level; the resampler's lock is taken alone.
struct Altavoz {
    canal::Emisor<Parada> parar;  // goes with the last reference, which stops the speaker thread
    std::shared_ptr<ColaAltavoz> cola = std::make_shared<ColaAltavoz>();
    std::shared_ptr<NivelAltavoz> nivel = std::make_shared<NivelAltavoz>();
    std::shared_ptr<std::atomic<bool>> perdido = std::make_shared<std::atomic<bool>>(false);
    std::mutex cerrojo_remuestreo;
    Remuestreo remuestreo;  // 24 kHz to the device's rate
};

// Opens the default output and waits for the speaker thread's answer (at most `plazo`).
Resultado<std::shared_ptr<Altavoz>> abrir_altavoz(std::chrono::milliseconds plazo = PLAZO_DE_ARRANQUE);

// Appends a chunk of 24 kHz mono speech to the queue, converted to the device's rate.
void encolar_para_altavoz(Altavoz& altavoz, std::span<const std::int16_t> trozo);

// What the speaker's device callback holds.
struct Llenado {
    std::shared_ptr<ColaAltavoz> cola;
    std::shared_ptr<NivelAltavoz> nivel;
    unsigned canales = 1;
    std::uint32_t frecuencia = 0;
};

// Filler silence after which the device holds nothing else: longer than any output buffer, so a
// sound that follows it replaces that silence rather than waiting behind it.
inline constexpr std::chrono::milliseconds SILENCIO_PARA_EMPEZAR_YA{250};

// One device buffer of interleaved samples: one queued sample per frame on every channel, silence
// when the queue is empty; the peak goes to the level. A buffer that starts a sound after
// SILENCIO_PARA_EMPEZAR_YA of filler (or after nothing but filler) goes in place of that filler.
plataforma::audio::Entrega llenar_altavoz(Llenado& llenado, std::span<float> bufer);
plataforma::audio::Entrega llenar_altavoz(Llenado& llenado, std::span<std::int16_t> bufer);

// A stream error of the speaker: logged as "altavoz: <text>"; sets `perdido` unless the stream goes on.
void al_fallar_altavoz(std::atomic<bool>& perdido, const plataforma::audio::Fallo& fallo);

}  // namespace kuvo::audio
