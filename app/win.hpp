#pragma once
// The process and its windows as the desktop sees them, and input sent as if the user typed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "plataforma/escritorio.hpp"

namespace kuvo::portapapeles {
struct Teclado;
}

namespace kuvo::win {

using plataforma::escritorio::Ventana;

// One window of the desktop.
struct VentanaVisible {
    std::string titulo;
    Ventana hwnd = 0;
    std::string exe;  // executable file name, lower case; empty when unreadable
};

// Raises the process's priority above normal; a failure is only written to the error stream.
// Linux has no per-process power throttling to switch off.
void quitar_modo_eficiencia();
// The allocator's settings for a resident program that reads the same lists again and again, and
// from then on what it keeps freed goes back to the system whenever the program rests; a failure is
// only written to the error stream.
void ajustar_memoria();

// One look at the program: `cpu` is the processor time it used over the last `mirada`. A rest starts
// at the first look in which it used under a tenth of a core; true at that look only.
struct Reposo {
    bool quieto = false;
};
bool empieza_reposo(Reposo& r, std::chrono::nanoseconds cpu, std::chrono::nanoseconds mirada);
// A thread that looks every `mirada` and, when a rest starts, hands the allocator's freed memory
// back to the system (a megabyte or more of it).
void devolver_en_reposo(std::chrono::milliseconds mirada);

// To the desktop's trash, never deleted for good.
Resultado<void> a_la_papelera(std::string_view ruta);
void traer_al_frente(Ventana ventana);
void cerrar_ventana(Ventana ventana);
// Synthetic input reaches the window in front: through X11 when that is an X11 window (always, in
// an X11 session); in a Wayland session with a window in front that X11 does not know, keys go
// through the desktop's remote-desktop session where there is one, and otherwise nothing is sent.
// False when nothing was sent.
bool clic(std::int32_t x, std::int32_t y);
// A path, an address, or "shell:AppsFolder\<desktop id>" for an installed app.
Resultado<void> abrir(std::string_view destino);
std::string exe_de_ventana(Ventana ventana);
// A terminal emulator's window: a known terminal's class, or a process that holds the master side
// of a pseudo-terminal. False for no window.
bool es_terminal(Ventana ventana);
// The executable name as exe_de_ventana gives it, from a path.
std::string nombre_de_exe(std::string_view ruta);
// The plus (0xBB) and minus (0xBD) keys are wherever the layout types "=" or "+" and "-".
bool pulsar_teclas(const std::vector<std::uint16_t>& modificadores, std::uint16_t tecla);
bool escribir_texto(std::string_view texto);
// Whether keys can reach the window in front now.
bool se_puede_teclear();
// Ctrl+V to the window in front and real pauses, for pasting through the clipboard.
portapapeles::Teclado teclado_para_pegar();
// On Plasma in a Wayland session the windows come from KWin, Wayland ones included (their handles
// lie above every X11 id); elsewhere, the X11 windows.
std::vector<VentanaVisible> ventanas_visibles();
// The window in front: the X11 one, else on Plasma KWin's active window; 0 when none is known.
Ventana ventana_delante();

// Window states, asked of the window manager; failures are not reported.
void minimizar(Ventana ventana);
void maximizar(Ventana ventana);
// Back to its normal size (and un-minimised).
void restaurar(Ventana ventana);
bool maximizada(Ventana ventana);
void mostrar_escritorio();
// Activates the window below the one in front in the stacking order (what Alt+Tab's first step
// does), never `saltar`; false when there is none.
bool cambiar_de_ventana(Ventana saltar);
// The running window manager's executable name (or its own name when it gives no process),
// lower case; empty when none says so.
std::string exe_del_gestor();

}  // namespace kuvo::win
