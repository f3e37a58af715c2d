#pragma once
// The assistant's side of the bridge: the Claude Code sessions it has heard of, what each is doing,
// the permission requests waiting for the user, and the status event built from them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "comun/json.hpp"

namespace kuvo::claude {

using Instante = std::chrono::steady_clock::time_point;

// What the bridge uses of the rest of the program. Each may be left empty: an empty one makes its
// step do nothing (no icon, no spoken notice, Claude never counted as in front).
struct Colaboradores {
    std::function<void(std::string_view evento, const Json& carga)> emitir;  // to every window
    std::function<std::optional<std::string>()> icono;                       // the coding agent's icon
    std::function<bool()> claude_delante;                                    // Claude's window is in front
    std::function<bool()> voz_ocupada;
    std::function<void(std::string texto)> decir_aviso;                      // a full turn answered aloud
    std::function<std::string(std::string_view)> texto_de_fuera;             // outside text made safe to quote
    std::function<void()> devolver_foco;   // after an answer by click: the keyboard back where it was
    std::function<void()> pendientes_cambiaron;  // the yes/no prompt recomputes its keys
    std::function<Instante()> ahora;             // monotonic clock; empty: steady_clock
};

struct SesionClaude {
    std::string proyecto;
    std::optional<std::string> haciendo;  // none while idle
    Instante desde{};
    Instante actualizada{};
};

struct Permitir {
    bool si = false;
};
// The user's answer: allow or refuse, or the chosen labels per question text.
using RespuestaPermiso = std::variant<Permitir, Json>;
// Hands the answer to the waiting request; false when it has already ended.
using EntregaRespuesta = std::function<bool(RespuestaPermiso)>;

struct Puente {
    Colaboradores colaboradores;

    std::mutex cerrojo_sesiones;
    std::map<std::string, SesionClaude> sesiones;

    std::mutex cerrojo_pendientes;
    std::map<std::uint64_t, EntregaRespuesta> pendientes;
    std::atomic<std::uint64_t> siguiente_id{1};

    Instante ahora() const { return colaboradores.ahora ? colaboradores.ahora() : std::chrono::steady_clock::now(); }
};

// The process's bridge, created on first use.
std::shared_ptr<Puente> puente();
// Hands an event to the island, when the bridge has one.
void emitir(Puente& p, std::string_view evento, const Json& carga);

// ---- Reading the hook input ----

// The last component of the path held as text in the member of tool_input ("\" and "/" both
// separate); the whole text when it has none; empty when the member is missing or not text.
std::string nombre_de_archivo(const Json& tool_input, std::string_view miembro);

// The last component of "cwd"; "Claude" when there is none.
std::string proyecto_de(const Json& datos);

struct Descripcion {
    std::string texto;    // what the session is doing
    std::string detalle;  // what it acts on
};
Descripcion describir_herramienta(const Json& datos);

// ---- Sessions ----

// Records one event of a session (none: it goes idle) and emits the status.
void anotar_sesion(Puente& p, const std::string& id, const std::string& proyecto, std::optional<std::string> haciendo);

// Forgets a session and emits the status.
void quitar_sesion(Puente& p, const std::string& id);

// Drops the sessions silent for 900 s or more and emits "claude-estado".
void emitir_estado(Puente& p);

// ---- Permission requests ----

struct QueQuiere {
    std::string titulo;
    std::string detalle;
};
QueQuiere que_quiere(const Json& datos);

// The question objects of an AskUserQuestion request.
Json preguntas(const Json& tool_input);

// The answer line written to the hook process, without its line feed.
std::string linea_de_respuesta(const RespuestaPermiso& r);

// The commands: hand the answer to the waiting request with that id, if any. Never fail.
void claude_permiso(Puente& p, std::uint64_t id, bool permitir);
void claude_responder(Puente& p, std::uint64_t id, const Json& respuestas);

// True while a request waits for the user.
bool hay_pendientes(Puente& p);

// ---- The server ----

// Starts the pipe server on the runtime and returns at once; logs "claude: no pude abrir el canal: …"
// and serves nothing when the pipe cannot be had (another copy serves it).
void iniciar(std::shared_ptr<Puente> p);

// The same on a given socket path, for tests; false when it could not start.
bool iniciar_en(std::shared_ptr<Puente> p, const std::string& ruta);

// What one message does: sessions, notices, all but the wait of a permission request.
void despachar_evento(Puente& p, std::string_view evento, const Json& datos);

}  // namespace kuvo::claude
