// Turning a note's waiting pieces into text, the finishing step with its title and summary, and the
// queue's pass over unfinished voice notes.

#include <system_error>

#include "app/estado/estado.hpp"
#include "app/gemini.hpp"
#include "app/isla.hpp"
#include "app/notas/notas.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"
#include "plataforma/shell.hpp"
#include "sistema/datos/notas.hpp"

namespace kuvo::notas {

namespace {

using namespace std::chrono_literals;

void quitar_carpeta(const Entorno& e, std::int64_t id) {
    // With an error_code nothing is thrown: a folder already gone is no error, and a failed
    // removal is ignored.
    std::error_code ec;
    std::filesystem::remove_all(carpeta(e.base, id), ec);
}

bool es_vacio(std::string_view respuesta) {
    // The whole answer must be the marker, so a note that merely contains the word is kept.
    // "(Vacío)." loses its signs at both ends, becomes "vacío" in lower case and matches; the
    // spelling without the accent is accepted too.
    const std::string t = texto::minusculas(quitar_signos(respuesta));
    return t == "vacio" || t == "vacío";
}

// One piece through the service: up to three attempts, 2 s then 6 s apart, retried only with a key.
Resultado<std::string> por_gemini(Notas& n, std::int64_t id, std::span<const std::uint8_t> wav) {
    const Entorno& e = n.entorno;
    // The note is read again for each piece, so the tail already holds what the previous piece
    // added. The model gets it as context for a sentence cut between two pieces.
    auto nota = datos::leer_nota(*e.estado->datos, id);
    if (!nota) return std::unexpected(std::move(nota.error()));
    const std::string cola = *nota ? ultimos_caracteres((*nota)->texto, 300) : std::string();
    const Json cuerpo = cuerpo_transcripcion(cola, wav);

    Resultado<Json> respuesta;
    std::chrono::milliseconds espera = 2s;
    for (int intento = 1;; ++intento) {
        respuesta = e.generar(cuerpo, 120s);
        if (respuesta) break;
        // The key is looked at only after a failure, so the first request goes out regardless. The
        // third failure returns before any wait, with the last error rather than the first.
        if (intento >= 3 || !e.hay_clave || !e.hay_clave()) return std::unexpected(std::move(respuesta.error()));
        diag::linea("notas", respuesta.error().cadena() + " (reintento)");
        e.dormir(espera);
        espera *= 3;
    }

    const Json& candidatos = json::campo(*respuesta, "candidates");
    // A candidate with content is an answer even when its text is the empty marker; the caller
    // then drops the piece as silent. An answer without content is an error instead, which keeps
    // the piece on disk for another try.
    if (candidatos.is_array() && !candidatos.empty() && !json::campo(candidatos[0], "content").is_null()) {
        std::string texto = gemini::texto_de_respuesta(*respuesta);
        if (es_vacio(texto)) return std::string();
        return texto;
    }
    return fallo("Gemini no devolvió texto: " + json::escribir(json::copia(*respuesta, "promptFeedback")));
}

struct TituloYResumen {
    std::string titulo;
    std::string resumen;
};

Resultado<TituloYResumen> pedir_titulo(const Entorno& e, std::string_view texto) {
    auto respuesta = e.generar(cuerpo_titulo(texto), 60s);
    if (!respuesta) return std::unexpected(std::move(respuesta.error()));
    auto leido = json::leer(gemini::texto_de_respuesta(*respuesta));
    if (!leido) return std::unexpected(std::move(leido.error()).con_contexto("el título no vino en JSON"));
    TituloYResumen t;
    // Trimming comes first because limpiar_titulo does not take off spaces: a blank after a
    // closing quote would stop it from reaching the quote. A title made only of signs ends up
    // empty and fails the request, while an empty summary is accepted.
    t.titulo = limpiar_titulo(texto::recortar(json::texto(*leido, "titulo")));
    if (t.titulo.empty()) return fallo("sin título");
    t.resumen = std::string(texto::recortar(json::texto(*leido, "resumen")));
    return t;
}

}  // namespace

Resultado<void> transcribir(Notas& n, std::int64_t id) {
    const Entorno& e = n.entorno;
    // Pieces go in path order and the first error stops the loop, so text is never added past a
    // gap. Each finished piece loses its file, so the next call resumes at the one that failed.
    // With no pieces the result is success.
    for (const auto& ruta : trozos(carpeta(e.base, id))) {
        // A note deleted meanwhile: its audio goes to no recogniser and no service.
        auto nota = datos::leer_nota(*e.estado->datos, id);
        if (!nota) return std::unexpected(std::move(nota.error()));
        if (!*nota) return fallo("esa nota ya no está");
        auto bytes = leer_wav(ruta);
        if (!bytes) return fallo("no pude leer " + ruta.string() + ": " + bytes.error().cadena());

        std::optional<std::string> texto;
        // A file without a recognisable sample start skips the local recogniser and goes to the
        // service as it is.
        const auto inicio = inicio_de_muestras(*bytes);
        if (inicio && e.modelo_completo && e.modelo_completo() && e.reconocer) {
            const auto enteras = muestras_de_bytes(std::span(*bytes).subspan(*inicio));
            std::vector<float> muestras(enteras.size());
            // Scales 16-bit samples to the range from -1 up to just under 1: -32768 becomes -1.0
            // and 16384 becomes 0.5.
            for (std::size_t i = 0; i < enteras.size(); ++i) muestras[i] = static_cast<float>(enteras[i]) / 32768.0f;
            texto = e.reconocer(muestras);
        }
        if (!texto) {
            auto remoto = por_gemini(n, id, *bytes);
            if (!remoto) return std::unexpected(std::move(remoto.error()));
            texto = std::move(*remoto);
        }
        // The text is stored before the file is removed, so a failed write leaves the audio for
        // another attempt. A silent piece adds nothing, but its file still goes.
        if (!texto->empty()) {
            if (auto r = datos::anadir_a_nota(*e.estado->datos, id, *texto); !r) return r;
        }
        std::error_code ec;
        std::filesystem::remove(ruta, ec);
        if (ec) return fallo(ec.message());
        emitir(e, "notas-cambio");
    }
    return {};
}

void titular(Notas& n, std::int64_t id, bool ok, bool avisar) {
    const Entorno& e = n.entorno;
    auto leida = datos::leer_nota(*e.estado->datos, id);
    if (!leida) return;
    if (!*leida) {
        // Deleted meanwhile: nothing of it stays on disk.
        quitar_carpeta(e, id);
        return;
    }
    const datos::Nota& nota = **leida;

    // The audio folder stays, since the remaining pieces are what a later pass works from.
    if (!ok) {
        (void)datos::poner_estado_de_nota(*e.estado->datos, id, "pendiente");
        emitir(e, "notas-cambio");
        if (avisar) {
            if (!e.hay_clave || !e.hay_clave()) {
                Json carga = Json::object();
                carga["tipo"] = "clave";
                emitir(e, "isla-aviso", carga);
            } else {
                gesto(e, "ups");
            }
        }
        return;
    }

    // Every piece was handled and none gave text, so the row and its folder are both removed
    // instead of leaving an empty note.
    if (texto::recortar(nota.texto).empty()) {
        (void)datos::borrar_nota(*e.estado->datos, id);
        quitar_carpeta(e, id);
        emitir(e, "notas-cambio");
        if (avisar) gesto(e, "confusion");
        return;
    }

    TituloYResumen t;
    // A failed title request does not hold the note back: it is finished with a title from its
    // first words and an empty summary.
    if (auto pedido = pedir_titulo(e, nota.texto)) {
        t = std::move(*pedido);
    } else {
        registrar(pedido.error());
        t.titulo = titulo_de_respaldo(nota.texto);
    }
    (void)datos::terminar_nota(*e.estado->datos, id, t.titulo, t.resumen);
    quitar_carpeta(e, id);
    emitir(e, "notas-cambio");
    if (avisar) gesto(e, "listo");
}

void procesar_pendientes(Notas& n) {
    auto ids = datos::notas_pendientes(*n.entorno.estado->datos, "voz");
    if (!ids) return;
    for (std::int64_t id : *ids) {
        // An id claimed elsewhere, such as a recording still being worked on, is skipped and left
        // to a later pass.
        if (!reclamar(n, id)) continue;
        auto r = transcribir(n, id);
        if (!r) registrar(r.error());
        // Called after a failure too, because this is what sets the note back to "pendiente". The
        // claim is released only afterwards, so no other worker can take the note halfway.
        titular(n, id, r.has_value(), false);
        soltar(n, id);
    }
}

namespace {

void programar_pase(const std::shared_ptr<Notas>& n, std::chrono::milliseconds espera) {
    // The wait holds no thread; once it ends, the pass moves to the pool because it blocks on
    // files, the recogniser and the service. Both lambdas hold `n`, which keeps the state alive
    // between passes.
    n->entorno.programar(espera, [n] {
        n->entorno.en_pool([n] {
            procesar_pendientes(*n);
            // Counted from the end of the pass, so passes never overlap.
            programar_pase(n, 180s);
        });
    });
}

}  // namespace

void tarea_cola(const std::shared_ptr<Notas>& n) {
    // An Entorno lacking either function gets no queue, since calling an empty std::function would
    // throw.
    if (n->entorno.programar && n->entorno.en_pool) programar_pase(n, 8s);
}

}  // namespace kuvo::notas
