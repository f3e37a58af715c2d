#pragma once
// Putting content on the desktop clipboard through the clipboard facility in use. Blocks: call it
// from the blocking pool or a thread of the caller's, never from the event-loop thread.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "app/comun/error.hpp"

namespace kuvo::plataforma::portapapeles {
class Portapapeles;
}

namespace kuvo::portapapeles {

struct Texto {
    std::string texto;  // UTF-8
};

// 8-bit RGBA pixels, row after row, top row first.
struct Imagen {
    std::uint32_t ancho = 0;
    std::uint32_t alto = 0;
    std::vector<std::uint8_t> bytes;
};

// One clipboard content.
struct Contenido {
    std::variant<Texto, Imagen> caso;

    // Puts the content on the clipboard of the facility in use; its error otherwise. Pictures
    // cannot be copied yet and fail.
    Resultado<void> copiar() const;
    Resultado<void> copiar(plataforma::portapapeles::Portapapeles& acceso) const;
};

}  // namespace kuvo::portapapeles
