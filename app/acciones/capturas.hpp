#pragma once
// Screenshots for the model's tool: the whole monitor under the pointer saved as a PNG in the
// Pictures folder's "Screenshots" and put on the clipboard, or the desktop's interactive screenshot
// portal for a cut-out ("recorte").

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "plataforma/shell.hpp"
#include "sistema/imagen.hpp"

namespace kuvo::acciones {

// The reply text or the error.
Resultado<std::string> captura(plataforma::shell::Aplicacion& app, std::string_view tipo);

// The first monitor holding the point (right and bottom edges outside), else the primary one.
std::optional<plataforma::shell::Monitor> monitor_bajo(const std::vector<plataforma::shell::Monitor>& monitores,
                                                       const std::optional<plataforma::shell::Monitor>& principal,
                                                       int x, int y);

// Writes the picture as "Captura %Y-%m-%d %H%M%S.png" in `carpeta` (created when missing); a name
// already taken gets " (2)", " (3)"…, never overwriting. The path written.
Resultado<std::filesystem::path> guardar_captura(const imagen::Imagen& imagen, const std::filesystem::path& carpeta,
                                                 std::chrono::system_clock::time_point instante);
// The same for a picture already encoded as PNG.
Resultado<std::filesystem::path> guardar_captura(const std::vector<std::uint8_t>& png,
                                                 const std::filesystem::path& carpeta,
                                                 std::chrono::system_clock::time_point instante);

// The XDG Pictures folder; none when the desktop names none.
std::optional<std::filesystem::path> carpeta_imagenes();

// Asks the screenshot portal for an interactive capture; the portal saves it itself.
Resultado<void> recorte_interactivo();

}  // namespace kuvo::acciones
