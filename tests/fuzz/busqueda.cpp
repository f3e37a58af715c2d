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
    Json fuentes = Json::array();
    if (const Json& resultados = json::campo(*respuesta, "results"); resultados.is_array())
        for (const Json& r : resultados) {
            Json f = web::fuente_de_resultado(r);
            const std::string url = json::texto(r, "url");
            fuzz::exigir(url.find(f["sitio"].get<std::string>()) != std::string::npos, "busqueda: el sitio no sale de la dirección");
            fuentes.push_back(std::move(f));
        }
    (void)json::escribir(Json{{"resumen", json::copia(*respuesta, "answer")}, {"fuentes", std::move(fuentes)}});
    return 0;
}
