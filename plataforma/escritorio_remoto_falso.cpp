/*
 * Records keys as text in place of sending them, with teclas() and escribir() adding to one log in
 * call order.
 */
#include "plataforma/escritorio_remoto_falso.hpp"

#include "comun/texto.hpp"

namespace kuvo::plataforma::escritorio_remoto {

Resultado<void> EscritorioRemotoFalso::teclas(const std::vector<std::uint32_t>& codigos) {
    std::lock_guard g(cerrojo_);
    // While the error is set, calls return a copy of it and add nothing, so enviado() holds only
    // accepted calls.
    if (error) return std::unexpected(*error);
    std::string s = "teclas";
    for (auto c : codigos) s += " " + std::to_string(c);
    enviado_.push_back(std::move(s));
    return {};
}

Resultado<void> EscritorioRemotoFalso::escribir(std::u32string_view texto) {
    std::lock_guard g(cerrojo_);
    if (error) return std::unexpected(*error);
    std::string s = "escribir ";
    for (char32_t c : texto) texto::anadir_caracter(s, c);
    enviado_.push_back(std::move(s));
    return {};
}

void EscritorioRemotoFalso::cerrar() {
    std::lock_guard g(cerrojo_);
    // Only counted: the log stays, and keys are still accepted afterwards.
    ++cierres_;
}

std::vector<std::string> EscritorioRemotoFalso::enviado() const {
    std::lock_guard g(cerrojo_);
    return enviado_;
}

int EscritorioRemotoFalso::cierres() const {
    std::lock_guard g(cerrojo_);
    return cierres_;
}

}  // namespace kuvo::plataforma::escritorio_remoto
