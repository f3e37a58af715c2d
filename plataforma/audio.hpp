#pragma once
// Audio devices in the program's terms: the default input and output devices, their own format,
// input streams (an input stream on an output device hears what that device plays), output streams,
// and the errors of a running stream sorted into kinds. PulseAudio implements it; tests use the fake
// of audio_falso.hpp.
//
// Every call that talks to the sound server is bounded in time. Stream callbacks run on the stream's
// own thread, one at a time; none runs once the stream has been destroyed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "comun/error.hpp"

namespace kuvo::plataforma::audio {

enum class Formato : std::uint8_t {
    I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32
};

// "I16", "F32", "DsdU8"...
std::string_view nombre_de_formato(Formato formato);

// A device's own format.
struct Configuracion {
    std::uint16_t canales = 0;
    std::uint32_t frecuencia = 0;
    Formato formato = Formato::F32;
};

enum class Direccion : std::uint8_t { Entrada, Salida };

enum class TipoDeFallo : std::uint8_t {
    // The three after which the stream goes on.
    RutaCambiada,         // moved to another device
    TiempoRealRechazado,  // real-time scheduling refused for the audio thread
    Desbordamiento,       // buffer underrun or overrun
    // The stream is dead.
    DispositivoOcupado,
    DispositivoNoDisponible,
    AnfitrionNoDisponible,  // the sound server went away
    PermisoDenegado,
    Otro,
};

struct Fallo {
    TipoDeFallo tipo = TipoDeFallo::Otro;
    std::string texto;
};

// Where what an output stream's data callback filled goes: behind what the device already holds,
// or in place of it. A buffer that starts a sound after nothing but filler silence replaces that
// silence, so the sound plays at once instead of after a whole device buffer of it.
enum class Entrega : std::uint8_t { Detras, EnSuLugar };

// Data callbacks get interleaved samples, whole device frames only.
using AlRecibirI16 = std::move_only_function<void(std::span<const std::int16_t>)>;
using AlRecibirF32 = std::move_only_function<void(std::span<const float>)>;
using AlLlenarI16 = std::move_only_function<Entrega(std::span<std::int16_t>)>;
using AlLlenarF32 = std::move_only_function<Entrega(std::span<float>)>;
// The callback's sample type must match the configuration's format.
using DatosDeEntrada = std::variant<AlRecibirI16, AlRecibirF32>;
using DatosDeSalida = std::variant<AlLlenarI16, AlLlenarF32>;
using AlFallar = std::move_only_function<void(const Fallo&)>;

// A built stream. It runs once started; destroying it stops it and destroys its callbacks.
class Flujo {
public:
    virtual ~Flujo() = default;
    virtual Resultado<void> iniciar() = 0;
};

class Dispositivo {
public:
    virtual ~Dispositivo() = default;
    virtual Direccion direccion() const = 0;
    virtual std::string nombre() const = 0;
    // The device's own format for that direction; a device of the other direction is refused.
    virtual Resultado<Configuracion> configuracion_de_entrada() = 0;
    virtual Resultado<Configuracion> configuracion_de_salida() = 0;
    // On an output device an input stream captures what the device plays. With `desde` (steady
    // clock) it delivers nothing captured before that instant: a source may hand a new stream what
    // it had buffered before the stream started, up to seconds of it.
    virtual Resultado<std::unique_ptr<Flujo>> flujo_de_entrada(
        const Configuracion& configuracion, DatosDeEntrada datos, AlFallar al_fallar,
        std::optional<std::chrono::steady_clock::time_point> desde) = 0;
    virtual Resultado<std::unique_ptr<Flujo>> flujo_de_salida(const Configuracion& configuracion,
                                                              DatosDeSalida datos, AlFallar al_fallar) = 0;
};

class Anfitrion {
public:
    virtual ~Anfitrion() = default;
    // The default devices. An error means there is none; its message says why.
    virtual Resultado<std::unique_ptr<Dispositivo>> entrada_predeterminada() = 0;
    virtual Resultado<std::unique_ptr<Dispositivo>> salida_predeterminada() = 0;
};

// The PulseAudio implementation (PipeWire serves it too). A default source that is only the monitor
// of an output does not count as an input device.
std::shared_ptr<Anfitrion> pulseaudio();

// The implementation in use: PulseAudio unless another one was set (tests set the fake).
std::shared_ptr<Anfitrion> anfitrion();
void usar_anfitrion(std::shared_ptr<Anfitrion> otro);

}  // namespace kuvo::plataforma::audio

namespace kuvo::plataforma::audio {

// The sound server's devices as the controls use them, over one connection kept open. Every call is
// bounded in time; a dead or missing server answers with an error.
// One playback or recording device. Monitors of outputs are not listed.
struct Extremo {
    std::string id;      // the server's device name, what poner_predeterminado takes back
    std::string nombre;  // its description; may be empty
    bool predeterminado = false;
};

// A device's volume: escalar is the loudest channel over the server's nominal volume (1.0 = 100 %;
// a boosted device reads above 1).
struct Volumen {
    float escalar = 0.0F;
    bool silenciado = false;
    std::string nombre;  // the device's name as people see it; empty when it has none
};

class Mezclador {
public:
    virtual ~Mezclador() = default;
    // The default recording device's mute: true when muted. An error when there is no source, the
    // default source is the monitor of an output, or the server did not answer in time.
    virtual Resultado<bool> microfono_silenciado() = 0;
    virtual Resultado<void> silenciar_microfono(bool silenciado) = 0;

    // The devices of one direction, in the server's order, the default one marked.
    virtual Resultado<std::vector<Extremo>> extremos(Direccion direccion) = 0;
    // Makes the output or input with that id the default of its direction.
    virtual Resultado<void> poner_predeterminado(const std::string& id) = 0;
    // The default device of a direction: its volume and mute. The same errors as the microphone's.
    virtual Resultado<Volumen> volumen(Direccion direccion) = 0;
    // Scales every channel so the loudest reads escalar (balance kept); escalar is clamped to 0..1.
    virtual Resultado<void> poner_escalar(Direccion direccion, float escalar) = 0;
    virtual Resultado<void> silenciar(Direccion direccion, bool silenciado) = 0;
};

// A new PulseAudio mixer; it connects on its first call and keeps that connection.
std::shared_ptr<Mezclador> mezclador_pulseaudio();
// The implementation in use: PulseAudio unless another one was set (tests set the fake).
std::shared_ptr<Mezclador> mezclador();
void usar_mezclador(std::shared_ptr<Mezclador> otro);

}  // namespace kuvo::plataforma::audio
