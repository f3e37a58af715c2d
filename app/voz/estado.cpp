// The voice state: building it, its small entry points and the speaker slot.

#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/ajustes.hpp"
#include "app/claves.hpp"
#include "app/confirmar.hpp"
#include "app/herramientas/herramientas.hpp"
#include "app/voz/voz.hpp"
#include "comun/diag.hpp"
#include "plataforma/escritorio.hpp"
#include "sistema/apps.hpp"

namespace kuvo::voz {

namespace {

// Protects DESTINOS, which is filled on first use by destinos or beforehand by poner_destinos.
std::mutex CERROJO_DESTINOS;
std::optional<Destinos> DESTINOS;

// "host:port", "[v6]:port"; none when either part is missing.
std::optional<std::pair<std::string, std::string>> host_y_puerto(std::string_view t) {
    // The last colon is the separator, since an IPv6 address has colons of its own: "[::1]:443"
    // splits into "[::1]" and "443", and the brackets are removed below.
    const auto dos_puntos = t.rfind(':');
    if (dos_puntos == std::string_view::npos || dos_puntos == 0 || dos_puntos + 1 == t.size()) return std::nullopt;
    std::string_view host = t.substr(0, dos_puntos);
    std::string_view puerto = t.substr(dos_puntos + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    for (char c : puerto)
        if (c < '0' || c > '9') return std::nullopt;
    // The host is checked again because "[]:80" passes the first test and becomes empty once its
    // brackets are gone. The port is limited in length, not in value.
    if (host.empty() || puerto.size() > 5) return std::nullopt;
    return std::pair{std::string(host), std::string(puerto)};
}

// A variable set to nothing is treated as not set. The pointer belongs to the environment, so
// callers copy the text instead of keeping it.
const char* variable(const char* nombre) {
    const char* v = std::getenv(nombre);
    return v && *v ? v : nullptr;
}

}  // namespace

// ---- Destinations ----

Destinos destinos_del_entorno() {
    Destinos d;
    // Without this variable the other three are ignored, so a normal run uses the defaults in
    // Destinos. It is read with getenv directly, which means that an empty value also turns test
    // mode on.
    if (!std::getenv("KUVO_PRUEBA")) return d;
    if (const char* v = variable("KUVO_GEMINI_LIVE")) {
        // Host and port change together or not at all; a badly formed value leaves both defaults
        // in place and is logged.
        if (auto hp = host_y_puerto(v)) {
            d.live.host = hp->first;
            d.live.puerto = hp->second;
        } else {
            diag::linea("voz", "KUVO_GEMINI_LIVE no tiene la forma host:puerto; se usa el servicio real");
        }
    }
    if (const char* v = variable("KUVO_GEMINI_LIVE_CA")) d.live.autoridades = v;
    if (const char* v = variable("KUVO_GEMINI_REST")) d.rest.base = v;
    return d;
}

// The environment is read at the first call and the result kept, so variables changed later have
// no effect. The caller receives a copy, which a later poner_destinos does not alter.
Destinos destinos() {
    std::lock_guard g(CERROJO_DESTINOS);
    if (!DESTINOS) DESTINOS = destinos_del_entorno();
    return *DESTINOS;
}

// Called before the first destinos, it keeps that function from reading the environment at all;
// called later, it replaces what was read. Connections already open are not touched here.
void poner_destinos(Destinos d) {
    std::lock_guard g(CERROJO_DESTINOS);
    DESTINOS = std::move(d);
}

// ---- Building ----

Servicios servicios_del_programa() {
    // The voice code reaches the rest of the program through these functions, so Voz::crear can be
    // given other ones. An empty ejecutar_herramienta or abrir_altavoz is allowed for:
    // voz_escribir and reabrir_altavoz check before calling.
    Servicios s;
    // Asks for the key at each call instead of holding a copy, so a key saved while the program
    // runs is picked up by the next use.
    s.clave = [] { return claves::clave_gemini(); };
    s.declaraciones = [] { return herramientas::declaraciones(); };
    s.abrir_altavoz = [] { return audio::abrir_altavoz(); };
    s.apps_instaladas = [] {
        std::vector<std::string> nombres;
        for (auto& a : apps::apps_instaladas()) nombres.push_back(std::move(a.nombre));
        return nombres;
    };
    s.cerrar_pregunta = [] { confirmar::cerrar_abierta(); };
    s.ejecutar_herramienta = ejecutar_en_el_programa;
    // Gives no title in three cases: no desktop access, no window in front (0), or a window whose
    // title is empty.
    s.titulo_delante = []() -> std::optional<std::string> {
        auto escritorio = plataforma::escritorio::actual();
        if (!escritorio) return std::nullopt;
        const auto ventana = escritorio->ventana_delante();
        if (ventana == 0) return std::nullopt;
        std::string titulo = escritorio->titulo(ventana);
        if (titulo.empty()) return std::nullopt;
        return titulo;
    };
    return s;
}

// Builds the state without starting threads or connecting; nueva adds the running parts.
// servicios, which holds the clock, is in place before ahora() is first called.
std::shared_ptr<Voz> Voz::crear(std::shared_ptr<plataforma::shell::Aplicacion> app,
                                std::shared_ptr<AppState> estado, Servicios servicios) {
    auto v = std::make_shared<Voz>();
    v->servicios = std::move(servicios);
    const Instante inicio = v->ahora();
    v->app = std::move(app);
    v->estado = std::move(estado);
    v->conexion = detalle::nuevo_cerrojo();
    v->conectada_en.poner(inicio);
    // Set to the present, so there is no pause to wait out before the first connection.
    v->reconectar_desde.poner(inicio);
    v->ultimo_evento.poner(inicio);
    v->ultimo_latido.poner(inicio);
    std::string nombre(VOZ_POR_DEFECTO);
    // The saved voice replaces the default only when settings are at hand; a state built without
    // them still gets a usable voice.
    if (v->estado && v->estado->datos) nombre = ajustes::leer(*v->estado->datos).voz;
    v->voz.poner(std::move(nombre));
    return v;
}

// Builds the state with the real services and starts its two watchers. The level thread is
// detached and its source holds shared pointers to the state, so the state lives at least as long
// as that thread runs.
std::shared_ptr<Voz> Voz::nueva(std::shared_ptr<plataforma::shell::Aplicacion> app,
                                std::shared_ptr<AppState> estado) {
    auto v = crear(app, std::move(estado), servicios_del_programa());
    std::thread([f = fuente_de_nivel(v), app] { isla::vigilar_nivel(f, app); }).detach();
    vigilar(v);
    return v;
}

// ---- Entry points ----

namespace {

// Whether a speaker is held that is not lost and still has samples; the slot's lock is held.
bool suena(const std::shared_ptr<audio::Altavoz>& a) {
    // A lost speaker counts as silent even with samples queued, since nothing will play them;
    // otherwise ocupada could stay true for good.
    if (!a || a->perdido->load()) return false;
    std::lock_guard g(a->cola->cerrojo);
    return !a->cola->muestras.empty();
}

}  // namespace

// Takes the slot's lock itself, so it must not be called by code that already holds it.
bool altavoz_pendiente(const Voz& voz) {
    std::lock_guard g(voz.altavoz.cerrojo);
    return suena(voz.altavoz.valor);
}

// Stops the turn under way: it empties the speaker, forgets the pending request and marks what
// still arrives for discarding. When nothing is playing, speaking or waiting it leaves the state
// as it is, so an idle session does not start dropping events.
void Voz::callar() {
    if (!altavoz_pendiente(*this) && !hablando.load() && !esperando_desde.leer()) return;
    {
        // altavoz_pendiente has already released this lock; calling it from inside this block
        // would lock it twice.
        std::lock_guard g(altavoz.cerrojo);
        if (altavoz.valor) {
            std::lock_guard c(altavoz.valor->cola->cerrojo);
            altavoz.valor->cola->muestras.clear();
        }
    }
    hablando = false;
    // The stopped turn's outstanding turn ends are no longer waited for. A count left over would
    // swallow the end of the next turn, and its guards would not run.
    cierres_por_saltar = 0;
    esperando_desde.poner(std::nullopt);
    // With this and esperando_desde cleared, a close that follows does not bring the stopped turn
    // back.
    ultima_entrada.poner(std::nullopt);
    // Makes atender_evento see later events as not current, so audio still on its way from the
    // stopped turn is not played.
    descartar = true;
}

// True while recording, speaking, waiting for an answer or playing. The last test is needed
// because hablando turns false at the end of the model's turn, when queued samples may still be
// sounding.
bool Voz::ocupada() const {
    if (grabando.load() || hablando.load()) return true;
    if (esperando_desde.leer()) return true;
    return altavoz_pendiente(*this);
}

void Voz::poner_actividad(std::optional<std::string_view> palabra) {
    std::lock_guard g(actividad.cerrojo);
    // Repeating the same word sends nothing, which matters because sonar sets «hablando» for each
    // piece of audio.
    if (actividad.valor == palabra) return;
    actividad.valor = palabra;
    // Emitted under the lock so that two callers cannot show their words out of order.
    if (app) isla::emitir_actividad(*app, palabra);
}

void Voz::limpiar_actividad() { poner_actividad(std::nullopt); }

// Returns the voice to its starting choices and ends the connection. As in ajustes_voz, descartar
// is set by hand because callar skips it when idle.
void Voz::reiniciar() {
    voz.poner(std::string(VOZ_POR_DEFECTO));
    reanudacion.poner(std::nullopt);
    soltado.poner(std::nullopt);
    rodeado_en.poner(std::nullopt);
    callar();
    descartar = true;
    // The handle leaves the slot before the connection is closed. cerrada then finds the slot
    // empty and neither retries the turn nor sets the reconnection pause.
    if (auto s = salida.tomar()) live::cerrar(*s);
}

// Passes a system note to the open session; with no connection, or a closed one, the note is
// dropped without an error. The text is laid out as the date context, then [Sistema], then the
// note.
void Voz::avisar_sistema(std::string_view texto) {
    // Held until the text is sent, so that the handle cannot be taken from the slot halfway
    // through.
    std::lock_guard g(salida.cerrojo);
    if (!salida.valor || !live::abierta(*salida.valor)) return;
    std::string t = contexto_de_fecha(servicios.reloj);
    t += " [Sistema] ";
    t += texto;
    live::contexto_texto(*salida.valor, std::move(t));
}

void avisar_isla(plataforma::shell::Aplicacion& app, std::string_view tipo) {
    isla::emitir(app, "isla-aviso", Json{{"tipo", tipo}});
}

// Returns the speaker in the slot, opening one when there is none or the old one was lost. The
// slot's lock is held all the way through, so two callers cannot open two speakers. A null result
// means that none could be had.
std::shared_ptr<audio::Altavoz> reabrir_altavoz(Voz& voz) {
    std::lock_guard g(voz.altavoz.cerrojo);
    auto& slot = voz.altavoz.valor;
    if (slot && !slot->perdido->load()) return slot;
    if (slot) {
        diag::linea("altavoz", "se perdió; se abre de nuevo");
        // Emptied before the opening is tried: if that fails, the lost speaker is not left behind,
        // and the next call tries again from an empty slot.
        slot.reset();
    }
    if (!voz.servicios.abrir_altavoz) return nullptr;
    auto nuevo = voz.servicios.abrir_altavoz();
    if (!nuevo) {
        diag::linea("altavoz", nuevo.error().cadena());
        return nullptr;
    }
    slot = *nuevo;
    return slot;
}

// Gives the island's level watcher its view of the voice state as a set of functions. Each holds a
// shared pointer to the state and takes the locks it needs for itself, so the watcher can run on
// its own thread.
isla::FuenteNivel fuente_de_nivel(std::shared_ptr<Voz> voz) {
    isla::FuenteNivel f;
    f.actividad = [voz]() -> std::optional<std::string> {
        auto a = voz->actividad.leer();
        if (!a) return std::nullopt;
        return std::string(*a);
    };
    f.nivel_microfono = [voz] { return audio::leer_nivel(*voz->nivel); };
    f.altavoz = [voz]() -> std::optional<isla::EstadoAltavoz> {
        // Held for the whole reading, both because suena requires it and so that the pending flag
        // and the level belong to the same speaker. The queue's lock is released before the
        // level's is taken.
        std::lock_guard g(voz->altavoz.cerrojo);
        const auto& a = voz->altavoz.valor;
        if (!a) return std::nullopt;
        isla::EstadoAltavoz e;
        e.pendiente = suena(a);
        {
            std::lock_guard n(a->nivel->cerrojo);
            e.nivel = a->nivel->valor;
        }
        return e;
    };
    f.hablando = [voz] { return voz->hablando.load(); };
    // Clears the word and runs al_limpiar under the same lock that poner_actividad uses, so a new
    // word cannot slip in between and be hidden. For that reason al_limpiar must not call
    // poner_actividad or limpiar_actividad, which would wait on the lock already held. With no
    // word set it is not called.
    f.limpiar_actividad = [voz](const std::function<void()>& al_limpiar) {
        std::lock_guard g(voz->actividad.cerrojo);
        if (!voz->actividad.valor) return;
        voz->actividad.valor.reset();
        al_limpiar();
    };
    return f;
}

}  // namespace kuvo::voz
