#pragma once
// The clipboard as the program uses it: copying texts and pictures, pasting into the window in
// front by Ctrl+V with the previous content put back, and the clipboard history (a watcher that
// records what any program copies, never passwords, and its clean-up). Everything here blocks:
// call it from the blocking pool or a thread of the caller's, never from the event-loop thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "comun/error.hpp"
#include "comun/json.hpp"
#include "sistema/imagen.hpp"

namespace kuvo::plataforma::portapapeles {
class Portapapeles;
}
namespace kuvo::datos {
struct Datos;
}

namespace kuvo::portapapeles {

using Acceso = plataforma::portapapeles::Portapapeles;

struct Texto {
    std::string texto;  // UTF-8
};

// 8-bit RGBA, rows top to bottom.
using Imagen = imagen::Imagen;

// What pasting needs besides the clipboard: Ctrl+V to the window in front, and the pauses.
struct Teclado {
    std::function<void()> pulsar_pegar;
    std::function<void(std::chrono::milliseconds)> esperar;
    // Whether the keys can reach the window in front; when set and false, pasting fails with
    // "no hay ninguna ventana delante" before the clipboard is touched.
    std::function<bool()> hay_destino;
};

// One clipboard content.
struct Contenido {
    std::variant<Texto, Imagen> caso;

    // Puts the content on the clipboard of the facility in use; its error otherwise. Unmarked:
    // the history records it like any other copy.
    Resultado<void> copiar() const;
    Resultado<void> copiar(Acceso& acceso) const;
    // Puts it on the clipboard, presses Ctrl+V and, for a text, puts the text that was there back.
    // The caller gives the focus to the target window first.
    Resultado<void> pegar(const Teclado& teclado) const;
    Resultado<void> pegar(Acceso& acceso, const Teclado& teclado) const;
};

// Puts a picture already encoded as PNG on the clipboard of the facility in use, as it is.
Resultado<void> copiar_png(std::vector<std::uint8_t> png);

// Types a text into the window in front by pasting it, keeping it out of every clipboard history,
// and then puts back what the clipboard held (a text, a picture, or nothing). Succeeds once the
// keys were sent: a failed restore is only logged, so the caller never types it twice.
Resultado<void> pegar_texto(std::string_view texto, const Teclado& teclado);
Resultado<void> pegar_texto(std::string_view texto, Acceso& acceso, const Teclado& teclado);

// The text offered with the password-manager hint; with none, empties the clipboard.
Resultado<void> poner_texto_sin_historial(std::optional<std::string_view> texto);

// The history settings, stored as JSON under "portapapeles.ajustes".
struct Ajustes {
    bool historial = true;
    std::uint32_t dias = 30;
    std::uint64_t maximo = 300;
    bool operator==(const Ajustes&) const = default;
};
inline constexpr std::string_view CLAVE_AJUSTES = "portapapeles.ajustes";
Json a_json(const Ajustes& a);
// An object with the three keys (others ignored, none repeated) or an array of the three values.
std::optional<Ajustes> ajustes_de_texto(std::string_view texto);

// Whether a text looks like a credential and must never be kept.
bool parece_secreto(std::string_view texto);
// "link", "code" or "text".
std::string_view clasificar(std::string_view texto);

// The clipboard pictures' folder in the data folder, created when missing.
std::filesystem::path carpeta_imagenes();
// "img-" and the 16 hex digits of SipHash-1-3 over the buffer's length and bytes.
std::string tallo_de_imagen(std::span<const std::uint8_t> rgba);
// Stores a picture: the row first, then its PNG and 480 px JPEG thumbnail (the row goes again when a
// file fails), so a clean-up running meanwhile never deletes the new files.
Resultado<void> guardar_imagen(datos::Datos& d, const Imagen& imagen, std::uint64_t maximo);

// Deletes old unpinned rows by the days setting, then every file of the pictures folder that no
// picture row names. Failures are ignored.
void purgar(datos::Datos& d);

// The start-up clean-up: with 0 days every unpinned row goes, then every credential-looking text
// row (pinned or not), then `purgar`.
void limpiar_al_iniciar(datos::Datos& d);

// At start-up, right after the database opens: the start-up clean-up (credential-looking rows
// go, pinned or not), then the watcher thread. The clipboard itself is found through the facility
// in use once GTK runs.
void iniciar(std::shared_ptr<datos::Datos> d);

// The watcher's memory between cycles.
struct Vigia {
    std::uint64_t ultima_secuencia = 0;
    std::chrono::steady_clock::time_point ultima_limpieza = std::chrono::steady_clock::now();
};
// One cycle of the watcher: records the clipboard's content when it changed, history is on and
// nothing keeps it out; the hourly clean-up.
void ciclo(datos::Datos& d, Vigia& vigia, Acceso* acceso,
           std::chrono::steady_clock::time_point ahora = std::chrono::steady_clock::now());
// The watcher thread's body; never returns. It runs a cycle each time the clipboard changes hands
// (or the settings change, or the clean-up is due); with a clipboard that cannot tell of changes,
// and until the clipboard is there, every 800 ms.
[[noreturn]] void vigilar(std::shared_ptr<datos::Datos> d);
// Wakes the watcher for a cycle: the history settings changed.
void avisar_vigilante();

}  // namespace kuvo::portapapeles
