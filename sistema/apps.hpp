#pragma once
// Installed apps: the default program for a file type or an address scheme, and the icons of
// apps, files and folders.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/comun/error.hpp"

namespace kuvo::apps {

// The program the desktop uses by default.
struct ProgramaPredeterminado {
    std::optional<std::string> ruta;    // its executable, found on PATH, canonical
    std::optional<std::string> id;      // its desktop id ("firefox-esr.desktop")
    std::optional<std::string> nombre;  // its name as menus show it
};

// For an extension with its dot (".pdf") or a scheme without colon ("https"); none when the
// desktop has no program for it.
std::optional<ProgramaPredeterminado> programa_predeterminado(std::string_view tipo);

// PNG (8-bit RGBA, straight alpha) of the icon of a path, or of "shell:AppsFolder\<desktop id>",
// at most `lado` pixels square. A missing item or icon is an error.
Resultado<std::vector<std::uint8_t>> icono(std::string_view nombre, std::uint32_t lado);

}  // namespace kuvo::apps
