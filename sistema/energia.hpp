#pragma once
// The machine's power through logind on the system bus: lock the caller's session, suspend,
// reboot and power off, the last three with interactive authorization allowed.

#include <string_view>

#include "comun/error.hpp"

namespace kuvo::controles {

// "lock", "sleep", "restart" or "shutdown", matched exactly. Errors: "acción desconocida: {}" for
// any other word (nothing is called); "el sistema no pudo hacerlo ({})" with the word when logind
// refuses sleep, restart or shut down; logind's own error when locking fails.
Resultado<void> energia(std::string_view accion);

}  // namespace kuvo::controles
