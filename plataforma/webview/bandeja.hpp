#pragma once
// The tray icon with its menu. A StatusNotifierItem (ayatana) when a host for them runs on the
// session bus, else an icon in the XEmbed tray; with neither the program runs on without an icon
// and says so in the log. Built and handled on the event-loop thread.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/comun/error.hpp"

namespace kuvo::plataforma::bandeja {

struct Elemento {
    std::string id;
    std::string texto;
};

struct Config {
    std::string id;       // "kuvo"
    std::string tooltip;  // "Kuvo"
    std::span<const unsigned char> icono_png;
    std::vector<Elemento> menu;
    std::filesystem::path carpeta;  // where the icon is written for hosts that load it from a file
    std::function<void(std::string_view id)> al_elegir;
    // A click on the icon: the button (1 left, 2 middle, 3 right) and whether it was released.
    std::function<void(unsigned boton, bool soltado)> al_pulsar;
};

// Fails only when the menu or the icon cannot be created.
Resultado<void> crear(Config config);

}  // namespace kuvo::plataforma::bandeja
