#pragma once
// The audio endpoints as the controls panel lists and chooses them: active outputs and inputs
// (monitors of outputs left out), and one default per direction for every role. The source that
// speaks to the sound server is set at start-up; while none is set neither can be read.

#include <memory>
#include <string_view>

#include "app/comun/error.hpp"
#include "sistema/controles.hpp"

namespace kuvo::controles {

class FuenteSonido {
public:
    virtual ~FuenteSonido() = default;
    virtual Resultado<DispositivosAudio> dispositivos() = 0;
    // Makes the endpoint the default of its direction; the system's error when refused.
    virtual Resultado<void> poner_predeterminado(std::string_view id) = 0;
};

void poner_fuente_sonido(std::shared_ptr<FuenteSonido> fuente);
std::shared_ptr<FuenteSonido> fuente_sonido();

}  // namespace kuvo::controles
