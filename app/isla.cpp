/*
 * Runs the island, a window centred at the top of the main monitor, and tells its pages through
 * JSON events what happens around it. Three loops feed it: one watches windows, pointer, idle time
 * and screen, one the sound level, one the media being played. Each loop hands its sources and
 * remembered state to a step function, then sleeps until a deadline or a wake-up; callbacks
 * registered with estado::al_terminar wake sleeping loops when the program ends. Notices are built
 * on detached threads because finding an icon may take time. State shared between threads sits in
 * atomics or behind a mutex of its own.
 */
#include "app/isla.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

#include "app/estado/estado.hpp"
#include "comun/diag.hpp"
#include "sistema/controles.hpp"

namespace kuvo::isla {

using plataforma::escritorio::Rect;
using plataforma::shell::Monitor;
using plataforma::shell::Posicion;

namespace {

namespace suceso = plataforma::escritorio::suceso;

// Guards the four numbers as one, so a reader never gets the position of one zone with the size of
// another. They are relative to the island's window and not yet multiplied by the screen's scale.
std::mutex CERROJO_ZONA;
Zona ZONA;

constexpr auto PERIODO_NIVEL = std::chrono::milliseconds(66);
constexpr auto PERIODO_MUSICA = std::chrono::seconds(2);
// A player tells of a change in several signals: they are let in before asking once.
constexpr auto ASENTAR_MUSICA = std::chrono::milliseconds(200);
// Without input happenings the idle time is read about once a second, as it always was.
constexpr auto CADA_INACTIVO = std::chrono::seconds(1);
// A window that does not exist yet is looked for again this often.
constexpr auto SIN_VENTANA = std::chrono::seconds(1);
// In physical pixels, for the horizontal position only.
constexpr double TOLERANCIA = 2.0;

// A loop's wake-up call: the loop notes the count, looks, and sleeps until the count moves.
struct Aviso {
    std::mutex m;
    std::condition_variable cambio;
    // Keeps a wake-up from being lost. A loop must call visto before it looks at its source: if it
    // notes 5 and avisar makes it 6 while it is looking, esperar(5) returns at once instead of
    // sleeping through the change.
    std::uint64_t cuenta = 0;

    void avisar() {
        {
            std::lock_guard g(m);
            ++cuenta;
        }
        cambio.notify_all();
    }
    std::uint64_t visto() {
        std::lock_guard g(m);
        return cuenta;
    }
    void esperar(std::uint64_t visto) {
        std::unique_lock g(m);
        // Setting the termination flag does not wake this wait by itself; the avisar call
        // registered with al_terminar does.
        cambio.wait(g, [&] { return cuenta != visto || estado::terminando(); });
    }
};

// Never destroyed: threads may still use them while the process ends.
Aviso& aviso_nivel() {
    static Aviso* a = new Aviso;
    return *a;
}

std::mutex CERROJO_SUCESOS;
std::shared_ptr<plataforma::escritorio::Sucesos> SUCESOS;  // the running watcher's
std::atomic<bool> A_OSCURAS{false};

// A thread that cannot be started leaves the program without part of itself: stop it.
template <class F>
void en_hilo_suelto(F f) {
    // Only the start of the thread is covered by this catch. An exception leaving f on the new
    // thread would end the process, so f has to deal with its own.
    try {
        std::thread(std::move(f)).detach();
    } catch (const std::system_error& e) {
        diag::linea("isla", std::string("no se pudo iniciar un hilo: ") + e.what());
        std::abort();
    }
}

// As a float-to-int cast saturates: towards zero, clamped, NaN is 0.
int a_i32(double v) {
    // NaN is tested first because it compares false with both limits, and the limits before the
    // cast because casting a double out of range is undefined. So 12.9 gives 12, -3.7 gives -3 and
    // 1e12 the largest int.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

std::mutex CERROJO_ICONOS;
BuscarIcono BUSCAR_ICONO;

}  // namespace

std::atomic<bool> PANEL_ABIERTO{false};
Bandera RODEANDO{false};
Bandera ARRASTRANDO{false};
Bandera ENCIMA_EN_PAUSA{false};
// The last window seen in front that was not the island; 0 until there is one.
std::atomic<Ventana> ULTIMA_VENTANA{0};
// While this is 0, the watcher neither shows nor hides a drop window.
std::atomic<Ventana> VENTANA_SOLTAR{0};
// Held during the show or hide call as well as the change of SOLTAR_MOSTRADA, so the record and
// the window agree.
std::mutex CERROJO_SOLTAR;
SoltarMostrada SOLTAR_MOSTRADA;

Zona zona() {
    std::lock_guard g(CERROJO_ZONA);
    return ZONA;
}

void poner_zona(double x, double y, double w, double h) {
    {
        std::lock_guard g(CERROJO_ZONA);
        ZONA = {x, y, w, h};
    }
    // The pointer may already be where the notch now reaches.
    avisar_vigia();
}

// Does nothing while no event source is registered. A watcher that polls without one sees the
// change at its next step anyway.
void avisar_vigia() {
    std::shared_ptr<plataforma::escritorio::Sucesos> s;
    {
        // The pointer is copied under the lock and used after it, so despertar never runs with the
        // lock held and the source stays alive during the call.
        std::lock_guard g(CERROJO_SUCESOS);
        s = SUCESOS;
    }
    if (s) s->despertar();
}

void poner_a_oscuras(bool si) {
    // exchange gives back the old value, so only a real change wakes the watcher, even when
    // several threads set the flag.
    if (A_OSCURAS.exchange(si) != si) avisar_vigia();
}

// All four edges count as inside: with x 10 and w 100, both 10 and 110 are in.
bool dentro(const Zona& z, double lx, double ly) {
    return lx >= z.x && ly >= z.y && lx <= z.x + z.w && ly <= z.y + z.h;
}

// The monitor is measured in physical pixels and the result in scaled units: a monitor 3840 wide
// at scale 2 counts as 1920, and half of what ANCHO leaves free goes on each side.
Colocacion colocacion(const Monitor& m) {
    double s = m.escala;
    return {m.x / s + (m.ancho / s - ANCHO) * 0.5, m.y / s, ANCHO, ALTO};
}

// Compares in physical pixels. If the expected x is 560.5, a window at 562 is in place and one at
// 563 is not; the vertical position must match exactly.
bool fuera_de_sitio(const Monitor& m, Posicion p) {
    double esperado = m.x + (m.ancho - ANCHO * m.escala) * 0.5;
    return std::abs(p.x - esperado) > TOLERANCIA || p.y != m.y;
}

void colocar_isla(Aplicacion& app) {
    auto m = app.monitor_principal();
    if (!m) return;
    auto c = colocacion(*m);
    app.poner_tamano(VENTANA, c.ancho, c.alto);
    app.poner_posicion(VENTANA, c.x, c.y);
}

// ---- Events ----

void emitir(Aplicacion& app, std::string_view evento, const Json& carga) { app.emitir(evento, json::escribir(carga)); }

// Without a value the pages get an empty activity. The caller must have stored the new activity
// before calling: the level meter, once woken, reads it from its own source and would go back to
// sleep on the old one.
void emitir_actividad(Aplicacion& app, std::optional<std::string_view> actividad) {
    Json c = Json::object();
    c["actividad"] = actividad ? Json(std::string(*actividad)) : Json();
    emitir(app, "isla-actividad", c);
    // The level meter sleeps until the activity is one it follows.
    aviso_nivel().avisar();
}

void emitir_gesto(Aplicacion& app, std::string_view gesto) {
    Json c = Json::object();
    c["gesto"] = std::string(gesto);
    emitir(app, "isla-gesto", c);
}

void abrir_panel(Aplicacion& app, std::string_view panel) {
    Json c = Json::object();
    c["panel"] = std::string(panel);
    c["solo"] = true;
    emitir(app, "isla-panel", c);
}

void emitir_mostrar(Aplicacion& app) { emitir(app, "isla-mostrar"); }
void emitir_alternar(Aplicacion& app) { emitir(app, "isla-alternar"); }
void emitir_escribir(Aplicacion& app) { emitir(app, "isla-escribir"); }

// ---- Watcher ----

Rect zona_en_pantalla(const Zona& z, const Geometria& g) {
    // From window units to screen pixels: x 10 at scale 1.5 in a window at 100 gives 115.
    // Fractions are cut, so a width of 33 becomes 49.
    double s = g.escala;
    return {a_i32(z.x * s + g.posicion.x), a_i32(z.y * s + g.posicion.y), a_i32(z.w * s), a_i32(z.h * s)};
}

// One look of the watcher. que holds the happenings gathered since the last look, v what earlier
// looks found, and ahora is the one instant all deadlines are measured against. The order matters:
// the geometry read midway turns the pointer into window units, and the press handling relies on
// the v.dentro just updated. An early return leaves the later state as it was.
void tick(Vigia& v, Aplicacion& app, Escritorio& escritorio, unsigned que, Instante ahora) {
    const bool primera = std::exchange(v.primera, false);
    v.sin_ventana = !app.existe(VENTANA);
    if (v.sin_ventana) return;
    auto isla = app.nativa(VENTANA);

    Ventana delante = escritorio.ventana_delante();
    // The island in front does not overwrite the value, so the window used before it stays known.
    if (delante != 0 && (!isla || delante != *isla)) ULTIMA_VENTANA.store(delante);

    // On top: at once when the window in front changes and three times after it; when the stacking
    // changed without the island ending on top, at most once a second; and when a dialog that had
    // to stay above it closes.
    bool reafirmar = false;
    if (delante != v.anterior_delante) {
        v.cambio_delante = ahora;
        v.seguimientos = 0;
        reafirmar = true;
    } else if (v.cambio_delante && v.seguimientos < 3 && ahora >= *v.cambio_delante + SEGUIMIENTO[v.seguimientos]) {
        while (v.seguimientos < 3 && ahora >= *v.cambio_delante + SEGUIMIENTO[v.seguimientos]) ++v.seguimientos;
        // Follow-ups that are overdue together are spent together: after a sleep past all three,
        // the count goes from 0 to 3 and the island is raised once.
        reafirmar = true;
    }
    v.anterior_delante = delante;
    const bool en_pausa = ENCIMA_EN_PAUSA.load();
    if (v.en_pausa && !en_pausa) reafirmar = true;
    v.en_pausa = en_pausa;
    // Read at most once per look and only if needed; both uses below then judge the same order.
    std::optional<std::vector<Ventana>> pila;
    auto leer_pila = [&]() -> const std::vector<Ventana>& {
        if (!pila) pila = escritorio.pila();
        return *pila;
    };
    if ((que & suceso::apilado) || v.pila_pendiente) {
        // Too soon after the last try, the change is kept as pending rather than dropped, and
        // proxima sets a deadline for it.
        if (v.encima_por_pila && ahora < *v.encima_por_pila + ENTRE_REAFIRMACIONES) {
            v.pila_pendiente = true;
        } else {
            v.pila_pendiente = false;
            // The list runs from bottom to top, so back() is the topmost window. The search for a
            // covering window below relies on the same order.
            const auto& p = leer_pila();
            // A window manager that keeps something above the island writes the same order again:
            // that is no reason to try again.
            if (isla && !p.empty() && p.back() != *isla && p != v.pila) {
                reafirmar = true;
                v.encima_por_pila = ahora;
            }
            v.pila = p;
        }
    }
    // A reason that comes up during the pause is not kept; the end of the pause raises the island
    // anyway.
    if (reafirmar && !en_pausa && isla) escritorio.poner_encima(*isla);

    // Idle: read when the five minutes could be up, and while idle at the first input.
    const bool entrada = que & (suceso::movimiento | suceso::pulsacion | suceso::suelta | suceso::tecla);
    if ((v.mirar_inactividad && ahora >= *v.mirar_inactividad) || (v.inactivo && entrada)) {
        auto ms = escritorio.inactivo_ms();
        // An idle time that cannot be read counts as activity.
        bool inactivo = ms && *ms >= INACTIVO_MS;
        if (inactivo != v.inactivo) {
            emitir(app, "isla-inactiva", inactivo);
            v.inactivo = inactivo;
        }
        // While idle, input events bring the next look, or a check each second where there are
        // none. While active, the next look falls when the limit could first be reached: after a
        // reading of 60000 ms, INACTIVO_MS less 60000 from now.
        if (inactivo) v.mirar_inactividad = v.con_entrada ? std::nullopt : std::optional<Instante>(ahora + CADA_INACTIVO);
        else v.mirar_inactividad = ahora + std::chrono::milliseconds(INACTIVO_MS - (ms ? *ms : 0));
    }

    if (!v.geometria || (que & suceso::geometria)) {
        auto m = app.monitor_principal();
        auto p = app.posicion(VENTANA);
        if (m && p && fuera_de_sitio(*m, *p)) colocar_isla(app);
        // Read again because colocar_isla may just have moved the window.
        auto pos = app.posicion(VENTANA);
        auto escala = app.escala(VENTANA);
        if (!pos || !escala) {
            // With no geometry kept, the next look tries again, and proxima keeps the looks PASO
            // apart until it succeeds.
            v.geometria.reset();
            return;
        }
        v.geometria = Geometria{*pos, *escala};
    }
    const Geometria g = *v.geometria;

    // Nothing of the island can be seen: the screen is locked or blanked, or a full-screen window
    // stands in front of it. The pages then stop drawing.
    if (primera || (que & suceso::pantalla)) v.apagada = escritorio.pantalla_apagada().value_or(false);
    if (primera || (que & (suceso::delante | suceso::apilado | suceso::geometria))) {
        v.tapada = false;
        if (isla && delante != 0 && delante != *isla && escritorio.pantalla_completa(delante)) {
            const auto& p = leer_pila();
            auto suya = std::find(p.begin(), p.end(), delante);
            auto nuestra = std::find(p.begin(), p.end(), *isla);
            auto r = escritorio.geometria(delante);
            // The middle of the island's top edge decides whether the full-screen window is on the
            // same monitor: with cx at 960, a window that starts at x 1920 does not cover it.
            const int cx = g.posicion.x + static_cast<int>(ANCHO / 2 * g.escala), cy = g.posicion.y;
            v.tapada = suya != p.end() && (nuestra == p.end() || suya > nuestra) && r && cx >= r->x &&
                       cx < r->x + r->w && cy >= r->y && cy < r->y + r->h;
        }
    }
    // apagada and tapada keep their last reading between looks, while A_OSCURAS is read each time,
    // so a bare wake-up without event bits is enough for it to take effect.
    const bool oculta = A_OSCURAS.load() || v.apagada || v.tapada;
    if (oculta != v.oculta) {
        app.paginas_visibles(!oculta);
        v.oculta = oculta;
    }

    auto raton = escritorio.puntero();
    if (!raton) return;
    // Screen pixels to window units, the units of the zone: a pointer at 500 over a window at 400
    // with scale 2 is at 50.
    double lx = (raton->x - g.posicion.x) / g.escala;
    double ly = (raton->y - g.posicion.y) / g.escala;

    Zona z = zona();
    bool ahora_dentro = dentro(z, lx, ly);
    if (ahora_dentro != v.dentro) {
        // Outside the zone the window is told to ignore the mouse, though the pointer may still be
        // over it. Sent only when the pointer crosses the edge.
        app.ignorar_raton(VENTANA, !ahora_dentro);
        emitir(app, "isla-raton", ahora_dentro);
        v.dentro = ahora_dentro;
    }

    if (RODEANDO.load()) {
        Json c = Json::object();
        c["x"] = json::f64(lx);
        c["y"] = json::f64(ly);
        emitir(app, "isla-puntero", c);
    }

    // A press that came and went between two looks still counts as one.
    Ventana soltar = VENTANA_SOLTAR.load();
    const bool abajo = raton->izquierdo || raton->derecho;
    if (abajo || (que & suceso::pulsacion)) {
        // A button let go and pressed again between two looks still reads as held, with v.pulsado
        // set; seeing both events marks it as a new press.
        const bool nueva = !v.pulsado || ((que & suceso::pulsacion) && (que & suceso::suelta));
        if (nueva) {
            if (!v.dentro) {
                if (PANEL_ABIERTO.load()) emitir(app, "isla-fuera");
                v.empezado_fuera = true;
            } else {
                v.empezado_fuera = false;
            }
        }
        // A button pressed outside and carried into the zone may be dragging something, so the
        // drop window is laid over the zone. The remembered rectangle keeps the call from being
        // repeated at each look unless the zone moves or changes size.
        if (v.empezado_fuera && v.dentro && soltar != 0) {
            Rect r = zona_en_pantalla(z, g);
            std::lock_guard l(CERROJO_SOLTAR);
            if (!(SOLTAR_MOSTRADA.mostrada && SOLTAR_MOSTRADA.rect == r)) {
                SOLTAR_MOSTRADA = {true, r};
                escritorio.mostrar_en(soltar, {r.x, r.y, std::max(r.w, 1), std::max(r.h, 1)});
            }
        }
        v.pulsado = true;
    }
    // A quick click passes through the block above and this one in the same look: it is counted,
    // then cleared. While ARRASTRANDO is set the drop window stays up after the release.
    if (!abajo) {
        v.empezado_fuera = false;
        v.pulsado = false;
        if (!ARRASTRANDO.load() && soltar != 0) {
            std::lock_guard l(CERROJO_SOLTAR);
            bool estaba = SOLTAR_MOSTRADA.mostrada;
            SOLTAR_MOSTRADA.mostrada = false;
            if (estaba) escritorio.ocultar(soltar);
        }
    }
}

// Picks the earliest deadline left by the tick that has just run; no value means that only an
// event need wake the watcher. The instant may already be past, which the loop turns into a wait
// of zero.
std::optional<Instante> proxima(const Vigia& v, Instante ahora) {
    std::optional<Instante> p;
    auto antes = [&](Instante t) {
        if (!p || t < *p) p = t;
    };
    if (v.sin_ventana) {
        antes(ahora + SIN_VENTANA);
        return p;
    }
    // These cases need steady looks: the pages follow the pointer, the geometry is still unknown,
    // or input brings no events.
    if (RODEANDO.load() || !v.geometria || !v.con_entrada) antes(ahora + PASO);
    if (v.cambio_delante && v.seguimientos < 3) antes(*v.cambio_delante + SEGUIMIENTO[v.seguimientos]);
    if (v.pila_pendiente && v.encima_por_pila) antes(*v.encima_por_pila + ENTRE_REAFIRMACIONES);
    if (v.mirar_inactividad) antes(*v.mirar_inactividad);
    return p;
}

void vigilar_isla(std::shared_ptr<Aplicacion> app, std::shared_ptr<Escritorio> escritorio,
                  std::shared_ptr<plataforma::escritorio::Sucesos> sucesos) {
    estado::Vuelta vuelta;
    Vigia v;
    // Without an event source the loop just polls every PASO with no event bits.
    if (!sucesos) {
        v.con_entrada = false;
        while (estado::dormir(PASO)) tick(v, *app, *escritorio, 0, Reloj::now());
        return;
    }
    {
        std::lock_guard g(CERROJO_SUCESOS);
        SUCESOS = sucesos;
    }
    estado::al_terminar([sucesos] { sucesos->despertar(); });
    v.con_entrada = sucesos->con_entrada();
    unsigned que = 0;
    // One step back, so the first look is not delayed.
    Instante ultimo = Reloj::now() - PASO;
    while (!estado::terminando()) {
        // Asked again each round, since the native window may appear only after the watcher has
        // started.
        if (auto isla = app->nativa(VENTANA)) sucesos->seguir(*isla);
        auto ahora = Reloj::now();
        // Events come in bursts, and looks are kept at least PASO apart. What arrives during the
        // sleep is added to the bits already held, so nothing is lost by waiting.
        if (ahora < ultimo + PASO) {
            if (!estado::dormir(ultimo + PASO - ahora)) break;
            que |= sucesos->esperar(std::chrono::milliseconds(0));
            ahora = Reloj::now();
        }
        tick(v, *app, *escritorio, que, ahora);
        ultimo = ahora;
        // Left empty, it waits without a time limit. The remaining time is rounded up: rounded
        // down, the loop could wake just before the deadline, find nothing due and go round again.
        std::optional<std::chrono::milliseconds> plazo;
        if (auto p = proxima(v, ahora))
            plazo = std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(*p - Reloj::now()));
        que = sucesos->esperar(plazo);
    }
}

// ---- Level meter ----

void paso_nivel(const FuenteNivel& f, Aplicacion& app) {
    auto palabra = f.actividad();
    if (!palabra) return;
    if (*palabra == "escuchando") {
        // The microphone is amplified and capped: 0.3 is sent as 0.75, and from 0.4 up as 1.
        emitir(app, "isla-nivel", json::f32(std::min(f.nivel_microfono() * 2.5f, 1.0f)));
        return;
    }
    if (*palabra != "hablando") return;
    auto altavoz = f.altavoz();
    bool pendiente = altavoz && altavoz->pendiente;
    float nivel = altavoz ? std::min(altavoz->nivel * 1.8f, 1.0f) : 0.0f;
    emitir(app, "isla-nivel", json::f32(nivel));
    // The activity ends only when no sound is pending and nothing is speaking. A missing speaker
    // counts as level 0 with nothing pending.
    if (pendiente || f.hablando()) return;
    f.limpiar_actividad([&app] { emitir_actividad(app, std::nullopt); });
}

void vigilar_nivel(FuenteNivel f, std::shared_ptr<Aplicacion> app) {
    estado::Vuelta vuelta;
    Aviso& aviso = aviso_nivel();
    estado::al_terminar([&aviso] { aviso.avisar(); });
    while (!estado::terminando()) {
        const auto visto = aviso.visto();
        auto palabra = f.actividad();
        if (palabra && (*palabra == "escuchando" || *palabra == "hablando")) {
            // About fifteen levels a second. paso_nivel reads the activity again, as it may have
            // changed during this sleep.
            if (!estado::dormir(PERIODO_NIVEL)) break;
            paso_nivel(f, *app);
        } else {
            aviso.esperar(visto);
        }
    }
}

// ---- Media watcher ----

Json musica_a_json(int que) {
    using controles::EstadoMusica;
    return controles::a_json(que == 0 ? EstadoMusica::nada : que == 1 ? EstadoMusica::musica : EstadoMusica::video);
}

void paso_musica(std::optional<int>& anterior, int ahora, Aplicacion& app) {
    // Any value above 1 is a video: compare what is sent, not the raw answer.
    auto clase = [](int q) { return q == 0 ? 0 : q == 1 ? 1 : 2; };
    // The first answer is sent whatever it is, so the pages start from a known state.
    if (!anterior || clase(*anterior) != clase(ahora)) emitir(app, "isla-musica", musica_a_json(ahora));
    anterior = ahora;
}

void vigilar_musica(std::shared_ptr<Aplicacion> app, QueSuena que_suena, AlCambiarMusica al_cambiar) {
    estado::Vuelta vuelta;
    auto aviso = std::make_shared<Aviso>();
    std::shared_ptr<void> suscripcion;
    // The callback shares ownership of the counter, so a late signal still finds it alive.
    if (al_cambiar) suscripcion = al_cambiar([aviso] { aviso->avisar(); });
    estado::al_terminar([aviso] { aviso->avisar(); });
    std::optional<int> anterior;
    while (!estado::terminando()) {
        const auto visto = aviso->visto();
        paso_musica(anterior, que_suena(), *app);
        // With no subscription, the player is asked every PERIODO_MUSICA instead.
        if (!suscripcion) {
            if (!estado::dormir(PERIODO_MUSICA)) break;
            continue;
        }
        aviso->esperar(visto);
        // The count is noted again only after this pause, so three signals within 200 ms lead to a
        // single question.
        if (!estado::dormir(ASENTAR_MUSICA)) break;
    }
}

// ---- Notices ----

void poner_buscador_de_iconos(BuscarIcono buscar) {
    std::lock_guard g(CERROJO_ICONOS);
    BUSCAR_ICONO = std::move(buscar);
}

Json carga_popup(const std::optional<std::string>& icono, std::string_view titulo, std::string_view detalle,
                 std::uint64_t ms) {
    Json c = Json::object();
    c["icono"] = icono ? Json(*icono) : Json();
    c["titulo"] = std::string(titulo);
    c["detalle"] = std::string(detalle);
    c["ms"] = ms;
    return c;
}

Json carga_abriendo(std::string_view nombre, const std::optional<std::string>& icono) {
    Json c = Json::object();
    c["nombre"] = std::string(nombre);
    c["icono"] = icono ? Json(*icono) : Json();
    return c;
}

// Runs the search on a thread of its own but waits for it, so the caller blocks and the locals
// captured by reference stay valid. No finder set is a success without an icon; a finder that
// throws is a failure.
Resultado<std::optional<std::string>> icono_en_hilo(std::string tipo, std::string origen) {
    BuscarIcono buscar;
    {
        std::lock_guard g(CERROJO_ICONOS);
        buscar = BUSCAR_ICONO;
    }
    if (!buscar) return std::optional<std::string>();
    std::optional<std::string> icono;
    bool fallido = false;
    try {
        std::thread t([&] {
            try {
                icono = buscar(tipo, origen);
            } catch (...) {
                // An exception may not leave the thread, so it becomes a flag. It is read after
                // the join, which makes a lock unnecessary.
                fallido = true;
            }
        });
        t.join();
    } catch (const std::system_error& e) {
        diag::linea("isla", std::string("no se pudo iniciar un hilo: ") + e.what());
        std::abort();
    }
    if (fallido) return fallo("hilo STA");
    return icono;
}

void hilo_popup(std::shared_ptr<Aplicacion> app, std::string titulo, std::string detalle, std::string tipo,
                std::string origen, std::uint64_t ms) {
    std::optional<std::string> icono;
    // Without an origin no icon is looked for and the notice goes out plain. A failed search drops
    // the whole notice, while one that finds nothing still shows it.
    if (!origen.empty()) {
        auto r = icono_en_hilo(std::move(tipo), std::move(origen));
        if (!r) {
            diag::linea("isla", r.error().mensaje);
            return;
        }
        icono = std::move(*r);
    }
    emitir(*app, "isla-popup", carga_popup(icono, titulo, detalle, ms));
}

void hilo_abriendo(std::shared_ptr<Aplicacion> app, std::string origen, std::string tipo, std::string nombre) {
    auto r = icono_en_hilo(std::move(tipo), std::move(origen));
    if (!r) {
        diag::linea("isla", r.error().mensaje);
        return;
    }
    emitir(*app, "isla-abriendo", carga_abriendo(nombre, *r));
}

void mostrar_popup(std::shared_ptr<Aplicacion> app, std::string titulo, std::string detalle, std::string tipo,
                   std::string origen, std::uint64_t ms) {
    // Everything is captured by value because the thread outlives this call.
    en_hilo_suelto([=] { hilo_popup(app, titulo, detalle, tipo, origen, ms); });
}

void mostrar_abriendo(std::shared_ptr<Aplicacion> app, std::string origen, std::string tipo, std::string nombre) {
    en_hilo_suelto([=] { hilo_abriendo(app, origen, tipo, nombre); });
}

// ---- Focus ----

std::optional<Ventana> ventana_isla(Aplicacion& app) {
    if (!app.existe(VENTANA)) return std::nullopt;
    return app.nativa(VENTANA);
}

void devolver_foco(estado::AppState& estado, Escritorio& escritorio) {
    std::lock_guard g(estado.ventana_anterior.cerrojo);
    // 0 means there is no window to go back to.
    if (estado.ventana_anterior.valor != 0) escritorio.activar(estado.ventana_anterior.valor);
}

// The window in front is read before focusing, as afterwards it would be the island. If the island
// already has the focus, the remembered window is left alone, so a second call does not lose the
// way back.
void tomar_foco(Aplicacion& app, estado::AppState& estado, Escritorio& escritorio) {
    Ventana delante = escritorio.ventana_delante();
    if (!app.existe(VENTANA)) return;
    auto isla = app.nativa(VENTANA);
    if (isla) {
        if (delante != *isla) estado.ventana_anterior.poner(delante);
    } else if (delante != 0) {
        estado.ventana_anterior.poner(delante);
    }
    app.enfocar(VENTANA);
}

}  // namespace kuvo::isla
