#pragma once
// The system settings pages and tools the program can open, each to a program of the desktop,
// most to a panel of its settings program. One table for every caller: a page outside it is
// never opened.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"

namespace kuvo::apps {

inline constexpr std::string_view PROGRAMA_AJUSTES = "gnome-control-center";

struct PaginaAjustes {
    std::string_view pagina;     // as the pages and the model name it, without "ms-settings:"
    std::string_view programa;   // started from PATH
    std::string_view argumento;  // its panel or option; empty for none
};

inline constexpr PaginaAjustes PAGINAS_AJUSTES[] = {
    {"home", PROGRAMA_AJUSTES, ""},
    {"network-wifi", PROGRAMA_AJUSTES, "wifi"},
    {"display", PROGRAMA_AJUSTES, "display"},
    {"sound", PROGRAMA_AJUSTES, "sound"},
    {"bluetooth", PROGRAMA_AJUSTES, "bluetooth"},
    {"powersleep", PROGRAMA_AJUSTES, "power"},
    {"notifications", PROGRAMA_AJUSTES, "notifications"},
    {"windowsupdate", "gnome-software", "--mode=updates"},
    {"appsfeatures", PROGRAMA_AJUSTES, "applications"},
    {"personalization-background", PROGRAMA_AJUSTES, "background"},
    // No privacy overview in the settings program: its location page stands for it.
    {"privacy", PROGRAMA_AJUSTES, "location"},
    {"privacy-location", PROGRAMA_AJUSTES, "location"},
    {"storagesense", "baobab", ""},
    {"mousetouchpad", PROGRAMA_AJUSTES, "mouse"},
    {"typing", PROGRAMA_AJUSTES, "keyboard"},
    {"regionlanguage", PROGRAMA_AJUSTES, "region"},
    {"dateandtime", PROGRAMA_AJUSTES, "datetime"},
    {"easeofaccess", PROGRAMA_AJUSTES, "universal-access"},
    {"yourinfo", PROGRAMA_AJUSTES, "user-accounts"},
    {"printers", PROGRAMA_AJUSTES, "printers"},
    {"taskmgr", "gnome-system-monitor", ""},
};

// The argument vector that opens the page: its program found in PATH and its argument. None for a
// page outside the table or without the program.
std::optional<std::vector<std::string>> orden_de_ajustes(std::string_view pagina);

// Starts the page's program, without a shell; an error without a detail when the page or the
// program is missing or it cannot be started.
Resultado<void> abrir_ajustes(std::string_view pagina);

}  // namespace kuvo::apps
