#pragma once
// A scripted desktop screenshot for tests: answers the file or the error the test set, and counts
// the requests.

#include <mutex>
#include <vector>

#include "plataforma/captura_de_pantalla.hpp"

namespace kuvo::plataforma::captura {

class CapturaFalsa final : public Captura {
public:
    Resultado<std::filesystem::path> pantalla(bool interactiva) override {
        std::lock_guard g(cerrojo_);
        pedidas.push_back(interactiva);
        return respuesta;
    }

    Resultado<std::filesystem::path> respuesta = std::unexpected(Error("sin respuesta"));
    std::vector<bool> pedidas;  // interactive or not, in order

private:
    std::mutex cerrojo_;
};

}  // namespace kuvo::plataforma::captura
