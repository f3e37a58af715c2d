#pragma once
// One running copy per user: the first start listens on a Unix socket in a folder only the user can
// enter; a later start hands it its arguments and working folder there and ends. Both ends check
// that the other runs as the same user.

#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "comun/error.hpp"

namespace kuvo::plataforma::instancia {

struct Mensaje {
    std::vector<std::string> argumentos;
    std::string carpeta;  // working folder of the later start
};

// $XDG_RUNTIME_DIR/dev.kuvo.app/instancia, else a per-user folder under the temporary folder.
std::filesystem::path ruta_por_defecto();

// The first start: the listening socket, to hand to escuchar().
struct Primera {
    int socket = -1;
};
// A running copy took the message.
struct Segunda {};

// Creates the socket's folder (0700, ours, no link) when needed, then hands the message to a
// running copy or, when none answers, becomes the one that listens. Every wait is bounded.
Resultado<std::variant<Primera, Segunda>> tomar(const std::filesystem::path& ruta, const Mensaje& propio);

// Serves later starts on a thread of its own: each message from a process of the same user goes to
// `al_llegar` (on that thread); any other peer is dropped unanswered.
void escuchar(Primera primera, std::function<void(Mensaje)> al_llegar);

}  // namespace kuvo::plataforma::instancia
