#include "app/confirmar.hpp"

namespace kuvo::confirmar {

void poner_teclas(std::vector<gancho::TeclaConfirmar> teclas, gancho::Condicion condicion) {
    auto& t = gancho::TECLADO();
    {
        std::lock_guard g(t.cerrojo);
        t.teclas_confirmar = std::move(teclas);
        t.condicion = std::move(condicion);
    }
    gancho::avisar_cambio();
}

}  // namespace kuvo::confirmar
