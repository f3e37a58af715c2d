#pragma once
// Voice notes: the dictation recording cut into pieces, each piece turned into text while the user
// speaks (the local recogniser, else the model's REST interface), the title and summary at the end,
// the queue that takes up unfinished notes, and the bodies of the notes commands and the anotar tool.
//
// Lock order: the recording slot, then the claim set, then the database. The piece cutter's lock is
// never held while another is taken.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/audio/audio.hpp"
#include "comun/error.hpp"
#include "comun/json.hpp"
#include "comun/tiempo.hpp"

namespace kuvo::datos {
struct Datos;
struct Nota;
}
namespace kuvo::estado {
struct AppState;
}
namespace kuvo::plataforma::shell {
class Aplicacion;
}

namespace kuvo::notas {

// ---- The piece cutter ----

inline constexpr float SEGUNDOS_POR_TRAMA = 0.02f;
inline constexpr std::size_t CORTE_DURO = 880'000;    // 55 s
inline constexpr std::size_t CORTE_SUAVE = 480'000;   // 30 s, once there is a pause
inline constexpr std::uint64_t PAUSA = 9'600;         // 0.6 s
inline constexpr float VOZ_DE_UN_TROZO = 0.3f;
inline constexpr float VOZ_DE_UNA_NOTA = 0.5f;
inline constexpr double DURACION_PARA_AVISAR = 1.0;
inline constexpr std::chrono::milliseconds PERIODO_DE_NIVEL{66};
inline constexpr std::chrono::seconds GRABACION_MAXIMA{3600};

struct Troceo {
    std::vector<std::int16_t> muestras;  // the piece being filled
    std::uint64_t silencio = 0;          // samples since the last chunk with a voiced frame
    std::uint64_t total = 0;             // samples since the recording started
    float segundos_con_voz = 0;
};

// Feeds one chunk; a finished piece when the chunk ends one.
std::optional<std::vector<std::int16_t>> trocear(Troceo& troceo, std::span<const std::int16_t> muestras);

// ---- Files ----

// A WAV file read whole; longer ones (an hour of 16 kHz audio and its header) are refused.
inline constexpr std::size_t MAXIMO_WAV = 44 + 2 * 16000 * 3600;
// A regular file of at most MAXIMO_WAV bytes: a FIFO or a device is refused before it could hold
// the reader.
Resultado<std::vector<std::uint8_t>> leer_wav(const std::filesystem::path& ruta);

// notas/<id> in the data folder.
std::filesystem::path carpeta(const std::filesystem::path& base, std::int64_t id);
// Piece n as "{:04}.wav", written whole; the folder is created when missing.
Resultado<void> escribir_trozo(const std::filesystem::path& carpeta_de_nota, std::size_t n,
                               std::span<const std::int16_t> muestras);
// Extension exactly "wav"; a name that is only ".wav" has none.
bool es_wav(const std::filesystem::path& ruta);
// The note's pieces in path order; none for a missing or unreadable folder.
std::vector<std::filesystem::path> trozos(const std::filesystem::path& carpeta_de_nota);

// Where the samples of a file that looks like a WAV start: after the first "data" at offset 1 or
// more, when at least 12 bytes start with "RIFF" and that offset + 8 is within the file.
std::optional<std::size_t> inicio_de_muestras(std::span<const std::uint8_t> bytes);
// Little-endian i16 from there to the end; an odd last byte is dropped.
std::vector<std::int16_t> muestras_de_bytes(std::span<const std::uint8_t> bytes);

// ---- Texts ----

std::string ultimos_caracteres(std::string_view texto, std::size_t n);
// ( ) [ ] . « » " ' and the space taken off both ends.
std::string quitar_signos(std::string_view texto);
// « » " ' . taken off both ends.
std::string limpiar_titulo(std::string_view texto);
// The first seven words, trailing , . : ; removed, "…" when more words follow.
std::string titulo_de_respaldo(std::string_view texto);

inline constexpr std::string_view INSTRUCCION_TRANSCRIBIR =
    "Transcribes notas de voz que alguien se graba para sí mismo. Escribe lo que dice, en el idioma en que lo dice, "
    "con buena puntuación y mayúsculas. No resumas, no traduzcas, no contestes a lo que dice y no añadas "
    "comentarios, títulos ni etiquetas. Quita solo las muletillas y los titubeos (eh, mmm, palabras repetidas sin "
    "querer). Separa en párrafos, con una línea en blanco, cuando cambie de tema. Si en el audio no hay voz o no se "
    "entiende nada, responde exactamente: (vacío)";
inline constexpr std::string_view INSTRUCCION_TITULAR =
    "Pones título y resumen a notas de voz ya pasadas a texto, en el idioma de la nota. El título es corto (de 2 a 7 "
    "palabras), sin comillas ni punto final, y dice de qué va. El resumen tiene de una a tres frases con lo "
    "importante: fechas, nombres, cifras, decisiones y pendientes.";

// The request bodies, keys in the service's order.
Json cuerpo_transcripcion(std::string_view cola_de_la_nota, std::span<const std::uint8_t> wav);
Json cuerpo_titulo(std::string_view texto);

// ---- The notes state ----

// What the notes code reaches outside itself; tests replace the parts they drive.
struct Entorno {
    std::shared_ptr<plataforma::shell::Aplicacion> app;
    std::shared_ptr<estado::AppState> estado;  // the store, the HTTP client, the hands-free flag
    std::filesystem::path base;                // the data folder
    Reloj reloj = reloj_del_sistema();
    std::function<void(std::chrono::milliseconds)> dormir;
    // Runs `luego` once the time has passed, without holding a thread meanwhile.
    std::function<void(std::chrono::milliseconds, std::function<void()> luego)> programar;
    // Starts a detached thread; false when the system refuses one.
    std::function<bool(std::function<void()>)> hilo;
    // Runs a blocking job off the caller's thread (the blocking pool).
    std::function<void(std::function<void()>)> en_pool;
    std::function<Resultado<Json>(const Json& cuerpo, std::chrono::milliseconds limite)> generar;
    std::function<bool()> hay_clave;
    std::function<bool()> modelo_completo;
    // Local recognition of 16 kHz samples: its text, or none (no model, failed load).
    std::function<std::optional<std::string>(std::span<const float>)> reconocer;
    // Marks the recogniser used now and starts loading it when it is not loaded.
    std::function<void()> precargar;
    std::function<Resultado<audio::Captura>(audio::Consumidor)> abrir_microfono;
    // Whether the default microphone is muted; an error when that cannot be read.
    std::function<Resultado<bool>()> microfono_silenciado;
    // The voice stops talking (the voice session's own stop).
    std::function<void()> callar;
    // Shows or clears the island's activity word.
    std::function<void(std::optional<std::string_view>)> poner_actividad;
};

// The island's event or gesture, when there is an island.
void emitir(const Entorno& e, std::string_view evento, const Json& carga = Json());
void gesto(const Entorno& e, std::string_view g);
// One line in the notes' log.
void registrar(const Error& error);

struct GrabacionNota {
    audio::Captura captura;
    std::chrono::steady_clock::time_point inicio;
    std::shared_ptr<std::mutex> cerrojo_trozo;
    std::shared_ptr<Troceo> trozo;
    std::shared_ptr<audio::canal::Emisor<std::vector<std::int16_t>>> envio;
    std::shared_ptr<std::atomic<bool>> avisar;
    std::int64_t id = 0;
};

struct Notas {
    Entorno entorno;
    std::shared_ptr<audio::CeldaNivel> nivel = std::make_shared<audio::CeldaNivel>(0);
    std::mutex cerrojo_grabacion;
    std::optional<GrabacionNota> grabacion;
    std::mutex cerrojo_ocupadas;
    std::unordered_set<std::int64_t> ocupadas;
};

// The program's own: the real store, devices, recogniser and service. `callar` is the voice's stop.
Entorno entorno_del_programa(std::shared_ptr<plataforma::shell::Aplicacion> app,
                             std::shared_ptr<estado::AppState> estado, std::function<void()> callar);
std::shared_ptr<Notas> crear(Entorno entorno);
// crear over the program's own, with the queue started (first pass 8 s later).
std::shared_ptr<Notas> iniciar(std::shared_ptr<plataforma::shell::Aplicacion> app,
                               std::shared_ptr<estado::AppState> estado, std::function<void()> callar);

// False when the id is already claimed.
bool reclamar(Notas& n, std::int64_t id);
void soltar(Notas& n, std::int64_t id);
// A new voice note row "grabando", already claimed; refused when some worker still holds its id.
Resultado<std::int64_t> crear_reclamada(Notas& n);
// Whether a voice note is being recorded.
bool grabando(Notas& n);

// ---- Recording ----

void empezar_grabacion(const std::shared_ptr<Notas>& n);
void terminar_grabacion(const std::shared_ptr<Notas>& n);
// The recording's worker: pieces as they come, then the finishing step; releases the claim.
void trabajar_trozos(const std::shared_ptr<Notas>& n, std::int64_t id,
                     audio::canal::Receptor<std::vector<std::int16_t>> recibir, std::shared_ptr<std::atomic<bool>> avisar);
// The level and limit thread of one recording.
void vigilar_dictado(const std::shared_ptr<Notas>& n, std::int64_t id);
// After a recording without voice: the muted-microphone notice or a puzzled face.
void avisar_fallo(Notas& n);

// ---- Transcription and finishing ----

Resultado<void> transcribir(Notas& n, std::int64_t id);
// The finishing step; `ok` is whether the last transcription succeeded.
void titular(Notas& n, std::int64_t id, bool ok, bool avisar);
// One pass over the unfinished voice notes, without notices.
void procesar_pendientes(Notas& n);
// The queue: a pass 8 s after start, then 180 s after the end of each pass.
void tarea_cola(const std::shared_ptr<Notas>& n);

// ---- Commands and the tool ----

Resultado<Json> notas_lista(datos::Datos& d, std::string_view consulta);
// The whole note, null when there is none.
Resultado<Json> notas_leer(datos::Datos& d, std::int64_t id);
// `llamada_grabando`: the id of the call being recorded, if any.
Resultado<void> notas_borrar(Notas& n, std::int64_t id, std::optional<std::int64_t> llamada_grabando);
// Test mode only: the file is fed as a dictation; gives the new note's id.
Resultado<std::int64_t> notas_prueba(const std::shared_ptr<Notas>& n, const std::filesystem::path& ruta,
                                     bool en_pruebas);
Resultado<std::string> anotar(Notas& n, std::string_view titulo, std::string_view texto);

}  // namespace kuvo::notas
