// The web search service's reply: each result made a source for the model.

#include <cstddef>
#include <cstdint>

#include "app/web.hpp"
#include "comun/json.hpp"
#include "fuzz.hpp"

using namespace kuvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    auto respuesta = json::leer(fuzz::como_texto(datos, n));
    if (!respuesta) return 0;
    const Json encontrado = web::lo_encontrado(*respuesta);
    // Without an object there are no sources to compare, but the value must still serialize below.
    if (encontrado.is_object()) {
        const Json& fuentes = encontrado["fuentes"];
        const Json& resultados = json::campo(*respuesta, "results");
        for (std::size_t i = 0; i < fuentes.size(); ++i) {
            const std::string url = json::texto(resultados[i], "url");
            fuzz::exigir(url.find(fuentes[i]["sitio"].get<std::string>()) != std::string::npos,
                         "busqueda: el sitio no sale de la dirección");
        }
    }
    (void)json::escribir(encontrado);
    return 0;
}
