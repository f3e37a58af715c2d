/*
 * Builds the two typed errors, wraps an error in outer messages while keeping its kind, and writes
 * it out as text for users or for debugging.
 */
#include "comun/error.hpp"

#include "comun/json.hpp"

namespace kuvo {

Error Error::sin_clave() {
    Error e{std::string(TEXTO_SIN_CLAVE)};
    e.tipo = SinClave{};
    return e;
}

Error Error::preguntar(std::string texto) {
    // Copied here because the next line moves the same text into the kind.
    Error e(texto);
    e.tipo = Preguntar{std::move(texto)};
    return e;
}

// Copies the error, then lets the overload for temporaries do the work, leaving the original as it
// was.
Error Error::con_contexto(std::string exterior) const& { return Error(*this).con_contexto(std::move(exterior)); }

Error Error::con_contexto(std::string exterior) && {
    // The old message must move into the causes before it is overwritten. Wrapping "a: b" with "c"
    // gives "c: a: b".
    causas.insert(causas.begin(), std::move(mensaje));
    mensaje = std::move(exterior);
    return std::move(*this);
}

std::string Error::cadena() const {
    std::string s = mensaje;
    for (const auto& c : causas) {
        s += ": ";
        s += c;
    }
    return s;
}

std::string Error::depuracion() const {
    if (como<SinClave>()) return "SinClave";
    if (const auto* p = como<Preguntar>()) return "Preguntar(" + json::escribir(Json(p->texto)) + ")";
    return json::escribir(Json(mensaje));
}

}  // namespace kuvo
