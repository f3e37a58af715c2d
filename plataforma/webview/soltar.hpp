#pragma once
// The drop window: a small popup of our own that lies over the island while a drag may arrive,
// so the desktop's drag and drop (XDND) can hand it files. It never takes the keyboard focus.
// Built and handled on the event-loop thread.

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "comun/error.hpp"

namespace kuvo::plataforma::soltar {

inline constexpr std::string_view CLASE = "KuvoSoltar";

using Rutas = std::vector<std::filesystem::path>;

struct Eventos {
    // A drag came over the window and its paths are known (empty when it carries no files).
    // True when the window takes it (the copy cursor).
    std::function<bool(const Rutas& rutas)> entra;
    // The drag left without dropping.
    std::function<void()> sale;
    // Dropped; empty when nothing dropped was a file.
    std::function<void(Rutas rutas)> suelta;
};

// The local paths of a text/uri-list, in order, their bytes kept (names need not be UTF-8);
// comments, non-file addresses and remote hosts are left out.
Rutas rutas_de_lista(std::string_view lista);

// Creates the window, hidden; its X11 id. On the event-loop thread only.
Resultado<unsigned long> crear_ventana(Eventos eventos);

}  // namespace kuvo::plataforma::soltar
