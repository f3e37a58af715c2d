// Recording a call: the start with its note row, folder, writer thread and two captures; the stop;
// the device watcher; the state view; and the grabar_llamada tool.

#include <cerrno>
#include <system_error>
#include <utility>

#include <cstdlib>

#include "app/agenda/agenda.hpp"
#include "app/claves.hpp"
#include "app/estado/asio.hpp"
#include "app/estado/estado.hpp"
#include "app/gemini.hpp"
#include "app/http.hpp"
#include "app/isla.hpp"
#include "app/llamadas/llamadas.hpp"
#include "app/parakeet/parakeet.hpp"
#include "comun/carpetas.hpp"
#include "comun/diag.hpp"
#include "plataforma/shell.hpp"
#include "sistema/datos/notas.hpp"
#include "sistema/sistema.hpp"

namespace kuvo::llamadas {

namespace {

using Emisor = audio::canal::Emisor<audio::TramaLlamada>;

// The start of a recording and its later durations have to come from the same clock, so both are
// read through here.
std::chrono::steady_clock::time_point ahora(const Entorno& e) {
    return e.reloj.monotono ? e.reloj.monotono() : std::chrono::steady_clock::now();
}

// The send function holds its own reference to the channel, so an open capture keeps the writer
// waiting for more. Both tracks get the same start, which lets them be lined up later.
audio::Consumidor consumidor(const std::shared_ptr<Emisor>& envio, std::chrono::steady_clock::time_point inicio,
                             const Reloj& reloj) {
    audio::ConsumidorLlamada c;
    // A send fails once the writer is gone; the capture goes on regardless.
    c.enviar = [envio](audio::TramaLlamada t) { return envio->enviar(std::move(t)); };
    c.inicio = inicio;
    c.reloj = reloj;
    return c;
}

// User-only, parents included.
Resultado<void> crear_carpeta(const std::filesystem::path& ruta) {
    if (crear_carpeta_privada(ruta)) return {};
    // errno is read before the message is built, since building strings may change it. A zero
    // would read as success, so it becomes a general input/output error.
    const int codigo = errno ? errno : EIO;
    return fallo("no pude crear " + ruta.string() + ": " + std::error_code(codigo, std::generic_category()).message());
}

// Best effort: a folder that is missing or cannot be removed is not reported.
void quitar_carpeta(const std::filesystem::path& ruta) {
    std::error_code ec;
    std::filesystem::remove_all(ruta, ec);
}

// Undoes a start that cannot go on: nothing of it stays behind.
void deshacer(Llamadas& l, std::int64_t id, const std::filesystem::path& ruta) {
    (void)datos::borrar_nota(*l.entorno.datos, id);
    // The claim is released last, so no other worker can take up the call while its row or folder
    // is half removed. A writer that was started must have ended before this.
    quitar_carpeta(ruta);
    soltar(l, id);
}

// In test mode the service may live on a loopback server.
gemini::Destino destino_gemini() {
    // The address is replaced only when both variables are set and the second is not empty.
    gemini::Destino d;
    if (std::getenv("KUVO_PRUEBA") != nullptr)
        if (const char* base = std::getenv("KUVO_PRUEBA_GEMINI"); base && *base) d.base = base;
    return d;
}

// Returns at once when there is no thread to wait for. The senders of the channel have to be gone
// first, or the writer keeps waiting for data and the join does not return.
void esperar_escritor(const std::shared_ptr<Escritor>& escritor) {
    if (escritor && escritor->hilo.joinable()) escritor->hilo.join();
}

// Reopens a lost capture with the same channel and clock; a failed reopen leaves the track empty.
void reabrir(std::optional<audio::Captura>& captura, const Entorno& e,
             const std::function<Resultado<audio::Captura>(audio::Consumidor)>& abrir, std::string_view linea,
             const GrabacionLlamada& g) {
    // A track that was not opened, or whose reopening failed, is empty and stops here, so it is
    // not tried again on later rounds.
    if (!captura || !captura->perdido || !captura->perdido->load()) return;
    diag::linea("llamada", linea);
    auto nueva = abrir(consumidor(g.envio, g.inicio, e.reloj));
    // The old capture goes whether or not the new one opened, which also lets go of its reference
    // to the channel.
    captura.reset();
    if (nueva) captura = std::move(*nueva);
}

}  // namespace

// One folder per note: id 12 gives llamadas/12 under the base.
std::filesystem::path carpeta(const std::filesystem::path& base, std::int64_t id) {
    return base / "llamadas" / std::to_string(id);
}

// False means that somebody is already working on this call, and the caller must leave it alone. A
// successful claim has to be given back with soltar.
bool reclamar(Llamadas& l, std::int64_t id) {
    std::lock_guard g(l.cerrojo_ocupadas);
    return l.ocupadas.insert(id).second;
}

void soltar(Llamadas& l, std::int64_t id) {
    std::lock_guard g(l.cerrojo_ocupadas);
    l.ocupadas.erase(id);
}

// False when the system cannot start a thread; the work has then not run. Nobody waits for a
// detached thread, so the work must itself own what it uses.
bool hilo_suelto(std::function<void()> trabajo) {
    try {
        std::thread(std::move(trabajo)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// A model missing from the list counts the same as one not fully downloaded.
bool modelo_de_voz_completo() {
    const auto* m = parakeet::buscar_modelo(parakeet::MODELO_DE_VOZ);
    return m && parakeet::modelo_completo(*m);
}

// Gathers what the recording needs from the rest of the program as replaceable functions, so the
// code below reaches devices, threads and timers through Entorno.
Entorno entorno_del_programa(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<datos::Datos> datos) {
    Entorno e;
    e.app = std::move(app);
    e.datos = std::move(datos);
    e.base = sistema::carpeta_de_datos();
    e.dormir = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    e.modelo_completo = modelo_de_voz_completo;
    e.abrir_microfono = [](audio::Consumidor c) { return audio::abrir_microfono(std::move(c)); };
    e.abrir_sonido = [](audio::Consumidor c) { return audio::abrir_sonido_del_equipo(std::move(c)); };
    e.hilo = hilo_suelto;
    e.motor = motor_del_programa();
    // Each request carries its own limit; this client's default only bounds a forgotten one.
    auto cliente = http::nuevo({.agente = "Kuvo", .tiempo_total = std::chrono::milliseconds(10000)});
    // Without a client the program still records; `generar` is simply not set here.
    if (cliente) {
        // The function owns the client and the destination, which is read from the environment
        // once, now, and not for each request.
        e.generar = [c = std::move(*cliente), destino = destino_gemini()](const Json& cuerpo,
                                                                         std::chrono::milliseconds limite) {
            return gemini::generar(c, cuerpo, limite, destino);
        };
    } else {
        diag::linea("llamada", "sin cliente HTTP: " + cliente.error().cadena());
    }
    // Looked up on each call, so a key stored while the program runs is noticed.
    e.hay_clave = [] { return claves::clave_gemini().has_value(); };
    agenda::Entorno agenda;
    agenda.datos = e.datos;
    agenda.cambio = [app = e.app] {
        if (app) isla::emitir(*app, "agenda-cambio");
    };
    e.anadir_tarea = [agenda](std::string_view texto) { return agenda::anadir_tarea(agenda, texto); };
    // The outcome is dropped, so work handed to the pool has to report its own failures.
    e.en_pool = [](std::function<void()> f) { estado::bloqueante(std::move(f), [](Resultado<void>) {}); };
    e.programar = [](std::chrono::milliseconds espera, std::function<void()> luego) {
        auto reloj = std::make_shared<asio::steady_timer>(estado::runtime(), espera);
        // The handler holds the timer. Without that reference the timer would be destroyed when
        // this function returns, which cancels the wait.
        reloj->async_wait([reloj, luego = std::move(luego)](const boost::system::error_code& ec) {
            if (!ec) luego();
        });
    };
    return e;
}

// Only builds the object; the pass over unfinished calls is scheduled by iniciar.
std::shared_ptr<Llamadas> crear(Entorno entorno) {
    auto l = std::make_shared<Llamadas>();
    l->entorno = std::move(entorno);
    return l;
}

std::shared_ptr<Llamadas> iniciar(std::shared_ptr<plataforma::shell::Aplicacion> app,
                                  std::shared_ptr<datos::Datos> datos) {
    auto l = crear(entorno_del_programa(std::move(app), std::move(datos)));
    programar_pendientes(l);
    return l;
}

void programar_pendientes(const std::shared_ptr<Llamadas>& l) {
    const Entorno& e = l->entorno;
    // An environment without a timer or a pool gets no pending pass.
    if (!e.programar || !e.en_pool) return;
    // The timer only hands the pass over to the pool, so the runtime worker is not held up by it.
    // Both functions hold `l`, which keeps the object alive until the pass is done.
    e.programar(ESPERA_DE_PENDIENTES, [l] { l->entorno.en_pool([l] { procesar_pendientes(*l); }); });
}

// Body of the writer thread. It runs until the channel has no senders left, then closes both
// files. On a write error it returns early; the receiver goes with it and later sends fail, which
// the captures tolerate.
Resultado<void> escribir_pistas(const std::filesystem::path& ruta, audio::canal::Receptor<audio::TramaLlamada> recibir) {
    auto tu = abrir_wav(ruta / "tu.wav");
    if (!tu) return std::unexpected(std::move(tu.error()));
    auto otros = abrir_wav(ruta / "otros.wav");
    if (!otros) return std::unexpected(std::move(otros.error()));
    while (auto t = recibir.recibir()) {
        // Track 1 is the sound of the equipment; any other number goes to the user's own track.
        auto& pista = t->pista == 1 ? *otros : *tu;
        if (auto r = escribir_trozo(pista, t->muestras, t->segundos); !r) return r;
    }
    if (auto r = cerrar_wav(std::move(*tu)); !r) return r;
    return cerrar_wav(std::move(*otros));
}

// Holds cerrojo_grabacion from the first check until the slot is filled, so two starts cannot
// overlap. Each failure after the row exists either undoes the start or leaves the row to the
// pending pass, and gives up its own claim.
Resultado<void> empezar(const std::shared_ptr<Llamadas>& l) {
    const Entorno& e = l->entorno;
    std::unique_lock cerrojo(l->cerrojo_grabacion);
    // A recording already under way counts as success and is left untouched.
    if (l->grabacion) return {};
    // Checked before anything is created, so a refusal leaves nothing to undo.
    if (!e.modelo_completo || !e.modelo_completo()) return fallo(std::string(SIN_MODELO));

    // The row and its claim under one hold of the claim set, so that no pass sees the row unclaimed.
    std::int64_t id = 0;
    {
        std::lock_guard o(l->cerrojo_ocupadas);
        auto creada = datos::crear_nota(*e.datos, "llamada", "grabando", "", "");
        if (!creada) return std::unexpected(std::move(creada.error()));
        id = *creada;
        // The set is used directly because its lock is already held here, which reclamar would
        // take again. The old claim belongs to the other worker, so only the new row is removed
        // and the claim stays.
        if (!l->ocupadas.insert(id).second) {
            // Some worker still holds that id: it would finish or delete this call as its own.
            (void)datos::borrar_nota(*e.datos, id);
            return fallo("no pude empezar la llamada");
        }
    }
    const auto ruta = carpeta(e.base, id);
    if (auto r = crear_carpeta(ruta); !r) {
        // The row stays for the pending pass, which removes an empty call.
        soltar(*l, id);
        return r;
    }

    // Taken once, before either device opens, so a slow device does not shift its track against
    // the other.
    const auto inicio = ahora(e);
    auto [emisor, receptor] = audio::canal::nuevo<audio::TramaLlamada>();
    auto envio = std::make_shared<Emisor>(std::move(emisor));
    auto escritor = std::make_shared<Escritor>();
    try {
        // The thread takes the receiver and shares only the place for the result, not the
        // Escritor, which owns the thread itself.
        escritor->hilo = std::thread([ruta, r = std::move(receptor), resultado = escritor->resultado]() mutable {
            *resultado = escribir_pistas(ruta, std::move(r));
        });
    } catch (const std::system_error& ex) {
        deshacer(*l, id, ruta);
        return fallo(std::string("no pude empezar a escribir la llamada: ") + ex.what());
    }

    GrabacionLlamada g{envio, std::nullopt, std::nullopt, inicio, escritor, id};
    // One missing device is only logged; the call goes on with the other track.
    if (auto m = e.abrir_microfono(consumidor(envio, inicio, e.reloj))) g.microfono = std::move(*m);
    else diag::linea("llamada", "micrófono: " + m.error().cadena());
    if (auto s = e.abrir_sonido(consumidor(envio, inicio, e.reloj))) g.sonido = std::move(*s);
    else diag::linea("llamada", "sonido del equipo: " + s.error().cadena());

    // The captures, the slot's sender and the local one all hold the channel. They must all go
    // before the join, or the writer would not see the end; only after it are the files closed and
    // the folder free to be removed.
    auto abandonar = [&] {
        g.microfono.reset();
        g.sonido.reset();
        g.envio.reset();
        envio.reset();
        esperar_escritor(escritor);
        deshacer(*l, id, ruta);
    };
    if (!g.microfono && !g.sonido) {
        abandonar();
        return fallo(std::string(SIN_DISPOSITIVOS));
    }
    // The watcher waits for this lock before its first look, so it may start before the slot is filled.
    if (!e.hilo || !e.hilo([l, id] { vigilar_dispositivos(l, id); })) {
        abandonar();
        return fallo("no pude vigilar la grabación");
    }
    // From here on only the slot and the captures hold the channel, so terminar can end the writer
    // by releasing them.
    envio.reset();
    l->grabacion = std::move(g);
    // avisar_cambio reads the state under this same lock, so calling it with the lock held would
    // block for good.
    cerrojo.unlock();

    if (e.app) isla::emitir_gesto(*e.app, "asentir");
    avisar_cambio(*l);
    return {};
}

// Stops the recording and passes the writer on without waiting for it, so the caller is not held
// up by the last of the file. The id stays claimed here, which keeps other workers off until the
// follow-up is done with it.
void terminar(const std::shared_ptr<Llamadas>& l) {
    std::optional<GrabacionLlamada> g;
    {
        std::lock_guard cerrojo(l->cerrojo_grabacion);
        // Taking the recording out under the lock means that if the user and the watcher stop it
        // together, one gets it and the other finds nothing.
        g = std::exchange(l->grabacion, std::nullopt);
    }
    if (!g) return;
    const Entorno& e = l->entorno;
    // The captures close first, then the last sender goes; that ends the channel and lets the
    // writer finish its files.
    g->microfono.reset();
    g->sonido.reset();
    g->envio.reset();
    const double segundos = std::chrono::duration<double>(ahora(e) - g->inicio).count();
    (void)datos::poner_duracion_de_nota(*e.datos, g->id, segundos);
    (void)datos::poner_estado_de_nota(*e.datos, g->id, "transcribiendo");
    // Comes after the row has its new state, so a view that reloads on this notice shows the call
    // as being transcribed.
    avisar_cambio(*l);
    // An environment may supply its own follow-up, which then replaces tras_terminar entirely.
    if (e.al_terminar) e.al_terminar(g->escritor, g->id);
    else tras_terminar(l, g->escritor, g->id);
}

// "id" and "segundos" are present only while a call is being recorded. It takes the recording
// lock, so it must not be called with that lock held.
Json estado(Llamadas& l) {
    std::lock_guard cerrojo(l.cerrojo_grabacion);
    Json j = Json::object();
    j["grabando"] = l.grabacion.has_value();
    if (l.grabacion) {
        j["id"] = l.grabacion->id;
        j["segundos"] = std::chrono::duration<double>(ahora(l.entorno) - l.grabacion->inicio).count();
    }
    return j;
}

// A snapshot: the recording may end right after the lock is released.
std::optional<std::int64_t> grabando(Llamadas& l) {
    std::lock_guard cerrojo(l.cerrojo_grabacion);
    if (!l.grabacion) return std::nullopt;
    return l.grabacion->id;
}

// The two stop words end the recording; any other action, even an empty one, starts it.
Resultado<std::string> grabar_llamada(const std::shared_ptr<Llamadas>& l, std::string_view accion) {
    if (accion == "parar" || accion == "terminar") {
        if (!grabando(*l)) return std::string("No estaba grabando ninguna llamada");
        terminar(l);
        return std::string("Llamada terminada: la paso a texto en el equipo y quedará en Notas");
    }
    // empezar treats this case as plain success, so it is told apart here to give the user a
    // different answer.
    if (grabando(*l)) return std::string("Ya estaba grabando la llamada");
    if (auto r = empezar(l); !r) return std::unexpected(std::move(r.error()));
    return std::string(
        "Grabando la llamada (tu micrófono y lo que suena en el equipo). Para terminar: «termina la grabación» o el "
        "botón de Notas");
}

// Runs in its own thread for one recording, reopening lost devices and enforcing the maximum
// length. It holds `l` by value, which keeps the reference to the environment valid.
void vigilar_dispositivos(std::shared_ptr<Llamadas> l, std::int64_t id) {
    const Entorno& e = l->entorno;
    for (;;) {
        e.dormir(VIGILANCIA);
        std::chrono::steady_clock::duration pasado{};
        {
            std::lock_guard cerrojo(l->cerrojo_grabacion);
            // The id matters because a new call may have started during the sleep; that one has
            // its own watcher, and this one leaves.
            if (!l->grabacion || l->grabacion->id != id) return;
            auto& g = *l->grabacion;
            // Done under the lock, so terminar cannot take the recording away while a device is
            // being replaced.
            reabrir(g.microfono, e, e.abrir_microfono, "se perdió el micrófono; lo abro otra vez", g);
            reabrir(g.sonido, e, e.abrir_sonido, "se perdió el sonido del equipo; lo abro otra vez", g);
            pasado = ahora(e) - g.inicio;
        }
        // Outside the block above because terminar takes the same lock.
        if (pasado > DURACION_MAXIMA) {
            terminar(l);
            return;
        }
    }
}

// Without an application there is no window to tell, and the event is dropped.
void emitir(const Entorno& e, std::string_view evento, const Json& carga) {
    if (e.app) isla::emitir(*e.app, evento, carga);
}

// Call it without cerrojo_grabacion held, since estado takes it. The first notice carries no data
// and only says that the notes changed; the second carries the current state.
void avisar_cambio(Llamadas& l) {
    emitir(l.entorno, "notas-cambio", Json());
    emitir(l.entorno, "llamada", estado(l));
}

}  // namespace kuvo::llamadas
