/*
 * Serves the panels' requests for media, sound and outside links by handing them to the system's
 * sources and turning the answers into JSON. Without a source, the caller's `sin_fuente` text
 * serves as the error, while media_now simply answers null. Commands that succeed also answer
 * null.
 */
#include "app/paneles/medios.hpp"

#include <string>

#include "sistema/multimedia.hpp"
#include "sistema/sonido.hpp"

namespace kuvo::paneles {

bool destino_permitido(std::string_view destino) { return destino.starts_with(AJUSTES) || destino.starts_with(WEB); }

Resultado<void> abrir_externo(std::string_view destino, const Abridores& a) {
    // Checked before anything else, so a refused destination does not even move the focus.
    if (!destino_permitido(destino)) return fallo(std::string(DESTINO_RECHAZADO));
    if (a.devolver_foco) a.devolver_foco();
    // The settings opener gets only what follows the prefix, the web opener the whole address.
    Resultado<void> r = destino.starts_with(AJUSTES) ? a.abrir_ajustes(destino.substr(AJUSTES.size()))
                                                    : a.abrir_web(destino);
    if (r) return {};
    Error err("El sistema no pudo abrir " + std::string(destino));
    // The opener's message becomes the first cause and its own causes follow, so the chain reads
    // from the outermost failure inward.
    err.causas.push_back(r.error().mensaje);
    for (auto& c : r.error().causas) err.causas.push_back(std::move(c));
    return std::unexpected(std::move(err));
}

Json media_now() {
    auto s = controles::sesion_multimedia();
    return s ? controles::a_json(std::move(*s)) : Json();
}

Resultado<Json> media_cmd(std::string_view palabra, std::string_view sin_fuente) {
    auto r = controles::orden_multimedia(palabra, sin_fuente);
    if (!r) return std::unexpected(std::move(r.error()));
    return Json();
}

Resultado<Json> audio_list(std::string_view sin_fuente) {
    auto f = controles::fuente_sonido();
    if (!f) return fallo(std::string(sin_fuente));
    auto d = f->dispositivos();
    if (!d) return std::unexpected(std::move(d.error()));
    return controles::a_json(*d);
}

Resultado<Json> audio_default(std::string_view id, std::string_view sin_fuente) {
    auto f = controles::fuente_sonido();
    if (!f) return fallo(std::string(sin_fuente));
    auto r = f->poner_predeterminado(id);
    if (!r) return std::unexpected(std::move(r.error()));
    return Json();
}

Resultado<Json> isla_musica(std::string_view sin_fuente) {
    auto f = controles::fuente_multimedia();
    if (!f) return fallo(std::string(sin_fuente));
    return controles::a_json(f->que_suena());
}

}  // namespace kuvo::paneles
