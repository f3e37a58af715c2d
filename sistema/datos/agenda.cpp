/*
 * Stores and reads appointments (`agenda`) and tasks (`tareas`) through prepared statements on the
 * shared connection. Writes go through `ejecutar`, which reports the rows changed, or `insertar`,
 * which reports the new id; reads step through a statement and build a vector row by row. Every
 * operation that touches the database builds its own `Conexion` and so takes the mutex, which is
 * not recursive: none of them may be called while the same thread already holds one. The first
 * failure ends an operation and is passed up, so a read yields its full list or an error.
 */
#include "sistema/datos/agenda.hpp"

#include <ctime>

#include "comun/tiempo.hpp"

namespace kuvo::datos {

namespace {

std::string_view sql_de(ConsultaAgenda consulta) {
    switch (consulta) {
        // Half-open, so an entry that starts exactly on the border of two adjoining ranges appears
        // in the later one only.
        case ConsultaAgenda::entre:
            return "SELECT * FROM agenda WHERE momento >= ?1 AND momento < ?2 ORDER BY momento, id";
        case ConsultaAgenda::por_id:
            return "SELECT * FROM agenda WHERE id=?1";
        // `momento` is in seconds and `aviso_min` in minutes: with momento 10000 and aviso_min 15
        // the warning is due once ?1 reaches 9100. There is no lower bound, so an overdue entry
        // keeps coming back until it is marked as warned or done.
        case ConsultaAgenda::avisos:
            return "SELECT * FROM agenda WHERE avisada=0 AND hecha=0 AND aviso_min IS NOT NULL "
                   "AND momento - aviso_min * 60 <= ?1 ORDER BY momento, id";
    }
    return {};
}

// By column name, so the row's column order does not matter; all nine must be there.
Resultado<Cita> cita_de_fila(const Sentencia& st) {
    Cita c;
    // One bit per field, set only after a successful read. `SELECT *` also brings `creada`, which
    // matches no name below and is skipped.
    unsigned vistas = 0;
    for (int col = 0; col < st.columnas(); ++col) {
        const std::string_view nombre = st.nombre(col);
        Resultado<void> r;
        // Leaves the error in `r` for the check at the end of the loop body, because a return in
        // here leaves only the lambda.
        auto leer = [&](auto res, auto& destino, unsigned bit) {
            if (!res) {
                r = std::unexpected(res.error());
                return;
            }
            destino = std::move(*res);
            vistas |= bit;
        };
        if (nombre == "id")
            leer(st.entero(col), c.id, 1u << 0);
        else if (nombre == "tipo")
            leer(st.texto(col), c.tipo, 1u << 1);
        else if (nombre == "titulo")
            leer(st.texto(col), c.titulo, 1u << 2);
        else if (nombre == "inicio")
            leer(st.texto(col), c.inicio, 1u << 3);
        else if (nombre == "momento")
            leer(st.entero(col), c.momento, 1u << 4);
        else if (nombre == "fin")
            leer(st.texto_o_nulo(col), c.fin, 1u << 5);
        else if (nombre == "aviso_min")
            leer(st.entero_o_nulo(col), c.aviso_min, 1u << 6);
        else if (nombre == "avisada")
            leer(st.bandera(col), c.avisada, 1u << 7);
        else if (nombre == "hecha")
            leer(st.bandera(col), c.hecha, 1u << 8);
        if (!r) return std::unexpected(r.error());
    }
    // Same order as the bits above: if `hecha` never came, bit 8 is clear and kNombres[8] names it
    // in the error. Adding a field means changing the bits, this list and the loop bound together.
    static constexpr const char* kNombres[] = {"id",  "tipo",      "titulo",  "inicio", "momento",
                                               "fin", "aviso_min", "avisada", "hecha"};
    for (unsigned i = 0; i < 9; ++i)
        if (!(vistas & (1u << i))) return fallo(std::string("Invalid column name: ") + kNombres[i]);
    return c;
}

// Floor rounds towards the past on both sides of 1970: 1.9 s gives 1 and -0.5 s gives -1, where a
// plain cast would give 0.
std::int64_t segundos_unix(std::chrono::system_clock::time_point t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

template <class... A>
Resultado<std::int64_t> ejecutar(Datos& d, std::string_view sql, const A&... valores) {
    // Declared before the statement so that it is destroyed after it: the statement is finalised
    // while the lock is still held.
    Conexion c(d);
    auto st = Sentencia::preparar(c, sql);
    if (!st) return std::unexpected(st.error());
    if (auto r = st->enlazar_todo(valores...); !r) return std::unexpected(r.error());
    return st->ejecutar();
}

template <class... A>
Resultado<std::int64_t> insertar(Datos& d, std::string_view sql, const A&... valores) {
    Conexion c(d);
    auto st = Sentencia::preparar(c, sql);
    if (!st) return std::unexpected(st.error());
    if (auto r = st->enlazar_todo(valores...); !r) return std::unexpected(r.error());
    if (auto r = st->ejecutar(); !r) return std::unexpected(r.error());
    // Read under the same lock as the insert. SQLite keeps this id per connection, so after an
    // unlock another thread's insert could replace it.
    return ultimo_id(c);
}

// Drops the row count, so an update or delete that matches no id still counts as success.
Resultado<void> sin_valor(Resultado<std::int64_t> r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace

Json a_json(const Cita& c) {
    return Json{{"id", c.id},
                {"tipo", c.tipo},
                {"titulo", c.titulo},
                {"inicio", c.inicio},
                {"momento", c.momento},
                {"fin", json::opcional(c.fin)},
                {"aviso_min", json::opcional(c.aviso_min)},
                {"avisada", c.avisada},
                {"hecha", c.hecha}};
}

Json a_json(const Tarea& t) { return Json{{"id", t.id}, {"text", t.text}, {"done", t.done}}; }

Resultado<std::int64_t> crear_cita(Datos& d, std::string_view tipo, std::string_view titulo,
                                   std::chrono::system_clock::time_point inicio,
                                   std::optional<std::chrono::system_clock::time_point> fin,
                                   std::optional<std::int64_t> aviso_min, std::chrono::system_clock::time_point ahora) {
    // Stays empty without an end time, and an empty optional is bound as NULL.
    std::optional<std::string> fin_texto;
    if (fin) fin_texto = tiempo::rfc3339_local(*fin);
    // The start is stored twice from one time point: as text for display and as seconds, which the
    // range and warning queries compare and sort by. `avisada` and `hecha` are left to their
    // column defaults of 0.
    return insertar(d,
                    "INSERT INTO agenda(tipo, titulo, inicio, momento, fin, aviso_min, creada) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                    tipo, titulo, tiempo::rfc3339_local(inicio), segundos_unix(inicio), fin_texto, aviso_min,
                    tiempo::rfc3339_local(ahora));
}

Resultado<bool> borrar_cita(Datos& d, std::int64_t id) {
    auto n = ejecutar(d, "DELETE FROM agenda WHERE id=?1", id);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

Resultado<bool> marcar_cita(Datos& d, std::int64_t id, bool hecha) {
    // SQLite counts the rows the WHERE matched, even if the value stays the same, so 0 means that
    // the id does not exist.
    auto n = ejecutar(d, "UPDATE agenda SET hecha=?2 WHERE id=?1", id, hecha);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

// Setting it back to false makes the entry eligible for the `avisos` query again, unless it is
// done.
Resultado<void> marcar_avisada(Datos& d, std::int64_t id, bool avisada) {
    return sin_valor(ejecutar(d, "UPDATE agenda SET avisada=?2 WHERE id=?1", id, avisada));
}

Resultado<std::vector<Cita>> consultar_agenda(Datos& d, ConsultaAgenda consulta,
                                              const std::vector<std::int64_t>& parametros) {
    Conexion c(d);
    auto st = Sentencia::preparar(c, sql_de(consulta));
    if (!st) return std::unexpected(st.error());
    // SQLite treats an unbound parameter as NULL, and a comparison with NULL matches nothing:
    // without this check, `entre` with one value would return an empty list instead of an error.
    if (static_cast<std::size_t>(st->parametros()) != parametros.size())
        return fallo("Wrong number of parameters passed to query. Got " + std::to_string(parametros.size()) +
                     ", needed " + std::to_string(st->parametros()));
    // The vector counts from 0, SQLite's parameters from 1.
    for (std::size_t i = 0; i < parametros.size(); ++i)
        if (auto r = st->enlazar(static_cast<int>(i + 1), parametros[i]); !r) return std::unexpected(r.error());
    std::vector<Cita> citas;
    for (;;) {
        auto fila = st->paso();
        if (!fila) return std::unexpected(fila.error());
        if (!*fila) return citas;
        auto cita = cita_de_fila(*st);
        if (!cita) return std::unexpected(cita.error());
        citas.push_back(std::move(*cita));
    }
}

Resultado<std::int64_t> crear_tarea(Datos& d, std::string_view texto, std::chrono::system_clock::time_point ahora) {
    return insertar(d, "INSERT INTO tareas(texto, creada) VALUES (?1, ?2)", texto, tiempo::rfc3339_local(ahora));
}

Resultado<void> borrar_tarea(Datos& d, std::int64_t id) {
    return sin_valor(ejecutar(d, "DELETE FROM tareas WHERE id=?1", id));
}

Resultado<void> marcar_tarea(Datos& d, std::int64_t id, bool hecha, std::chrono::system_clock::time_point ahora) {
    // Marking a task done a second time replaces the earlier time, which moves it to the new day's
    // list.
    std::optional<std::string> hecha_en;
    if (hecha) hecha_en = tiempo::rfc3339_local(ahora);
    return sin_valor(ejecutar(d, "UPDATE tareas SET hecha=?2, hecha_en=?3 WHERE id=?1", id, hecha, hecha_en));
}

Resultado<std::vector<Tarea>> tareas_de_hoy(Datos& d, std::chrono::system_clock::time_point ahora) {
    // The first ten characters of the time stamp are its date, as in 2031-04-09. The query cuts
    // `hecha_en` the same way, so both sides must come from the same formatter.
    const std::string hoy = tiempo::rfc3339_local(ahora).substr(0, 10);
    Conexion c(d);
    auto st = Sentencia::preparar(
        c, "SELECT id, texto, hecha FROM tareas WHERE hecha=0 OR substr(hecha_en, 1, 10) = ?1 ORDER BY hecha, id");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->enlazar(1, hoy); !r) return std::unexpected(r.error());
    std::vector<Tarea> tareas;
    for (;;) {
        auto fila = st->paso();
        if (!fila) return std::unexpected(fila.error());
        if (!*fila) return tareas;
        // Read by position, so these indexes must follow the order of the SELECT list.
        auto id = st->entero(0);
        if (!id) return std::unexpected(id.error());
        auto texto = st->texto(1);
        if (!texto) return std::unexpected(texto.error());
        auto hecha = st->bandera(2);
        if (!hecha) return std::unexpected(hecha.error());
        tareas.push_back(Tarea{*id, std::move(*texto), *hecha});
    }
}

}  // namespace kuvo::datos
