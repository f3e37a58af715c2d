#pragma once
// A scripted clipboard for tests: records every text written, or fails with the scripted error.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plataforma/portapapeles.hpp"

namespace kuvo::plataforma::portapapeles {

class PortapapelesFalso final : public Portapapeles {
public:
    Resultado<void> escribir_texto(std::string_view texto) override;

    std::vector<std::string> escritos() const;
    // When set, every write fails with this text and writes nothing.
    void fallar_con(std::optional<std::string> texto);

private:
    mutable std::mutex cerrojo_;
    std::vector<std::string> escritos_;
    std::optional<std::string> fallo_;
};

}  // namespace kuvo::plataforma::portapapeles
