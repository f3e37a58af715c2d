// Typed or spoken text through the local rules: any text either matches no rule or makes one tool
// call whose arguments the dispatcher can send on.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/claude/gancho.hpp"
#include "app/ordenes/ordenes.hpp"
#include "comun/json.hpp"
#include "fuzz.hpp"

using namespace kuvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    fuzz::exigir(!ordenes::REGLAS().empty(), "ordenes: las reglas no compilan");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string_view texto = fuzz::como_texto(datos, n);
    std::string limpio;
    ordenes::limpiar_signos(texto, limpio);
    if (auto orden = ordenes::buscar_orden(texto)) {
        fuzz::exigir(!orden->herramienta.empty(), "ordenes: una orden sin herramienta");
        fuzz::exigir(orden->argumentos.is_object(), "ordenes: argumentos que no son un objeto");
        for (const auto& [clave, valor] : orden->argumentos.items())
            if (valor.is_string())
                fuzz::exigir(claude::es_utf8(valor.get_ref<const std::string&>()), "ordenes: un argumento no es UTF-8");
        fuzz::exigir(json::leer(json::escribir(orden->argumentos)).has_value(), "ordenes: argumentos que no se leen");
    }
    return 0;
}
