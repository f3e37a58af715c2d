#pragma once
// The desktop as the island needs it: the window in front, handing the focus to a window, keeping
// a window above the others, the pointer and its buttons, and how long the user has been idle.
// X11 with EWMH implements it (a window manager is needed for the window in front); tests use the
// fake of escritorio_falso.hpp.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/comun/error.hpp"

namespace kuvo::plataforma::escritorio {

// An X11 window id; 0 is none.
using Ventana = unsigned long;

// The pointer in physical screen pixels and whether the left or right button is down.
struct Puntero {
    double x = 0;
    double y = 0;
    bool izquierdo = false;
    bool derecho = false;
};

// A rectangle in physical screen pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const Rect&) const = default;
};

class Escritorio {
public:
    virtual ~Escritorio() = default;
    // The active window, 0 when there is none or it cannot be read.
    virtual Ventana ventana_delante() = 0;
    // Asks the window manager to activate the window; false when the request could not be sent.
    virtual bool activar(Ventana ventana) = 0;
    // Raises the window above the others without activating it.
    virtual bool poner_encima(Ventana ventana) = 0;
    virtual std::optional<Puntero> puntero() = 0;
    // Milliseconds since the last keyboard or pointer input; none when it cannot be read.
    virtual std::optional<std::uint64_t> inactivo_ms() = 0;
    // Shows the window at the rectangle, above the others, without activating it; and hides it.
    virtual bool mostrar_en(Ventana ventana, Rect rect) = 0;
    virtual bool ocultar(Ventana ventana) = 0;
};

// The X11 display named by DISPLAY, on a connection of its own. An error when there is none.
Resultado<std::shared_ptr<Escritorio>> x11();

// The implementation in use: none until the program or a test sets one.
std::shared_ptr<Escritorio> actual();
void usar(std::shared_ptr<Escritorio> otro);

}  // namespace kuvo::plataforma::escritorio
