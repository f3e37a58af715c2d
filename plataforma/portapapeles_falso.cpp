#include "plataforma/portapapeles_falso.hpp"

namespace kuvo::plataforma::portapapeles {

Resultado<void> PortapapelesFalso::escribir_texto(std::string_view texto) {
    std::lock_guard g(cerrojo_);
    if (fallo_) return fallo(*fallo_);
    escritos_.emplace_back(texto);
    return {};
}

std::vector<std::string> PortapapelesFalso::escritos() const {
    std::lock_guard g(cerrojo_);
    return escritos_;
}

void PortapapelesFalso::fallar_con(std::optional<std::string> texto) {
    std::lock_guard g(cerrojo_);
    fallo_ = std::move(texto);
}

}  // namespace kuvo::plataforma::portapapeles
