#pragma once
// The live session with the speech model: one secure websocket connection, the two queues that join
// it to the rest of the program, the frames the program sends and the reading of what the server
// sends back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "comun/error.hpp"
#include "comun/json.hpp"

namespace kuvo::live {

// One tool call of a tool-call message.
struct LlamadaDeFuncion {
    std::string id;
    std::string name;  // the tool's name
    Json args;

    bool operator==(const LlamadaDeFuncion&) const = default;
};

// Over the "functionCalls" list: the next call. "id" and "name" are empty unless texts; "args" is
// copied whatever its type when the call has it, else an empty object.
std::optional<LlamadaDeFuncion> leer_llamada(const Json& llamadas, std::size_t& pos);

// The answer to one tool call; `response` travels unchanged.
struct RespuestaFuncion {
    std::string id;
    std::string name;
    Json response;
};

// What a connection is opened with; only read.
struct ConfigSesion {
    std::string modelo;                      // "models/" is put in front unless already there
    std::string voz;                         // prebuilt voice name
    std::string instrucciones;               // system instruction
    std::optional<std::string> reanudacion;  // resumption handle of an earlier connection
    Json herramientas = Json::array();       // function declarations, sent unchanged
    std::uint32_t silencio_ms = 0;           // silence that ends the user's speech
};

// One item of the outgoing queue.
struct MensajeCliente {
    struct Json {
        kuvo::Json valor;  // sent as one compact text message
    };
    struct Cerrar {};  // the writer sends a close message and stops
    std::variant<Json, Cerrar> contenido;
};

// One item of the event queue. `Cerrada` is always the last event of a connection, and comes once.
struct EventoSesion {
    struct Audio {
        std::vector<std::int16_t> muestras;  // 24 kHz mono
        bool operator==(const Audio&) const = default;
    };
    struct Herramientas {
        std::vector<LlamadaDeFuncion> llamadas;
        bool operator==(const Herramientas&) const = default;
    };
    struct Transcripcion {
        std::string texto;
        bool operator==(const Transcripcion&) const = default;
    };
    struct Interrumpido {
        bool operator==(const Interrumpido&) const = default;
    };
    struct TurnoCompleto {
        bool operator==(const TurnoCompleto&) const = default;
    };
    struct Adios {
        bool operator==(const Adios&) const = default;
    };
    struct NuevoManejador {
        std::string manejador;
        bool operator==(const NuevoManejador&) const = default;
    };
    struct Error {
        std::string texto;
        bool operator==(const Error&) const = default;
    };
    struct Cerrada {
        bool operator==(const Cerrada&) const = default;
    };
    std::variant<Audio, Herramientas, Transcripcion, Interrumpido, TurnoCompleto, Adios, NuevoManejador, Error, Cerrada>
        dato;

    bool operator==(const EventoSesion&) const = default;
};

namespace detalle {
struct Emisor;
struct Receptor;
}  // namespace detalle

// Sending handle of a connection's outgoing queue: cheap to copy, usable from any thread. When the
// last copy goes away the writer sends what is queued and ends without a close message.
struct Salida {
    std::shared_ptr<detalle::Emisor> emisor;
};

// Receiving end of a connection's event queue. Once it is gone, later events are discarded.
struct Eventos {
    std::shared_ptr<detalle::Receptor> receptor;
};

struct Conexion {
    Salida salida;
    Eventos eventos;
};

// Where the service lives and how long each wait on it may last. Tests point it at a loopback server.
struct Destino {
    std::string host = "generativelanguage.googleapis.com";
    std::string puerto = "443";
    // PEM file of the only authorities trusted for the server's certificate; none: the system's store.
    std::optional<std::string> autoridades;
    // Name resolution, TCP, TLS, the upgrade and sending the set-up frame, together.
    std::chrono::milliseconds limite_conexion{15000};
    // From the set-up frame sent to the server's first answer.
    std::chrono::milliseconds limite_configuracion{15000};
    // With nothing received for half of it the connection is pinged; for all of it, it is given up.
    std::chrono::milliseconds limite_inactividad{60000};
    // Closing handshake started by the program.
    std::chrono::milliseconds limite_cierre{5000};
};

// Opens a connection: connects, sends the set-up frame and waits for its acknowledgement, then starts
// the writer and reader tasks. `listo` runs once, on a runtime worker, with the connection or the
// error. The key travels in the address and never appears in an error.
void conectar(std::string clave, const ConfigSesion& config, std::move_only_function<void(Resultado<Conexion>)> listo,
              const Destino& destino = {});

// Puts a message into the outgoing queue without waiting. False when the writer has ended; the
// message is then discarded.
bool poner(const Salida& salida, MensajeCliente mensaje);

// Whether the writer still takes messages.
bool abierta(const Salida& salida);

// The next event, handed to `listo` on a runtime worker; none once Cerrada has been handed out.
// One receive at a time.
void recibir(const Eventos& eventos, std::move_only_function<void(std::optional<EventoSesion>)> listo);

// ---- Frames ----

// The frames as JSON, built in the member order the service expects.
namespace marco {
Json configuracion(const ConfigSesion& config);
Json turno_audio(std::string texto, std::span<const std::int16_t> muestras);
Json turno_texto(std::string texto);
Json turno_imagen(std::string texto, std::string jpeg_base64);
Json turno_archivos(std::string texto, std::vector<Json> partes);
Json contexto_texto(std::string texto);
Json audio_en_vivo();
Json respuestas_herramientas(std::vector<RespuestaFuncion> respuestas);
}  // namespace marco

// Each builder puts its frame into the outgoing queue; a frame for a writer that has ended is lost
// (the event queue tells of the end). The turns say whether the queue took theirs.
bool turno_audio(const Salida& salida, std::string texto, std::span<const std::int16_t> muestras);
bool turno_texto(const Salida& salida, std::string texto);
bool turno_imagen(const Salida& salida, std::string texto, std::string jpeg_base64);
bool turno_archivos(const Salida& salida, std::string texto, std::vector<Json> partes);
void contexto_texto(const Salida& salida, std::string texto);  // adds to the conversation, asks for no answer
void audio_en_vivo(const Salida& salida);                      // 40 ms of silence
void respuestas_herramientas(const Salida& salida, std::vector<RespuestaFuncion> respuestas);
void cerrar(const Salida& salida);

// The compact text of a frame, as json::escribir writes it. Long base64 payloads ("data" of an inline
// part or of live audio) are put in as they are: they need no escaping, and the serializer would
// examine each of their bytes (a 10 s recording is 427 kB of them).
std::string texto_de_marco(Json marco);

// Standard base64 of the samples' little-endian bytes.
std::string pcm_a_bytes(std::span<const std::int16_t> muestras);

// The events of one server message, in the order they must be handled. A value that is not an object
// gives none.
std::vector<EventoSesion> leer_mensaje(const Json& mensaje);

}  // namespace kuvo::live
