#pragma once
// The hook process: Claude Code starts it for each hook event with "--claude-hook" and the event's
// name. It forwards the event's input to the running assistant over the pipe and, for a permission
// request, prints the user's answer as hook output. It always ends with exit code 0, opens no window,
// database or log, and prints nothing on any failure, so that Claude Code then asks in its own way.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "comun/json.hpp"

namespace kuvo::claude {

inline constexpr std::string_view EVENTO_PERMISO = "PermissionRequest";
inline constexpr std::string_view TEXTO_DENEGADO = "Denegado desde Kuvo";
inline constexpr std::size_t MAXIMO_ENTRADA = 1024 * 1024;

// What the hook process talks to and how long it waits; the defaults are the real ones.
struct OpcionesGancho {
    int entrada = 0;  // standard input
    std::filesystem::path canal;  // empty: ruta_del_canal()
    std::optional<uid_t> usuario;  // the user the server must run as; none: our own
    std::chrono::milliseconds plazo_permiso{110'000};
    std::chrono::milliseconds plazo_otros{2'000};
};

// The hook event when the first argument after the program path is exactly "--claude-hook": the
// argument after it, or empty text when there is none. Otherwise none: the process is not a hook.
std::optional<std::string> evento_de_argumentos(std::span<char* const> argumentos);

// Whether the bytes are well-formed UTF-8. The hook links no Unicode library, so this is its own.
bool es_utf8(std::string_view texto);

// The text without Unicode white space at both ends; a byte that does not start a well-formed
// character counts as a character, never as white space.
std::string_view recortar_blancos(std::string_view texto);

// The compact line {"evento", "datos"} without its line feed.
std::string mensaje_gancho(std::string_view evento, const Json& datos);

// Whether the JSON text nests arrays and objects more deeply than any real input does; writing such
// a value back is recursive and could exhaust the stack.
bool demasiado_anidado(std::string_view texto);

// The hook input as "datos": none when the bytes are not UTF-8 (nothing is then sent); null when they
// are not one JSON value, or nest too deeply to be written back safely.
std::optional<Json> leer_datos(std::string_view texto);

// The same read from a descriptor until its end, but at most MAXIMO_ENTRADA bytes; none also when
// reading fails. The input is parsed as it is read, never held whole.
std::optional<Json> leer_datos_de(int fd);

// The answer line turned into hook output; none when it is not "permitir", "denegar" or answers
// that fit the questions of `tool_input`.
std::optional<std::string> respuesta_permiso(std::string_view respuesta, const Json& tool_input);

// The worker's job: reads the input, sends it over the pipe and, for a permission request, reads
// the answer. None when there is nothing to print.
std::optional<std::string> enviar_al_canal(std::string_view evento, const OpcionesGancho& opciones);

// Runs enviar_al_canal on a worker thread and waits for it until the event's deadline, counted from
// the worker's start. None when it did not finish in time (the worker is left running: the process
// is about to end) or has nothing to print.
std::optional<std::string> esperar_gancho(std::string_view evento, const OpcionesGancho& opciones);

// The whole hook process after the gate on CLAUDE_CODE_ENTRYPOINT; returns 0, or ends the process
// with 0 at once when the deadline passes.
int ejecutar_gancho(std::string_view evento, const OpcionesGancho& opciones);
int ejecutar_gancho(std::string_view evento);

}  // namespace kuvo::claude
