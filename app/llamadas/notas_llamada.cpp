// A transcribed call into a finished note: the model's title, summary, key points and tasks, the
// tasks added to today's list, and the pass that takes up unfinished calls.

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include "app/agenda/agenda.hpp"
#include "app/gemini.hpp"
#include "app/isla.hpp"
#include "app/llamadas/llamadas.hpp"
#include "app/notas/notas.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"
#include "plataforma/shell.hpp"
#include "sistema/datos/notas.hpp"

namespace kuvo::llamadas {

// System instruction for the model. The line shape and the «Tú» label it describes are the ones
// lineas() produces, and the title, summary, points and tasks it asks for are the four fields of
// the schema in cuerpo_notas. A change to either has to be carried over here.
const std::string_view INSTRUCCION_NOTAS =
    "Escribes las notas de una llamada a partir de su transcripción. Cada línea es «[minuto] Quién: lo que dijo»; "
    "«Tú» es la persona para quien escribes: háblale de tú («quedaste en mandar…», «te pidieron…»), nunca la "
    "llames «Tú» en tercera persona. Escribe en el idioma en que se habló casi toda la llamada, con buena "
    "ortografía y todas sus tildes, y no inventes nada que no se dijera. El título es corto (de 2 a 7 palabras), "
    "sin comillas ni punto final, y dice de qué fue la llamada. El resumen tiene de 2 a 4 frases: de qué se habló "
    "y qué se decidió. Los puntos clave (hasta 6) son cortos y concretos: fechas, cifras, nombres y acuerdos. Las "
    "tareas son solo lo que Tú quedó en hacer o le pidieron que hiciera, cada una corta y empezando por el verbo "
    "(«Mandar el presupuesto a Dalia»), con el plazo al final si se dijo; si no hay ninguna, la lista va vacía.";

namespace {

// How a call ended. Lista: the note is complete. Vacia: nothing was said, so the note was deleted.
// Fallida: hacer never returns it; it is the value hacer_nota starts from and keeps when hacer
// gives an error.
enum class Final { Lista, Vacia, Fallida };

// Failures stay in `ec` and are ignored: a folder that cannot be removed does not undo a finished
// note.
void quitar_carpeta(const Entorno& e, std::int64_t id) {
    std::error_code ec;
    std::filesystem::remove_all(carpeta(e.base, id), ec);
}

Json lista_de_textos() {
    Json j = Json::object();
    j["type"] = "ARRAY";
    j["items"] = Json{{"type", "STRING"}};
    return j;
}

// Steps 1 to 7 of making a note; an error leaves the note pending.
Resultado<Final> hacer(Llamadas& l, std::int64_t id) {
    const Entorno& e = l.entorno;
    // Holds an error until transcribir assigns it. A standard exception from the recogniser also
    // becomes an error here, so hacer_nota still gets to put the row back to pending and release
    // the claim.
    Resultado<Transcripcion> t = fallo("sin transcripción");
    try {
        t = transcribir(carpeta(e.base, id), e.motor);
    } catch (const std::exception& ex) {
        t = fallo(std::string("la transcripción falló: ") + ex.what());
    }
    // Returning here leaves the audio folder in place, which is what a later pending pass needs to
    // try again.
    if (!t) return std::unexpected(std::move(t.error()));

    // Read after the transcription and not before, because the note can be deleted while the
    // recogniser is working.
    auto leida = datos::leer_nota(*e.datos, id);
    if (!leida) return std::unexpected(std::move(leida.error()));
    if (!*leida) {
        // Deleted meanwhile: its audio goes with it.
        quitar_carpeta(e, id);
        return fallo("la nota de la llamada ya no está");
    }
    const datos::Nota& nota = **leida;

    // No segments means that neither track had enough voice, no words were recognised, or the echo
    // filter dropped what there was. The row goes before the audio: if deleting it fails, the
    // recording is still there for another try.
    if (t->segmentos.empty()) {
        if (auto r = datos::borrar_nota(*e.datos, id); !r) return std::unexpected(std::move(r.error()));
        quitar_carpeta(e, id);
        return Final::Vacia;
    }
    // Only fills a duration the row lacks; the transcript's value is the length of the longer
    // track.
    if (nota.duracion <= 0) {
        if (auto r = datos::poner_duracion_de_nota(*e.datos, id, t->segundos); !r)
            return std::unexpected(std::move(r.error()));
    }
    const std::string texto = texto_de_segmentos(t->segmentos);
    // Stored before the model is asked, so the transcript is kept whatever happens to the summary.
    if (auto r = datos::poner_texto_de_nota(*e.datos, id, texto); !r) return std::unexpected(std::move(r.error()));

    std::string titulo;
    std::string resumen;
    if (e.hay_clave && e.hay_clave()) {
        // A failed request does not fail the note: it finishes with the transcript, a title made
        // from the time and an empty summary.
        if (auto n = escribir_notas(e, texto)) {
            // Collects just the tasks that the list accepted, since the summary tells the user
            // they were added. With three tasks and one refusal, two are listed and the refusal
            // goes to the log.
            std::vector<std::string> anadidas;
            for (const auto& tarea : n->tareas) {
                auto r = e.anadir_tarea ? e.anadir_tarea(tarea) : fallo("sin lista de tareas");
                if (r) anadidas.push_back(tarea);
                else diag::linea("llamada", "tarea: " + r.error().cadena());
            }
            titulo = std::move(n->titulo);
            resumen = componer_resumen(n->resumen, n->puntos, anadidas);
        } else {
            diag::linea("llamada", "resumen: " + n.error().cadena());
            titulo = titulo_de_respaldo(nota.creada);
        }
    } else {
        titulo = titulo_de_respaldo(nota.creada);
    }
    // The row is finished before the audio is deleted. In the other order, a failed update would
    // leave a pending note with nothing to transcribe.
    if (auto r = datos::terminar_nota(*e.datos, id, titulo, resumen); !r) return std::unexpected(std::move(r.error()));
    quitar_carpeta(e, id);
    return Final::Lista;
}

}  // namespace

// Builds the request in three parts: the fixed instruction, the transcript as a single user turn,
// and a configuration that ties the answer to a JSON schema.
Json cuerpo_notas(std::string_view transcripcion) {
    Json parte = Json::object();
    // Bounds how much of a long call is sent; the full transcript is already in the note.
    parte["text"] = texto::cortar(transcripcion, CARACTERES_PARA_NOTAS);
    Json contenido = Json::object();
    contenido["role"] = "user";
    contenido["parts"] = Json::array({parte});

    Json cadena = Json::object();
    cadena["type"] = "STRING";
    Json propiedades = Json::object();
    propiedades["titulo"] = cadena;
    propiedades["resumen"] = cadena;
    propiedades["puntos"] = lista_de_textos();
    propiedades["tareas"] = lista_de_textos();
    Json esquema = Json::object();
    esquema["type"] = "OBJECT";
    esquema["properties"] = std::move(propiedades);
    // Asks for all four fields even when a list has nothing in it, which matches the instruction's
    // empty task list.
    esquema["required"] = Json::array({"titulo", "resumen", "puntos", "tareas"});

    Json instruccion = Json::object();
    instruccion["parts"] = Json::array({Json{{"text", std::string(INSTRUCCION_NOTAS)}}});
    Json config = Json::object();
    config["temperature"] = 0.2;
    config["thinkingConfig"] = Json{{"thinkingLevel", "minimal"}};
    // Together with the schema this makes the answer a bare JSON document, which leer_notas parses
    // directly.
    config["responseMimeType"] = "application/json";
    config["responseSchema"] = std::move(esquema);

    Json cuerpo = Json::object();
    cuerpo["systemInstruction"] = std::move(instruccion);
    cuerpo["contents"] = Json::array({contenido});
    cuerpo["generationConfig"] = std::move(config);
    return cuerpo;
}

// Tolerant reading of a model's list: anything but an array gives an empty list, and entries that
// are not strings or are blank are skipped. ["a", 3, "  "] gives just "a".
std::vector<std::string> textos_de_lista(const Json& valor) {
    std::vector<std::string> salida;
    if (!valor.is_array()) return salida;
    for (const auto& v : valor) {
        if (!v.is_string()) continue;
        const auto t = texto::recortar(v.get_ref<const std::string&>());
        if (!t.empty()) salida.emplace_back(t);
    }
    return salida;
}

// An unreadable answer or an empty title is an error; empty lists are accepted.
Resultado<NotasLlamada> leer_notas(std::string_view respuesta) {
    auto leido = json::leer(respuesta);
    if (!leido) return std::unexpected(std::move(leido.error()));
    NotasLlamada n;
    n.titulo = notas::limpiar_titulo(texto::recortar(json::texto(*leido, "titulo")));
    // The error sends hacer to titulo_de_respaldo, so a note never finishes with the model's empty
    // title.
    if (n.titulo.empty()) return fallo("sin título");
    n.resumen = std::string(texto::recortar(json::texto(*leido, "resumen")));
    n.puntos = textos_de_lista(json::campo(*leido, "puntos"));
    n.tareas = textos_de_lista(json::campo(*leido, "tareas"));
    return n;
}

// Blocks for the whole request, so it belongs on a worker thread. Without a `generar` function it
// reports a missing key.
Resultado<NotasLlamada> escribir_notas(const Entorno& e, std::string_view transcripcion) {
    if (!e.generar) return std::unexpected(Error::sin_clave());
    auto respuesta = e.generar(cuerpo_notas(transcripcion), LIMITE_DE_NOTAS);
    if (!respuesta) return std::unexpected(std::move(respuesta.error()));
    return leer_notas(gemini::texto_de_respuesta(*respuesta));
}

// Adds each list under its heading and leaves out the heading of an empty one. Summary "A" with
// the point "x" and no tasks gives "A", a blank line, "Puntos clave" and "• x".
std::string componer_resumen(std::string_view resumen, std::span<const std::string> puntos,
                             std::span<const std::string> anadidas) {
    std::string texto(resumen);
    auto seccion = [&](std::string_view titulo, std::span<const std::string> lineas) {
        if (lineas.empty()) return;
        texto += "\n\n";
        texto += titulo;
        for (const auto& l : lineas) {
            texto += "\n• ";
            texto += l;
        }
    };
    seccion("Puntos clave", puntos);
    seccion("Añadido a tus tareas de hoy", anadidas);
    // With an empty summary the text would begin with the blank line of the first section;
    // trimming removes it.
    return std::string(texto::recortar(texto));
}

// Title from the row's creation stamp. A call created at 10:05 UTC with an offset of 7200 s gives
// "Llamada de las 12:05"; a stamp that cannot be read gives plain "Llamada".
std::string titulo_de_respaldo(std::string_view creada) {
    const auto m = agenda::leer_rfc3339(creada);
    if (!m) return "Llamada";
    using namespace std::chrono;
    // The wall clock of the offset the row was written in, not today's local zone.
    const std::int64_t pared = duration_cast<seconds>(m->instante.time_since_epoch()).count() + m->desfase;
    // The second modulo keeps the result in 0..86399 for times before 1970 too, where % is
    // negative: -3600 becomes 82800, that is 23:00.
    const std::int64_t del_dia = ((pared % 86400) + 86400) % 86400;
    char b[32];
    std::snprintf(b, sizeof b, "Llamada de las %02d:%02d", static_cast<int>(del_dia / 3600),
                  static_cast<int>(del_dia / 60 % 60));
    return b;
}

// The caller must already hold the claim on `id`. It is given up here on success and on error.
void hacer_nota(Llamadas& l, std::int64_t id, bool avisar) {
    const Entorno& e = l.entorno;
    Final final = Final::Fallida;
    if (auto r = hacer(l, id)) {
        final = *r;
    } else {
        diag::linea("llamada", r.error().cadena());
        (void)datos::poner_estado_de_nota(*e.datos, id, "pendiente");
    }
    // Released once the row has its final state, so whoever claims the id next does not have its
    // own state overwritten by this run.
    soltar(l, id);
    if (avisar && e.app)
        isla::emitir_gesto(*e.app, final == Final::Lista ? "listo" : final == Final::Vacia ? "confusion" : "ups");
    avisar_cambio(l);
}

// The job holds shared copies of the state and the writer, so both outlive the caller. It goes to
// the pool if there is one, otherwise to a detached thread.
void tras_terminar(const std::shared_ptr<Llamadas>& l, std::shared_ptr<Escritor> escritor, std::int64_t id) {
    auto cuerpo = [l, escritor, id] {
        if (escritor) {
            bool mal = false;
            try {
                // The join comes before everything else: the tracks are complete only when the
                // writer has ended, and its result may be read only then.
                if (escritor->hilo.joinable()) escritor->hilo.join();
            } catch (const std::system_error&) {
                mal = true;
            }
            if (mal || !escritor->resultado)
                diag::linea("llamada", "el que escribía el audio terminó mal");
            else if (!*escritor->resultado)
                diag::linea("llamada", "al escribir el audio: " + escritor->resultado->error().cadena());
        }
        // Runs even after a writing error, so whatever reached the disk is still transcribed.
        hacer_nota(*l, id, true);
    };
    const Entorno& e = l->entorno;
    if (e.en_pool) {
        e.en_pool(cuerpo);
        return;
    }
    if (e.hilo && e.hilo(cuerpo)) return;
    // No thread to wait on it: the writer ends by itself once its captures have; the pending pass
    // makes the note later.
    if (escritor && escritor->hilo.joinable()) escritor->hilo.detach();
    // A claim left behind would make procesar_pendientes skip this id.
    soltar(*l, id);
}

void procesar_pendientes(Llamadas& l) {
    const Entorno& e = l.entorno;
    auto ids = datos::notas_pendientes(*e.datos, "llamada");
    // Nothing pending, nothing changed: the island keeps what it shows.
    if (!ids || ids->empty()) return;
    for (std::int64_t id : *ids) {
        {
            // A short look under the lock, so that a call someone else is working on keeps its
            // state. The lock is dropped before the store is touched.
            std::lock_guard g(l.cerrojo_ocupadas);
            if (l.ocupadas.contains(id)) continue;
        }
        if (e.motor.modelo_completo && e.motor.modelo_completo()) {
            // The look above no longer holds once its lock is gone; only this claim decides who
            // makes the note.
            if (!reclamar(l, id)) continue;
            (void)datos::poner_estado_de_nota(*e.datos, id, "transcribiendo");
            avisar_cambio(l);
            // No gesture: the user is not waiting for a note made in the background.
            hacer_nota(l, id, false);
        } else {
            (void)datos::poner_estado_de_nota(*e.datos, id, "pendiente");
        }
    }
    // Covers the rows that were only set back to "pendiente", for which no other notice was sent.
    avisar_cambio(l);
}

}  // namespace kuvo::llamadas
