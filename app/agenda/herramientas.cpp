// The operations behind the agenda tools: book, remind, read, remove, add a task and mark one.
// Each reads the clock once, so all the texts of one reply agree.

#include <algorithm>

#include "app/agenda/agenda.hpp"
#include "app/estado/estado.hpp"
#include "app/isla.hpp"
#include "comun/texto.hpp"
#include "plataforma/shell.hpp"

namespace kuvo::agenda {

namespace {

// Lead time in minutes for an event when the caller gives none.
constexpr std::int64_t AVISO_POR_DEFECTO = 10;
constexpr std::int64_t AVISO_MAXIMO = 10080;  // one week

void avisar_cambio(const Entorno& e) {
    if (e.cambio) e.cambio();
}

// Carries the error of a failed result into a function that returns another type. Call it only
// after checking that r failed; the error is moved out, so r must not be read for it afterwards.
template <class T>
std::unexpected<Error> error_de(Resultado<T>& r) {
    return std::unexpected(std::move(r.error()));
}

Fecha hoy_de(Instante ahora) { return fecha_de(local(ahora)); }

// The first 10 bytes, or the whole text when shorter or when cutting would split a character.
std::string_view diez_primeros(std::string_view t) {
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so a cut just before one would
    // split it. «2025-03-04T10:00» becomes «2025-03-04», which lets a full date and time serve as
    // a day.
    if (t.size() <= 10 || (static_cast<unsigned char>(t[10]) & 0xC0) == 0x80) return t;
    return t.substr(0, 10);
}

// Reads a four-digit year and a month and day of one or two digits, so «2025-3-4» is accepted.
// With a time attached, the date must fill its ten characters: «2025-3-4T10» is cut to
// «2025-3-4T1», and the leftover «T1» is refused.
Resultado<Fecha> leer_dia(std::string_view recibido) {
    const std::string_view t = texto::recortar(recibido);
    const std::string_view f = diez_primeros(t);
    // Wraps the precise cause in a message that quotes the whole trimmed text, not the ten bytes
    // actually parsed.
    auto error = [&](std::string causa) {
        return std::unexpected(
            Error(std::move(causa)).con_contexto("no entiendo la fecha «" + std::string(t) + "»: va como AAAA-MM-DD"));
    };
    std::size_t pos = 0;
    int partes[3] = {0, 0, 0};
    const std::size_t anchos[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= f.size()) return error("la fecha está incompleta");
            if (f[pos] != '-') return error("carácter no válido en la fecha");
            ++pos;
        }
        std::size_t n = 0;
        // The width limit also keeps the number small, so the multiplication cannot overflow
        // however many digits arrive.
        while (n < anchos[i] && pos < f.size() && f[pos] >= '0' && f[pos] <= '9') {
            partes[i] = partes[i] * 10 + (f[pos] - '0');
            ++pos;
            ++n;
        }
        if (n == 0) return error(pos >= f.size() ? "la fecha está incompleta" : "carácter no válido en la fecha");
        // The year needs all four digits: «25-03-04» stops here at the first hyphen instead of
        // being taken as the year 25.
        if (i == 0 && n < 4) return error(pos >= f.size() ? "la fecha está incompleta" : "carácter no válido en la fecha");
    }
    if (pos != f.size()) return error("sobra texto tras la fecha");
    const std::chrono::year_month_day ymd{std::chrono::year{partes[0]}, std::chrono::month{static_cast<unsigned>(partes[1])},
                                          std::chrono::day{static_cast<unsigned>(partes[2])}};
    // The digits alone may still name no real day, such as month 13 or 30 February.
    if (!ymd.ok()) return error("fecha fuera de rango");
    return Fecha{partes[0], static_cast<unsigned>(partes[1]), static_cast<unsigned>(partes[2])};
}

// Reads the text and refuses it when the moment has passed, with the one-minute tolerance of
// comprobar_futuro.
Resultado<Momento> momento_futuro(std::string_view texto, Instante ahora) {
    auto m = leer_momento(texto, ahora);
    if (!m) return m;
    return comprobar_futuro(*m, ahora);
}

}  // namespace

// Bundles what the operations below need. Without a state, datos is null, and those operations
// dereference it unchecked, so it must be present before they are called. The change callback
// keeps the app alive and does nothing if there is none.
Entorno entorno_de(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<estado::AppState> estado) {
    Entorno e;
    e.datos = estado ? estado->datos : nullptr;
    e.cambio = [app] {
        if (app) isla::emitir(*app, "agenda-cambio");
    };
    return e;
}

// Both sides of a name comparison must go through this, so that «Reunión» and «reunion» match.
std::string normalizar(std::string_view t) { return texto::quitar_tildes(texto::minusculas(t)); }

// Books an event and returns the sentence that confirms it. The start must not have passed; a
// blank title or an unreadable time fails before anything is stored.
Resultado<std::string> agendar(const Entorno& e, std::string_view titulo_recibido, std::string_view inicio,
                               std::string_view fin_recibido, std::optional<std::int64_t> aviso_minutos) {
    const std::string_view titulo = texto::recortar(titulo_recibido);
    if (titulo.empty()) return fallo("no sé qué apuntar en la agenda");
    const Instante ahora = e.reloj.pared();
    auto momento = momento_futuro(inicio, ahora);
    if (!momento) return error_de(momento);

    std::optional<Instante> fin;
    if (const std::string_view f = texto::recortar(fin_recibido); !f.empty()) {
        auto m = leer_momento(f, ahora);
        if (!m) return error_de(m);
        // An end that is not later than the start is dropped and the event is stored without one:
        // from 10:00 to 09:30 keeps just the 10:00.
        if (m->instante > momento->instante) fin = m->instante;
    }

    const std::int64_t v = aviso_minutos.value_or(AVISO_POR_DEFECTO);
    std::optional<std::int64_t> aviso;
    // A negative lead means no notice, and a long one is capped. Nothing given yields 10, -1
    // yields none and 20000 yields 10080.
    if (v >= 0) aviso = std::min(v, AVISO_MAXIMO);

    auto id = datos::crear_cita(*e.datos, "evento", titulo, momento->instante, fin, aviso, ahora);
    if (!id) return error_de(id);
    avisar_cambio(e);

    // Built from the adjusted lead, so the reply tells what was stored and not what was asked for.
    std::string aviso_texto = !aviso        ? "sin aviso"
                              : *aviso == 0 ? "con aviso a la hora"
                                            : "con aviso " + std::to_string(*aviso) + " minutos antes";
    return "En su agenda: «" + std::string(titulo) + "», " + decir_cuando(*momento, ahora) + ", " + aviso_texto;
}

// A reminder is stored as an agenda row with no end and a lead of 0, so its notice falls due at
// the very moment given.
Resultado<std::string> poner_recordatorio(const Entorno& e, std::string_view texto_recibido, std::string_view cuando) {
    const std::string_view t = texto::recortar(texto_recibido);
    if (t.empty()) return fallo("no sé qué recordarle");
    const Instante ahora = e.reloj.pared();
    auto momento = momento_futuro(cuando, ahora);
    if (!momento) return error_de(momento);
    auto id = datos::crear_cita(*e.datos, "recordatorio", t, momento->instante, std::nullopt, 0, ahora);
    if (!id) return error_de(id);
    avisar_cambio(e);
    return "Recordatorio puesto: «" + std::string(t) + "», " + decir_cuando(*momento, ahora);
}

// A reminder already spoken has served its purpose and leaves the listing. Events stay after their
// notice, since they may still lie ahead.
std::vector<datos::Cita> sin_recordatorios_dados(std::vector<datos::Cita> citas) {
    std::erase_if(citas, [](const datos::Cita& c) { return c.tipo == "recordatorio" && c.avisada; });
    return citas;
}

// The id is part of the text because quitar_de_agenda removes by id. Being done takes precedence
// over having been announced, so at most one of the two notes appears.
std::string linea_de_agenda(const datos::Cita& c, Instante ahora) {
    std::string s = "[id " + std::to_string(c.id) + "] " + c.tipo + " «" + c.titulo + "», " + decir_inicio(c, ahora);
    if (c.hecha) s += ", hecho";
    else if (c.avisada) s += ", ya avisado";
    return s;
}

std::string linea_de_tarea(const datos::Tarea& t) {
    std::string s = "«" + t.text + "»";
    if (t.done) s += " (hecha)";
    return s;
}

// Lists the agenda between two days, both included, in one line of text. A blank bound takes its
// default: today for the first, a week from today for the last. Today's tasks join only if today
// lies within the range.
Resultado<std::string> ver_agenda(const Entorno& e, std::string_view desde, std::string_view hasta) {
    const Instante ahora = e.reloj.pared();
    const Fecha hoy = hoy_de(ahora);
    Fecha primero = hoy;
    if (!texto::recortar(desde).empty()) {
        auto f = leer_dia(desde);
        if (!f) return error_de(f);
        primero = *f;
    }
    Fecha ultimo = sumar_dias(hoy, 7);
    if (!texto::recortar(hasta).empty()) {
        auto f = leer_dia(hasta);
        if (!f) return error_de(f);
        ultimo = *f;
    }

    // The upper bound is the start of the day after the last one, so the last day is covered up to
    // its end, even when a clock change makes it 23 or 25 hours long.
    auto citas = datos::consultar_agenda(*e.datos, datos::ConsultaAgenda::entre,
                                         {inicio_del_dia(primero), inicio_del_dia(sumar_dias(ultimo, 1))});
    if (!citas) return error_de(citas);
    std::vector<std::string> lineas;
    for (const auto& c : sin_recordatorios_dados(std::move(*citas))) lineas.push_back(linea_de_agenda(c, ahora));

    // Both differences are non-negative exactly when today is between the two days. From tomorrow
    // onwards the first is -1 and the tasks are left out.
    if (dias_entre(primero, hoy) >= 0 && dias_entre(hoy, ultimo) >= 0) {
        auto tareas = datos::tareas_de_hoy(*e.datos, ahora);
        if (!tareas) return error_de(tareas);
        if (!tareas->empty()) {
            std::string l = "tareas de hoy: ";
            for (std::size_t i = 0; i < tareas->size(); ++i) {
                if (i) l += ", ";
                l += linea_de_tarea((*tareas)[i]);
            }
            lineas.push_back(std::move(l));
        }
    }

    // An empty agenda is an answer, not a failure.
    if (lineas.empty()) return std::string("No tiene nada en la agenda esos días.");
    std::string r;
    for (std::size_t i = 0; i < lineas.size(); ++i) {
        if (i) r += "; ";
        r += lineas[i];
    }
    return r;
}

Resultado<std::string> quitar_de_agenda(const Entorno& e, std::int64_t id) {
    // Read before deleting, both to tell an unknown id from a store error and to name the removed
    // entry in the reply.
    auto filas = datos::consultar_agenda(*e.datos, datos::ConsultaAgenda::por_id, {id});
    if (!filas) return error_de(filas);
    if (filas->empty()) return fallo("no hay nada en la agenda con el id " + std::to_string(id));
    const datos::Cita& c = filas->front();
    auto borrada = datos::borrar_cita(*e.datos, id);
    if (!borrada) return error_de(borrada);
    avisar_cambio(e);
    return "Quitado de la agenda: " + c.tipo + " «" + c.titulo + "»";
}

// Stores the trimmed text as a task; blank text is refused before reaching the store.
Resultado<std::string> anadir_tarea(const Entorno& e, std::string_view texto_recibido) {
    const std::string_view t = texto::recortar(texto_recibido);
    if (t.empty()) return fallo("no sé qué tarea añadir");
    auto id = datos::crear_tarea(*e.datos, t, e.reloj.pared());
    if (!id) return error_de(id);
    avisar_cambio(e);
    return "Tarea añadida a «Hoy»: «" + std::string(t) + "»";
}

// The query must already be normalised; only the task text is normalised here. An empty query
// would match every task, which is why marcar_tarea rejects it first.
std::vector<datos::Tarea> tareas_que_encajan(std::span<const datos::Tarea> tareas, std::string_view consulta) {
    std::vector<datos::Tarea> r;
    for (const auto& t : tareas)
        if (normalizar(t.text).find(consulta) != std::string::npos) r.push_back(t);
    return r;
}

std::vector<datos::Cita> citas_que_encajan(std::span<const datos::Cita> citas, std::string_view consulta) {
    std::vector<datos::Cita> r;
    for (const auto& c : citas)
        if (normalizar(c.titulo).find(consulta) != std::string::npos) r.push_back(c);
    return r;
}

// Quotes every match, tasks first and then agenda entries, so the failure message shows what to
// choose from.
std::string nombres_que_encajan(std::span<const datos::Tarea> tareas, std::span<const datos::Cita> citas) {
    std::string s;
    auto poner = [&](const std::string& nombre) {
        if (!s.empty()) s += ", ";
        s += "«" + nombre + "»";
    };
    for (const auto& t : tareas) poner(t.text);
    for (const auto& c : citas) poner(c.titulo);
    return s;
}

// Marks as done or pending the one task or agenda entry of today whose name contains the given
// text, ignoring case and accents. Nothing is written unless exactly one item matches across both
// lists.
Resultado<std::string> marcar_tarea(const Entorno& e, std::string_view texto_recibido, bool hecha) {
    const std::string_view t = texto::recortar(texto_recibido);
    const std::string consulta = normalizar(t);
    if (consulta.empty()) return fallo("no sé qué tarea marcar");
    const Instante ahora = e.reloj.pared();
    const Fecha hoy = hoy_de(ahora);

    auto tareas = datos::tareas_de_hoy(*e.datos, ahora);
    if (!tareas) return error_de(tareas);
    // Reminders already spoken are not filtered out here, unlike in ver_agenda, so they can still
    // be ticked afterwards.
    auto citas = datos::consultar_agenda(*e.datos, datos::ConsultaAgenda::entre,
                                         {inicio_del_dia(hoy), inicio_del_dia(sumar_dias(hoy, 1))});
    if (!citas) return error_de(citas);
    const auto tareas_ok = tareas_que_encajan(*tareas, consulta);
    const auto citas_ok = citas_que_encajan(*citas, consulta);
    const std::string estado = hecha ? "hecha" : "pendiente";

    // The two lists are counted together. «leche» with a task «Comprar leche» and an event «Leche
    // de avena» gives two matches, so it asks for a more exact name and marks neither.
    if (tareas_ok.size() + citas_ok.size() > 1)
        return fallo("hay varias que encajan (" + nombres_que_encajan(tareas_ok, citas_ok) +
                     "): hace falta el nombre más exacto");
    if (tareas_ok.size() == 1) {
        if (auto r = datos::marcar_tarea(*e.datos, tareas_ok[0].id, hecha, ahora); !r) return error_de(r);
        avisar_cambio(e);
        return "Tarea «" + tareas_ok[0].text + "» marcada como " + estado;
    }
    if (citas_ok.size() == 1) {
        if (auto r = datos::marcar_cita(*e.datos, citas_ok[0].id, hecha); !r) return error_de(r);
        avisar_cambio(e);
        return "«" + citas_ok[0].titulo + "» marcado como " + estado;
    }
    // Quotes the text as received, with its capitals and accents, not the normalised form used for
    // the search.
    return fallo("no hay ninguna tarea ni nada de hoy que se llame «" + std::string(t) + "»");
}

}  // namespace kuvo::agenda
