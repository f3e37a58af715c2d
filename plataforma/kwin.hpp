#pragma once
// Every window of a Plasma session through KWin's scripting interface: in a Wayland session the
// X11 server knows only the X11 windows, while KWin knows them all. Each request loads a small
// script of ours that never changes: it asks the program for the request over D-Bus and answers
// the same way, so nothing from outside is ever written into the script. Tests use the fake of
// kwin_falso.hpp.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "plataforma/dbus.hpp"

namespace kuvo::plataforma::kwin {

// One normal window as KWin describes it.
struct Ventana {
    std::string id;  // KWin's own id for the window
    std::string titulo;
    std::string clase;   // the window's class, lower case
    std::optional<int> pid;
    unsigned long x11 = 0;  // the X11 window id for an X11 window, 0 for a Wayland one
    bool activa = false;
    bool minimizada = false;
    bool maximizada = false;
    bool operator==(const Ventana&) const = default;
};

enum class Accion { activar, cerrar, minimizar, maximizar, restaurar };

class Kwin {
public:
    virtual ~Kwin() = default;
    // The normal windows, top of the stack first, minimised ones included.
    virtual Resultado<std::vector<Ventana>> ventanas() = 0;
    // Activating un-minimises first; restoring un-minimises and leaves the maximised state.
    virtual Resultado<void> actuar(std::string_view id, Accion accion) = 0;
    virtual Resultado<void> mostrar_escritorio() = 0;
};

// The bus name, object and interface the script calls back.
inline constexpr std::string_view SERVICIO = "dev.kuvo.app.Ventanas";
inline constexpr std::string_view RUTA = "/dev/kuvo/app/Ventanas";
inline constexpr std::string_view INTERFAZ = "dev.kuvo.app.Ventanas";

// The script KWin runs, as written to its file.
std::string_view texto_del_script();

// KWin on this bus (the session bus when none is given): owns SERVICIO there and serves RUTA.
// An error when the name is taken by another program.
Resultado<std::shared_ptr<Kwin>> scripts(dbus::ConexionPtr bus = nullptr);

// The implementation in use: none until the program or a test sets one.
std::shared_ptr<Kwin> actual();
void usar(std::shared_ptr<Kwin> otro);

}  // namespace kuvo::plataforma::kwin
