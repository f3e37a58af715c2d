#pragma once
// The set-up step that runs once on the event-loop thread before the loop starts: the tray icon,
// the two windows, the island's threads and the other subsystems' long-lived work; the tray
// handlers; what the running copy does when the program is started again; and building the
// application around it all.

#include <future>
#include <memory>
#include <span>
#include <utility>
#include <string_view>

#include "comun/error.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/shell.hpp"
#include "plataforma/webview/aplicacion.hpp"
#include "plataforma/webview/instancia.hpp"

namespace kuvo::estado {
struct AppState;
}
namespace kuvo::voz {
struct Voz;
}
namespace kuvo::notas {
struct Notas;
}
namespace kuvo::llamadas {
struct Llamadas;
}

namespace kuvo::main {

struct Gestionados;

// The two windows.
const plataforma::webview::ConfigVentana& ventana_isla();
const plataforma::webview::ConfigVentana& ventana_rodear();

// The process-wide copy of the application handle, for code without a context of its own; none
// until the set-up step stores it. Storing again keeps the first.
std::shared_ptr<plataforma::shell::Aplicacion> app();
void poner_app(std::shared_ptr<plataforma::shell::Aplicacion> a);

// The application state registered with the application; none before it is built.
std::shared_ptr<estado::AppState> estado_de_la_app();

// The voice, and the notes and calls states, registered at set-up; none before.
std::shared_ptr<voz::Voz> voz_de_la_app();
std::pair<std::shared_ptr<notas::Notas>, std::shared_ptr<llamadas::Llamadas>> notas_y_llamadas();

// The tray's handlers.
void menu_de_bandeja(plataforma::shell::Aplicacion& app, std::string_view id);
void clic_bandeja(plataforma::shell::Aplicacion& app, unsigned boton, bool soltado);

// A later start reached this copy: the island shows itself.
void otra_instancia(plataforma::shell::Aplicacion& app, const plataforma::instancia::Mensaje& mensaje);

// The set-up step; an error when the menu, the tray icon or a window cannot be created.
Resultado<void> preparar(const std::shared_ptr<plataforma::webview::AplicacionGtk>& app,
                         const std::shared_ptr<plataforma::escritorio::Escritorio>& escritorio);

// Builds the application and runs its event loop once the state `base` is ready: a later start
// hands its arguments to the running copy and ends here with 0 (after the state is built, as the
// first start's is), a failed build or no state with 101. Once the loop has run, the process ends
// from inside (it does not return).
int ejecutar_aplicacion(std::future<std::shared_ptr<estado::AppState>> base, std::span<char* const> argumentos);

}  // namespace kuvo::main
