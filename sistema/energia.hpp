#pragma once
// The machine's power through logind on the system bus: lock the caller's session, suspend,
// reboot and power off, the last three with interactive authorization allowed.

#include <string_view>

#include "comun/error.hpp"

namespace kuvo::controles {

// "lock", "sleep", "restart" or "shutdown", matched exactly. Errors: "acción desconocida: {}" for
// any other word (nothing is called); "el sistema no pudo hacerlo ({})" with the word when logind
// refuses sleep, restart or shut down; "no se pudo bloquear el equipo" when nothing locked.
//
// Locking is seen to lock: logind's Lock, then the desktop's screensaver
// (org.freedesktop.ScreenSaver.Lock), then `xdg-screensaver lock`; after each, success only once
// the session reports LockedHint or a screensaver reports itself active within 2 s. A bare window
// manager with no locker thus fails instead of answering success.
Resultado<void> energia(std::string_view accion);

}  // namespace kuvo::controles
