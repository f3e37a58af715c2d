#pragma once
// The desktop as the island needs it: the window in front, handing the focus to a window, keeping
// a window above the others, the pointer and its buttons, and how long the user has been idle.
// X11 with EWMH implements it (a window manager is needed for the window in front); tests use the
// fake of escritorio_falso.hpp.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"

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

    // What the window manager and the window's program say of a top-level window.
    // Whether the window still exists (one cheap round trip).
    virtual bool existe(Ventana ventana) = 0;
    // _NET_WM_PID; none when the window does not say.
    virtual std::optional<int> pid(Ventana ventana) = 0;
    // _NET_WM_NAME, else WM_NAME; empty when it has none.
    virtual std::string titulo(Ventana ventana) = 0;
    // The class part of WM_CLASS, lower case ("firefox-esr"); empty when it has none.
    virtual std::string clase(Ventana ventana) = 0;
    // The window's rectangle on the screen, without the window manager's frame.
    virtual std::optional<Rect> geometria(Ventana ventana) = 0;

    // Acting on windows and sending input as if the user did.
    // The managed windows, top of the stack first, minimised ones included; docks, desktops,
    // menus, tool windows and notices left out.
    virtual std::vector<Ventana> ventanas_apiladas() = 0;
    // Un-minimises the window, then asks the window manager to activate it.
    virtual bool traer_al_frente(Ventana ventana) = 0;
    // Asks the window manager to close it (the program may ask the user first).
    virtual bool cerrar(Ventana ventana) = 0;
    // Moves the pointer there, waits 40 ms, presses and releases the left button.
    virtual bool clic(int x, int y) = 0;
    // Presses the keys in order and releases them in reverse (virtual-key codes); false when one
    // has no key on this keyboard.
    virtual bool teclas(const std::vector<std::uint32_t>& codigos) = 0;
    // Types the characters, one press each; characters the layout lacks borrow a spare key for
    // the moment. A line feed is Enter.
    virtual bool escribir(std::u32string_view texto) = 0;

    // Window states, as requests to the window manager.
    virtual bool minimizar(Ventana ventana) = 0;
    // Both maximised states on (_NET_WM_STATE).
    virtual bool maximizar(Ventana ventana) = 0;
    // Un-minimised when minimised, and back from maximised to its normal size.
    virtual bool restaurar(Ventana ventana) = 0;
    // Whether _NET_WM_STATE holds both maximised states.
    virtual bool maximizada(Ventana ventana) = 0;
    // Every window out of the way (_NET_SHOWING_DESKTOP).
    virtual bool mostrar_escritorio() = 0;
    // What the running window manager says of itself (_NET_SUPPORTING_WM_CHECK): its name, and
    // its process when it gives one.
    struct Gestor {
        std::string nombre;
        std::optional<int> pid;
    };
    virtual std::optional<Gestor> gestor() = 0;

    // What the island needs to know of the stacking and of the screen.
    // The managed windows bottom to top, as the window manager lists them
    // (_NET_CLIENT_LIST_STACKING), unfiltered: one round trip.
    virtual std::vector<Ventana> pila() = 0;
    // Whether the window fills its screen (_NET_WM_STATE_FULLSCREEN).
    virtual bool pantalla_completa(Ventana ventana) = 0;
    // Whether the screen is blanked: the X server's own screen saver is on, or DPMS has put the
    // monitor to sleep. None when the display can tell neither.
    virtual std::optional<bool> pantalla_apagada() = 0;
};

// ---- What wakes the island's watcher ----

// What happened on the desktop, as bits that esperar() joins.
namespace suceso {
inline constexpr unsigned movimiento = 1u << 0;  // the pointer moved
inline constexpr unsigned pulsacion = 1u << 1;   // the left or the right button went down
inline constexpr unsigned suelta = 1u << 2;      // a button went up
inline constexpr unsigned tecla = 1u << 3;       // a key went down
inline constexpr unsigned delante = 1u << 4;     // the active window changed
inline constexpr unsigned apilado = 1u << 5;     // the stacking order changed
inline constexpr unsigned geometria = 1u << 6;   // the followed window or the screen moved or resized
inline constexpr unsigned pantalla = 1u << 7;    // the screen was blanked or came back (screen saver, DPMS)
inline constexpr unsigned aviso = 1u << 8;       // despertar() was called
}  // namespace suceso

// Desktop happenings on a connection of their own, so that a watcher sleeps until something it
// cares about changes instead of asking on a clock. All but despertar() from one thread.
class Sucesos {
public:
    virtual ~Sucesos() = default;
    // Whether pointer, button and key happenings are reported (XInput2); without them a watcher
    // must look for itself.
    virtual bool con_entrada() const = 0;
    // Reports the geometry of this window (the island) in place of the one followed before.
    virtual void seguir(Ventana ventana) = 0;
    // Waits until something happens, `plazo` passes (none: no limit) or despertar() is called, and
    // takes in everything pending: the bits of what happened, 0 when the time ran out.
    virtual unsigned esperar(std::optional<std::chrono::milliseconds> plazo) = 0;
    // From any thread: the wait under way, or the next one, returns with suceso::aviso.
    virtual void despertar() = 0;
};

// The happenings of the X11 display named by DISPLAY. An error when there is no display.
Resultado<std::shared_ptr<Sucesos>> sucesos_x11();

// The X11 display named by DISPLAY, on a connection of its own. An error when there is none.
Resultado<std::shared_ptr<Escritorio>> x11();

// The implementation in use: none until the program or a test sets one.
std::shared_ptr<Escritorio> actual();
void usar(std::shared_ptr<Escritorio> otro);

}  // namespace kuvo::plataforma::escritorio
