#pragma once
// The desktop clipboard as the program needs it: putting a text on it. The GTK clipboard
// (CLIPBOARD selection) implements it, always on the GTK event-loop thread; tests use the fake of
// portapapeles_falso.hpp.

#include <memory>
#include <string_view>

#include "app/comun/error.hpp"

namespace kuvo::plataforma::portapapeles {

class Portapapeles {
public:
    virtual ~Portapapeles() = default;
    // Takes the clipboard and offers the text (valid UTF-8) as text. Callable from any thread but
    // not from the event-loop thread while it waits for something else; blocks up to a couple of
    // seconds.
    virtual Resultado<void> escribir_texto(std::string_view texto) = 0;
};

// The GTK clipboard of the default display. GTK must be initialised with a display, and its event
// loop must run for the writes to happen; an error when there is no display.
Resultado<std::shared_ptr<Portapapeles>> gtk();

// The implementation in use: none until the program or a test sets one.
std::shared_ptr<Portapapeles> actual();
void usar(std::shared_ptr<Portapapeles> otro);

}  // namespace kuvo::plataforma::portapapeles
