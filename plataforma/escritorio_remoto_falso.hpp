#pragma once
// Scripted remote-desktop keys for tests: records what would be sent, as "teclas 17 86" and
// "escribir hola", or fails with the error the test set.

#include <mutex>
#include <optional>

#include "plataforma/escritorio_remoto.hpp"

namespace kuvo::plataforma::escritorio_remoto {

class EscritorioRemotoFalso final : public EscritorioRemoto {
public:
    Resultado<void> teclas(const std::vector<std::uint32_t>& codigos) override;
    Resultado<void> escribir(std::u32string_view texto) override;
    void cerrar() override;

    std::optional<Error> error;
    std::vector<std::string> enviado() const;
    int cierres() const;

private:
    mutable std::mutex cerrojo_;
    std::vector<std::string> enviado_;
    int cierres_ = 0;
};

}  // namespace kuvo::plataforma::escritorio_remoto
