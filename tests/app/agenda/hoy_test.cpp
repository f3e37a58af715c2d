/*
 * Checks the data behind the "Hoy" panel: today_data gathers tasks, events and reminders into one
 * JSON object, with dated entries limited to a window that starts on the current week's Monday and
 * lasts two weeks. The first tests call the functions directly with a pinned clock and compare the
 * window edges and the exact JSON. The last one sends the same operations through the dispatcher,
 * using the real clock, to check how arguments and replies cross that boundary.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/estado/estado.hpp"
#include "app/main/despacho.hpp"
#include "plataforma/shell_falso.hpp"
#include "tests/app/agenda/prueba_agenda.hpp"

namespace kuvo::agenda {
namespace {

using namespace std::chrono_literals;

class Hoy : public prueba::ConAgenda {
protected:
    // Titles of the items in the reply, events and reminders together.
    std::vector<std::string> titulos(const Json& r) {
        // Events come before reminders whatever their dates, so the order compared is
        // chronological only within each group.
        std::vector<std::string> t;
        for (const auto& e : r["events"]) t.push_back(e["title"]);
        for (const auto& e : r["reminders"]) t.push_back(e["text"]);
        return t;
    }
};

TEST_F(Hoy, LaVentanaVaDelLunesAlLunesDeDosSemanasDespues) {
    // Each entry sits on or beside an edge. With the clock on Sunday 30 March, the window runs
    // from Monday 24 March 00:00, included, to Monday 7 April 00:00, excluded. The offset changes
    // inside it, so a fixed count of 14 × 24 hours would miss the end by an hour.
    cita("evento", "antes", "2025-03-23T23:59:59+01:00", 10);
    cita("evento", "lunes", "2025-03-24T00:00:00+01:00", 10);
    cita("evento", "domingo", "2025-03-30T12:00:00+02:00", 10);
    cita("evento", "ultimo", "2025-04-06T23:59:59+02:00", 10);
    cita("evento", "despues", "2025-04-07T00:00:00+02:00", 10);

    // A Sunday (the one the clocks go forward): the week began six days earlier.
    poner_hora("2025-03-30T20:00:00+02:00");
    auto r = today_data(*db, ahora());
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_EQ(titulos(*r), (std::vector<std::string>{"lunes", "domingo", "ultimo"}));

    // A Monday: the window starts that same day at 00:00.
    poner_hora("2025-03-31T00:00:00+02:00");
    r = today_data(*db, ahora());
    ASSERT_TRUE(r);
    // Four hours later the window has moved a whole week, to 31 March through 13 April: "domingo"
    // drops out and "despues" comes in.
    EXPECT_EQ(titulos(*r), (std::vector<std::string>{"ultimo", "despues"}));
}

TEST_F(Hoy, LosTresApartadosConSusCampos) {
    poner_hora("2025-01-14T09:00:00+01:00");
    auto vacio = today_data(*db, ahora());
    ASSERT_TRUE(vacio);
    // With no data the three lists are still present and empty, so a page can loop over them
    // without checking for missing keys.
    EXPECT_EQ(json::escribir(*vacio), R"({"todos":[],"events":[],"reminders":[]})");

    auto fin = datos::crear_cita(*db, "evento", "Cine", prueba::en("2025-01-14T20:00:00+01:00"),
                                 prueba::en("2025-01-14T22:00:00+01:00"), 10, ahora());
    ASSERT_TRUE(fin);
    const auto sin_fin = cita("evento", "Dentista", "2025-01-15T10:30:00+01:00", 10);
    const auto dado = cita("recordatorio", "Pastilla", "2025-01-14T08:00:00+01:00", 0);
    // Given and done are separate marks: this reminder comes out with active false and done false.
    ASSERT_TRUE(datos::marcar_avisada(*db, dado));
    ASSERT_TRUE(cita_marcar(*db, sin_fin, true));
    auto pan = tarea_anadir(*db, "  pan ", ahora());
    ASSERT_TRUE(pan);

    auto r = today_data(*db, ahora());
    ASSERT_TRUE(r);
    const auto id = [](std::int64_t n) { return std::to_string(n); };
    // Comparing the whole text also fixes the key order, the sorting by start and that a missing
    // end is written as null, not left out.
    EXPECT_EQ(json::escribir(*r),
              R"({"todos":[{"id":)" + id(pan->get<std::int64_t>()) + R"(,"text":"pan","done":false}],"events":[{"id":)" +
                  id(*fin) +
                  R"(,"start":"2025-01-14T20:00:00+01:00","end":"2025-01-14T22:00:00+01:00","title":"Cine","done":false},{"id":)" +
                  id(sin_fin) +
                  R"(,"start":"2025-01-15T10:30:00+01:00","end":null,"title":"Dentista","done":true}],"reminders":[{"id":)" +
                  id(dado) + R"(,"due":"2025-01-14T08:00:00+01:00","text":"Pastilla","active":false,"done":false}]})");

    auto limpio = cita_marcar(*db, sin_fin, false);
    ASSERT_TRUE(limpio);
    EXPECT_TRUE(limpio->is_null());
    EXPECT_FALSE(fila(sin_fin).hecha);
    // Marking an id that does not exist is not an error: it answers null, just as a successful
    // mark does.
    auto nadie = cita_marcar(*db, 999, true);
    ASSERT_TRUE(nadie);
    EXPECT_TRUE(nadie->is_null());
}

// The three commands as the pages call them.
main::Respuesta llamar(const main::Gestionados& g, std::string_view nombre, Json args) {
    // The promise is shared with the callback because the wait below can give up first; a late
    // reply then still has a promise to fill.
    auto p = std::make_shared<std::promise<main::Respuesta>>();
    auto f = p->get_future();
    main::despachar(g, nombre, std::move(args), [p](main::Respuesta r) { p->set_value(std::move(r)); });
    // After 5 seconds without a reply this returns a failed Respuesta, so a lost callback fails
    // the test instead of hanging it.
    if (f.wait_for(5s) != std::future_status::ready) return {false, "<sin respuesta>"};
    return f.get();
}

TEST(HoyComandos, PorElDespachador) {
    auto d = datos::abrir_en_memoria();
    ASSERT_TRUE(d);
    auto estado = estado::AppState::nuevo(*d);
    ASSERT_TRUE(estado);
    main::Gestionados g;
    g.estado = *estado;
    auto app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    g.app = app;

    auto id = llamar(g, "tarea_anadir", Json{{"texto", " leche "}});
    ASSERT_TRUE(id.ok) << id.valor;
    // The dispatcher uses the real clock, so the date must fit whatever day the test runs.
    // Tomorrow is always in the window: even from a Sunday it is the Monday that begins the second
    // week.
    const auto manana = std::chrono::system_clock::now() + 24h;
    auto cita = datos::crear_cita(**d, "evento", "Dentista", manana, std::nullopt, 10);
    ASSERT_TRUE(cita);
    auto marcar = llamar(g, "cita_marcar", Json{{"id", *cita}, {"hecha", true}});
    EXPECT_TRUE(marcar.ok);
    EXPECT_EQ(marcar.valor, "null");

    auto hoy = llamar(g, "today_data", Json::object());
    ASSERT_TRUE(hoy.ok) << hoy.valor;
    const Json r = Json::parse(hoy.valor);
    ASSERT_EQ(r["todos"].size(), 1u);
    // valor is JSON text, so the id from the panel is dumped to text before comparing.
    EXPECT_EQ(r["todos"][0]["id"].dump(), id.valor);
    EXPECT_EQ(r["todos"][0]["text"], "leche");
    bool visto = false;
    for (const auto& e : r["events"])
        if (e["id"] == *cita) visto = e["done"] == true;
    EXPECT_TRUE(visto) << hoy.valor;
    EXPECT_TRUE(app->tomar_eventos().empty()) << "the panel redraws by itself";

    // An id of the wrong JSON type must come back as a failed reply through the same callback, not
    // as an exception.
    auto malo = llamar(g, "cita_marcar", Json{{"id", "uno"}, {"hecha", true}});
    EXPECT_FALSE(malo.ok);
}

}  // namespace
}  // namespace kuvo::agenda
