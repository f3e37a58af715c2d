#pragma once
// Putting content on the desktop clipboard through the clipboard facility in use. Blocks: call it
// from the blocking pool or a thread of the caller's, never from the event-loop thread.

#include <string>
#include <variant>

#include "app/comun/error.hpp"

namespace kuvo::plataforma::portapapeles {
class Portapapeles;
}

namespace kuvo::portapapeles {

struct Texto {
    std::string texto;  // UTF-8
};

// One clipboard content: a text (pictures join with the clipboard history).
struct Contenido {
    std::variant<Texto> caso;

    // Puts the content on the clipboard of the facility in use; its error otherwise.
    Resultado<void> copiar() const;
    Resultado<void> copiar(plataforma::portapapeles::Portapapeles& acceso) const;
};

}  // namespace kuvo::portapapeles
