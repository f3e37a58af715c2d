// A dropped PDF or text file, read for the model: its parts, and the text decoded from its first
// bytes. The text goes to the model inside JSON, so it must be UTF-8.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/adjunto/lector.hpp"
#include "app/claude/gancho.hpp"
#include "comun/json.hpp"
#include "fuzz.hpp"

using namespace kuvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string_view bytes = fuzz::como_texto(datos, n);
    if (auto t = adjunto::decodificar_texto(bytes)) fuzz::exigir(claude::es_utf8(*t), "adjunto: texto decodificado no UTF-8");

    for (const char* nombre : {"nota.txt", "documento.pdf", "sin-extension"}) {
        const auto ruta = fuzz::escribir(nombre, bytes);
        std::size_t presupuesto = n ? datos[0] * 8u : 0u;
        const std::size_t antes = presupuesto;
        for (const Json& parte : adjunto::leer(ruta, nombre, presupuesto)) {
            if (const Json& t = json::campo(parte, "text"); t.is_string())
                fuzz::exigir(claude::es_utf8(t.get_ref<const std::string&>()), "adjunto: una parte de texto no UTF-8");
            (void)json::escribir(parte);
        }
        fuzz::exigir(presupuesto <= antes, "adjunto: el presupuesto creció");
    }
    return 0;
}
