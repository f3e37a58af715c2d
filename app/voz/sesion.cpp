// The asynchronous side of the voice: sending a turn, connecting, resuming and rebuilding the live
// session, the supervisor with its standby test and the retry of a stalled answer.

#include <boost/asio/this_coro.hpp>

#include "app/estado/asio.hpp"
#include "app/voz/voz.hpp"
#include "comun/diag.hpp"

namespace kuvo::voz {

namespace {

using estado::Tarea;
using SalidaOError = Resultado<live::Salida>;

// as_tuple turns the wait's error into a returned value, so a cancelled timer just ends the pause
// early instead of throwing through the caller.
Tarea<void> dormir(std::chrono::milliseconds tiempo) {
    asio::steady_timer t(co_await asio::this_coro::executor, tiempo);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

// A missing key service and a service without a key both come out as nullopt, so callers have one
// case to test.
std::optional<std::string> clave(const Voz& v) { return v.servicios.clave ? v.servicios.clave() : std::nullopt; }

// live::conectar, awaited.
Tarea<Resultado<live::Conexion>> abrir(std::string clave, const live::ConfigSesion& config) {
    using Firma = void(Resultado<live::Conexion>);
    // The configuration crosses as a pointer, so it must outlive the connection attempt;
    // conectar_con_cerrojo keeps it in its own coroutine frame across the await.
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, Firma>(
        [](auto manejador, std::string clave, const live::ConfigSesion* config) {
            live::conectar(
                std::move(clave), *config,
                [m = std::move(manejador)](Resultado<live::Conexion> r) mutable {
                    // The executor is read before the handler is moved away. The dispatch then
                    // resumes the waiting coroutine there, whatever thread the connection result
                    // arrives on.
                    auto ex = asio::get_associated_executor(m);
                    asio::dispatch(ex, [m = std::move(m), r = std::move(r)]() mutable { std::move(m)(std::move(r)); });
                },
                destinos().live);
        },
        asio::use_awaitable, std::move(clave), &config);
}

// conectar with the connection lock already held by the caller.
Tarea<SalidaOError> conectar_con_cerrojo(std::shared_ptr<Voz> v) {
    {
        // A caller that waited for the connection lock while another one connected finds that
        // session here and reuses it. The scope ends this mutex before the first co_await below.
        std::lock_guard g(v->salida.cerrojo);
        if (v->salida.valor && live::abierta(*v->salida.valor)) co_return *v->salida.valor;
    }
    auto k = clave(*v);
    if (!k) co_return fallo("sin clave de Gemini");
    auto config = config_de_sesion(*v);

    auto r = co_await abrir(*k, config);
    if (!r) {
        const std::string primero = r.error().cadena();
        // With no resumption handle, or when the service could not be reached at all, dropping the
        // handle would change nothing, so the error goes back as it is. From here on the handle is
        // taken to be the cause.
        if (primero.starts_with("no se pudo conectar con Gemini Live") || !config.reanudacion)
            co_return std::unexpected(std::move(r.error()));
        // The same handle gets one more try after a pause. `primero` keeps the first error, and
        // that is what the log line below shows even if the second try failed differently.
        if (primero.find("already connected") != std::string::npos) {
            co_await dormir(v->servicios.tiempos.ya_conectada);
            r = co_await abrir(*k, config);
        }
        if (!r) {
            diag::linea("voz", "no se pudo retomar la sesión (" + primero + "); se empieza una nueva");
            // The handle goes from both places: the shared one, which the next config_de_sesion
            // would offer again, and the local copy, already built for the try below.
            v->reanudacion.poner(std::nullopt);
            config.reanudacion.reset();
            r = co_await abrir(*k, config);
            if (!r) co_return std::unexpected(std::move(r.error()));
        }
    }

    // fetch_add returns the old value, so the +1 gives this session's own number. After rehacer
    // raises 4 to 5, the new session gets 6, and events numbered 4 are stale.
    const std::uint32_t numero = v->generacion.fetch_add(1) + 1;
    v->salida.poner(r->salida);
    const Instante ahora = v->ahora();
    // The session's age and its heartbeat both count from the connection, so un_tick sends no beat
    // until a full t.latido has passed.
    v->conectada_en.poner(ahora);
    v->ultimo_latido.poner(ahora);
    v->rehacer = false;
    // Started before the connection lock goes, so no caller sees the session without its task.
    atender_sesion(v, r->salida, std::move(r->eventos), numero);
    co_return r->salida;
}

Tarea<SalidaOError> conectar(std::shared_ptr<Voz> v) {
    // The guard lives in this frame until the inner coroutine has finished, so two callers cannot
    // both find no session and open one each.
    auto guarda = co_await v->conexion->bloquear();
    co_return co_await conectar_con_cerrojo(std::move(v));
}

Tarea<SalidaOError> rehacer(std::shared_ptr<Voz> v) {
    // Held from the close to the new connection: a connection opened by anyone else in the pause
    // would get a number that the rise below makes stale, and its events would all be ignored.
    auto guarda = co_await v->conexion->bloquear();
    // The old output is taken out of v->salida before it is closed, so a sender that looks there
    // during the pause does not pick it up.
    if (auto vieja = v->salida.tomar()) {
        live::cerrar(*vieja);
        co_await dormir(v->servicios.tiempos.cierre);
    }
    v->generacion.fetch_add(1);
    // Cleared even if the connection below fails: the old session is gone by now, so the next
    // asegurar needs only a plain conectar.
    v->descartar = false;
    co_return co_await conectar_con_cerrojo(std::move(v));
}

Tarea<SalidaOError> asegurar(std::shared_ptr<Voz> v) {
    // A session marked for discarding may still be open, and conectar would hand it back; rehacer
    // closes it first.
    if (v->descartar.load()) co_return co_await rehacer(std::move(v));
    co_return co_await conectar(std::move(v));
}

// True once the turn is queued for the live session; false when it could not be sent.
Tarea<bool> enviar(std::shared_ptr<Voz> v, Entrada entrada, AlEscribir al_escribir = {}) {
    if (v->servicios.cerrar_pregunta) v->servicios.cerrar_pregunta();
    if (!clave(*v)) {
        v->limpiar_actividad();
        if (v->app) avisar_isla(*v->app, "clave");
        co_return false;
    }
    v->poner_actividad("pensando");
    v->dijo_algo = false;
    // Set before connecting, so un_tick already counts the turn as waiting; it is set again after
    // the write, so connection time is not charged to the answer. Each early exit below must clear
    // it, or un_tick would later treat an unsent turn as stalled.
    v->esperando_desde.poner(v->ahora());

    auto salida = co_await asegurar(v);
    if (!salida) {
        diag::linea("voz", salida.error().cadena());
        v->esperando_desde.poner(std::nullopt);
        v->limpiar_actividad();
        if (v->app) avisar_isla(*v->app, "conexion");
        co_return false;
    }
    // From here to the frame in the queue nothing waits, so the hook and the write are one step.
    if (al_escribir && !al_escribir()) {
        v->esperando_desde.poner(std::nullopt);
        v->limpiar_actividad();
        co_return false;
    }

    // Notices, circled regions and dropped files take no turn number and leave the user's last
    // request in v->pedido; turno_sin_pedido below tells that this request does not belong to the
    // current turn.
    if (entrada.del_usuario()) {
        PedidoDelTurno pedido;
        pedido.turno = v->turnos.fetch_add(1) + 1;
        if (auto* a = std::get_if<Entrada::Audio>(&entrada.dato)) pedido.contenido = PedidoDelTurno::Audio{a->muestras};
        else pedido.contenido = PedidoDelTurno::Texto{std::get<Entrada::Texto>(entrada.dato).texto};
        v->pedido.poner(std::move(pedido));
    }
    v->turno_sin_pedido = !entrada.del_usuario();
    v->uso_herramienta = false;
    v->guarda_usada = false;
    v->transcripcion.poner({});

    // After connecting, so that it names the window in front at sending time.
    const std::string nota = entrada.del_usuario() ? nota_de_contexto(*v) : std::string();
    // Without a hook a failed write still goes on to be stored: esperando_desde stays set, and
    // un_tick sends the entry again over a rebuilt session once t.atascada has passed.
    const bool escrito = entrada.enviar(*salida, nota, v->servicios.reloj);
    if (!escrito && al_escribir) {
        // A hooked notice is its owner's to retry: no stalled-answer retry may say it meanwhile.
        v->esperando_desde.poner(std::nullopt);
        v->limpiar_actividad();
        co_return false;
    }
    v->esperando_desde.poner(v->ahora());
    v->ultima_entrada.poner(std::move(entrada));
    co_return true;
}

Tarea<void> reintentar_tarea(std::shared_ptr<Voz> v) {
    v->hablando = false;
    v->dijo_algo = false;
    v->cierres_por_saltar = 0;
    // The entry is taken out before the rebuild and put back only after it is sent again, so a
    // failed rebuild drops the turn instead of leaving it for a further retry.
    auto entrada = v->ultima_entrada.tomar();
    auto salida = co_await rehacer(v);
    if (!entrada || !salida) {
        v->esperando_desde.poner(std::nullopt);
        v->limpiar_actividad();
        if (v->app) isla::emitir_gesto(*v->app, "ups");
        co_return;
    }
    // The note and the date are composed afresh, so a repeated turn names the window and the time
    // of the retry.
    const std::string nota = entrada->del_usuario() ? nota_de_contexto(*v) : std::string();
    entrada->enviar(*salida, nota, v->servicios.reloj);
    // Without this restart the next un_tick would still measure from the first send and rebuild
    // again at once.
    v->esperando_desde.poner(v->ahora());
    v->ultima_entrada.poner(std::move(entrada));
}

Tarea<void> un_tick(std::shared_ptr<Voz> v) {
    if (!clave(*v)) co_return;
    std::optional<live::Salida> salida;
    {
        std::lock_guard g(v->salida.cerrojo);
        if (v->salida.valor && live::abierta(*v->salida.valor)) salida = v->salida.valor;
    }
    const Tiempos& t = v->servicios.tiempos;
    const Instante ahora = v->ahora();

    if (!salida) {
        // A failed attempt sets this instant, and ticks before it do nothing. It is computed from
        // a fresh v->ahora(), as connecting may have taken a while since `ahora` was read.
        if (ahora < v->reconectar_desde.leer()) co_return;
        if (auto r = co_await conectar(v); !r) {
            diag::linea("voz", r.error().cadena());
            v->reconectar_desde.poner(v->ahora() + t.tras_fallo_conexion);
        }
        co_return;
    }

    // A running tool can explain a long silence, so the stall test, the rebuild and the heartbeat
    // all wait for it.
    if (v->herramientas_en_curso.load() > 0) co_return;

    const auto esperando = v->esperando_desde.leer();
    const bool pendiente = altavoz_pendiente(*v);
    // Two kinds of stall: a turn still waiting for its answer, or speech with no new event. Sound
    // still pending in the speaker excuses only the second. An age of exactly t.atascada is not
    // yet a stall.
    const bool atascada = (esperando && edad(*esperando, ahora) > t.atascada) ||
                          (v->hablando.load() && edad(v->ultimo_evento.leer(), ahora) > t.atascada && !pendiente);
    if (atascada) {
        co_await reintentar_tarea(v);
        co_return;
    }

    const bool tranquila = v->herramientas_en_curso.load() == 0 && !v->grabando.load() && !v->hablando.load() &&
                           !esperando && !pendiente;
    // A rebuild closes the session, so it waits for a quiet tick. v->rehacer is cleared by a
    // successful connection, so a request made while busy is still there later.
    if ((v->rehacer.load() || edad(v->conectada_en.leer(), ahora) > t.vieja) && tranquila) {
        if (auto r = co_await rehacer(v); !r) {
            diag::linea("voz", r.error().cadena());
            // The old session is already closed here, so the following ticks take the reconnection
            // branch above and respect this delay.
            v->reconectar_desde.poner(v->ahora() + t.tras_fallo_rehacer);
        }
        co_return;
    }

    if (!v->grabando.load() && edad(v->ultimo_latido.leer(), ahora) >= t.latido) {
        live::audio_en_vivo(*salida);
        v->ultimo_latido.poner(v->ahora());
    }
}

// Only a weak pointer survives the pauses: the strong one is released before each sleep, so this
// endless loop does not keep the voice alive and ends once it is gone.
Tarea<void> vigilar_tarea(std::weak_ptr<Voz> debil, std::chrono::milliseconds pausa) {
    co_await dormir(pausa);
    for (;;) {
        std::chrono::system_clock::time_point antes;
        Tiempos tiempos;
        {
            auto v = debil.lock();
            if (!v) co_return;
            co_await un_tick(v);
            // Read after the tick, so a slow connection is not mistaken for standby; the times are
            // copied because `v` is released before the sleep.
            antes = v->servicios.reloj.pared();
            tiempos = v->servicios.tiempos;
        }
        co_await dormir(tiempos.tick);
        auto v = debil.lock();
        if (!v) co_return;
        if (salto_de_espera(antes, v->servicios.reloj.pared(), tiempos)) tras_espera(*v);
    }
}

template <class R, class L>
void correr(Tarea<R> tarea, L listo) {
    // Everything enters as parameters, not captures: parameters are moved into the coroutine
    // frame, while the closure is a temporary that dies when this statement ends.
    estado::lanzar([](Tarea<R> tarea, L listo) -> Tarea<void> {
        if constexpr (std::is_void_v<R>) {
            co_await std::move(tarea);
            if (listo) listo();
        } else {
            auto r = co_await std::move(tarea);
            if (listo) listo(std::move(r));
        }
    }(std::move(tarea), std::move(listo)));
}

}  // namespace

std::shared_ptr<CerrojoAsincrono> detalle::nuevo_cerrojo() { return std::make_shared<CerrojoAsincrono>(); }

void enviar_turno(std::shared_ptr<Voz> voz, Entrada entrada, AlTerminar listo) {
    AlEntregar fin;
    // The wrapper drops the bool, so the caller learns that sending ended, not whether it worked.
    // An empty `listo` must leave `fin` empty, or the wrapper would call an empty function.
    if (listo) fin = [listo = std::move(listo)](bool) mutable { listo(); };
    correr(enviar(std::move(voz), std::move(entrada)), std::move(fin));
}

void decir_aviso(std::shared_ptr<Voz> voz, std::string texto, AlTerminar listo) {
    enviar_turno(std::move(voz), Entrada{Entrada::Aviso{std::move(texto)}}, std::move(listo));
}

void decir_aviso(std::shared_ptr<Voz> voz, std::string texto, AlEscribir al_escribir, AlEntregar entregado) {
    correr(enviar(std::move(voz), Entrada{Entrada::Aviso{std::move(texto)}}, std::move(al_escribir)),
           std::move(entregado));
}

void asegurar_sesion(std::shared_ptr<Voz> voz, AlConectar listo) { correr(asegurar(std::move(voz)), std::move(listo)); }

// Unlike asegurar_sesion, this ignores v->descartar and accepts a session that is still open.
void conectar_sesion(std::shared_ptr<Voz> voz, AlConectar listo) { correr(conectar(std::move(voz)), std::move(listo)); }

void rehacer_sesion(std::shared_ptr<Voz> voz, AlConectar listo) { correr(rehacer(std::move(voz)), std::move(listo)); }

bool salto_de_espera(std::chrono::system_clock::time_point antes, std::chrono::system_clock::time_point ahora,
                     const Tiempos& tiempos) {
    // Strictly greater: with a limit of 10 s, a jump of 15 s counts and one of exactly 10 s does
    // not. A wall clock set back during the pause gives false.
    return ahora > antes && ahora - antes > tiempos.salto_de_espera;
}

void vigilar(std::shared_ptr<Voz> voz) {
    const auto pausa = voz->servicios.tiempos.tick;
    estado::lanzar(vigilar_tarea(voz, pausa));
}

void tick(std::shared_ptr<Voz> voz, AlTerminar listo) { correr(un_tick(std::move(voz)), std::move(listo)); }

void tras_espera(Voz& v) {
    diag::linea("voz", "el equipo estuvo en espera; se rehace la sesión");
    // Nothing reconnects here. The raised generation makes the old session's events stale, the
    // stored entry is dropped so that it is not repeated, and reconectar_desde set to now lifts
    // any earlier delay; vigilar_tarea then goes straight into un_tick, which connects.
    if (auto s = v.salida.tomar()) live::cerrar(*s);
    v.generacion.fetch_add(1);
    v.descartar = false;
    v.hablando = false;
    v.cierres_por_saltar = 0;
    v.esperando_desde.poner(std::nullopt);
    v.ultima_entrada.poner(std::nullopt);
    v.altavoz.poner(nullptr);
    v.reconectar_desde.poner(v.ahora());
    v.limpiar_actividad();
}

void reintentar(std::shared_ptr<Voz> voz, AlTerminar listo) {
    correr(reintentar_tarea(std::move(voz)), std::move(listo));
}

void reintentar_turno(std::shared_ptr<Voz> voz) { reintentar(std::move(voz)); }

}  // namespace kuvo::voz
