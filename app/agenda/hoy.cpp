// The today panel's native side: the two-week agenda with today's tasks, ticking an entry and
// adding a task.

#include "app/agenda/agenda.hpp"
#include "comun/texto.hpp"

namespace kuvo::agenda {

Resultado<Json> today_data(datos::Datos& d, Instante ahora) {
    using namespace std::chrono;
    const Fecha hoy = fecha_de(local(ahora));
    const weekday dia{sys_days{year_month_day{year{hoy.anio}, month{hoy.mes}, day{hoy.dia}}}};
    // c_encoding counts from Sunday as 0, so adding 6 modulo 7 gives the days since Monday: Monday
    // 1 becomes 0, Wednesday 3 becomes 2 and Sunday 0 becomes 6, which puts Sunday at the end of
    // its week.
    const Fecha lunes = sumar_dias(hoy, -static_cast<int>((dia.c_encoding() + 6) % 7));
    // Two calendar weeks, not 14 × 86,400 s: a clock change may lie between.
    auto citas = datos::consultar_agenda(d, datos::ConsultaAgenda::entre,
                                         {inicio_del_dia(lunes), inicio_del_dia(sumar_dias(lunes, 14))});
    if (!citas) return std::unexpected(std::move(citas.error()));

    Json eventos = Json::array();
    Json recordatorios = Json::array();
    // Any type other than evento lands among the reminders. Those already spoken are kept here and
    // show as not active.
    for (const auto& c : *citas) {
        if (c.tipo == "evento")
            eventos.push_back(Json{{"id", c.id},
                                   {"start", c.inicio},
                                   {"end", json::opcional(c.fin)},
                                   {"title", c.titulo},
                                   {"done", c.hecha}});
        else
            recordatorios.push_back(Json{
                {"id", c.id}, {"due", c.inicio}, {"text", c.titulo}, {"active", !c.avisada}, {"done", c.hecha}});
    }

    auto tareas = datos::tareas_de_hoy(d, ahora);
    if (!tareas) return std::unexpected(std::move(tareas.error()));
    Json todos = Json::array();
    for (const auto& t : *tareas) todos.push_back(datos::a_json(t));

    Json r = Json::object();
    r["todos"] = std::move(todos);
    r["events"] = std::move(eventos);
    r["reminders"] = std::move(recordatorios);
    return r;
}

// Success carries a null JSON value; there is nothing to return but the absence of an error.
Resultado<Json> cita_marcar(datos::Datos& d, std::int64_t id, bool hecha) {
    if (auto r = datos::marcar_cita(d, id, hecha); !r) return std::unexpected(std::move(r.error()));
    return Json();
}

// Returns the id of the new task, so the caller can refer to it.
Resultado<Json> tarea_anadir(datos::Datos& d, std::string_view texto, Instante ahora) {
    auto id = datos::crear_tarea(d, texto::recortar(texto), ahora);
    if (!id) return std::unexpected(std::move(id.error()));
    return Json(*id);
}

}  // namespace kuvo::agenda
