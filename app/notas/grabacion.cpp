// Dictation: starting and stopping a voice-note recording, its worker, its level and limit thread,
// and the microphone check after a recording without voice.

#include <utility>

#include "app/estado/estado.hpp"
#include "app/isla.hpp"
#include "app/notas/notas.hpp"
#include "comun/diag.hpp"
#include "plataforma/shell.hpp"
#include "sistema/datos/notas.hpp"

namespace kuvo::notas {

namespace {

using Pieza = std::vector<std::int16_t>;
using EmisorPiezas = audio::canal::Emisor<Pieza>;

// The environment's clock when it has one, otherwise the steady clock; the start and the elapsed
// time of a recording both come from here.
std::chrono::steady_clock::time_point ahora(const Entorno& e) {
    return e.reloj.monotono ? e.reloj.monotono() : std::chrono::steady_clock::now();
}

}  // namespace

// False when the id is already claimed. Whoever gets true must call soltar when done, or the note
// stays claimed.
bool reclamar(Notas& n, std::int64_t id) {
    std::lock_guard g(n.cerrojo_ocupadas);
    return n.ocupadas.insert(id).second;
}

void soltar(Notas& n, std::int64_t id) {
    std::lock_guard g(n.cerrojo_ocupadas);
    n.ocupadas.erase(id);
}

Resultado<std::int64_t> crear_reclamada(Notas& n) {
    // The row and its claim under one hold of the claim set: a pass never sees the row unclaimed.
    std::lock_guard o(n.cerrojo_ocupadas);
    auto creada = datos::crear_nota(*n.entorno.estado->datos, "voz", "grabando", "", "");
    if (!creada) return creada;
    // Inserts directly instead of calling reclamar, which would take the lock already held here.
    if (!n.ocupadas.insert(*creada).second) {
        // Some worker still holds that id: two workers on one note would mix their texts.
        (void)datos::borrar_nota(*n.entorno.estado->datos, *creada);
        return fallo("no pude empezar a trabajar la nota");
    }
    return creada;
}

bool grabando(Notas& n) {
    std::lock_guard g(n.cerrojo_grabacion);
    return n.grabacion.has_value();
}

// Claims a new row, opens the microphone, starts the worker and the level thread, and only then
// stores the recording. The recording lock is held from the first check to that point, so two
// starts cannot both open a microphone.
void empezar_grabacion(const std::shared_ptr<Notas>& n) {
    const Entorno& e = n->entorno;
    std::unique_lock cerrojo(n->cerrojo_grabacion);
    if (n->grabacion) return;

    auto creada = crear_reclamada(*n);
    if (!creada) {
        registrar(creada.error());
        cerrojo.unlock();
        gesto(e, "ups");
        return;
    }
    const std::int64_t id = *creada;
    // The first piece should not wait for the model to load.
    if (e.precargar) e.precargar();

    // The piece being filled is shared by the capture, which adds samples, and terminar_grabacion,
    // which takes the remainder under `cerrojo_trozo`.
    auto trozo = std::make_shared<Troceo>();
    auto cerrojo_trozo = std::make_shared<std::mutex>();
    auto [emisor, receptor] = audio::canal::nuevo<Pieza>();
    auto envio = std::make_shared<EmisorPiezas>(std::move(emisor));

    audio::ConsumidorNotas consumidor;
    consumidor.nivel = n->nivel;
    consumidor.cerrojo = cerrojo_trozo;
    consumidor.trocear = [trozo](std::span<const std::int16_t> m) { return trocear(*trozo, m); };
    consumidor.enviar = [envio](Pieza p) { return envio->enviar(std::move(p)); };

    // Undoes a start that has no worker yet: the row goes before its claim, and the lock is
    // released before the gesture is sent.
    auto fracaso = [&] {
        (void)datos::borrar_nota(*e.estado->datos, id);
        soltar(*n, id);
        cerrojo.unlock();
        gesto(e, "ups");
    };
    auto captura = e.abrir_microfono(std::move(consumidor));
    if (!captura) {
        diag::linea("micrófono", captura.error().cadena());
        fracaso();
        return;
    }

    auto avisar = std::make_shared<std::atomic<bool>>(false);
    const bool trabajador = e.hilo && e.hilo([n, id, r = std::make_shared<audio::canal::Receptor<Pieza>>(
                                                            std::move(receptor)),
                                               avisar]() mutable { trabajar_trozos(n, id, std::move(*r), avisar); });
    if (!trabajador) {
        diag::linea("notas", "no pude empezar a trabajar la nota");
        // Overwriting the result with an error destroys the capture it held, so the microphone is
        // let go before the row is deleted.
        captura = fallo("");
        fracaso();
        return;
    }
    // From here the worker owns the note: without a level thread the recording is undone by stopping it
    // at once, and the worker deletes the empty row.
    if (!e.hilo([n, id] { vigilar_dictado(n, id); })) {
        diag::linea("notas", "no pude vigilar la grabación");
        captura = fallo("");
        // The capture's sender went with the line above and this is the other one; while either
        // lives, the worker keeps waiting for pieces.
        envio.reset();
        cerrojo.unlock();
        gesto(e, "ups");
        return;
    }

    // The level thread may already be running, but it needs this lock to look, so it cannot
    // mistake a recording not yet stored for one that has ended.
    n->grabacion = GrabacionNota{std::move(*captura), ahora(e), cerrojo_trozo, trozo, envio, avisar, id};
    cerrojo.unlock();

    if (e.callar) e.callar();
    if (e.poner_actividad) e.poner_actividad("dictando");
    emitir(e, "notas-cambio");
}

// Reached from the shortcut and from the time limit. The exchange under the lock hands the
// recording to one caller; another finds nothing and returns.
void terminar_grabacion(const std::shared_ptr<Notas>& n) {
    const Entorno& e = n->entorno;
    std::optional<GrabacionNota> g;
    {
        std::lock_guard cerrojo(n->cerrojo_grabacion);
        g = std::exchange(n->grabacion, std::nullopt);
    }
    if (!g) return;
    if (e.estado) e.estado->dictado_fijo.poner(false);
    {
        // The microphone stops.
        auto captura = std::move(g->captura);
    }
    if (e.poner_actividad) e.poner_actividad(std::nullopt);

    Pieza resto;
    std::uint64_t total = 0;
    float con_voz = 0;
    {
        std::lock_guard cerrojo(*g->cerrojo_trozo);
        resto = std::exchange(g->trozo->muestras, {});
        total = g->trozo->total;
        con_voz = g->trozo->segundos_con_voz;
    }
    // Samples at 16 kHz: 40000 of them are 2.5 s.
    const double duracion = static_cast<double>(total) / 16000.0;
    (void)datos::poner_duracion_de_nota(*e.estado->datos, g->id, duracion);

    if (con_voz >= VOZ_DE_UNA_NOTA) {
        // Set before the last piece and before the sender is released, because the worker reads it
        // once its loop has ended.
        g->avisar->store(true);
        (void)datos::poner_estado_de_nota(*e.estado->datos, g->id, "transcribiendo");
        g->envio->enviar(std::move(resto));
        gesto(e, "asentir");
    } else if (duracion >= DURACION_PARA_AVISAR && e.en_pool) {
        // A long recording with too little voice gets the microphone check, run on the pool; a
        // short one ends without a gesture. In both cases the remainder is not sent.
        e.en_pool([n] { avisar_fallo(*n); });
    }
    emitir(e, "notas-cambio");
    // The worker finishes once the capture has let go of its sender too.
    g->envio.reset();
}

// Saves each voiced piece in the note's folder and transcribes after each one, so text can arrive
// while the user still talks. Errors are logged and the loop goes on; the claim is held until the
// note has been titled.
void trabajar_trozos(const std::shared_ptr<Notas>& n, std::int64_t id, audio::canal::Receptor<Pieza> recibir,
                     std::shared_ptr<std::atomic<bool>> avisar) {
    const Entorno& e = n->entorno;
    std::size_t numero = 0;
    while (auto pieza = recibir.recibir()) {
        // 0.3 s of voice: 15 voiced frames.
        if (audio::tramas_con_voz(*pieza, 15) < 15) continue;
        // Counts only the pieces kept: voiced, silent, voiced are numbered 1 and 2, without a gap.
        ++numero;
        if (auto r = escribir_trozo(carpeta(e.base, id), numero, *pieza); !r) registrar(r.error());
        if (auto r = transcribir(*n, id); !r) registrar(r.error());
    }
    // A last pass once no more pieces can come; its result alone, not that of earlier passes,
    // tells titular whether transcription succeeded.
    auto r = transcribir(*n, id);
    if (!r) registrar(r.error());
    titular(*n, id, r.has_value(), avisar && avisar->load());
    soltar(*n, id);
}

void vigilar_dictado(const std::shared_ptr<Notas>& n, std::int64_t id) {
    const Entorno& e = n->entorno;
    for (;;) {
        e.dormir(PERIODO_DE_NIVEL);
        std::chrono::steady_clock::duration pasado{};
        {
            std::lock_guard cerrojo(n->cerrojo_grabacion);
            // Comparing the id ends this thread even when a newer recording started during its
            // sleep; that one has its own thread.
            if (!n->grabacion || n->grabacion->id != id) return;
            pasado = ahora(e) - n->grabacion->inicio;
        }
        // Outside the lock, because terminar_grabacion takes the same one.
        if (pasado > GRABACION_MAXIMA) {
            terminar_grabacion(n);
            return;
        }
        // The level is amplified and capped: 0.2 is sent as 0.5, and anything from 0.4 up as 1.0.
        emitir(e, "isla-nivel", json::f32(std::min(audio::leer_nivel(*n->nivel) * 2.5f, 1.0f)));
    }
}

// Tells a muted microphone from one that simply heard no voice. A state that cannot be read counts
// as not muted and ends in the gesture.
void avisar_fallo(Notas& n) {
    const Entorno& e = n.entorno;
    auto silenciado = e.microfono_silenciado ? e.microfono_silenciado() : fallo("sin lectura del micrófono");
    if (silenciado && *silenciado) {
        Json carga = Json::object();
        carga["tipo"] = "microfono";
        emitir(e, "isla-aviso", carga);
        return;
    }
    gesto(e, "confusion");
}

void gesto(const Entorno& e, std::string_view g) {
    if (e.app) isla::emitir_gesto(*e.app, g);
}

void emitir(const Entorno& e, std::string_view evento, const Json& carga) {
    if (e.app) isla::emitir(*e.app, evento, carga);
}

void registrar(const Error& error) { diag::linea("notas", error.cadena()); }

}  // namespace kuvo::notas
