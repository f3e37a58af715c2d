#pragma once
// The system settings pages the program can open, each to a panel of the desktop's settings
// program. One table for every caller: a page outside it is never opened.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/comun/error.hpp"

namespace kuvo::apps {

struct PaginaAjustes {
    std::string_view pagina;  // as the pages and the model name it, without "ms-settings:"
    std::string_view panel;   // the settings program's own name for it
};

inline constexpr PaginaAjustes PAGINAS_AJUSTES[] = {
    {"network-wifi", "wifi"},
    {"bluetooth", "bluetooth"},
    {"sound", "sound"},
    {"privacy-location", "location"},
};

inline constexpr std::string_view PROGRAMA_AJUSTES = "gnome-control-center";

// The argument vector that opens the page: the settings program found in PATH and its panel.
// None for a page outside the table or without the program.
std::optional<std::vector<std::string>> orden_de_ajustes(std::string_view pagina);

// Starts the settings program on that page, without a shell; an error without a detail when the
// page or the program is missing or it cannot be started.
Resultado<void> abrir_ajustes(std::string_view pagina);

}  // namespace kuvo::apps
