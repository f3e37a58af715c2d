#pragma once
// The loops that keep the launcher's and the file search's data fresh: the installed apps, the
// file index and the apps the user works with.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kuvo::plataforma::shell {
class Aplicacion;
}
namespace kuvo::estado {
struct AppState;
}

namespace kuvo::main {

// One turn of the foreground-window watcher, with what it reads of the desktop handed in.
struct VigilanteDeApps {
    std::function<unsigned long()> ventana_delante;
    std::function<std::optional<unsigned long>()> ventana_isla;
    std::function<std::vector<std::string>(unsigned long)> identidades;
    // Stamps the identities in the used-apps map; false when nothing was stamped.
    std::function<bool(const std::vector<std::string>&)> sellar;
    std::function<void()> guardar;  // writes a copy of the map to the settings
    std::function<std::chrono::steady_clock::time_point()> ahora;

    unsigned long ultima = 0;
    std::chrono::steady_clock::time_point ultima_escritura;
    bool pendiente = false;

    // After each 3 s sleep: records a new window in front and writes at most every 20 s.
    void paso();
};

// Bodies of the three loops; each runs until the program ends.
void vigilar_apps_usadas(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<estado::AppState> estado);
void refrescar_indice_de_archivos();
void refrescar_apps();

}  // namespace kuvo::main

namespace kuvo::paneles {

// Starts, once, the panels' warm-up, the app-list refresh, the file-index refresh (whose first
// build runs there, never on the start-up path) and the foreground-window watcher, each on a
// detached thread.
void iniciar_hilos(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<estado::AppState> estado);

}  // namespace kuvo::paneles
