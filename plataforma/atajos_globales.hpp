#pragma once
// The desktop's own global shortcuts (the GlobalShortcuts portal): the program names its shortcuts
// once, the desktop asks the user to confirm or change the keys in a dialog of its own, and then
// tells the program when each one goes down and up, whatever window is in front. Tests use the fake
// of atajos_globales_falsos.hpp.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "plataforma/dbus.hpp"

namespace kuvo::plataforma::atajos_globales {

struct Atajo {
    std::string id;           // the program's name for it, stable across runs
    std::string descripcion;  // what the desktop shows the user
    std::string sugerencia;   // the keys proposed, as "LOGO+ALT" or "CTRL+SHIFT+t"; the user decides
};

struct Oyentes {
    // A shortcut went down (true) or up (false). Runs on the bus layer's thread.
    std::function<void(std::string_view id, bool pulsado)> al_cambiar;
    // The desktop ended the session: no more presses will come.
    std::function<void()> al_cerrar;
};

class AtajosGlobales {
public:
    virtual ~AtajosGlobales() = default;
    // Binds the shortcuts, asking the user only for those the desktop does not already hold for the
    // program, and reports their presses from then on. The ids the desktop holds, or why there are
    // none (the user said no, the portal failed). Blocks until the user has answered, within bounds.
    virtual Resultado<std::vector<std::string>> vincular(const std::vector<Atajo>& atajos, Oyentes oyentes) = 0;
};

// The portal on this bus (the session bus when none is given).
Resultado<std::shared_ptr<AtajosGlobales>> portal(dbus::ConexionPtr bus = nullptr);

}  // namespace kuvo::plataforma::atajos_globales
