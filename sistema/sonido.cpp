#include "sistema/sonido.hpp"

#include <mutex>
#include <utility>

namespace kuvo::controles {

namespace {
std::mutex cerrojo_fuente;
std::shared_ptr<FuenteSonido> fuente_actual;
}  // namespace

void poner_fuente_sonido(std::shared_ptr<FuenteSonido> fuente) {
    std::lock_guard l(cerrojo_fuente);
    fuente_actual = std::move(fuente);
}

std::shared_ptr<FuenteSonido> fuente_sonido() {
    std::lock_guard l(cerrojo_fuente);
    return fuente_actual;
}

}  // namespace kuvo::controles
