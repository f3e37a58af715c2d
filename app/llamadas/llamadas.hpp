#pragma once
// Call recording: two tracks on one clock (the user's microphone in tu.wav, what the computer plays
// in otros.wav), the WAV layout every recording on disk uses, and the bodies of the call commands
// and the grabar_llamada tool.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "app/audio/audio.hpp"
#include "app/llamadas/transcripcion.hpp"
#include "comun/error.hpp"
#include "comun/json.hpp"
#include "comun/tiempo.hpp"

namespace kuvo::datos {
struct Datos;
}
namespace kuvo::plataforma::shell {
class Aplicacion;
}

namespace kuvo::llamadas {

// The next word of the text from byte `pos`: a maximal run of letters and numbers, unchanged.
std::optional<std::string> siguiente_palabra(std::string_view texto, std::size_t& pos);

// ---- WAV files: 16 kHz, mono, 16-bit PCM behind a 44-byte header ----

inline constexpr std::size_t BYTES_CABECERA = 44;
// The largest data length whose RIFF size (data + 36) still fits 32 bits.
inline constexpr std::uint64_t DATOS_MAXIMOS = 4'294'967'259ull;
inline constexpr std::size_t BUFER_WAV = 262'144;
// A track further behind its clock than this gets silence before its next chunk.
inline constexpr std::uint64_t RETRASO_TOLERADO = 4800;

using CabeceraWav = std::array<std::uint8_t, BYTES_CABECERA>;

// The header for that many samples (lengths capped as above).
CabeceraWav cabecera_wav(std::uint64_t muestras);

// Writes a whole file, header and samples, user-only, replacing one of that name.
Resultado<void> escribir_wav(const std::filesystem::path& ruta, std::span<const std::int16_t> muestras);

// The streaming writer of one call track. Dropped unfinished, it still writes out its buffer and
// leaves the placeholder header.
struct EscritorWav {
    std::FILE* archivo = nullptr;
    std::uint64_t escritas = 0;  // samples written so far, silence included

    EscritorWav() = default;
    EscritorWav(EscritorWav&& otro) noexcept;
    EscritorWav& operator=(EscritorWav&& otro) noexcept;
    EscritorWav(const EscritorWav&) = delete;
    EscritorWav& operator=(const EscritorWav&) = delete;
    ~EscritorWav();
};

Resultado<EscritorWav> abrir_wav(const std::filesystem::path& ruta);
// `t`: seconds from the recording's start to the chunk's last sample.
Resultado<void> escribir_trozo(EscritorWav& escritor, std::span<const std::int16_t> muestras, double t);
// Flushes, rewrites the header with the final lengths and closes.
Resultado<void> cerrar_wav(EscritorWav escritor);

// The sample index where a chunk ending at `t` seconds ends: truncated; negative or NaN is 0.
std::uint64_t muestra_de_segundos(double t);

// ---- The calls state ----

inline constexpr std::string_view SIN_MODELO =
    "para grabar llamadas hace falta el modelo de voz del equipo (se baja en Ajustes o en Notas)";
inline constexpr std::string_view SIN_DISPOSITIVOS = "no pude abrir ni el micrófono ni el sonido del equipo";
inline constexpr std::chrono::seconds VIGILANCIA{2};
inline constexpr std::chrono::seconds DURACION_MAXIMA{7200};

// The writer thread: joined by whoever finishes the call; its outcome is success or the first error.
struct Escritor {
    std::thread hilo;
    std::shared_ptr<Resultado<void>> resultado = std::make_shared<Resultado<void>>();
};

struct GrabacionLlamada {
    std::shared_ptr<audio::canal::Emisor<audio::TramaLlamada>> envio;
    std::optional<audio::Captura> microfono;
    std::optional<audio::Captura> sonido;
    std::chrono::steady_clock::time_point inicio;
    std::shared_ptr<Escritor> escritor;
    std::int64_t id = 0;
};

// What the calls code reaches outside itself; tests replace the parts they drive.
struct Entorno {
    std::shared_ptr<plataforma::shell::Aplicacion> app;
    std::shared_ptr<datos::Datos> datos;
    std::filesystem::path base;  // the data folder
    Reloj reloj = reloj_del_sistema();
    std::function<void(std::chrono::milliseconds)> dormir;
    std::function<bool()> modelo_completo;
    std::function<Resultado<audio::Captura>(audio::Consumidor)> abrir_microfono;
    std::function<Resultado<audio::Captura>(audio::Consumidor)> abrir_sonido;
    // Starts a detached thread; false when the system refuses one.
    std::function<bool(std::function<void()>)> hilo;
    // The step after the writer: hands the finished call on (its transcription). Empty: the writer
    // is joined, its errors logged and the claim released; the note stays "transcribiendo".
    std::function<void(std::shared_ptr<Escritor>, std::int64_t id)> al_terminar;
    // The local recogniser and diarizer for the transcription.
    Motor motor;
    // The model's REST interface, with the time limit of one request.
    std::function<Resultado<Json>(const Json& cuerpo, std::chrono::milliseconds limite)> generar;
    std::function<bool()> hay_clave;
    // Adds one task to today's list: the reply, or why it could not.
    std::function<Resultado<std::string>(std::string_view texto)> anadir_tarea;
    // Runs a blocking job off the caller's thread (the blocking pool).
    std::function<void(std::function<void()>)> en_pool;
    // Runs `luego` once the time has passed, without holding a thread meanwhile.
    std::function<void(std::chrono::milliseconds, std::function<void()> luego)> programar;
};

struct Llamadas {
    Entorno entorno;
    std::mutex cerrojo_grabacion;
    std::optional<GrabacionLlamada> grabacion;
    std::mutex cerrojo_ocupadas;
    std::unordered_set<std::int64_t> ocupadas;
};

// The island's event, when there is an island.
void emitir(const Entorno& e, std::string_view evento, const Json& carga = Json());
// Tells the island that the notes list and the call state changed.
void avisar_cambio(Llamadas& l);

// llamadas/<id> in the data folder.
std::filesystem::path carpeta(const std::filesystem::path& base, std::int64_t id);

// A detached thread for the job; false when the system refuses one.
bool hilo_suelto(std::function<void()> trabajo);
// Whether the local speech model is on disk, whole.
bool modelo_de_voz_completo();

// The state over the real devices, store and model.
Entorno entorno_del_programa(std::shared_ptr<plataforma::shell::Aplicacion> app,
                             std::shared_ptr<datos::Datos> datos);
std::shared_ptr<Llamadas> crear(Entorno entorno);
// The set-up step's call: the program's calls state, with the pending-calls pass 12 s later.
std::shared_ptr<Llamadas> iniciar(std::shared_ptr<plataforma::shell::Aplicacion> app,
                                  std::shared_ptr<datos::Datos> datos);

// Claim rule over `ocupadas`: false when the id was already claimed.
bool reclamar(Llamadas& l, std::int64_t id);
void soltar(Llamadas& l, std::int64_t id);

// Blocking: succeeds doing nothing while a call records.
Resultado<void> empezar(const std::shared_ptr<Llamadas>& l);
void terminar(const std::shared_ptr<Llamadas>& l);
// {"grabando": false} or {"grabando": true, "id", "segundos"}.
Json estado(Llamadas& l);
// The id of the call being recorded, if any.
std::optional<std::int64_t> grabando(Llamadas& l);
// The grabar_llamada tool: a reply text or an error.
Resultado<std::string> grabar_llamada(const std::shared_ptr<Llamadas>& l, std::string_view accion);

// The writer thread's body.
Resultado<void> escribir_pistas(const std::filesystem::path& carpeta, audio::canal::Receptor<audio::TramaLlamada> recibir);
// The watcher thread's body: reopens lost devices and ends calls longer than two hours.
void vigilar_dispositivos(std::shared_ptr<Llamadas> l, std::int64_t id);

// ---- Call notes ----

inline constexpr std::chrono::seconds ESPERA_DE_PENDIENTES{12};
inline constexpr std::chrono::seconds LIMITE_DE_NOTAS{120};

// Title, summary, points and tasks of a transcript from the model.
Resultado<NotasLlamada> escribir_notas(const Entorno& e, std::string_view transcripcion);
// After a stop: waits for the writer off the caller's thread, then makes the note with notices.
void tras_terminar(const std::shared_ptr<Llamadas>& l, std::shared_ptr<Escritor> escritor, std::int64_t id);
// Makes the note of one claimed call and releases the claim; every outcome ends in the row, the
// log, the events and (with `avisar`) a gesture.
void hacer_nota(Llamadas& l, std::int64_t id, bool avisar);
// The single pending pass, 12 s from now, on the blocking pool.
void programar_pendientes(const std::shared_ptr<Llamadas>& l);
// One pass over the unfinished call notes, one call at a time, skipping claimed ones.
void procesar_pendientes(Llamadas& l);

}  // namespace kuvo::llamadas
