#pragma once
// Keys sent to the window in front through the desktop itself (the RemoteDesktop portal), for a
// Wayland session, where synthetic X11 keys reach only X11 windows. The desktop asks the user once;
// the answer may be kept as a restore token, a credential-like secret that the caller stores and
// that never goes to a log line. Tests use the fake of escritorio_remoto_falso.hpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "plataforma/dbus.hpp"

namespace kuvo::plataforma::escritorio_remoto {

class EscritorioRemoto {
public:
    virtual ~EscritorioRemoto() = default;
    // Presses the keys in order and releases them in reverse (virtual-key codes). Nothing is sent
    // when one of them has no key.
    virtual Resultado<void> teclas(const std::vector<std::uint32_t>& codigos) = 0;
    // Types the characters, one press each; a line feed is Enter, a carriage return is skipped.
    virtual Resultado<void> escribir(std::u32string_view texto) = 0;
    // Ends the session; the next keys open a new one.
    virtual void cerrar() = 0;
};

// Where the user's consent is kept between runs.
struct Ficha {
    std::function<std::optional<std::string>()> leer;
    std::function<void(const std::string&)> guardar;
};

// The portal on this bus (the session bus when none is given). The session opens at the first keys
// (the desktop's dialog, unless the stored token still holds) and stays open for the run.
Resultado<std::shared_ptr<EscritorioRemoto>> portal(Ficha ficha, dbus::ConexionPtr bus = nullptr);

// The implementation in use: none until the program or a test sets one.
std::shared_ptr<EscritorioRemoto> actual();
void usar(std::shared_ptr<EscritorioRemoto> otro);

}  // namespace kuvo::plataforma::escritorio_remoto
