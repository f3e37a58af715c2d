#include "sistema/portapapeles.hpp"

#include "plataforma/portapapeles.hpp"

namespace kuvo::portapapeles {

Resultado<void> Contenido::copiar() const {
    auto acceso = plataforma::portapapeles::actual();
    if (!acceso) return fallo("no hay portapapeles en este escritorio");
    return copiar(*acceso);
}

Resultado<void> Contenido::copiar(plataforma::portapapeles::Portapapeles& acceso) const {
    return acceso.escribir_texto(std::get<Texto>(caso).texto);
}

}  // namespace kuvo::portapapeles
