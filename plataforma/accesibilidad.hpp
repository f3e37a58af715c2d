#pragma once
// The controls of other programs' windows, read and acted on over the accessibility bus. AT-SPI2
// over GDBus implements it; tests use the fake of accesibilidad_falsa.hpp.
//
// Every call is bounded: a dead or hung program answers within the time limits below.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "plataforma/escritorio.hpp"

namespace kuvo::plataforma::accesibilidad {

using escritorio::Rect;
using escritorio::Ventana;

// AT-SPI role numbers the program looks at.
namespace rol {
inline constexpr std::uint32_t CHECK_BOX = 7;
inline constexpr std::uint32_t CHECK_MENU_ITEM = 8;
inline constexpr std::uint32_t COMBO_BOX = 11;
inline constexpr std::uint32_t FRAME = 23;
inline constexpr std::uint32_t LABEL = 29;
inline constexpr std::uint32_t LIST_ITEM = 32;
inline constexpr std::uint32_t MENU_ITEM = 35;
inline constexpr std::uint32_t PAGE_TAB = 37;
inline constexpr std::uint32_t PASSWORD_TEXT = 40;
inline constexpr std::uint32_t PUSH_BUTTON = 43;
inline constexpr std::uint32_t RADIO_BUTTON = 44;
inline constexpr std::uint32_t RADIO_MENU_ITEM = 45;
inline constexpr std::uint32_t SLIDER = 51;
inline constexpr std::uint32_t SPIN_BUTTON = 52;
inline constexpr std::uint32_t TABLE_CELL = 56;
inline constexpr std::uint32_t TABLE_COLUMN_HEADER = 57;
inline constexpr std::uint32_t TEXT = 61;
inline constexpr std::uint32_t TOGGLE_BUTTON = 62;
inline constexpr std::uint32_t TREE_TABLE = 66;
inline constexpr std::uint32_t ENTRY = 79;
inline constexpr std::uint32_t DOCUMENT_FRAME = 82;
inline constexpr std::uint32_t HEADING = 83;
inline constexpr std::uint32_t LINK = 88;
inline constexpr std::uint32_t TREE_ITEM = 91;
inline constexpr std::uint32_t DOCUMENT_WEB = 95;
inline constexpr std::uint32_t STATIC = 116;
inline constexpr std::uint32_t PUSH_BUTTON_MENU = 129;
}  // namespace rol

// Where an object lives on the bus; opaque to the callers.
struct Referencia {
    std::string bus;
    std::string ruta;
    bool operator==(const Referencia&) const = default;
};

// One object of a window's tree, with what was read of it in one pass.
struct Nodo {
    Referencia ref;
    int padre = -1;             // position of the parent in the same list; -1 for a child of the window
    int indice = 0;             // position among its parent's children
    std::uint32_t rol = 0;
    std::string nombre;
    std::optional<std::string> valor;  // a field's text or a value's number; absent when it has none
    bool visible = true;        // SHOWING
    bool activo = true;         // ENABLED
    bool editable = false;
    bool marcable = false;      // CHECKABLE, or a role that is always checkable
    bool marcado = false;       // CHECKED
    bool expandible = false;
    bool expandido = false;
    bool con_acciones = false;  // the Action interface
    std::optional<Rect> caja;   // screen rectangle in physical pixels; absent when unreadable
};

// A window's objects on screen in tree order (parents before children, children in their order);
// the window's own object is not in the list. `ventana` is the window's rectangle.
struct Arbol {
    Rect ventana;
    std::vector<Nodo> nodos;
};

// The error of a reading whose window's program is not on the bus (started before assistive
// technology was on, or never joining it).
inline constexpr std::string_view FUERA_DEL_BUS = "el programa de esa ventana no está en el bus de accesibilidad";

class Accesibilidad {
public:
    virtual ~Accesibilidad() = default;
    // The window's objects that are on screen (SHOWING), at most `maximo`: what is off screen is
    // never listed nor acted on, and is not read. An error when the window's program is not on the
    // bus (FUERA_DEL_BUS) or does not answer.
    virtual Resultado<Arbol> leer(Ventana ventana, std::size_t maximo) = 0;
    // Asks a browser window's program to build its page's tree. True when the window is a
    // browser's (it may need a moment before a reading is complete).
    virtual bool despertar(Ventana ventana) = 0;
    // The deepest object at the point, then its ancestors, at most `cuantos`; empty when none.
    // Only ref, rol, nombre, estados and caja are filled.
    virtual std::vector<Nodo> en_punto(Ventana ventana, int x, int y, std::size_t cuantos) = 0;
    // Names of the object's actions, in order; empty when it has none or cannot be read.
    virtual std::vector<std::string> acciones(const Referencia& objeto) = 0;
    virtual bool hacer_accion(const Referencia& objeto, int indice) = 0;
    // Selects the object in its parent's selection; false when the parent has none.
    virtual bool seleccionar(const Referencia& objeto) = 0;
    virtual bool enfocar(const Referencia& objeto) = 0;
};

// AT-SPI2 on the session's accessibility bus; an error when there is no bus.
Resultado<std::shared_ptr<Accesibilidad>> atspi(std::shared_ptr<escritorio::Escritorio> escritorio);

// The implementation in use: none until the program or a test sets one.
std::shared_ptr<Accesibilidad> actual();
void usar(std::shared_ptr<Accesibilidad> otra);

}  // namespace kuvo::plataforma::accesibilidad
