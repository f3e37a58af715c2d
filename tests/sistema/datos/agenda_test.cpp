/*
 * Checks appointments and tasks against a real database: what is stored, which rows each query
 * returns and in what order. The fixture creates entries through `crear_cita` and reduces query
 * results to their ids, so that one comparison covers both the selection and the order. Times are
 * passed in explicitly where a limit matters, which lets a test sit exactly on it or one second
 * beside it.
 */
#include "sistema/datos/agenda.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "comun/tiempo.hpp"
#include "temporal.hpp"

namespace kuvo::datos {
namespace {

using namespace std::chrono;
using Ids = std::vector<std::int64_t>;

// Whole unix seconds, the unit of `momento` and of the query parameters.
std::int64_t unix_de(system_clock::time_point t) { return floor<seconds>(t.time_since_epoch()).count(); }

// Local midnight of the day of `t`.
system_clock::time_point medianoche(system_clock::time_point t, int dias_despues = 0) {
    std::tm tm = tiempo::local(t);
    // May run past the end of the month; mktime carries it over, so the 31st plus one becomes the
    // 1st.
    tm.tm_mday += dias_despues;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // Lets mktime work out summer time for the resulting date. Keeping the flag of the original
    // day would put midnight an hour off across a clock change.
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

class Agenda : public prueba::ConBase {
protected:
    // Returns the new id, or 0 after recording a failure, so the calling test goes on and reports
    // its own mismatch as well.
    std::int64_t cita(system_clock::time_point inicio, std::optional<std::int64_t> aviso,
                      std::string_view titulo = "algo") {
        auto id = crear_cita(*d, "evento", titulo, inicio, std::nullopt, aviso);
        EXPECT_TRUE(id) << id.error().mensaje;
        return id.value_or(0);
    }
    // Keeps the order of the rows; callers compare whole lists and so depend on it.
    Ids consulta(ConsultaAgenda c, std::vector<std::int64_t> p) {
        auto r = consultar_agenda(*d, c, p);
        Ids ids;
        if (!r)
            ADD_FAILURE() << r.error().mensaje;
        else
            for (const auto& c : *r) ids.push_back(c.id);
        return ids;
    }
    Ids avisos(system_clock::time_point ahora) { return consulta(ConsultaAgenda::avisos, {unix_de(ahora)}); }
};

TEST_F(Agenda, CrearYLeerPorIdConTodasLasColumnas) {
    const auto inicio = floor<seconds>(system_clock::now()) + hours(3);
    auto id = crear_cita(*d, "recordatorio", "Llamar a Ana", inicio, inicio + minutes(30), 15);
    ASSERT_TRUE(id);
    auto r = consultar_agenda(*d, ConsultaAgenda::por_id, {*id});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    const Cita& c = (*r)[0];
    EXPECT_EQ(c.tipo, "recordatorio");
    EXPECT_EQ(c.titulo, "Llamar a Ana");
    EXPECT_EQ(c.inicio, tiempo::rfc3339_local(inicio));
    EXPECT_EQ(c.momento, unix_de(inicio));
    EXPECT_EQ(c.fin, tiempo::rfc3339_local(inicio + minutes(30)));
    EXPECT_EQ(c.aviso_min, 15);
    EXPECT_FALSE(c.avisada);
    EXPECT_FALSE(c.hecha);

    auto sin = crear_cita(*d, "evento", "x", inicio, std::nullopt, std::nullopt);
    auto r2 = consultar_agenda(*d, ConsultaAgenda::por_id, {*sin});
    ASSERT_TRUE(r2 && r2->size() == 1);
    EXPECT_FALSE((*r2)[0].fin);
    EXPECT_FALSE((*r2)[0].aviso_min);
    // The id is 2 because this is the second row of a fresh database. Absent values are written as
    // null instead of being left out.
    EXPECT_EQ(json::escribir(a_json((*r2)[0])),
              R"({"id":2,"tipo":"evento","titulo":"x","inicio":")" + tiempo::rfc3339_local(inicio) + R"(","momento":)" +
                  std::to_string(unix_de(inicio)) + R"(,"fin":null,"aviso_min":null,"avisada":false,"hecha":false})");
    // An unknown id is an empty answer, not an error: `consulta` would have recorded a failure
    // otherwise.
    EXPECT_EQ(consulta(ConsultaAgenda::por_id, {999}), Ids{});
}

TEST_F(Agenda, ConsultaEntreIncluyeElPrincipioYExcluyeElFinal) {
    const auto hoy = medianoche(system_clock::now());
    // Computed as a local date, not as 24 hours later, since a day with a clock change is longer
    // or shorter.
    const auto manana = medianoche(system_clock::now(), 1);
    // Created before the midnight entry on purpose: rows come back by moment, and the two at 18:00
    // by id.
    const auto tarde = cita(hoy + hours(18), std::nullopt);
    const auto a_medianoche = cita(hoy, std::nullopt);
    const auto misma_hora = cita(hoy + hours(18), std::nullopt);
    cita(manana, std::nullopt);
    cita(hoy - seconds(1), std::nullopt);
    EXPECT_EQ(consulta(ConsultaAgenda::entre, {unix_de(hoy), unix_de(manana)}), (Ids{a_medianoche, tarde, misma_hora}));
}

TEST_F(Agenda, ConsultaDeAvisos) {
    const auto ahora = floor<seconds>(system_clock::now());
    const auto en_punto = cita(ahora, 0);                 // due at its start
    const auto aun_no = cita(ahora + seconds(1), 0);      // one second early
    const auto antes = cita(ahora + minutes(10), 10);     // warning time is now
    const auto temprano = cita(ahora + minutes(11), 10);  // a minute to go
    cita(ahora - hours(1), std::nullopt);                 // no warning ever
    const auto pasada = cita(ahora - days(2), 5);         // missed while closed: comes back at once
    const auto hecha = cita(ahora - minutes(1), 0);
    ASSERT_EQ(marcar_cita(*d, hecha, true), true);

    EXPECT_EQ(avisos(ahora), (Ids{pasada, en_punto, antes}));
    ASSERT_TRUE(marcar_avisada(*d, en_punto));
    EXPECT_EQ(avisos(ahora), (Ids{pasada, antes}));
    // The order follows the start, not the warning time: `aun_no` starts one second after `ahora`
    // and precedes `antes`, which starts ten minutes after it but was due earlier. `temprano` is
    // due exactly now, 11 - 10 = 1 minute on.
    EXPECT_EQ(avisos(ahora + minutes(1)), (Ids{pasada, aun_no, antes, temprano}));
    // Marking back open brings an entry back.
    ASSERT_EQ(marcar_cita(*d, hecha, false), true);
    EXPECT_EQ(avisos(ahora), (Ids{pasada, hecha, antes}));
}

TEST_F(Agenda, BorrarYMarcarDicenSiHabiaFila) {
    const auto id = cita(system_clock::now(), std::nullopt);
    EXPECT_EQ(marcar_cita(*d, id, false), true);  // same value still counts
    EXPECT_EQ(marcar_cita(*d, 999, true), false);
    // False here is a successful answer meaning that no row had that id; an error would not
    // compare equal to it.
    EXPECT_EQ(borrar_cita(*d, 999), false);
    EXPECT_EQ(borrar_cita(*d, id), true);
    EXPECT_EQ(borrar_cita(*d, id), false);
}

TEST_F(Agenda, ParametrosDeMasODeMenosYTiposAjenosFallan) {
    // A query refuses a parameter count other than its own: `entre` takes two and `por_id` one.
    EXPECT_FALSE(consultar_agenda(*d, ConsultaAgenda::entre, {1}));
    EXPECT_FALSE(consultar_agenda(*d, ConsultaAgenda::por_id, {1, 2}));
    {
        Conexion c(*d);
        // SQLite keeps text it cannot convert even in an INTEGER column, so 'pronto' is stored and
        // only the read can reject it. The error must name the column.
        ASSERT_TRUE(ejecutar_lote(c,
                                  "INSERT INTO agenda(id, tipo, titulo, inicio, momento, aviso_min, creada)"
                                  " VALUES (5, 'evento', 't', 'i', 100, 'pronto', 'c');"));
    }
    auto r = consultar_agenda(*d, ConsultaAgenda::por_id, {5});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().mensaje.find("aviso_min"), std::string::npos);
}

TEST_F(Agenda, TareasDeHoy) {
    const auto ahora = system_clock::now();
    const auto ayer = ahora - hours(24);
    auto vieja = crear_tarea(*d, "creada hace días", ahora - days(5));
    auto hecha_ayer = crear_tarea(*d, "hecha ayer", ayer);
    auto hecha_hoy = crear_tarea(*d, "hecha hoy", ayer);
    auto abierta = crear_tarea(*d, "abierta");
    ASSERT_TRUE(vieja && hecha_ayer && hecha_hoy && abierta);
    ASSERT_TRUE(marcar_tarea(*d, *hecha_ayer, true, ayer));
    ASSERT_TRUE(marcar_tarea(*d, *hecha_hoy, true, ahora));

    auto hoy = tareas_de_hoy(*d, ahora);
    ASSERT_TRUE(hoy);
    // The task finished yesterday is gone. Open tasks come first whatever their age, then those
    // done today, so id 3 follows id 4.
    ASSERT_EQ(hoy->size(), 3u);
    EXPECT_EQ((*hoy)[0].id, *vieja);
    EXPECT_EQ((*hoy)[1].id, *abierta);
    EXPECT_EQ((*hoy)[2].id, *hecha_hoy);
    EXPECT_TRUE((*hoy)[2].done);
    EXPECT_EQ(json::escribir(a_json((*hoy)[2])), R"({"id":3,"text":"hecha hoy","done":true})");

    // Reopened, yesterday's task is back and no longer carries a done time.
    ASSERT_TRUE(marcar_tarea(*d, *hecha_ayer, false, ahora));
    hoy = tareas_de_hoy(*d, ahora);
    ASSERT_TRUE(hoy);
    EXPECT_EQ(hoy->size(), 4u);
    {
        Conexion c(*d);
        auto st = Sentencia::preparar(c, "SELECT hecha_en FROM tareas WHERE id=?1");
        ASSERT_TRUE(st && st->enlazar(1, *hecha_ayer) && *st->paso());
        // Reopening clears `hecha_en`; a leftover time would contradict the open state.
        EXPECT_TRUE(st->es_nulo(0));
    }
    // Missing ids are no error.
    EXPECT_TRUE(marcar_tarea(*d, 999, true));
    EXPECT_TRUE(borrar_tarea(*d, 999));
    ASSERT_TRUE(borrar_tarea(*d, *vieja));
    EXPECT_EQ(tareas_de_hoy(*d, ahora)->size(), 3u);
}

}  // namespace
}  // namespace kuvo::datos
