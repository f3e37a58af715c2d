#pragma once
// Start-up: the assistant's steps before any window exists. (Which of the two modes the process
// runs in is the hook's call: claude::evento_de_argumentos.)

#include <filesystem>
#include <future>
#include <memory>
#include <span>
#include <string>

#include "comun/error.hpp"

namespace kuvo::datos {
struct Datos;
}
namespace kuvo::estado {
struct AppState;
}

namespace kuvo::main {

// registro.log becomes registro-anterior.log, replacing it; a failure (no log yet) is ignored.
void rotar_registros(const std::filesystem::path& carpeta);

// Opens a fresh registro.log, points the standard error stream at a pipe and starts the log writer
// on a thread of its own. False when the log cannot be opened or the pipe installed: the error
// stream is then left as it was. Ends the process when the writer thread cannot be started.
bool redirigir_stderr(const std::filesystem::path& carpeta);

// Gives the error stream back to what the process was started with and waits (bounded) until the
// log writer has taken everything written so far. For stops before the event loop runs.
void vaciar_registro();

// The end of the run once the event loop has returned: the loops and the runtime leave (bounded),
// the log writer takes the last lines, and the process exits with the code without tearing down
// state that a detached thread may still hold.
[[noreturn]] void terminar_en_orden(int codigo);

// The database file, or one in memory after the notice line; fails only when memory fails too.
Resultado<std::shared_ptr<datos::Datos>> abrir_datos();

// In this order, on a helper thread (inline when no thread can be started): the database
// (abrir_datos), the application state, the registry helpers' store, and the clipboard history's
// clean-up and watcher. The main thread starts the window toolkit meanwhile, so a first run's
// database creation and the clean-up stay off the road to the first frame. The state is none
// after a fatal stop, whose line is logged; the future waits for the work when it is dropped.
std::future<std::shared_ptr<estado::AppState>> empezar_base();

// In test mode (KUVO_PRUEBA set) the outside services' base addresses may point elsewhere:
// KUVO_GEOCODIFICACION, KUVO_IPAPI and KUVO_METEO for the place search and the weather, KUVO_BING
// for the picture of the day, KUVO_TAVILY for the web search, KUVO_YOUTUBE for the video site. Read
// only from here.
void destinos_de_prueba();

// The assistant's start-up, then the window event loop; returns the process's exit code.
int arrancar(std::span<char* const> argumentos);

}  // namespace kuvo::main
