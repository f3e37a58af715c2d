#pragma once
// Files dropped on the island: the island notices of a drag ("isla-arrastre"), the hand-over of
// dropped paths to the attachment task, and the drop window's start. The window itself is
// plataforma/webview/soltar; the island watcher shows it over the notch while a drag may arrive.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "comun/json.hpp"
#include "plataforma/escritorio.hpp"

namespace kuvo::voz {
struct Voz;
}
namespace kuvo::plataforma::webview {
class AplicacionGtk;
}
namespace kuvo::plataforma::shell {
class Aplicacion;
}

namespace kuvo::soltar {

using Rutas = std::vector<std::filesystem::path>;
// A data URL of the icon of (kind, path), or none.
using BuscarIcono = std::function<std::optional<std::string>(std::string_view tipo, std::string_view ruta)>;

// What the drop reaches; the program's own from `manos_del_programa`, fakes in tests.
struct Manos {
    std::function<void(const Json& carga)> emitir;  // "isla-arrastre" to every window
    BuscarIcono icono;
    std::function<void(Rutas rutas)> entregar;      // to the attachment task; returns at once
    std::function<void()> ocultar;                  // hides the drop window
};

// "folder" for a folder, links followed; "file" otherwise, a broken link included.
std::string_view tipo_de(const std::filesystem::path& ruta);
// The last component, or the whole path when it has none (a root); invalid UTF-8 replaced.
std::string nombre_de(const std::filesystem::path& ruta);
// {nombre, icono, cuantos} of a non-empty list; the caller adds `fase`.
Json describir(const Rutas& rutas, const BuscarIcono& icono);

// The drop window's events. al_entrar answers whether the drag carries files.
bool al_entrar(const Manos& m, const Rutas& rutas);
void al_salir(const Manos& m);
void al_soltar(const Manos& m, Rutas rutas);

// Hides the drop window when the island watcher showed it.
void ocultar_ventana(plataforma::escritorio::Escritorio& escritorio);

// soltar_prueba, on the event-loop thread: "suelta" and the hand-over, without a drag.
Resultado<void> soltar_prueba(const Manos& m, const std::vector<std::string>& rutas, bool en_pruebas);

Manos manos_del_programa(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<voz::Voz> voz,
                         std::shared_ptr<plataforma::escritorio::Escritorio> escritorio);

// Creates the drop window on the event loop and hands its id to the island watcher; a failure is
// one "soltar: " line and the island never shows the window.
void iniciar(const std::shared_ptr<plataforma::webview::AplicacionGtk>& app, Manos manos);

}  // namespace kuvo::soltar
