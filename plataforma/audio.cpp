// Audio devices over PulseAudio. The host keeps one connection with a threaded main loop for its
// device lookups and every stream built on them; the callbacks run on the loop's thread.

#include "plataforma/audio.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace kuvo::plataforma::audio {

// A value outside the listed cases, such as one cast from an integer, falls past the switch to
// "?".
std::string_view nombre_de_formato(Formato formato) {
    switch (formato) {
        case Formato::I8: return "I8";
        case Formato::I16: return "I16";
        case Formato::I24: return "I24";
        case Formato::I32: return "I32";
        case Formato::I64: return "I64";
        case Formato::U8: return "U8";
        case Formato::U16: return "U16";
        case Formato::U24: return "U24";
        case Formato::U32: return "U32";
        case Formato::U64: return "U64";
        case Formato::F32: return "F32";
        case Formato::F64: return "F64";
        case Formato::DsdU8: return "DsdU8";
        case Formato::DsdU16: return "DsdU16";
        case Formato::DsdU32: return "DsdU32";
    }
    return "?";
}

namespace {

using namespace std::chrono_literals;

// Bound of every exchange with the server: connecting, each query, connecting a stream, uncorking.
constexpr auto PLAZO = 2000ms;
// Small buffers: the server's defaults add seconds of latency.
// A capture gets its samples every 10 ms: the first ones soon after it starts, and little is still
// on its way when it stops.
constexpr auto FRAGMENTO_DE_CAPTURA = 10ms;
// Enough to ride out a busy machine without underruns. A sound after silence does not wait behind
// it: it is written in place of the silence the server holds (Entrega::EnSuLugar).
constexpr auto LATENCIA_DE_SALIDA = 80ms;
// The least the server should ask for at a time: a quarter of the 80 ms target, so a refill is
// requested well before the buffer runs dry.
constexpr auto PETICION_DE_SALIDA = 20ms;

// Holds the loop's lock for a scope. Objects attached to the loop may be touched only with it
// held. Callbacks already run with it held, on the loop's thread, and must not create one of
// these: that thread may not take the lock again.
class Cerrojo {
public:
    explicit Cerrojo(pa_threaded_mainloop* bucle) : bucle_(bucle) { pa_threaded_mainloop_lock(bucle_); }
    ~Cerrojo() { pa_threaded_mainloop_unlock(bucle_); }
    Cerrojo(const Cerrojo&) = delete;
    Cerrojo& operator=(const Cerrojo&) = delete;

private:
    pa_threaded_mainloop* bucle_;
};

// Owns the loop's thread and the context that runs on it. Either pointer may be null, because
// `conectar` can return halfway through and leave the cleanup to the destructor. Copying is
// barred, as two owners would free the same loop twice.
struct Conexion {
    pa_threaded_mainloop* bucle = nullptr;
    pa_context* contexto = nullptr;

    Conexion() = default;
    Conexion(const Conexion&) = delete;
    Conexion& operator=(const Conexion&) = delete;
    ~Conexion() {
        if (!bucle) return;
        if (contexto) {
            Cerrojo cerrojo(bucle);
            // Cleared first, so that disconnecting does not call back while the object is being
            // destroyed.
            pa_context_set_state_callback(contexto, nullptr, nullptr);
            pa_context_disconnect(contexto);
            pa_context_unref(contexto);
        }
        // Done after the lock is released: stopping waits for the loop's thread, which needs the
        // lock to finish its turn. It must not run on that thread either, so a callback must not
        // drop the last reference to a connection.
        pa_threaded_mainloop_stop(bucle);
        pa_threaded_mainloop_free(bucle);
    }
};

// Wakes the threads in `pa_threaded_mainloop_wait`; the 0 means the caller does not wait for them
// to take note. A wake-up says only that something may have changed, so each waiter checks its own
// condition again.
void despertar(pa_threaded_mainloop* bucle) { pa_threaded_mainloop_signal(bucle, 0); }

// With the loop locked: waits until listo() holds or the bound passes. Answers listo().
template <class F>
bool esperar(Conexion& c, F listo) {
    // Asked first, so that an exchange already over costs no timer. Not for use in callbacks:
    // waiting there would block the very thread that has to deliver the answer.
    if (listo()) return true;
    struct Alarma {
        pa_threaded_mainloop* bucle;
        bool sonada = false;
    } alarma{c.bucle};
    // The timer fires on the loop's thread, which can run because the wait gives up the lock. It
    // only raises a flag and wakes the waiter.
    auto* evento = pa_context_rttime_new(
        c.contexto, pa_rtclock_now() + std::chrono::duration_cast<std::chrono::microseconds>(PLAZO).count(),
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* datos) {
            auto* a = static_cast<Alarma*>(datos);
            a->sonada = true;
            despertar(a->bucle);
        },
        &alarma);
    // Without a timer nothing would bound the wait, so it answers with the state of things now.
    if (!evento) return listo();
    while (!listo() && !alarma.sonada) pa_threaded_mainloop_wait(c.bucle);
    // Freed whether or not it fired: a timer left pending would later write to `alarma`, which is
    // gone once this function returns.
    pa_threaded_mainloop_get_api(c.bucle)->time_free(evento);
    // Asked once more, so an answer that came in together with the alarm still counts.
    return listo();
}

// With the loop locked: waits for an operation to finish; cancels it when the bound passes.
bool esperar_operacion(Conexion& c, pa_operation* op) {
    // A null operation is a request PulseAudio could not issue; to the callers it is the same as
    // one that failed.
    if (!op) return false;
    pa_operation_set_state_callback(op, [](pa_operation*, void* bucle) { despertar(static_cast<pa_threaded_mainloop*>(bucle)); },
                                    c.bucle);
    const bool hecha = esperar(c, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // The callers' callbacks write into variables on the callers' stacks. Cancelling makes sure
    // that a late answer finds no callback to run after they have returned.
    if (!hecha) pa_operation_cancel(op);
    pa_operation_set_state_callback(op, nullptr, nullptr);
    // Read before the unref, which may free the operation. DONE says only that the exchange
    // finished; whether the server found or accepted something is in the flag the caller's own
    // callback sets.
    const bool bien = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return bien;
}

// The context keeps just its latest error, so this is asked for right after the failure, before
// another call replaces it.
std::string error_de(pa_context* contexto) { return pa_strerror(pa_context_errno(contexto)); }

// Why an exchange with the server came to nothing.
std::string sin_respuesta(Conexion& c) {
    // The context's state separates the two cases: still READY is taken as a server that did not
    // answer, anything else as a broken link.
    if (pa_context_get_state(c.contexto) == PA_CONTEXT_READY) return "el servidor de sonido no respondió a tiempo";
    return "se perdió la conexión con el servidor de sonido: " + error_de(c.contexto);
}

// Builds a connection and waits until it is READY. The loop's thread starts only after the
// callback is set and connecting has begun, so until then nothing runs alongside and no lock is
// needed. The early returns drop a half-built `Conexion`, whose destructor copes with what is
// missing.
Resultado<std::shared_ptr<Conexion>> conectar() {
    auto c = std::make_shared<Conexion>();
    c->bucle = pa_threaded_mainloop_new();
    if (!c->bucle) return fallo("no se pudo crear el bucle de sonido");
    pa_proplist* propiedades = pa_proplist_new();
    pa_proplist_sets(propiedades, PA_PROP_APPLICATION_NAME, "Kuvo");
    pa_proplist_sets(propiedades, PA_PROP_APPLICATION_ID, "kuvo");
    c->contexto = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->bucle), "Kuvo", propiedades);
    // The context made its own copy of the properties, so ours is freed whether or not it was
    // created.
    pa_proplist_free(propiedades);
    if (!c->contexto) return fallo("no se pudo crear el contexto de sonido");
    pa_context_set_state_callback(
        c->contexto, [](pa_context*, void* bucle) { despertar(static_cast<pa_threaded_mainloop*>(bucle)); }, c->bucle);
    // Never start a sound server of our own: no server means no device.
    if (pa_context_connect(c->contexto, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fallo("no se pudo conectar con el servidor de sonido: " + error_de(c->contexto));
    if (pa_threaded_mainloop_start(c->bucle) < 0) return fallo("no se pudo arrancar el bucle de sonido");
    std::optional<std::string> error;
    {
        Cerrojo cerrojo(c->bucle);
        const bool respondio = esperar(*c, [&] {
            const auto estado = pa_context_get_state(c->contexto);
            // FAILED and TERMINATED end the wait too, so a refused connection is reported at once
            // and not after the full two seconds.
            return estado == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(estado);
        });
        if (!respondio)
            error = "el servidor de sonido no respondió a tiempo";
        else if (pa_context_get_state(c->contexto) != PA_CONTEXT_READY)
            error = "no se pudo conectar con el servidor de sonido: " + error_de(c->contexto);
    }
    // The connection is released outside the loop's lock.
    if (error) return fallo(*error);
    return c;
}

// With the owner's lock held: the kept connection while it is up, else a new one, kept. Each new
// connection costs several exchanges with the server; a capture that starts at a key press should
// not pay them.
Resultado<std::shared_ptr<Conexion>> conexion_viva(std::shared_ptr<Conexion>& guardada) {
    if (guardada) {
        // This lock ends with the block, before the `reset` below: dropping the last reference
        // stops the loop, which must not happen while its lock is held.
        Cerrojo bloqueo(guardada->bucle);
        if (pa_context_get_state(guardada->contexto) == PA_CONTEXT_READY) return guardada;
    }
    // Streams still on a broken connection keep it until they go.
    guardada.reset();
    auto nueva = conectar();
    // On failure `guardada` is left empty, so the next call tries to connect again.
    if (!nueva) return std::unexpected(std::move(nueva.error()));
    guardada = std::move(*nueva);
    return guardada;
}

// What `describir` copies out of the server's answer, whose strings last only as long as the
// callback. `monitor` is filled for a sink and `monitor_de` for a source; the other one keeps its
// default.
struct InfoDispositivo {
    bool hallado = false;
    std::string nombre;
    std::string monitor;                  // of a sink: its monitor source
    std::uint32_t monitor_de = PA_INVALID_INDEX;  // of a source: the sink it monitors
    pa_sample_spec muestra{};
};

// Name of the default device in one direction. Both names come in a single answer and are copied
// in the callback; an empty one means there is no default on that side.
Resultado<std::string> predeterminado(Conexion& c, Direccion direccion) {
    struct Info {
        bool hallado = false;
        std::string fuente, salida;
    } info;
    Cerrojo cerrojo(c.bucle);
    auto* op = pa_context_get_server_info(
        c.contexto,
        [](pa_context*, const pa_server_info* i, void* datos) {
            auto* r = static_cast<Info*>(datos);
            // A query that failed can still end as DONE with a null answer, which is why `hallado`
            // is checked as well as the operation.
            if (!i) return;
            r->hallado = true;
            if (i->default_source_name) r->fuente = i->default_source_name;
            if (i->default_sink_name) r->salida = i->default_sink_name;
        },
        &info);
    if (!esperar_operacion(c, op) || !info.hallado) return fallo(sin_respuesta(c));
    const auto& nombre = direccion == Direccion::Entrada ? info.fuente : info.salida;
    if (nombre.empty())
        return fallo(direccion == Direccion::Entrada ? "el servidor de sonido no tiene entrada predeterminada"
                                                     : "el servidor de sonido no tiene salida predeterminada");
    return nombre;
}

// Looks a name up among the sources for Entrada and among the sinks for Salida. The answer is
// filled in on the loop's thread while this one waits, and is returned only after that wait is
// over.
Resultado<InfoDispositivo> describir(Conexion& c, Direccion direccion, const std::string& nombre) {
    InfoDispositivo info;
    Cerrojo cerrojo(c.bucle);
    pa_operation* op;
    if (direccion == Direccion::Entrada) {
        op = pa_context_get_source_info_by_name(
            c.contexto, nombre.c_str(),
            [](pa_context*, const pa_source_info* i, int fin, void* datos) {
                auto* r = static_cast<InfoDispositivo*>(datos);
                // The callback runs for the match and once more to finish, with `fin` positive at
                // the end of the list and negative on an error. Neither finishing call touches the
                // result, so an unknown name leaves `hallado` false.
                if (fin != 0 || !i) return;
                r->hallado = true;
                r->nombre = i->name ? i->name : "";
                r->monitor_de = i->monitor_of_sink;
                r->muestra = i->sample_spec;
            },
            &info);
    } else {
        op = pa_context_get_sink_info_by_name(
            c.contexto, nombre.c_str(),
            [](pa_context*, const pa_sink_info* i, int fin, void* datos) {
                auto* r = static_cast<InfoDispositivo*>(datos);
                if (fin != 0 || !i) return;
                r->hallado = true;
                r->nombre = i->name ? i->name : "";
                r->monitor = i->monitor_source_name ? i->monitor_source_name : "";
                r->muestra = i->sample_spec;
            },
            &info);
    }
    if (!esperar_operacion(c, op)) return fallo(sin_respuesta(c));
    // Reached when the device goes away between the query that named it and this one, and also for
    // a name that never existed in this direction, which `poner_predeterminado` uses to find out
    // what an id is.
    if (!info.hallado) return fallo("el dispositivo predeterminado ya no está: " + nombre);
    return info;
}

// Drops byte order and packing: S24LE takes 3 bytes a sample and S24_32LE takes 4, yet both come
// out as I24. The result tells the device's depth, then, and not a memory layout. An unlisted
// format gives nothing, which `configuracion` turns into an error.
std::optional<Formato> formato_de(pa_sample_format_t formato) {
    switch (formato) {
        case PA_SAMPLE_U8:
        case PA_SAMPLE_ALAW:  // companded 8-bit
        case PA_SAMPLE_ULAW: return Formato::U8;
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE: return Formato::I16;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE: return Formato::F32;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE: return Formato::I32;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return Formato::I24;
        default: return std::nullopt;
    }
}

// Sorts PulseAudio's codes into the kinds callers act on. A stream killed by the server counts as
// a lost device, like one whose entity is gone, while a refused or ended connection means that the
// host itself is away.
TipoDeFallo tipo_de(int error) {
    switch (error) {
        case PA_ERR_KILLED:
        case PA_ERR_NOENTITY: return TipoDeFallo::DispositivoNoDisponible;
        case PA_ERR_CONNECTIONTERMINATED:
        case PA_ERR_CONNECTIONREFUSED: return TipoDeFallo::AnfitrionNoDisponible;
        case PA_ERR_ACCESS:
        case PA_ERR_AUTHKEY: return TipoDeFallo::PermisoDenegado;
        case PA_ERR_BUSY: return TipoDeFallo::DispositivoOcupado;
        default: return TipoDeFallo::Otro;
    }
}

// One stream in either direction, with the user's functions. PulseAudio calls the static `al_`
// functions on the loop's thread with the lock held and this object as `yo`, so they use the
// fields freely, while other threads need a `Cerrojo`. The object's address is registered with the
// stream, so it must not move; `construir` keeps it on the heap from the start.
class FlujoPulse final : public Flujo {
public:
    // Declared first, released last: the callbacks go before the connection.
    std::shared_ptr<Conexion> conexion;
    pa_stream* flujo = nullptr;
    // Bytes of one sample for every channel together: 4 for stereo I16, 8 for stereo F32. It is a
    // divisor throughout, so it must not be 0.
    std::size_t bytes_por_marco = 1;
    // The alternative held settles both direction and sample type: `al_leer` looks for the
    // AlRecibir ones and `al_pedir` for the AlLlenar ones.
    std::variant<std::monostate, AlRecibirI16, AlRecibirF32, AlLlenarI16, AlLlenarF32> datos;
    AlFallar al_fallar;
    bool construido = false;  // from here on, stream errors go to al_fallar
    bool perdido = false;     // a dead stream is reported once
    // A capture that delivers nothing captured before this instant; cleared at its first later frame.
    std::optional<std::chrono::steady_clock::time_point> desde;
    double frecuencia = 1;
    // Scratch space for `entregar` when a fragment is misaligned, kept here so that its memory is
    // reused from one fragment to the next.
    std::vector<std::int16_t> copia_i16;
    std::vector<float> copia_f32;

    ~FlujoPulse() override {
        // Null when `construir` gave up before the stream existed; there is nothing to undo then.
        if (!flujo) return;
        // Taking the lock waits out a callback in progress. A stream must therefore not be
        // destroyed from inside its own callbacks, which run on the thread that may not take the
        // lock.
        Cerrojo cerrojo(conexion->bucle);
        // The callbacks go before the disconnect, which changes the stream's state and would
        // otherwise call into an object being destroyed.
        pa_stream_set_state_callback(flujo, nullptr, nullptr);
        pa_stream_set_read_callback(flujo, nullptr, nullptr);
        pa_stream_set_write_callback(flujo, nullptr, nullptr);
        pa_stream_set_moved_callback(flujo, nullptr, nullptr);
        pa_stream_set_underflow_callback(flujo, nullptr, nullptr);
        pa_stream_set_overflow_callback(flujo, nullptr, nullptr);
        pa_stream_disconnect(flujo);
        pa_stream_unref(flujo);
    }

    // Streams are connected corked, and uncorking here is what sets them going. It waits for the
    // server's confirmation, so it must not be called from a callback.
    Resultado<void> iniciar() override {
        Cerrojo cerrojo(conexion->bucle);
        struct Respuesta {
            bool exito = false;
        } respuesta;
        auto* op = pa_stream_cork(
            flujo, 0, [](pa_stream*, int exito, void* r) { static_cast<Respuesta*>(r)->exito = exito != 0; },
            &respuesta);
        const bool hecha = esperar_operacion(*conexion, op);
        // Two separate conditions: the exchange finished in time, and the server said yes.
        if (hecha && respuesta.exito) return {};
        // With the stream still READY, the missing answer is a matter of time or of the link. If
        // the stream itself has died, the context's error says more.
        if (!hecha && pa_stream_get_state(flujo) == PA_STREAM_READY) return fallo(sin_respuesta(*conexion));
        return fallo("no se pudo iniciar el flujo de sonido: " + error_de(conexion->contexto));
    }

    void avisar(TipoDeFallo tipo, std::string texto) {
        // Before `construido` is set, a failure reaches the caller as the result of `construir`,
        // so it is not reported here as well. The function runs on the loop's thread with its lock
        // held, and must not wait for the server.
        if (construido && al_fallar) al_fallar(Fallo{tipo, std::move(texto)});
    }

    static void al_cambiar_estado(pa_stream* s, void* yo) {
        auto* f = static_cast<FlujoPulse*>(yo);
        // Done before any check: while the stream is being built `construido` is still false, and
        // this wake-up is what lets `construir` see the new state.
        despertar(f->conexion->bucle);
        const auto estado = pa_stream_get_state(s);
        if (!f->construido || f->perdido) return;
        if (estado == PA_STREAM_FAILED) {
            f->perdido = true;
            const int error = pa_context_errno(f->conexion->contexto);
            f->avisar(tipo_de(error), pa_strerror(error));
        } else if (estado == PA_STREAM_TERMINATED) {
            f->perdido = true;
            f->avisar(TipoDeFallo::DispositivoNoDisponible, "el flujo de sonido terminó");
        }
    }

    template <class T, class Llamada>
    static void entregar(FlujoPulse* f, const void* datos, std::size_t bytes, std::vector<T>& copia, Llamada& llamada) {
        // Counts whole frames only: with 4-byte stereo I16 frames, 10 bytes give 8, that is 4
        // samples. The trailing part of a frame is not delivered.
        const std::size_t cuantas = (bytes - bytes % f->bytes_por_marco) / sizeof(T);
        if (cuantas == 0) return;
        // Reading a `T` through a misaligned pointer is undefined behaviour, so such data is
        // copied first; aligned data is passed in place. Either way the span is good only during
        // the call, because the fragment is dropped afterwards and `copia` is overwritten by the
        // next one.
        if (reinterpret_cast<std::uintptr_t>(datos) % alignof(T) == 0) {
            llamada(std::span<const T>(static_cast<const T*>(datos), cuantas));
        } else {
            copia.resize(cuantas);
            std::memcpy(copia.data(), datos, cuantas * sizeof(T));
            llamada(std::span<const T>(copia));
        }
    }

    // With `desde`: seconds since the oldest unread frame was captured. The server's own figure
    // (its timing, which counts what the source held back); without one yet, as if the newest
    // frame were captured now.
    double edad_de_lo_no_leido(pa_stream* s) const {
        pa_usec_t usec = 0;
        int negativa = 0;
        // The call fails until timing data has arrived. A negative latency, which a monitor can
        // have, belongs to frames captured but not yet played, and is taken as age 0. A latency of
        // 250000 µs gives 0.25.
        if (pa_stream_get_latency(s, &usec, &negativa) == 0) return negativa ? 0.0 : static_cast<double>(usec) / 1e6;
        // Here the queue itself is the measure: 480 unread frames at 48000 Hz make the oldest one
        // 0.01 s old.
        return static_cast<double>(pa_stream_readable_size(s) / bytes_por_marco) / frecuencia;
    }

    // Bytes at the front of a chunk whose first frame is `edad` seconds old that were captured
    // before `desde`; clears `desde` once a later frame comes.
    std::size_t antes_de_desde(double edad, std::size_t bytes, std::chrono::steady_clock::time_point ahora) {
        const std::size_t marcos = bytes / bytes_por_marco;
        const auto primera = ahora - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(edad));
        const double antes = std::chrono::duration<double>(*desde - primera).count();
        // At 48000 Hz, take 480 frames whose first is 30 ms old, with `desde` 25 ms ago: that
        // frame came 5 ms too early, so 240 frames are cut. Were it 40 ms old, 15 ms would mean
        // 720 frames, capped at the 480 there are. Rounding up cuts a frame that begins just
        // before the instant.
        const auto n = antes <= 0 ? std::size_t{0}
                                  : std::min(marcos, static_cast<std::size_t>(std::ceil(antes * frecuencia)));
        // Only a chunk with something left to deliver clears it. A chunk cut whole leaves it set,
        // and the next one is measured too.
        if (n < marcos) desde.reset();
        return n * bytes_por_marco;
    }

    static void al_leer(pa_stream* s, std::size_t, void* yo) {
        auto* f = static_cast<FlujoPulse*>(yo);
        const auto ahora = std::chrono::steady_clock::now();
        // Measured once for all that is queued, before anything is dropped; the loop then moves
        // `edad` forward itself. Once `desde` is cleared the measuring is skipped.
        double edad = f->desde ? f->edad_de_lo_no_leido(s) : 0.0;
        while (pa_stream_readable_size(s) > 0) {
            const void* datos = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means that nothing was peeked, and then `pa_stream_drop` must not be
            // called. A hole is different: it has a size but no data, and goes on to be dropped.
            if (pa_stream_peek(s, &datos, &bytes) < 0 || bytes == 0) return;
            const std::size_t fuera = f->desde ? f->antes_de_desde(edad, bytes, ahora) : 0;
            // The next chunk starts later by the length of this one: 480 frames at 48000 Hz take
            // 0.01 s off the age. Holes are counted too, since they also take up time.
            edad -= static_cast<double>(bytes / f->bytes_por_marco) / f->frecuencia;
            if (datos && fuera < bytes) {  // no data: a hole in the stream, nothing to hear
                // `fuera` is a whole number of frames, so the channels stay in step after the
                // skip.
                const auto* desde_aqui = static_cast<const std::uint8_t*>(datos) + fuera;
                if (auto* r = std::get_if<AlRecibirI16>(&f->datos))
                    entregar<std::int16_t>(f, desde_aqui, bytes - fuera, f->copia_i16, *r);
                else if (auto* r = std::get_if<AlRecibirF32>(&f->datos))
                    entregar<float>(f, desde_aqui, bytes - fuera, f->copia_f32, *r);
            }
            // Comes after the delivery because `datos` points into the fragment. Without it the
            // next peek would return the same fragment and the loop would not end.
            pa_stream_drop(s);
        }
    }

    static void al_pedir(pa_stream* s, std::size_t pedidos, void* yo) {
        auto* f = static_cast<FlujoPulse*>(yo);
        // The server may grant a smaller block than the one asked for, so blocks are written until
        // the request is covered.
        while (pedidos > 0) {
            void* datos = nullptr;
            std::size_t bytes = pedidos;
            if (pa_stream_begin_write(s, &datos, &bytes) < 0 || !datos) return;
            // Just whole frames are written. If 10 bytes are asked for and frames take 4, then 8
            // are written and the last 2 come round again, too few for a frame; that block is
            // given back with `pa_stream_cancel_write`, as a begun write must be ended one way or
            // the other.
            bytes -= bytes % f->bytes_por_marco;
            if (bytes == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            // The user's function fills the block and also says where it goes: Detras puts it
            // after what is already queued. The memory is not cleared beforehand, so the function
            // has to write every sample of it.
            auto entrega = Entrega::Detras;
            if (auto* l = std::get_if<AlLlenarI16>(&f->datos))
                entrega = (*l)(std::span<std::int16_t>(static_cast<std::int16_t*>(datos), bytes / sizeof(std::int16_t)));
            else if (auto* l = std::get_if<AlLlenarF32>(&f->datos))
                entrega = (*l)(std::span<float>(static_cast<float*>(datos), bytes / sizeof(float)));
            else
                std::memset(datos, 0, bytes);
            // In place: from the read index on, over what the server holds and has not played.
            const auto desde = entrega == Entrega::EnSuLugar ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
            if (pa_stream_write(s, datos, bytes, nullptr, 0, desde) < 0) return;
            // The `min` keeps the unsigned count from wrapping round if a block is larger than
            // what was still asked for.
            pedidos -= std::min(bytes, pedidos);
        }
    }

    static void al_mover(pa_stream* s, void* yo) {
        // The stream goes on after a move, so this is a notice and `perdido` is left alone.
        const char* destino = pa_stream_get_device_name(s);
        static_cast<FlujoPulse*>(yo)->avisar(TipoDeFallo::RutaCambiada,
                                             std::string("el flujo pasó al dispositivo ") + (destino ? destino : "?"));
    }
    // Running dry and overflowing both go out as Desbordamiento, and only the text tells them
    // apart. Neither ends the stream, so each occurrence is reported.
    static void al_vaciarse(pa_stream*, void* yo) {
        static_cast<FlujoPulse*>(yo)->avisar(TipoDeFallo::Desbordamiento, "el búfer de reproducción se vació");
    }
    static void al_desbordarse(pa_stream*, void* yo) {
        static_cast<FlujoPulse*>(yo)->avisar(TipoDeFallo::Desbordamiento, "el búfer de reproducción se desbordó");
    }
};

// Rounds down to whole frames. 10 ms of mono I16 at 48000 Hz is 480 frames of 2 bytes, 960 bytes;
// 80 ms of stereo F32 at that rate is 3840 frames of 8 bytes, 30720 bytes.
std::uint32_t bytes_de(std::chrono::milliseconds tiempo, const pa_sample_spec& muestra) {
    return static_cast<std::uint32_t>(
        pa_usec_to_bytes(std::chrono::duration_cast<std::chrono::microseconds>(tiempo).count(), &muestra));
}

// `origen`: the source to record from, or none to play on the default output. `desde`: see
// Dispositivo::flujo_de_entrada.
template <class Datos>
Resultado<std::unique_ptr<Flujo>> construir(std::shared_ptr<Conexion> conexion, const std::optional<std::string>& origen,
                                            const Configuracion& configuracion, Datos datos, AlFallar al_fallar,
                                            std::optional<std::chrono::steady_clock::time_point> desde = std::nullopt) {
    // Index 0 is taken as the 16-bit function for input and output alike, so the I16 alternative
    // has to stay first in both variants.
    const bool enteros = datos.index() == 0;
    if (configuracion.formato != (enteros ? Formato::I16 : Formato::F32))
        return fallo("el formato del flujo no es el de su función de datos");
    pa_sample_spec muestra{};
    // Native byte order lets the user's functions work on the samples as they are. The server
    // converts to and from the device's own format, so a device that reports I24 can still be
    // opened as I16 or F32.
    muestra.format = enteros ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
    muestra.rate = configuracion.frecuencia;
    muestra.channels = static_cast<std::uint8_t>(configuracion.canales);
    // The count is checked before its narrowed copy is trusted: 258 channels would become 2 in
    // `muestra.channels` and pass as valid.
    if (configuracion.canales > PA_CHANNELS_MAX || !pa_sample_spec_valid(&muestra))
        return fallo("configuración de flujo no válida");
    pa_channel_map mapa;
    // The extending variant gives a map for any valid number of channels, where the plain one
    // fails if it knows no layout for it.
    pa_channel_map_init_extend(&mapa, muestra.channels, PA_CHANNEL_MAP_DEFAULT);

    auto f = std::make_unique<FlujoPulse>();
    // These fields are filled in before any callback is registered, because the callbacks read
    // them on the loop's thread.
    f->conexion = conexion;
    f->bytes_por_marco = pa_frame_size(&muestra);
    f->frecuencia = muestra.rate;
    f->desde = desde;
    // Moves the function from the direction's own variant into the stream's wider one, keeping its
    // type, by which the callbacks later find it.
    std::visit([&](auto& d) { f->datos = std::move(d); }, datos);
    f->al_fallar = std::move(al_fallar);

    std::optional<std::string> error;
    {
        Cerrojo cerrojo(conexion->bucle);
        f->flujo = pa_stream_new(conexion->contexto, origen ? "captura" : "salida", &muestra, &mapa);
        if (!f->flujo) return fallo("no se pudo crear el flujo de sonido: " + error_de(conexion->contexto));
        pa_stream_set_state_callback(f->flujo, &FlujoPulse::al_cambiar_estado, f.get());
        pa_stream_set_moved_callback(f->flujo, &FlujoPulse::al_mover, f.get());
        pa_buffer_attr atributos;
        // -1 leaves a field to the server. Below, a recording sets only `fragsize`, and a playback
        // only `tlength` and `minreq`.
        atributos.maxlength = static_cast<std::uint32_t>(-1);
        atributos.tlength = static_cast<std::uint32_t>(-1);
        atributos.prebuf = static_cast<std::uint32_t>(-1);
        atributos.minreq = static_cast<std::uint32_t>(-1);
        atributos.fragsize = static_cast<std::uint32_t>(-1);
        // START_CORKED holds the stream until `iniciar`. ADJUST_LATENCY has the server tune the
        // device as well, so the sizes requested stand for the whole latency and not for this
        // buffer alone.
        const auto banderas =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        int r;
        if (origen) {
            pa_stream_set_read_callback(f->flujo, &FlujoPulse::al_leer, f.get());
            atributos.fragsize = bytes_de(FRAGMENTO_DE_CAPTURA, muestra);
            // The server's timing tells how old the first frames are; it is asked for on connecting,
            // so it is there before the start.
            const auto con_tiempos = desde ? static_cast<pa_stream_flags_t>(banderas | PA_STREAM_AUTO_TIMING_UPDATE)
                                           : banderas;
            r = pa_stream_connect_record(f->flujo, origen->c_str(), &atributos, con_tiempos);
        } else {
            pa_stream_set_write_callback(f->flujo, &FlujoPulse::al_pedir, f.get());
            pa_stream_set_underflow_callback(f->flujo, &FlujoPulse::al_vaciarse, f.get());
            pa_stream_set_overflow_callback(f->flujo, &FlujoPulse::al_desbordarse, f.get());
            atributos.tlength = bytes_de(LATENCIA_DE_SALIDA, muestra);
            atributos.minreq = bytes_de(PETICION_DE_SALIDA, muestra);
            r = pa_stream_connect_playback(f->flujo, nullptr, &atributos, banderas, nullptr, nullptr);
        }
        if (r < 0) {
            error = "no se pudo conectar el flujo de sonido: " + error_de(conexion->contexto);
        } else {
            const bool respondio = esperar(*conexion, [&] {
                const auto estado = pa_stream_get_state(f->flujo);
                return estado == PA_STREAM_READY || !PA_STREAM_IS_GOOD(estado);
            });
            // `construido` is set under the same lock as this check, so no change of state can
            // fall between the two and go unreported.
            if (!respondio)
                error = sin_respuesta(*conexion);
            else if (pa_stream_get_state(f->flujo) != PA_STREAM_READY)
                error = "no se pudo conectar el flujo de sonido: " + error_de(conexion->contexto);
            else
                f->construido = true;
        }
    }
    // A failed stream is destroyed outside the loop's lock.
    if (error) return fallo(*error);
    return std::unique_ptr<Flujo>(std::move(f));
}

// A device as it was when looked up: `info_` is not refreshed, so later changes to it are not
// seen. It shares ownership of the connection, which lasts at least as long as the device even if
// the host has moved on to a new one.
class DispositivoPulse final : public Dispositivo {
public:
    DispositivoPulse(std::shared_ptr<Conexion> conexion, Direccion direccion, InfoDispositivo info)
        : conexion_(std::move(conexion)), direccion_(direccion), info_(std::move(info)) {}

    Direccion direccion() const override { return direccion_; }
    std::string nombre() const override { return info_.nombre; }

    Resultado<Configuracion> configuracion_de_entrada() override {
        // Stricter than `flujo_de_entrada`, which also records an output through its monitor; the
        // settings for that come from `configuracion_de_salida`.
        if (direccion_ != Direccion::Entrada) return fallo("el dispositivo no es de entrada");
        return configuracion();
    }
    Resultado<Configuracion> configuracion_de_salida() override {
        if (direccion_ != Direccion::Salida) return fallo("el dispositivo no es de salida");
        return configuracion();
    }

    Resultado<std::unique_ptr<Flujo>> flujo_de_entrada(
        const Configuracion& configuracion, DatosDeEntrada datos, AlFallar al_fallar,
        std::optional<std::chrono::steady_clock::time_point> desde) override {
        // On an output, record its monitor: what it plays.
        const auto& origen = direccion_ == Direccion::Entrada ? info_.nombre : info_.monitor;
        if (origen.empty()) return fallo("la salida no tiene monitor");
        return construir(conexion_, origen, configuracion, std::move(datos), std::move(al_fallar), desde);
    }

    Resultado<std::unique_ptr<Flujo>> flujo_de_salida(const Configuracion& configuracion, DatosDeSalida datos,
                                                      AlFallar al_fallar) override {
        if (direccion_ != Direccion::Salida) return fallo("el dispositivo no es de salida");
        // No device named: the stream plays on the default output and follows it when it changes.
        return construir(conexion_, std::nullopt, configuracion, std::move(datos), std::move(al_fallar));
    }

private:
    Resultado<Configuracion> configuracion() const {
        const auto formato = formato_de(info_.muestra.format);
        if (!formato) return fallo("el dispositivo tiene un formato de muestras desconocido");
        // The format may be one that `construir` refuses, such as I24. To open a stream, the
        // caller sets I16 or F32 to match its data function.
        return Configuracion{info_.muestra.channels, info_.muestra.rate, *formato};
    }

    std::shared_ptr<Conexion> conexion_;
    Direccion direccion_;
    InfoDispositivo info_;
};

// Devices and their streams share one connection, made again when the server went away.
class AnfitrionPulse final : public Anfitrion {
public:
    Resultado<std::unique_ptr<Dispositivo>> entrada_predeterminada() override { return buscar(Direccion::Entrada); }
    Resultado<std::unique_ptr<Dispositivo>> salida_predeterminada() override { return buscar(Direccion::Salida); }

private:
    Resultado<std::unique_ptr<Dispositivo>> buscar(Direccion direccion) {
        Resultado<std::shared_ptr<Conexion>> conexion;
        {
            // Covers only the fetching of the connection, reconnecting included, so two threads
            // cannot open one each. The queries after it need just the loop's lock, and the shared
            // pointer keeps the connection alive if another thread replaces it.
            std::lock_guard cerrojo(cerrojo_);
            conexion = conexion_viva(conexion_);
        }
        if (!conexion) return std::unexpected(std::move(conexion.error()));
        auto nombre = predeterminado(**conexion, direccion);
        if (!nombre) return std::unexpected(std::move(nombre.error()));
        auto info = describir(**conexion, direccion, *nombre);
        if (!info) return std::unexpected(std::move(info.error()));
        // With no input device the server names an output's monitor as the default source.
        if (direccion == Direccion::Entrada && info->monitor_de != PA_INVALID_INDEX)
            return fallo("la entrada predeterminada es el monitor de una salida");
        return std::unique_ptr<Dispositivo>(
            std::make_unique<DispositivoPulse>(std::move(*conexion), direccion, std::move(*info)));
    }

    std::mutex cerrojo_;
    std::shared_ptr<Conexion> conexion_;
};

std::mutex cerrojo_anfitrion;
std::shared_ptr<Anfitrion> anfitrion_en_uso;

}  // namespace

// Connects to nothing yet; the first lookup does that, so creating a host works even with no sound
// server.
std::shared_ptr<Anfitrion> pulseaudio() { return std::make_shared<AnfitrionPulse>(); }

std::shared_ptr<Anfitrion> anfitrion() {
    std::lock_guard cerrojo(cerrojo_anfitrion);
    // Created at first use, under the lock, so that simultaneous first callers get the same one.
    if (!anfitrion_en_uso) anfitrion_en_uso = pulseaudio();
    return anfitrion_en_uso;
}

void usar_anfitrion(std::shared_ptr<Anfitrion> otro) {
    std::lock_guard cerrojo(cerrojo_anfitrion);
    // Callers that already hold the previous host keep it alive. Setting null makes the next
    // `anfitrion()` create a PulseAudio one again.
    anfitrion_en_uso = std::move(otro);
}

namespace {

// The mixer's one connection, made again when the server went away.
class MezcladorPulse final : public Mezclador {
public:
    Resultado<bool> microfono_silenciado() override {
        // Takes no lock here, because `volumen` does and `cerrojo_` cannot be taken twice by one
        // thread.
        auto v = volumen(Direccion::Entrada);
        if (!v) return std::unexpected(std::move(v.error()));
        return v->silenciado;
    }

    Resultado<void> silenciar_microfono(bool silenciado) override { return silenciar(Direccion::Entrada, silenciado); }

    Resultado<std::vector<Extremo>> extremos(Direccion direccion) override {
        std::lock_guard cerrojo(cerrojo_);
        auto c = conexion();
        if (!c) return std::unexpected(std::move(c.error()));
        // Asked before `bloqueo` because it takes the loop's lock itself. Its failure does not
        // spoil the listing, so it is looked at only at the end.
        auto defecto = predeterminado(**c, direccion);
        struct Lista {
            std::vector<Extremo> extremos;
        } lista;
        Cerrojo bloqueo((*c)->bucle);
        pa_operation* op;
        if (direccion == Direccion::Salida) {
            op = pa_context_get_sink_info_list(
                (*c)->contexto,
                [](pa_context*, const pa_sink_info* i, int fin, void* datos) {
                    if (fin != 0 || !i) return;
                    static_cast<Lista*>(datos)->extremos.push_back(
                        {i->name ? i->name : "", i->description ? i->description : "", false});
                },
                &lista);
        } else {
            op = pa_context_get_source_info_list(
                (*c)->contexto,
                [](pa_context*, const pa_source_info* i, int fin, void* datos) {
                    // To the server, the monitor of an output is a source like the others; it is
                    // left out here so that only real inputs are offered.
                    if (fin != 0 || !i || i->monitor_of_sink != PA_INVALID_INDEX) return;
                    static_cast<Lista*>(datos)->extremos.push_back(
                        {i->name ? i->name : "", i->description ? i->description : "", false});
                },
                &lista);
        }
        if (!esperar_operacion(**c, op)) return fallo(sin_respuesta(**c));
        // With no known default, or when it is a monitor left out above, no entry ends up marked.
        if (defecto)
            for (auto& e : lista.extremos) e.predeterminado = e.id == *defecto;
        // The move is spelled out because a member of a local variable is not moved implicitly on
        // return.
        return std::move(lista.extremos);
    }

    Resultado<void> poner_predeterminado(const std::string& id) override {
        std::lock_guard cerrojo(cerrojo_);
        auto c = conexion();
        if (!c) return std::unexpected(std::move(c.error()));
        // The id names a sink or a source: whichever exists decides the direction.
        std::optional<Direccion> direccion;
        // Outputs are tried first, so a name present on both sides counts as an output. A monitor
        // is passed over, and its id ends in the error for a device that does not exist.
        for (auto d : {Direccion::Salida, Direccion::Entrada}) {
            auto info = describir(**c, d, id);
            if (info && !(d == Direccion::Entrada && info->monitor_de != PA_INVALID_INDEX)) {
                direccion = d;
                break;
            }
            // `describir` fails both for an unknown name and for a lost link. The state of the
            // context tells them apart, so that a broken connection is not reported as a missing
            // device.
            if (!info && pa_context_get_state((*c)->contexto) != PA_CONTEXT_READY) return fallo(sin_respuesta(**c));
        }
        if (!direccion) return fallo("no existe el dispositivo de audio: " + id);
        Cerrojo bloqueo((*c)->bucle);
        Exito exito;
        auto* op = *direccion == Direccion::Salida
                       ? pa_context_set_default_sink((*c)->contexto, id.c_str(), &Exito::al_terminar, &exito)
                       : pa_context_set_default_source((*c)->contexto, id.c_str(), &Exito::al_terminar, &exito);
        if (!esperar_operacion(**c, op)) return fallo(sin_respuesta(**c));
        if (!exito.bien) return fallo("el servidor de sonido no aceptó el dispositivo: " + error_de((*c)->contexto));
        return {};
    }

    Resultado<Volumen> volumen(Direccion direccion) override {
        std::lock_guard cerrojo(cerrojo_);
        auto c = conexion();
        if (!c) return std::unexpected(std::move(c.error()));
        auto estado = leer(**c, direccion);
        if (!estado) return std::unexpected(std::move(estado.error()));
        // The loudest channel stands for the device, with 1.0 as the server's 100 %. An amplified
        // device reads higher, 1.5 at 150 %, though `poner_escalar` sets nothing above 1.
        return Volumen{static_cast<float>(pa_cvolume_max(&estado->canales)) / static_cast<float>(PA_VOLUME_NORM),
                       estado->silenciado, std::move(estado->descripcion)};
    }

    Resultado<void> poner_escalar(Direccion direccion, float escalar) override {
        std::lock_guard cerrojo(cerrojo_);
        auto c = conexion();
        if (!c) return std::unexpected(std::move(c.error()));
        auto estado = leer(**c, direccion);
        if (!estado) return std::unexpected(std::move(estado.error()));
        // NaN is tested apart because `std::clamp` would let it through; it becomes 0. Otherwise
        // -0.2 gives 0 and 1.7 gives 1.
        const float acotado = std::isnan(escalar) ? 0.0F : std::clamp(escalar, 0.0F, 1.0F);
        auto canales = estado->canales;
        // Scales the channels so that the loudest one reaches the target and the balance is kept:
        // left at 60 % and right at 30 %, asked for 0.4, become 40 % and 20 %. This is why the
        // current volume is read first.
        pa_cvolume_scale(&canales, static_cast<pa_volume_t>(std::lround(acotado * PA_VOLUME_NORM)));
        Cerrojo bloqueo((*c)->bucle);
        Exito exito;
        // Set by the name just read and not through the default's alias: if the default changes in
        // between, these channel values do not land on another device, which may have a different
        // layout.
        auto* op = direccion == Direccion::Salida
                       ? pa_context_set_sink_volume_by_name((*c)->contexto, estado->nombre.c_str(), &canales,
                                                            &Exito::al_terminar, &exito)
                       : pa_context_set_source_volume_by_name((*c)->contexto, estado->nombre.c_str(), &canales,
                                                              &Exito::al_terminar, &exito);
        if (!esperar_operacion(**c, op)) return fallo(sin_respuesta(**c));
        if (!exito.bien) return fallo("el servidor de sonido no cambió el volumen: " + error_de((*c)->contexto));
        return {};
    }

    Resultado<void> silenciar(Direccion direccion, bool silenciado) override {
        std::lock_guard cerrojo(cerrojo_);
        auto c = conexion();
        if (!c) return std::unexpected(std::move(c.error()));
        // Looked up first so that a monitor standing in as the default source is refused, not muted.
        auto estado = leer(**c, direccion);
        if (!estado) return std::unexpected(std::move(estado.error()));
        Cerrojo bloqueo((*c)->bucle);
        Exito exito;
        // Uses the name that passed the check in `leer`; the alias could by now stand for a
        // monitor.
        auto* op = direccion == Direccion::Salida
                       ? pa_context_set_sink_mute_by_name((*c)->contexto, estado->nombre.c_str(), silenciado,
                                                          &Exito::al_terminar, &exito)
                       : pa_context_set_source_mute_by_name((*c)->contexto, estado->nombre.c_str(), silenciado,
                                                            &Exito::al_terminar, &exito);
        if (!esperar_operacion(**c, op)) return fallo(sin_respuesta(**c));
        if (!exito.bien) return fallo("el servidor de sonido no cambió el silencio: " + error_de((*c)->contexto));
        return {};
    }

private:
    // `bien` starts false, so an operation that ends without its callback having run counts as
    // refused.
    struct Exito {
        bool bien = false;
        static void al_terminar(pa_context*, int exito, void* datos) { static_cast<Exito*>(datos)->bien = exito != 0; }
    };

    // The callbacks of `leer` fill this by position, so the order of the fields has to stay in
    // step with the braces there.
    struct Estado {
        bool hallado = false;
        std::string nombre;
        pa_cvolume canales{};
        bool silenciado = false;
        bool monitor = false;
        std::string descripcion;
    };

    // With cerrojo_ held: the open connection, or a new one when there is none or it broke.
    Resultado<Conexion*> conexion() {
        auto c = conexion_viva(conexion_);
        if (!c) return std::unexpected(std::move(c.error()));
        // A raw pointer, kept alive by `conexion_` alone: it is good only while `cerrojo_` is
        // held, since the next call may replace the connection.
        return c->get();
    }

    // The default device of a direction, through the server's own alias so that no second query races
    // a change of default.
    static Resultado<Estado> leer(Conexion& c, Direccion direccion) {
        Estado estado;
        Cerrojo bloqueo(c.bucle);
        auto* op = direccion == Direccion::Salida
                       ? pa_context_get_sink_info_by_name(
                             c.contexto, "@DEFAULT_SINK@",
                             [](pa_context*, const pa_sink_info* i, int fin, void* datos) {
                                 if (fin != 0 || !i) return;
                                 auto* e = static_cast<Estado*>(datos);
                                 *e = {true, i->name ? i->name : "", i->volume, i->mute != 0, false,
                                       i->description ? i->description : ""};
                             },
                             &estado)
                       : pa_context_get_source_info_by_name(
                             c.contexto, "@DEFAULT_SOURCE@",
                             [](pa_context*, const pa_source_info* i, int fin, void* datos) {
                                 if (fin != 0 || !i) return;
                                 auto* e = static_cast<Estado*>(datos);
                                 *e = {true, i->name ? i->name : "", i->volume, i->mute != 0,
                                       i->monitor_of_sink != PA_INVALID_INDEX, i->description ? i->description : ""};
                             },
                             &estado);
        // A missing default fails the operation with "no such entity": that is "no device", not a timeout.
        const bool hecha = esperar_operacion(c, op);
        // NOENTITY is believed only while the context is READY; once the link is down, the failure
        // is reported as a lost connection.
        if (!hecha && pa_context_get_state(c.contexto) == PA_CONTEXT_READY &&
            pa_context_errno(c.contexto) == PA_ERR_NOENTITY)
            estado.hallado = false;
        else if (!hecha)
            return fallo(sin_respuesta(c));
        if (!estado.hallado)
            return fallo(direccion == Direccion::Entrada ? "no hay micrófono" : "no hay salida de audio");
        // Refused here, so that `volumen`, `poner_escalar` and `silenciar` share one rule: a
        // monitor does not pass for a microphone.
        if (estado.monitor) return fallo("la entrada predeterminada es el monitor de una salida");
        return estado;
    }

    // Held through a whole operation, waits for the server included, so calls on one mixer run one
    // after another.
    std::mutex cerrojo_;
    std::shared_ptr<Conexion> conexion_;
};

std::mutex cerrojo_mezclador;
std::shared_ptr<Mezclador> mezclador_en_uso;

}  // namespace

std::shared_ptr<Mezclador> mezclador_pulseaudio() { return std::make_shared<MezcladorPulse>(); }

std::shared_ptr<Mezclador> mezclador() {
    std::lock_guard cerrojo(cerrojo_mezclador);
    // As with the host, creating the mixer opens no connection; its first operation does, and that
    // one is separate from the host's.
    if (!mezclador_en_uso) mezclador_en_uso = mezclador_pulseaudio();
    return mezclador_en_uso;
}

void usar_mezclador(std::shared_ptr<Mezclador> otro) {
    std::lock_guard cerrojo(cerrojo_mezclador);
    // Setting null brings a PulseAudio mixer back at the next `mezclador()`.
    mezclador_en_uso = std::move(otro);
}

}  // namespace kuvo::plataforma::audio
