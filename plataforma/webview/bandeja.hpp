#pragma once
// The tray icon with its menu. A StatusNotifierItem of our own, with its menu exported over D-Bus,
// when a watcher runs on the session bus (the host's left click activates the item, its right
// click opens the menu), registered again with every new watcher, as when a panel restarts; else
// an icon in the XEmbed tray; with neither the program runs on without an icon and says so in the
// log. Built and handled on the event-loop thread.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"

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
    std::function<void(std::string_view id)> al_elegir;
    // A click on the icon: the button (1 left, 2 middle, 3 right) and whether it was released.
    std::function<void(unsigned boton, bool soltado)> al_pulsar;
};

// Fails only when the menu cannot be created. The XEmbed icon is made once the loop is idle; when
// it cannot be, the log says so and the program runs on without it.
Resultado<void> crear(Config config);

}  // namespace kuvo::plataforma::bandeja
