// The reminder loop: every 15 s the rows whose notice is due go to the voice in one turn, and are
// recorded as given only once the voice session took that turn.

#include <algorithm>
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

std::int64_t segundos(Instante t) { return floor<seconds>(t.time_since_epoch()).count(); }

std::int64_t vence(const datos::Cita& c) { return c.momento - c.aviso_min.value_or(0) * 60; }

std::string unir(const std::vector<std::string>& partes, std::string_view separador) {
    std::string s;
    for (std::size_t i = 0; i < partes.size(); ++i) {
        if (i) s += separador;
        s += partes[i];
    }
    return s;
}

// Records as given the rows whose notice the voice already took.
Resultado<void> marcar_entregadas(Avisos& a) {
    if (a.por_marcar.empty()) return {};
    while (!a.por_marcar.empty()) {
        if (auto r = datos::marcar_avisada(*a.entorno.datos, a.por_marcar.front()); !r) return r;
        a.por_marcar.erase(a.por_marcar.begin());
    }
    if (a.entorno.cambio) a.entorno.cambio();
    return {};
}

// The outcome of the turn in flight, once known.
Resultado<void> resolver(Avisos& a) {
    bool entregado = false;
    try {
        entregado = a.en_vuelo->entregado.get();
    } catch (const std::future_error&) {
        // The voice dropped the turn without answering: not delivered.
    }
    auto ids = std::move(a.en_vuelo->ids);
    a.en_vuelo.reset();
    if (!entregado) {
        diag::linea("agenda", "el aviso no llegó a la voz; se vuelve a intentar en 2 minutos");
        a.no_antes_de = a.entorno.reloj.monotono() + TRAS_NO_ENTREGADO;
        return {};
    }
    a.por_marcar.insert(a.por_marcar.end(), ids.begin(), ids.end());
    return marcar_entregadas(a);
}

}  // namespace

std::string linea_de_aviso(const datos::Cita& c, Instante ahora) {
    const std::string titulo = voz::texto_de_fuera(c.titulo);
    const std::string cuando = decir_inicio(c, ahora);
    if (c.tipo == "recordatorio") return "el recordatorio «" + titulo + "» (era para " + cuando + ")";
    return "«" + titulo + "», de su agenda, " + cuando;
}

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

Resultado<void> avisar_pendientes(Avisos& a) {
    const EntornoAvisos& e = a.entorno;
    if (a.en_vuelo) {
        if (a.en_vuelo->entregado.wait_for(seconds{0}) != std::future_status::ready) return {};
        if (auto r = resolver(a); !r) return r;
    }
    if (auto r = marcar_entregadas(a); !r) return r;
    if (a.no_antes_de) {
        if (e.reloj.monotono() < *a.no_antes_de) return {};
        a.no_antes_de.reset();
    }

    const Instante ahora = e.reloj.pared();
    const std::int64_t s = segundos(ahora);
    auto filas = datos::consultar_agenda(*e.datos, datos::ConsultaAgenda::avisos, {s});
    if (!filas) return std::unexpected(std::move(filas.error()));
    if (filas->empty()) return {};

    std::int64_t primero = vence(filas->front());
    for (const auto& c : *filas) primero = std::min(primero, vence(c));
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

    auto promesa = std::make_shared<std::promise<bool>>();
    auto una_vez = std::make_shared<std::once_flag>();
    a.en_vuelo = Avisos::EnVuelo{promesa->get_future().share(), std::move(ids)};
    auto entregado = [promesa, una_vez](bool ok) { std::call_once(*una_vez, [&] { promesa->set_value(ok); }); };
    if (e.decir) e.decir(turno_de_aviso(*filas, ahora), entregado);
    else entregado(false);

    if (a.en_vuelo->entregado.wait_for(e.espera_entrega) != std::future_status::ready) return {};
    return resolver(a);
}

void tarea_de_aviso(std::shared_ptr<voz::Voz> voz, std::string turno, std::function<void(bool)> entregado) {
    voz::decir_aviso(std::move(voz), std::move(turno),
                     voz::AlEntregar([entregado = std::move(entregado)](bool ok) { entregado(ok); }));
}

void bucle_avisos(Avisos& a) {
    while (a.entorno.dormir(duration_cast<milliseconds>(PERIODO_AVISOS))) {
        if (auto r = avisar_pendientes(a); !r) diag::linea("agenda", r.error().cadena());
    }
}

void iniciar_avisos(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<estado::AppState> estado,
                    std::shared_ptr<voz::Voz> voz) {
    if (!app || !estado || !estado->datos) {
        diag::linea("agenda", "sin base de datos: los avisos no arrancan");
        return;
    }
    auto a = std::make_shared<Avisos>();
    EntornoAvisos& e = a->entorno;
    e.datos = estado->datos;
    e.dormir = [](milliseconds d) { return estado::dormir(d); };
    e.ocupada = [voz] { return voz && voz->ocupada(); };
    e.mostrar = [app] { isla::emitir_mostrar(*app); };
    e.gesto = [app](std::string_view g) { isla::emitir_gesto(*app, g); };
    e.cambio = [app] { isla::emitir(*app, "agenda-cambio"); };
    e.decir = [voz](std::string turno, std::function<void(bool)> entregado) {
        if (!voz) return entregado(false);
        tarea_de_aviso(voz, std::move(turno), std::move(entregado));
    };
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
