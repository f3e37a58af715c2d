// The session task: one per live connection. It plays the model's speech, follows its turns, runs
// the guards and the yes/no step at each turn end, hands tool calls to their own task and decides,
// when the connection ends, whether the pending turn is sent again.

#include "app/confirmar.hpp"
#include "app/estado/asio.hpp"
#include "app/herramientas/confirmacion.hpp"
#include "app/voz/voz.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"

namespace kuvo::voz {

namespace {

using estado::Tarea;

// A connection that closes sooner than this after conectada_en counts as a short one in cerrada:
// its turn is not sent again there, which keeps a service that hangs up at once from being hit by
// a loop of retries.
constexpr std::chrono::seconds VIDA_MINIMA{10};
// Added to the moment of a short close to give reconectar_desde. With a connection opened at
// second 100 and closed at 104, the life is 4 s, under VIDA_MINIMA, so reconectar_desde becomes
// 194. voz_guardar_clave moves that mark back to the present.
constexpr std::chrono::seconds ESPERA_TRAS_CIERRE_CORTO{90};

// Turns the callback of live::recibir into something a coroutine can wait for. The completion
// handler travels inside the callback and is called with the event, or with an empty optional,
// which atender takes as the end of the stream.
Tarea<std::optional<live::EventoSesion>> siguiente(const live::Eventos& eventos) {
    using Firma = void(std::optional<live::EventoSesion>);
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, Firma>(
        [](auto manejador, live::Eventos eventos) {
            live::recibir(eventos, [m = std::move(manejador)](std::optional<live::EventoSesion> e) mutable {
                // The executor is read before m is moved into the inner lambda; afterwards there
                // would be no handler left to ask. Dispatching there resumes the coroutine on its
                // own executor, whichever thread live::recibir calls back on.
                auto ex = asio::get_associated_executor(m);
                asio::dispatch(ex, [m = std::move(m), e = std::move(e)]() mutable { std::move(m)(std::move(e)); });
            });
        },
        asio::use_awaitable, eventos);
}

// The parameters are taken by value because the coroutine outlives its caller: its frame must own
// them, and siguiente holds a reference to eventos while it waits. The next event is asked for
// after the previous one has been handled, so the events of one session are not handled at the
// same time as each other.
Tarea<void> atender(std::shared_ptr<Voz> v, live::Salida salida, live::Eventos eventos, std::uint32_t generacion) {
    while (auto e = co_await siguiente(eventos))
        if (!atender_evento(v, salida, generacion, std::move(*e))) break;
}

// Lowers the counter by one only while it is above zero; true when it did.
bool bajar_si_hay(std::atomic<std::uint32_t>& n) {
    auto actual = n.load();
    // A failed exchange writes the current count into actual, so the test against zero is made
    // again on fresh data. A plain subtraction at zero would wrap to 4294967295 and make
    // turno_completo skip nearly all later turn ends.
    while (actual > 0)
        if (n.compare_exchange_weak(actual, actual - 1)) return true;
    return false;
}

// A guard's notice as a user turn on this session, kept for a retry; the turn end stops there.
void enviar_aviso_de_guarda(Voz& v, const live::Salida& salida, std::string_view aviso) {
    Entrada entrada{Entrada::Aviso{std::string(aviso)}};
    // Sent before it is stored, because the entry is moved into ultima_entrada below.
    entrada.enviar(salida, "", v.servicios.reloj);
    v.hablando = false;
    // Puts the session back in the waiting state: ocupada stays true, and a close that comes
    // before the answer makes cerrada send the turn again.
    v.esperando_desde.poner(v.ahora());
    v.ultima_entrada.poner(std::move(entrada));
    v.poner_actividad("pensando");
}

// The first audio ends the wait and starts the speaking state, so hablando takes over from
// esperando_desde as the sign of a turn under way. Audio of an old generation or a discarded turn
// changes nothing.
void sonar(Voz& v, bool actual, const live::EventoSesion::Audio& a) {
    if (!actual) return;
    v.ultimo_evento.poner(v.ahora());
    v.esperando_desde.poner(std::nullopt);
    v.hablando = true;
    // Tells turno_completo that the turn was not silent, which keeps the silence guard from
    // firing.
    v.dijo_algo = true;
    // With no speaker to be had the samples are dropped, but the turn still counts as spoken and
    // the state moves on as usual.
    if (auto altavoz = reabrir_altavoz(v)) audio::encolar_para_altavoz(*altavoz, a.muestras);
    v.poner_actividad("hablando");
}

// Prepares the state for a turn that goes on after its tools, then hands the calls over. The flags
// and counters are set before atender_herramienta runs, so that whatever it starts finds them in
// place.
void herramientas_llamadas(const std::shared_ptr<Voz>& v, bool actual, const live::Salida& salida,
                           std::uint32_t generacion, live::EventoSesion::Herramientas h) {
    if (!actual) return;
    // From here the request is no longer kept for sending again: its tools are about to run, and a
    // second copy could make them run twice.
    v->ultima_entrada.poner(std::nullopt);
    v->ultimo_evento.poner(v->ahora());
    v->uso_herramienta = true;
    // Speech from before the tool does not count. The model has to speak again after it, or the
    // silence guard in turno_completo fires.
    v->dijo_algo = false;
    // One per message, not per call: a message with three calls adds 1, because the model closes
    // it with a single turn end.
    v->cierres_por_saltar.fetch_add(1);
    v->herramientas_en_curso.fetch_add(1);
    atender_herramienta(v, salida, std::move(h.llamadas), generacion);
}

// Drops the sound still waiting to be played, whatever the generation of the event. The locks are
// taken slot first and queue second, the same order as in callar and suena; the reverse order here
// could deadlock with them.
void interrumpido(Voz& v) {
    std::lock_guard g(v.altavoz.cerrojo);
    if (!v.altavoz.valor) return;
    std::lock_guard c(v.altavoz.valor->cola->cerrojo);
    v.altavoz.valor->cola->muestras.clear();
}

// The end of a model turn.
void turno_completo(const std::shared_ptr<Voz>& v, bool actual, const live::Salida& salida) {
    v->ultimo_evento.poner(v->ahora());
    // Each tool-call message takes the next turn end for itself.
    if (bajar_si_hay(v->cierres_por_saltar)) return;
    // Taken even when the turn is not current, so that its text does not run into the next one.
    // The return above leaves the transcript alone: what was said before a tool call is joined to
    // what comes after it and judged as one text.
    const std::string texto = v->transcripcion.tomar();

    if (actual) {
        // A turn that used a tool did more than promise, so its words are not checked. The same
        // goes for a turn marked turno_sin_pedido.
        if (!v->uso_herramienta.load() && !v->turno_sin_pedido.load()) {
            if (auto aviso = guarda_de_turno(texto)) {
                // guarda_usada is shared with the silence guard below, so the two have one notice
                // between them while it stays set. If the model promises again after the notice,
                // it is logged, the island shows a gesture and the turn ends normally, which stops
                // an endless exchange of notices.
                if (!v->guarda_usada.exchange(true)) {
                    diag::linea("guarda", "prometió sin hacer nada («" + std::string(texto::recortar(texto)) + "»)");
                    return enviar_aviso_de_guarda(*v, salida, *aviso);
                }
                diag::linea("guarda", "volvió a prometer sin hacer nada");
                if (v->app) isla::emitir_gesto(*v->app, "ups");
            }
        }
        // Read once, so that the note and the comparison below speak of the same turn even if
        // turnos moves on in between.
        const std::uint32_t turno = v->turnos.load();
        herramientas::anotar_pregunta_delicada(texto, turno, v->servicios.reloj);
        if (!texto::recortar(texto).empty()) {
            // Two ways lead to the buttons: an action is held for this very turn, or the text
            // itself reads as a yes/no question. A turn number left over from earlier does not
            // match and shows nothing by itself.
            const auto retenido = herramientas::turno_retenido();
            if ((retenido && *retenido == turno) || confirmar::pregunta_si_o_no(texto))
                confirmar::preguntar(confirmar::manos_del_programa(v->app, v));
        }
        // The order of the two tests matters: exchange runs only when nothing was said, so a turn
        // that spoke does not use up the guard. A second silent turn finds it already used and
        // falls through to the normal end.
        if (!v->dijo_algo.load() && !v->guarda_usada.exchange(true)) {
            diag::linea("guarda", "terminó sin decir nada");
            return enviar_aviso_de_guarda(*v, salida, AVISO_SILENCIO);
        }
    }

    // The normal end, reached by turns that are no longer current as well. Clearing the kept entry
    // means that a later close has nothing of this turn to send.
    v->hablando = false;
    v->ultima_entrada.poner(std::nullopt);
    // esperando_desde is still set only if no audio arrived, and then the activity word goes now.
    // After audio, sonar has already cleared it and the word stays, since samples may still be
    // playing; limpiar_actividad in fuente_de_nivel can remove it later.
    if (v->esperando_desde.tomar()) v->limpiar_actividad();
}

// Works out whether this close concerns the session in use, how long the connection lived and
// whether a turn was cut off. It does nothing for an old generation.
void cerrada(const std::shared_ptr<Voz>& v, const live::Salida& salida, std::uint32_t generacion) {
    if (v->generacion.load() != generacion) return;
    {
        // A connection whose handle a rebuild already took is no longer current: its close was
        // asked for and must not send the turn a second time.
        std::lock_guard g(v->salida.cerrojo);
        // Comparing the senders tells this connection from a newer one that may already sit in the
        // slot. The check and the reset share one lock, so a new handle cannot be put in between
        // them and be thrown away.
        if (!v->salida.valor || v->salida.valor->emisor != salida.emisor) return;
        v->salida.valor.reset();
    }
    const Instante ahora = v->ahora();
    const Instante abierta = v->conectada_en.leer();
    // A connection time later than now is also treated as a short life.
    if (ahora < abierta || ahora - abierta < VIDA_MINIMA) {
        v->reconectar_desde.poner(ahora + ESPERA_TRAS_CIERRE_CORTO);
        return;
    }
    // A close while idle needs nothing more: the slot is already empty. With a turn waiting or
    // half spoken, reintentar_turno takes over.
    if (v->esperando_desde.leer() || v->hablando.load()) reintentar_turno(v);
}

}  // namespace

// Sends one event to its handler and tells atender whether to go on; a close is the one case that
// returns false. The chain of types has no final else, so a new kind of event without a branch
// would compile and be ignored.
bool atender_evento(const std::shared_ptr<Voz>& v, const live::Salida& salida, std::uint32_t generacion,
                    live::EventoSesion evento) {
    // Worked out once per event and passed down. Audio, tool calls and transcript are dropped when
    // it is false, while the resumption handle, the goodbye, errors and interruptions are handled
    // all the same.
    const bool actual = v->generacion.load() == generacion && !v->descartar.load();
    using E = live::EventoSesion;
    return std::visit(
        [&](auto&& e) -> bool {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, E::Audio>) {
                sonar(*v, actual, e);
            } else if constexpr (std::is_same_v<T, E::Herramientas>) {
                herramientas_llamadas(v, actual, salida, generacion, std::move(e));
            } else if constexpr (std::is_same_v<T, E::Transcripcion>) {
                if (actual) {
                    std::lock_guard g(v->transcripcion.cerrojo);
                    v->transcripcion.valor += e.texto;
                }
            } else if constexpr (std::is_same_v<T, E::Interrumpido>) {
                interrumpido(*v);
            } else if constexpr (std::is_same_v<T, E::TurnoCompleto>) {
                turno_completo(v, actual, salida);
            } else if constexpr (std::is_same_v<T, E::Adios>) {
                // Only a mark: the loop goes on and this connection's remaining events are still
                // handled.
                v->rehacer = true;
            } else if constexpr (std::is_same_v<T, E::NuevoManejador>) {
                // Kept so that a later connection can resume this one. ajustes_voz,
                // voz_guardar_clave and reiniciar drop it when the next connection must start
                // afresh.
                v->reanudacion.poner(std::move(e.manejador));
            } else if constexpr (std::is_same_v<T, E::Error>) {
                diag::linea("Gemini Live", e.texto);
            } else if constexpr (std::is_same_v<T, E::Cerrada>) {
                cerrada(v, salida, generacion);
                return false;
            }
            return true;
        },
        std::move(evento.dato));
}

// The generation given here is the one the connection was opened under; once v->generacion moves
// past it, the events that arrive are no longer current. The coroutine's own shared pointer keeps
// the voice state alive until its loop ends.
void atender_sesion(std::shared_ptr<Voz> voz, live::Salida salida, live::Eventos eventos, std::uint32_t generacion) {
    estado::lanzar(atender(std::move(voz), std::move(salida), std::move(eventos), generacion));
}

}  // namespace kuvo::voz
