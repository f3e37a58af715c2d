#pragma once
// The desktop clipboard as the program needs it: texts and pictures put on it and read back, the
// password-manager hint that keeps a content out of every history, and a sequence number that
// moves whenever the clipboard changes hands. The GTK clipboard (CLIPBOARD selection) implements
// it, always on the GTK event-loop thread; tests use the fake of portapapeles_falso.hpp.
//
// Callers on other threads hand their work to that thread and wait, bounded: when the loop or the
// clipboard's owner does not answer in time the call fails with "el portapapeles está ocupado".
// Nothing here may be called from the event-loop thread while it waits for something else.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "comun/imagen.hpp"

namespace kuvo::plataforma::portapapeles {

inline constexpr std::string_view OCUPADO = "el portapapeles está ocupado";

// The target a password manager offers with a secret; its mere presence keeps content out.
inline constexpr std::string_view PISTA_SECRETO = "x-kde-passwordManagerHint";

class Portapapeles {
public:
    virtual ~Portapapeles() = default;
    // Takes the clipboard and offers the text (valid UTF-8) as text.
    virtual Resultado<void> escribir_texto(std::string_view texto) = 0;
    // The same, offered with the password-manager hint "secret" so no history keeps it; with
    // none, empties the clipboard when the program holds it.
    virtual Resultado<void> escribir_texto_secreto(std::optional<std::string_view> texto) = 0;
    // Takes the clipboard and offers the picture a PNG file's bytes hold in the usual image
    // formats. Only the bytes are kept: PNG goes out as it is, any other format is made from them
    // when a program asks for it. "imagen inválida" when the bytes do not start as a PNG does.
    virtual Resultado<void> escribir_png(std::vector<std::uint8_t> png) = 0;
    // The clipboard's text; none when it holds no text.
    virtual Resultado<std::optional<std::string>> leer_texto() = 0;
    // The clipboard's picture as tightly packed RGBA; none when it holds none.
    virtual Resultado<std::optional<imagen::Imagen>> leer_imagen() = 0;
    // Whether the content carries the password-manager hint.
    virtual Resultado<bool> excluido() = 0;
    // Moves on every change of owner; starts at 1 and never reads 0. Once a read has returned a new
    // owner's content, it has moved already, so a reader that finds it unchanged after its reads got
    // them all from one owner.
    virtual std::uint64_t secuencia() = 0;
    // Calls `f` after every change of owner (on the thread that notices it) from now on; false when
    // this clipboard cannot tell of changes, and then it has to be asked.
    virtual bool al_cambiar(std::function<void()> f) {
        (void)f;
        return false;
    }
};

// The GTK clipboard of the default display, watched from now on. Call it on the event-loop
// thread once GTK runs; an error when there is no display.
Resultado<std::shared_ptr<Portapapeles>> gtk();

// The picture a PNG file's bytes hold, as tightly packed RGBA; none when they hold none.
std::optional<imagen::Imagen> imagen_de_png(std::span<const std::uint8_t> png);

// The implementation in use: none until the program or a test sets one.
std::shared_ptr<Portapapeles> actual();
void usar(std::shared_ptr<Portapapeles> otro);

}  // namespace kuvo::plataforma::portapapeles
