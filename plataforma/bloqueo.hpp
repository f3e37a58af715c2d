#pragma once
// Whether the session's screen is locked or its screen saver is on: logind's LockedHint of our
// session on the system bus, and the desktop's screen saver (its ActiveChanged signal) on the
// session bus. A service that is missing, leaves the bus or does not answer in time counts as
// unlocked and off, so the island is never held still by a service that went away.

#include <functional>
#include <memory>

namespace kuvo::plataforma::bloqueo {

struct Estado {
    bool bloqueada = false;       // logind says the session is locked
    bool salvapantallas = false;  // a screen saver says it is active

    bool a_oscuras() const { return bloqueada || salvapantallas; }
    bool operator==(const Estado&) const = default;
};

// Alive while the handle lives; after it is gone the callback never runs again.
class Vigilancia {
public:
    virtual ~Vigilancia() = default;
    virtual Estado estado() const = 0;
};

// Starts watching at once and reads the starting state on a thread of its own (every call has a
// bound), so that no caller waits for the buses. `al_cambiar` runs on the D-Bus layer's thread or
// that reading thread, each time the state changes.
std::shared_ptr<Vigilancia> vigilar(std::function<void(Estado)> al_cambiar);

}  // namespace kuvo::plataforma::bloqueo
