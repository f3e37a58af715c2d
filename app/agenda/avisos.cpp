// The reminder loop: every 15 s the rows whose notice is due go to the voice in one turn. They are
// recorded as given in the very step that queues the turn on the live connection, and given back
// when that write fails: a crash can lose the notice in flight, never say it twice.

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "app/agenda/agenda.hpp"
#include "app/estado/estado.hpp"
#include "app/isla.hpp"
#include "app/voz/voz.hpp"
#include "comun/diag.hpp"
#include "plataforma/shell.hpp"

namespace kuvo::agenda {

namespace {

using namespace std::chrono;

// The Unix second at which the row's notice falls due: its start minus the lead time in minutes. A
// row with no lead counts as zero, so it falls due at its start. With momento 36000 and a lead of
// 10, the result is 35400.
std::int64_t vence(const datos::Cita& c) { return c.momento - c.aviso_min.value_or(0) * 60; }

std::string unir(const std::vector<std::string>& partes, std::string_view separador) {
    std::string s;
    for (std::size_t i = 0; i < partes.size(); ++i) {
        if (i) s += separador;
        s += partes[i];
    }
    return s;
}

// Marks the rows as given, or gives back those marked when one fails; whether all are marked.
bool marcar_todas(const EntornoAvisos& e, const std::vector<std::int64_t>& ids, bool avisada) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (auto r = datos::marcar_avisada(*e.datos, ids[i], avisada); !r) {
            diag::linea("agenda", r.error().cadena());
            // Undoes a partial marking only. If ids are 4, 7 and 9 and 9 fails, then 4 and 7 are
            // unmarked, so the group stays due as a whole. When giving rows back, avisada is false
            // and the loop does not run.
            for (std::size_t j = 0; avisada && j < i; ++j) (void)datos::marcar_avisada(*e.datos, ids[j], false);
            return false;
        }
    }
    // Listeners hear of a change only once the whole group is done, not on the failure path.
    if (e.cambio) e.cambio();
    return true;
}

// The outcome of the turn in flight, once known.
void resolver(Avisos& a) {
    bool entregado = false;
    try {
        // get() would block on a pending answer, so callers come here only after seeing the future
        // ready.
        entregado = a.en_vuelo->entregado.get();
    } catch (const std::future_error&) {
        // The voice dropped the turn without answering: not delivered.
    }
    // Frees the slot, whatever the outcome; while it is taken, no new turn is started.
    a.en_vuelo.reset();
    if (entregado) return;
    diag::linea("agenda", "el aviso no llegó a la voz; se vuelve a intentar en 2 minutos");
    // Measured on the monotonic clock, so setting the system time neither shortens nor stretches
    // the wait.
    a.no_antes_de = a.entorno.reloj.monotono() + TRAS_NO_ENTREGADO;
}

}  // namespace

std::string linea_de_aviso(const datos::Cita& c, Instante ahora) {
    const std::string titulo = voz::texto_de_fuera(c.titulo);
    const std::string cuando = decir_inicio(c, ahora);
    if (c.tipo == "recordatorio") return "el recordatorio «" + titulo + "» (era para " + cuando + ")";
    return "«" + titulo + "», de su agenda, " + cuando;
}

// Builds one turn for all the rows. A single row overdue by more than PERDIDO seconds is enough to
// add the sentence about a missed notice, and it is added once however many rows are late. A row
// exactly PERDIDO seconds late does not count.
std::string turno_de_aviso(std::span<const datos::Cita> citas, Instante ahora) {
    const std::int64_t s = segundos(ahora);
    std::vector<std::string> lineas;
    bool perdido = false;
    for (const auto& c : citas) {
        lineas.push_back(linea_de_aviso(c, ahora));
        if (vence(c) < s - PERDIDO) perdido = true;
    }
    return "[Sistema] Es la hora de avisarle de esto: " + unir(lineas, "; ") +
           ". Díselo ahora en voz alta, en una o dos frases cortas y con tu tono, como quien recuerda algo a un "
           "amigo." +
           (perdido ? " Alguno era para antes (el equipo estaba apagado o en espera): dile que se le pasó y para "
                      "cuándo era."
                    : "") +
           " No llames a ninguna herramienta.";
}

// One pass of the loop. It returns success both when it speaks and when it has nothing to do or
// must wait; the only error it reports is a failed query. At most one turn is in flight, and the
// rows are not looked up again until its outcome is known, because until then they may still be
// unmarked and would be announced twice.
Resultado<void> avisar_pendientes(Avisos& a) {
    const EntornoAvisos& e = a.entorno;
    if (a.en_vuelo) {
        // A zero wait only polls, so a slow answer does not hold up the loop.
        if (a.en_vuelo->entregado.wait_for(seconds{0}) != std::future_status::ready) return {};
        resolver(a);
    }
    // Comes after resolver on purpose: a failure noted a moment ago sets this deadline and already
    // ends the current pass.
    if (a.no_antes_de) {
        if (e.reloj.monotono() < *a.no_antes_de) return {};
        a.no_antes_de.reset();
    }

    const Instante ahora = e.reloj.pared();
    const std::int64_t s = segundos(ahora);
    auto filas = datos::consultar_agenda(*e.datos, datos::ConsultaAgenda::avisos, {s});
    if (!filas) return std::unexpected(std::move(filas.error()));
    if (filas->empty()) return {};

    // The earliest due time is searched for, so nothing here relies on the order of the rows.
    std::int64_t primero = vence(filas->front());
    for (const auto& c : *filas) primero = std::min(primero, vence(c));
    // A busy voice postpones the notice only until the oldest row is TARDE_AUNQUE_OCUPADA seconds
    // late; from then on the notice goes out regardless.
    if (s - primero < TARDE_AUNQUE_OCUPADA && e.ocupada && e.ocupada()) return {};

    std::vector<std::string> titulos;
    std::vector<std::int64_t> ids;
    for (const auto& c : *filas) {
        titulos.push_back(voz::texto_de_fuera(c.titulo));
        ids.push_back(c.id);
    }
    diag::linea("agenda", "aviso de " + unir(titulos, ", "));
    if (e.mostrar) e.mostrar();
    if (e.gesto) e.gesto("saludar");

    // Shared because std::function needs copyable captures and a promise can only be moved. If the
    // voice discards its callbacks unanswered, the promise breaks once this function's own copies
    // are gone too, and a later pass takes that as not delivered.
    auto promesa = std::make_shared<std::promise<bool>>();
    // Setting a promise twice throws, so any answer after the first is ignored.
    auto una_vez = std::make_shared<std::once_flag>();
    // Tells a failure before the write, when no row was touched, from one after it, when the rows
    // must be given back.
    auto marcadas = std::make_shared<std::atomic<bool>>(false);
    a.en_vuelo = Avisos::EnVuelo{promesa->get_future().share()};
    // The environment outlives the pass: the voice may answer after it ended.
    auto al_escribir = [e, ids, marcadas] {
        const bool ok = marcar_todas(e, ids, true);
        marcadas->store(ok);
        return ok;
    };
    auto entregado = [e, ids, marcadas, promesa, una_vez](bool ok) {
        std::call_once(*una_vez, [&] {
            // Rows are given back before the outcome is published, so whoever sees the future
            // ready also finds them due again.
            if (!ok && marcadas->exchange(false)) (void)marcar_todas(e, ids, false);
            promesa->set_value(ok);
        });
    };
    // Without a voice the turn counts as not delivered at once, which starts the same retry delay.
    if (e.decir) e.decir(turno_de_aviso(*filas, ahora), al_escribir, entregado);
    else entregado(false);

    // Waits for a quick answer. If none comes in time, en_vuelo stays set and the next pass polls
    // it.
    if (a.en_vuelo->entregado.wait_for(e.espera_entrega) == std::future_status::ready) resolver(a);
    return {};
}

void tarea_de_aviso(std::shared_ptr<voz::Voz> voz, std::string turno, std::function<bool()> al_escribir,
                    std::function<void(bool)> entregado) {
    voz::decir_aviso(std::move(voz), std::move(turno), voz::AlEscribir(std::move(al_escribir)),
                     voz::AlEntregar([entregado = std::move(entregado)](bool ok) { entregado(ok); }));
}

// Sleeps first, so the first pass comes one period after the start. A false from dormir ends the
// loop; an error in a pass is logged and the loop goes on.
void bucle_avisos(Avisos& a) {
    while (a.entorno.dormir(duration_cast<milliseconds>(PERIODO_AVISOS))) {
        if (auto r = avisar_pendientes(a); !r) diag::linea("agenda", r.error().cadena());
    }
}

void iniciar_avisos(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<estado::AppState> estado,
                    std::shared_ptr<voz::Voz> voz) {
    // The voice is not required here: with a null one, ocupada answers false and decir reports
    // each turn as not delivered.
    if (!app || !estado || !estado->datos) {
        diag::linea("agenda", "sin base de datos: los avisos no arrancan");
        return;
    }
    // The detached thread holds this shared state, and the callbacks hold the app and the voice,
    // so they live as long as the loop does.
    auto a = std::make_shared<Avisos>();
    EntornoAvisos& e = a->entorno;
    e.datos = estado->datos;
    e.dormir = [](milliseconds d) { return estado::dormir(d); };
    e.ocupada = [voz] { return voz && voz->ocupada(); };
    e.mostrar = [app] { isla::emitir_mostrar(*app); };
    e.gesto = [app](std::string_view g) { isla::emitir_gesto(*app, g); };
    e.cambio = [app] { isla::emitir(*app, "agenda-cambio"); };
    e.decir = [voz](std::string turno, std::function<bool()> al_escribir, std::function<void(bool)> entregado) {
        if (!voz) return entregado(false);
        tarea_de_aviso(voz, std::move(turno), std::move(al_escribir), std::move(entregado));
    };
    // std::thread throws when the system cannot create a thread. Catching it leaves the program
    // running without notices.
    try {
        std::thread([a] {
            estado::Vuelta vuelta;
            bucle_avisos(*a);
        }).detach();
    } catch (const std::system_error& err) {
        diag::linea("agenda", std::string("no se pudo iniciar el hilo de avisos: ") + err.what());
    }
}

}  // namespace kuvo::agenda
