// The notes panel's commands, the test-mode feed of a WAV file, and the anotar tool.

#include <system_error>

#include "app/estado/estado.hpp"
#include "app/isla.hpp"
#include "app/llamadas/llamadas.hpp"
#include "app/notas/notas.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"
#include "plataforma/shell.hpp"
#include "sistema/datos/notas.hpp"

namespace kuvo::notas {

namespace {

// Sends the event with a null payload; an Entorno without an application handle sends nothing.
void avisar_cambio(const Entorno& e) {
    if (e.app) isla::emitir(*e.app, "notas-cambio", Json());
}

}  // namespace

Resultado<Json> notas_lista(datos::Datos& d, std::string_view consulta) {
    auto notas = datos::buscar_notas(d, consulta, std::nullopt, std::nullopt, 300);
    if (!notas) return std::unexpected(std::move(notas.error()));
    return json::arreglo(*notas);
}

Resultado<Json> notas_leer(datos::Datos& d, std::int64_t id) {
    auto nota = datos::leer_nota(d, id);
    if (!nota) return std::unexpected(std::move(nota.error()));
    // An id without a row resolves with null; only a failed read rejects.
    if (!*nota) return Json();
    return datos::a_json(**nota);
}

// Refuses while the note is being recorded, then deletes the row, then the folders. A failed row
// deletion returns before the disk is touched, so a note that stays listed keeps its files.
Resultado<void> notas_borrar(Notas& n, std::int64_t id, std::optional<std::int64_t> llamada_grabando) {
    {
        std::lock_guard cerrojo(n.cerrojo_grabacion);
        if (n.grabacion && n.grabacion->id == id) return fallo("se está grabando");
    }
    // Without a call being recorded the optional is empty and equals no id, so the check passes.
    if (llamada_grabando == id) return fallo("se está grabando");
    if (auto r = datos::borrar_nota(*n.entorno.estado->datos, id); !r) return r;
    std::error_code ec;
    // The row is already gone, so what remove_all reports in `ec` is ignored and the command still
    // succeeds.
    std::filesystem::remove_all(carpeta(n.entorno.base, id), ec);
    // A call note's tracks go with it.
    std::filesystem::remove_all(llamadas::carpeta(n.entorno.base, id), ec);
    avisar_cambio(n.entorno);
    return {};
}

// Feeds the file through the same worker as a dictation, cut into pieces by the same trocear. It
// returns the id without waiting for the worker to finish.
Resultado<std::int64_t> notas_prueba(const std::shared_ptr<Notas>& n, const std::filesystem::path& ruta,
                                     bool en_pruebas) {
    if (!en_pruebas) return fallo("solo en pruebas");
    const Entorno& e = n->entorno;
    auto bytes = leer_wav(ruta);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const auto inicio = inicio_de_muestras(*bytes);
    if (!inicio) return fallo("no es un WAV");
    const auto muestras = muestras_de_bytes(std::span(*bytes).subspan(*inicio));

    auto creada = crear_reclamada(*n);
    if (!creada) return std::unexpected(std::move(creada.error()));
    const std::int64_t id = *creada;
    auto [envio, receptor] = audio::canal::nuevo<std::vector<std::int16_t>>();
    // True from the start, whereas a dictation sets it only when it ends with enough voice.
    auto avisar = std::make_shared<std::atomic<bool>>(true);
    auto r = std::make_shared<audio::canal::Receptor<std::vector<std::int16_t>>>(std::move(receptor));
    // No worker will run to release the claim, so the row and the claim are undone here, the row
    // first: it is never visible unclaimed.
    if (!e.hilo || !e.hilo([n, id, r, avisar] { trabajar_trozos(n, id, std::move(*r), avisar); })) {
        (void)datos::borrar_nota(*e.estado->datos, id);
        soltar(*n, id);
        return fallo("no pude empezar a trabajar la nota");
    }

    Troceo troceo;
    const std::span<const std::int16_t> todo(muestras);
    // The last frame may be shorter: two and a half frames of samples give two full steps and a
    // half one.
    for (std::size_t i = 0; i < todo.size(); i += audio::MUESTRAS_POR_TRAMA) {
        auto trozo = todo.subspan(i, std::min(audio::MUESTRAS_POR_TRAMA, todo.size() - i));
        if (auto pieza = trocear(troceo, trozo)) envio.enviar(std::move(*pieza));
    }
    (void)datos::poner_duracion_de_nota(*e.estado->datos, id, static_cast<double>(muestras.size()) / 16000.0);
    (void)datos::poner_estado_de_nota(*e.estado->datos, id, "transcribiendo");
    // What trocear still holds after the last full piece goes out as the final one.
    envio.enviar(std::move(troceo.muestras));
    avisar_cambio(e);
    // Closing ends the worker's loop. The duration and state are written before it, so they cannot
    // land after the worker's closing steps.
    envio.cerrar();
    return id;
}

Resultado<std::string> anotar(Notas& n, std::string_view titulo, std::string_view texto) {
    // Owned copies: an empty view without data would be stored as NULL.
    const std::string t(texto::recortar(titulo));
    const std::string cuerpo(texto::recortar(texto));
    // The title may be empty, the text may not: one that trims to nothing is rejected.
    if (cuerpo.empty()) return fallo("no hay nada que anotar");
    // Created directly as "lista", with no claim and no worker, since the text is already
    // complete.
    if (auto r = datos::crear_nota(*n.entorno.estado->datos, "kuvo", "lista", t, cuerpo); !r)
        return std::unexpected(std::move(r.error()));
    avisar_cambio(n.entorno);
    return std::string("Anotado en sus notas");
}

}  // namespace kuvo::notas
