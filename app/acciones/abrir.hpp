#pragma once
// Opening anything by its spoken name: the browser, a system folder, a settings page or system
// tool, an installed app or game, a known web site or a web address.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/win.hpp"
#include "comun/error.hpp"
#include "sistema/apps.hpp"

namespace kuvo::plataforma::shell {
class Aplicacion;
}
namespace kuvo::estado {
struct AppState;
}

namespace kuvo::acciones {

// What opening by name uses of the rest of the program; tests hand in fakes.
struct Abridor {
    std::function<std::vector<apps::AppInstalada>()> apps;
    std::function<std::optional<apps::ProgramaPredeterminado>(std::string_view)> programa_predeterminado;
    std::function<std::vector<win::VentanaVisible>()> ventanas;
    std::function<std::vector<std::string>(win::Ventana)> app_de_ventana;
    std::function<void(win::Ventana)> traer_al_frente;
    // A path, an address, "shell:AppsFolder\<id>" or "ms-settings:<page>".
    std::function<Resultado<void>(std::string_view)> abrir;
    // The island's opening notice: (name, kind, id or path).
    std::function<void(std::string nombre, std::string tipo, std::string origen)> aviso;
    // Records an opened app for the launcher.
    std::function<void(std::string_view id)> anotar;
};

// The real program's services.
Abridor abridor_del_programa(std::shared_ptr<plataforma::shell::Aplicacion> app,
                             std::shared_ptr<estado::AppState> estado);

// A reply for the model, or an error: Error::preguntar for a question the model must ask the
// user, any other error when nothing was opened.
Resultado<std::string> abrir(const Abridor& a, std::string_view pedido);
Resultado<std::string> abrir(std::shared_ptr<plataforma::shell::Aplicacion> app,
                             std::shared_ptr<estado::AppState> estado, std::string_view pedido);

// Opens one installed app, with the island's notice and the launcher's record: "Abrí <nombre>".
Resultado<std::string> abrir_app(const Abridor& a, const apps::AppInstalada& app);

// The target of a system folder named by the whole folded text: a path or a "scheme:///" address.
std::optional<std::string> carpeta_del_sistema(std::string_view texto);
// The target of a settings page or system tool named by the folded text: "ms-settings:<page>" or
// a program the system cannot open here.
std::optional<std::string> ajustes_de_windows(std::string_view texto);
// The address of a known web site named exactly so.
std::optional<std::string_view> sitio_conocido(std::string_view nombre);
// An http or https address with a host: the name as given, else with "https://" in front.
std::optional<std::string> direccion_web(std::string_view nombre);

}  // namespace kuvo::acciones
