// The arms whose tools are not part of the program yet: each answers through the failure row with
// the program's own "todavía no está disponible". A group of tools that lands takes its arms out of
// here into a file of its own.

#include <string>

#include "app/herramientas/interno.hpp"
#include "app/main/despacho.hpp"

namespace kuvo::herramientas {

Error no_disponible() { return Error(std::string(main::NO_DISPONIBLE)); }

namespace brazos {

#define KUVO_BRAZO_PENDIENTE(nombre, Tipo) \
    Resultado<Salida> nombre(const Llamada&, const args::Tipo&) { return std::unexpected(no_disponible()); }
KUVO_HERRAMIENTAS_DESPACHADAS(KUVO_BRAZO_PENDIENTE)
#undef KUVO_BRAZO_PENDIENTE

}  // namespace brazos
}  // namespace kuvo::herramientas
