/*
 * Takes dropped files from their paths to a user turn in the voice conversation. enviar builds the
 * Manos for the running program and enviar_a_voz queues the reading; its result goes to entregar,
 * which replaces PDF parts with text and then emits, silences, notes and sends in that order.
 * Every outside effect after the reading goes through Manos, so the flow itself doesn't touch the
 * voice or the network directly. A PDF that can't be transcribed becomes a short text saying so
 * and doesn't stop the drop.
 */
#include "app/adjunto/enviar.hpp"

#include <utility>

#include "app/adjunto/office.hpp"
#include "app/estado/estado.hpp"
#include "app/gemini.hpp"
#include "app/isla.hpp"
#include "app/voz/voz.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"

namespace kuvo::adjunto {

namespace {

// Each level is tested before it is read, so a part without inline data, such as a text part,
// simply counts as not being a PDF.
bool es_pdf(const Json& parte) {
    const auto d = parte.find("inlineData");
    if (d == parte.end() || !d->is_object()) return false;
    const auto m = d->find("mimeType");
    return m != d->end() && m->is_string() && m->get<std::string>() == "application/pdf";
}

}  // namespace

std::string texto_de_nombres(std::span<const std::string> nombres) {
    std::string t;
    for (std::size_t i = 0; i < nombres.size(); ++i) {
        if (i > 0) t += i + 1 == nombres.size() ? " y " : ", ";
        t += "«" + nombres[i] + "»";
    }
    return t;
}

Json peticion_de_transcripcion(const Json& parte_pdf) {
    Json indicacion = Json::object();
    indicacion["text"] = INDICACION_PDF;
    Json contenido = Json::object();
    contenido["role"] = "user";
    // The document goes first and the instruction that refers to it second.
    contenido["parts"] = Json::array({parte_pdf, indicacion});
    Json pensar = Json::object();
    pensar["thinkingLevel"] = "minimal";
    Json config = Json::object();
    config["temperature"] = 0;
    config["maxOutputTokens"] = 16000;
    config["thinkingConfig"] = std::move(pensar);
    Json cuerpo = Json::object();
    cuerpo["contents"] = Json::array({std::move(contenido)});
    cuerpo["generationConfig"] = std::move(config);
    return cuerpo;
}

Json transcribir(const Json& parte_pdf, const Manos& manos) {
    auto respuesta = manos.generar(peticion_de_transcripcion(parte_pdf), LIMITE_DE_TRANSCRIPCION);
    if (!respuesta) {
        diag::linea("adjunto", "no se pudo pasar el PDF a texto: " + respuesta.error().cadena());
        // The failure takes the PDF's place as text, so the other parts keep their positions and
        // the model can tell the user why the content is absent.
        return parte_de_texto("(no pude leerlo: " + respuesta.error().mensaje + ")");
    }
    std::string t = gemini::texto_de_respuesta(*respuesta);
    if (t.empty()) return parte_de_texto("(no tiene texto que se pueda leer)");
    // A text of exactly the maximum length passes whole and unmarked. The cut mark is added on top
    // of the shortened text, not counted within the limit.
    if (caracteres(t) <= MAXIMO_DE_TRANSCRIPCION) return parte_de_texto(std::move(t));
    return parte_de_texto(texto::cortar(t, MAXIMO_DE_TRANSCRIPCION) + std::string(MARCA_DE_CORTE));
}

std::vector<Json> partes_finales(std::vector<Json> partes, const Manos& manos) {
    for (Json& p : partes)
        if (es_pdf(p)) p = transcribir(p, manos);
    return partes;
}

void entregar(Lectura lectura, const Manos& manos, std::function<void()> fin) {
    // This must come before the "listo" event: it blocks while the PDFs are transcribed, up to the
    // time limit for each, and the event announces that this work is over.
    std::vector<Json> partes = partes_finales(std::move(lectura.partes), manos);
    Json listo = Json::object();
    listo["fase"] = "listo";
    manos.emitir("isla-arrastre", listo);
    manos.callar();
    // With no names there is nothing to note or send, but the island has already been told and the
    // assistant silenced. fin runs here because no turn will call it.
    if (lectura.nombres.empty()) {
        if (fin) fin();
        return;
    }
    // The note is left before the turn is sent, so it is already in place when the turn starts.
    manos.anotar(texto_de_nombres(lectura.nombres));
    manos.emitir("isla-esperar", Json(ESPERA_DE_RESPUESTA_MS));
    manos.enviar_turno(std::move(partes), [fin = std::move(fin)] {
        if (fin) fin();
    });
}

void enviar_a_voz(std::vector<std::filesystem::path> rutas, Manos manos, std::function<void()> fin) {
    // The paths are moved into the job because this function returns before the job runs.
    estado::bloqueante([rutas = std::move(rutas)] { return leer_todos(rutas); },
                       [manos = std::move(manos), fin = std::move(fin)](Resultado<Lectura> lectura) mutable {
                           // A reading that failed unexpectedly ends the drop here, silently.
                           if (!lectura) {
                               diag::linea("adjunto", "no se pudieron leer los archivos: " + lectura.error().cadena());
                               if (fin) fin();
                               return;
                           }
                           // Already on a pool thread: the PDF requests block this worker only.
                           entregar(std::move(*lectura), manos, std::move(fin));
                       });
}

// Each function holds its own shared pointer to the voice, so the voice stays alive while any of
// them is still waiting in a queued job, even if the caller has let go of it.
Manos manos_del_programa(std::shared_ptr<voz::Voz> voz) {
    Manos m;
    m.emitir = [voz](std::string_view evento, const Json& carga) {
        // Without an app there is nowhere to show the event, so it is dropped and the rest of the
        // hand-over goes on.
        if (voz->app) isla::emitir(*voz->app, evento, carga);
    };
    m.generar = [voz](const Json& cuerpo, std::chrono::milliseconds limite) {
        return gemini::generar(voz->estado->cliente, cuerpo, limite, voz::destinos().rest);
    };
    m.callar = [voz] { voz->callar(); };
    m.anotar = [voz](std::string nombres) {
        // The names are stored with the voice's own current time, which dates the drop.
        voz->soltado.poner(std::pair<voz::Instante, std::string>(voz->ahora(), std::move(nombres)));
    };
    m.enviar_turno = [voz](std::vector<Json> partes, std::function<void()> listo) {
        // listo is called without a check, so it must not be empty; entregar meets this by passing
        // a lambda that tests fin itself.
        voz::enviar_turno(voz, voz::Entrada{voz::Entrada::Soltado{std::move(partes)}},
                          [listo = std::move(listo)] { listo(); });
    };
    return m;
}

void enviar(std::shared_ptr<voz::Voz> voz, std::vector<std::filesystem::path> rutas) {
    enviar_a_voz(std::move(rutas), manos_del_programa(std::move(voz)));
}

}  // namespace kuvo::adjunto
