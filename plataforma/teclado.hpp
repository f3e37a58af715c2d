#pragma once
// The keyboard as the global shortcuts need it: which keys and mouse buttons are down, a silent
// key to inject, and keys taken from the other programs (a shortcut that swallows its key).
// Keys are virtual-key codes inside the program; the X11 implementation maps keysyms to them at
// its edge. Tests use the fake of teclado_falso.hpp.

#include <bitset>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comun/error.hpp"

namespace kuvo::plataforma::atajos_globales {
class AtajosGlobales;
}
namespace kuvo::plataforma::sesion {
struct Sesion;
}

namespace kuvo::plataforma::teclado {

// The modifier mask used everywhere in the keyboard code.
using Mascara = std::uint8_t;
inline constexpr Mascara CTRL = 1;
inline constexpr Mascara SHIFT = 2;
inline constexpr Mascara ALT = 4;
inline constexpr Mascara WIN = 8;

// Virtual-key codes down. A left or right modifier also sets its generic code (0x10 to 0x12).
using Teclas = std::bitset<256>;

// The codes the program itself names.
inline constexpr std::uint32_t VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_LWIN = 0x5B,
                               VK_RWIN = 0x5C, VK_MUDA = 0xE8;

// Ctrl from 0x11, Shift from 0x10, Alt from 0x12, Win from either Windows key.
Mascara mascara_de(const Teclas& teclas);

// One event of a taken key.
struct Evento {
    std::uint32_t vk = 0;      // 0: a key the program has no code for
    bool pulsada = false;      // false: released
    bool inyectada = false;    // sent by a program (or our own silent key), not typed
    Mascara mascara = 0;       // modifiers held when it happened
};

// A key with exactly these modifiers, to be taken from the other programs.
struct Agarre {
    std::uint32_t vk = 0;
    Mascara modificadores = 0;
    bool operator==(const Agarre&) const = default;
};

class Teclado {
public:
    virtual ~Teclado() = default;

    // ---- Any thread ----
    // Keyboard keys down now.
    virtual Teclas teclas() = 0;
    // Mouse buttons down now, as codes 1 (left), 2 (right) and 4 (middle).
    virtual Teclas botones() = 0;
    // Presses and releases the unassigned key 0xE8.
    virtual void tecla_muda() = 0;
    // Makes a waiting `esperar` return at once.
    virtual void despertar() = 0;

    // ---- The one thread that watches the hold shortcuts ----
    // Waits until a key goes down or up anywhere, at most `como_mucho`; true when one moved. Without
    // a way to hear the keys it answers true at once and the caller keeps looking on its own.
    virtual bool esperar_tecla(std::chrono::milliseconds como_mucho) {
        (void)como_mucho;
        return true;
    }
    // From any thread: a waiting `esperar_tecla` returns at once (false: no key moved).
    virtual void despertar_vigia() {}

    // ---- The one thread that runs the hook ----
    // Replaces the taken keys with these. Returns those that another program already holds,
    // which stay with it.
    virtual std::vector<Agarre> agarrar(const std::vector<Agarre>& agarres) = 0;
    // The next event of a taken key; none when woken or when the time runs out.
    virtual std::optional<Evento> esperar(std::chrono::milliseconds como_mucho) = 0;
    // After a press: true keeps it from every other program, false lets it go on to the window
    // that has the focus as if it had never been taken.
    virtual void decidir(bool tragar) = 0;
};

// The X11 display named (DISPLAY when empty), on connections of its own. An error when there is none.
Resultado<std::shared_ptr<Teclado>> x11(const std::string& pantalla = {});

// The implementation in use: none until the program or a test sets one.
std::shared_ptr<Teclado> actual();
void usar(std::shared_ptr<Teclado> otro);

// The edge mapping: the virtual-key code of an X keysym, 0 when the program has none for it; and
// the keysym a code is sent as (letters lower case), 0 when there is none.
std::uint32_t vk_de_keysym(unsigned long keysym);
unsigned long keysym_de_vk(std::uint32_t vk);

// ---- Where the shortcuts come from ----

// One shortcut of the program, for a desktop that holds the shortcuts itself.
struct AtajoDelEscritorio {
    std::string id;
    std::string descripcion;
    Mascara modificadores = 0;
    std::optional<std::uint32_t> vk;  // none: modifiers held on their own
};

// The keys proposed to the desktop, in its notation: "LOGO+t"; a modifiers-only combination names
// its last modifier as the key ("ALT+Super_L" for Win+Alt).
std::string sugerencia(Mascara modificadores, std::optional<std::uint32_t> vk);

// A keyboard whose shortcuts come from the desktop: the listed shortcuts are bound once (the user
// confirms them in the desktop's dialog), a hold shortcut reads as its modifiers being down while
// the desktop reports it pressed, and a keyed one as its key's press and release. `x11` takes the
// keys the desktop does not hold (the Y and N of a question) and everything else until the binding
// is done; if the desktop refuses or ends the binding, it takes everything and `sin_escritorio` is
// told why.
std::shared_ptr<Teclado> del_escritorio(std::shared_ptr<atajos_globales::AtajosGlobales> atajos,
                                        std::vector<AtajoDelEscritorio> lista, std::shared_ptr<Teclado> x11,
                                        std::function<void(const Error&)> sin_escritorio);

// The keyboard for this session: the desktop's global shortcuts in a Wayland session that offers
// them, else X11, and then in a Wayland session a notice, once, that the shortcuts only work while
// an X11 window is in front.
Resultado<std::shared_ptr<Teclado>> del_sistema(const sesion::Sesion& s, const std::vector<AtajoDelEscritorio>& lista);

// ---- Recent keys, by the server's clock ----
// The keyboard records each key that goes down (from the raw key events, repeats and modifiers
// left out) and each taken press as it is handed to the hook. Atomics only: safe while the
// keyboard is frozen by a grab.

// A key went down, `ms` in server milliseconds; `codigo` is the server's keycode.
void anotar_tecla_cruda(std::uint32_t ms, std::uint32_t codigo);
// The taken press now being decided.
void anotar_tomada(std::uint32_t ms, std::uint32_t codigo);
// Whether a key other than the taken press went down in the `ventana` before it; false when the
// keyboard cannot tell.
bool otra_tecla_antes(std::chrono::milliseconds ventana);

}  // namespace kuvo::plataforma::teclado
