#pragma once
// The front end's files, built into the program.

#include <cstddef>
#include <span>
#include <string_view>

namespace kuvo::ui {

struct ArchivoEmbebido {
    std::string_view ruta;  // relative to ui/, with "/" between folders: "kuvo/capas/datos.js"
    std::span<const unsigned char> datos;
};

// Every embedded file, sorted by path.
std::span<const ArchivoEmbebido> archivos();

}  // namespace kuvo::ui
