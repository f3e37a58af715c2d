#pragma once
// The program's error value: a short Spanish sentence for the user, the causes behind it,
// and the typed kinds that callers test for.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kuvo {

// No web-search key exists.
struct SinClave {};

// What a missing web-search key says wherever it is written out.
inline constexpr std::string_view TEXTO_SIN_CLAVE = "no hay clave de búsqueda web";

// Something the user must be asked, worded for the model.
struct Preguntar {
    std::string texto;
};

struct Error {
    std::string mensaje;              // outermost message, what a command rejects with
    std::vector<std::string> causas;  // what lay behind it, outermost first
    std::variant<std::monostate, SinClave, Preguntar> tipo;

    Error() = default;
    explicit Error(std::string m) : mensaje(std::move(m)) {}

    static Error sin_clave();
    static Error preguntar(std::string texto);

    // A new outer message; the current message becomes the first cause. The kind is kept.
    Error con_contexto(std::string exterior) const&;
    Error con_contexto(std::string exterior) &&;

    template <class T>
    const T* como() const {
        return std::get_if<T>(&tipo);
    }

    // "message: cause: cause"
    std::string cadena() const;
    // Debug form: "SinClave", "Preguntar(\"…\")" or the quoted message.
    std::string depuracion() const;
};

template <class T>
using Resultado = std::expected<T, Error>;

inline std::unexpected<Error> fallo(std::string mensaje) {
    return std::unexpected(Error(std::move(mensaje)));
}
inline std::unexpected<Error> fallo(Error e) { return std::unexpected(std::move(e)); }

}  // namespace kuvo
