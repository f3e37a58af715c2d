#pragma once
// The pipe between the hook processes and the assistant: a Unix socket that only the user can reach,
// in the single-instance socket's folder. Both ends check that the other runs as the same user.
// Kept free of the rest of the program so that the small hook executable can be built from it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kuvo::claude {

// The user name: USER, then LOGNAME, then the password database; empty when none is known.
std::string usuario_actual();

// "kuvo-claude-" followed by the user name reduced to ASCII letters, digits, "_" and "-".
std::string nombre_canal();

// $XDG_RUNTIME_DIR/dev.kuvo.app, else the per-user folder under the temporary folder.
std::filesystem::path carpeta_del_canal();

// The socket's path: nombre_canal() inside carpeta_del_canal().
std::filesystem::path ruta_del_canal();

// The user id that the peer of a connected socket runs as; none when it cannot be read.
std::optional<uid_t> usuario_del_otro(int fd);

struct Conexion {
    int fd = -1;  // connected, blocking, close-on-exec; -1 when there is no pipe to talk to
};

// Connects to the socket at `ruta`. While the server's queue is full the attempt is repeated every
// `pausa` until `ventana` has passed since the first; a missing or refused socket ends at once. A
// server running as another user than `usuario` counts as no pipe.
Conexion conectar_al_canal(const std::filesystem::path& ruta, uid_t usuario,
                           std::chrono::milliseconds ventana = std::chrono::milliseconds(300),
                           std::chrono::milliseconds pausa = std::chrono::milliseconds(15));

}  // namespace kuvo::claude
