#pragma once
// A picture of the screen taken by the desktop itself (the Screenshot portal), for a Wayland
// session, where an X11 client sees only the X11 windows. The desktop may ask the user once
// whether the program may take pictures of the screen. Tests use the fake of
// captura_de_pantalla_falsa.hpp.

#include <filesystem>
#include <memory>

#include "comun/error.hpp"
#include "plataforma/dbus.hpp"

namespace kuvo::plataforma::captura {

class Captura {
public:
    virtual ~Captura() = default;
    // The whole screen as an image file the desktop wrote; `interactiva` lets the user choose
    // first. An error when the user refused or the desktop failed.
    virtual Resultado<std::filesystem::path> pantalla(bool interactiva) = 0;
};

// The portal on this bus (the session bus when none is given).
Resultado<std::shared_ptr<Captura>> portal(dbus::ConexionPtr bus = nullptr);

// The implementation in use: none until the program or a test sets one.
std::shared_ptr<Captura> actual();
void usar(std::shared_ptr<Captura> otra);

}  // namespace kuvo::plataforma::captura
