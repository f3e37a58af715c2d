// A frame from the live service, as the connection's reader takes it: any bytes, read as JSON, then
// turned into the session's events.

#include <cstddef>
#include <cstdint>
#include <variant>

#include "app/live/live.hpp"
#include "comun/json.hpp"
#include "fuzz.hpp"

using namespace kuvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const Json mensaje = json::leer(fuzz::como_texto(datos, n)).value_or(Json(nullptr));
    for (const auto& evento : live::leer_mensaje(mensaje)) {
        // What the session does with each event's values: texts go into lines and frames, calls
        // are answered with their id and name.
        if (const auto* t = std::get_if<live::EventoSesion::Transcripcion>(&evento.dato)) {
            (void)json::escribir(Json(t->texto));
        } else if (const auto* h = std::get_if<live::EventoSesion::Herramientas>(&evento.dato)) {
            std::vector<live::RespuestaFuncion> respuestas;
            for (const auto& l : h->llamadas) {
                (void)json::escribir(l.args);
                respuestas.push_back({l.id, l.name, Json::object()});
            }
            (void)live::texto_de_marco(live::marco::respuestas_herramientas(std::move(respuestas)));
        } else if (const auto* a = std::get_if<live::EventoSesion::Audio>(&evento.dato)) {
            (void)live::pcm_a_bytes(a->muestras);
        }
    }
    return 0;
}
