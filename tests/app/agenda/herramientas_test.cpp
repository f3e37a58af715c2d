/*
 * Checks the agenda tools the model calls: each takes loose text, changes or reads the store, and
 * answers with a Spanish sentence that is compared word for word. The clock is pinned, so "hoy"
 * and "mañana" in the replies are fixed. Besides the reply, the tests look at the stored rows and
 * at the cambios counter, which must rise by one for each successful change and stay put on errors
 * and reads. A last test fixes the text folding used to match names.
 */
#include <gtest/gtest.h>

#include "tests/app/agenda/prueba_agenda.hpp"

namespace kuvo::agenda {
namespace {

// Tests depend on the 09:00 start: a bare time such as 08:00 has already passed, while 10:30 is
// still to come today.
class Herramientas : public prueba::ConAgenda {
protected:
    void SetUp() override {
        ConAgenda::SetUp();
        poner_hora("2025-01-14T09:00:00+01:00");  // a Tuesday
    }
    // The range from 0 to INT64_MAX covers every start from 1970 on. A failed query is recorded as
    // a test failure and gives an empty list.
    std::vector<datos::Cita> todas() {
        auto f = datos::consultar_agenda(*db, datos::ConsultaAgenda::entre, {0, INT64_MAX});
        EXPECT_TRUE(f);
        return f ? *f : std::vector<datos::Cita>{};
    }
    // Returns the first row with that exact title, so tests that look rows up this way give them
    // distinct titles. A missing title records a failure and returns an empty Cita, letting the
    // test go on.
    datos::Cita por_titulo(std::string_view titulo) {
        for (const auto& c : todas())
            if (c.titulo == titulo) return c;
        ADD_FAILURE() << titulo;
        return {};
    }
    // The view points into r, so it is valid only while r lives. Passing a temporary result works
    // inside one EXPECT_EQ, but keeping the view after that statement would leave it dangling.
    std::string_view texto(const Resultado<std::string>& r) { return r ? std::string_view(*r) : r.error().mensaje; }
};

TEST_F(Herramientas, AgendarGuardaElAvisoYLoDice) {
    // Pairs the notice asked for with the one that ends up in the row, since the two may differ.
    struct Caso {
        std::optional<std::int64_t> aviso;
        std::optional<std::int64_t> guardado;
        std::string_view respuesta;
    };
    // No value means the default of 10 minutes, 0 means at the hour itself, and -1 stores null for
    // no notice. 20000 is cut to 10080 minutes, which is 7 × 24 × 60, one week, and the reply
    // states the cut value.
    const Caso casos[] = {
        {std::nullopt, 10, "En su agenda: «Dentista», hoy a las 10:30, con aviso 10 minutos antes"},
        {0, 0, "En su agenda: «Dentista», hoy a las 10:30, con aviso a la hora"},
        {-1, std::nullopt, "En su agenda: «Dentista», hoy a las 10:30, sin aviso"},
        {20000, 10080, "En su agenda: «Dentista», hoy a las 10:30, con aviso 10080 minutos antes"},
    };
    for (const auto& c : casos) {
        const int antes = cambios;
        auto r = agendar(entorno, "  Dentista ", "10:30", "", c.aviso);
        EXPECT_EQ(texto(r), c.respuesta);
        EXPECT_EQ(cambios, antes + 1);
        // Each round adds a row with the same title and start, so this relies on the newest one
        // coming last among equal starts.
        const auto fila = todas().back();
        EXPECT_EQ(fila.aviso_min, c.guardado);
        EXPECT_EQ(fila.tipo, "evento");
        EXPECT_EQ(fila.titulo, "Dentista");
        EXPECT_EQ(fila.inicio, "2025-01-14T10:30:00+01:00");
        EXPECT_FALSE(fila.fin);
    }
}

TEST_F(Herramientas, AgendarConFinYErrores) {
    // 08:00 is already behind the 09:00 clock, so a bare time moves to tomorrow instead of being
    // refused.
    EXPECT_EQ(texto(agendar(entorno, "Reunión", "08:00", "", std::nullopt)),
              "En su agenda: «Reunión», mañana a las 08:00, con aviso 10 minutos antes");
    ASSERT_TRUE(agendar(entorno, "Cine", "2025-01-14T20:00", "2025-01-14T22:00", std::nullopt));
    EXPECT_EQ(por_titulo("Cine").fin, "2025-01-14T22:00:00+01:00");
    // An end equal to the start or before it is dropped without an error: the entry is saved with
    // no end and the reply does not mention it.
    for (std::string_view fin : {"2025-01-14T20:00", "2025-01-14T19:00"}) {
        const std::string titulo = "Cena " + std::string(fin);
        EXPECT_EQ(texto(agendar(entorno, titulo, "2025-01-14T20:00", fin, std::nullopt)),
                  "En su agenda: «" + titulo + "», hoy a las 20:00, con aviso 10 minutos antes");
        EXPECT_FALSE(por_titulo(titulo).fin) << fin;
    }
    // Both counts are taken after the successful calls above, so the comparisons below cover just
    // the failing ones.
    const std::size_t filas = todas().size();
    const int antes = cambios;
    // Unlike a bare time, a full date in the past is refused, not moved. An end that cannot be
    // read fails the whole call, whereas a readable one that comes too early is merely dropped.
    // 02:30 on 30 March falls in the hour skipped by the clock change.
    const std::pair<std::array<std::string_view, 3>, std::string_view> errores[] = {
        {{"  ", "10:30", ""}, "no sé qué apuntar en la agenda"},
        {{"Cena", "2025-01-14T20:00", "ayer"}, "no entiendo la fecha «ayer»: va como AAAA-MM-DDTHH:MM, en hora local"},
        {{"Cena", "2025-01-14T08:00", ""}, "esa hora ya pasó: era hoy a las 08:00 y ahora es hoy a las 09:00"},
        {{"Cena", "2025-03-30 02:30", ""}, "esa hora no existe en este huso horario (cambio de hora)"},
    };
    for (const auto& [args, error] : errores)
        EXPECT_EQ(texto(agendar(entorno, args[0], args[1], args[2], std::nullopt)), error);
    EXPECT_EQ(todas().size(), filas);
    EXPECT_EQ(cambios, antes) << "nothing changed, nothing announced";
}

TEST_F(Herramientas, Recordatorios) {
    EXPECT_EQ(texto(poner_recordatorio(entorno, " Llamar a mamá ", "2025-01-15 18:00")),
              "Recordatorio puesto: «Llamar a mamá», mañana a las 18:00");
    // A reminder takes no notice argument; it is stored with 0 minutes, so it is due at its own
    // time.
    const auto fila = todas().back();
    EXPECT_EQ(fila.tipo, "recordatorio");
    EXPECT_EQ(fila.aviso_min, 0);
    EXPECT_EQ(cambios, 1);
    // Thirty seconds ago is still accepted.
    EXPECT_TRUE(poner_recordatorio(entorno, "Ya", "2025-01-14T08:59:30"));
    EXPECT_EQ(texto(poner_recordatorio(entorno, "", "10:00")), "no sé qué recordarle");
}

TEST_F(Herramientas, VerAgenda) {
    // Rows are created out of order on purpose: the reply must sort them by start. With empty
    // limits the range runs from today to today + 7 inclusive.
    const auto a = cita("evento", "Dentista", "2025-01-14T10:30:00+01:00", 10);
    const auto b = cita("evento", "Cena", "2025-01-21T21:00:00+01:00", 10);  // today + 7: inside
    cita("evento", "Fuera", "2025-01-22T00:00:00+01:00", 10);               // today + 8: outside
    // A reminder already given disappears from the reply, while an event already announced stays
    // and is labelled "ya avisado".
    const auto dado = cita("recordatorio", "Dado", "2025-01-14T08:00:00+01:00", 0);
    const auto avisado = cita("evento", "Avisado", "2025-01-14T08:30:00+01:00", 10);
    const auto hecho = cita("evento", "Hecho", "2025-01-15T08:30:00+01:00", 10);
    ASSERT_TRUE(datos::marcar_avisada(*db, dado));
    ASSERT_TRUE(datos::marcar_avisada(*db, avisado));
    ASSERT_TRUE(datos::marcar_cita(*db, hecho, true));
    ASSERT_TRUE(datos::crear_tarea(*db, "pan", ahora()));

    EXPECT_EQ(texto(ver_agenda(entorno, "", "")),
              "[id " + std::to_string(avisado) + "] evento «Avisado», hoy a las 08:30, ya avisado; [id " +
                  std::to_string(a) + "] evento «Dentista», hoy a las 10:30; [id " + std::to_string(hecho) +
                  "] evento «Hecho», mañana a las 08:30, hecho; [id " + std::to_string(b) +
                  "] evento «Cena», el martes 21 de enero de 2025 a las 21:00; tareas de hoy: «pan»");
    // A later range holds no today, so no tasks; a date with its time reads as the date.
    EXPECT_EQ(texto(ver_agenda(entorno, "2025-01-21T00:00", "2025-01-21")),
              "[id " + std::to_string(b) + "] evento «Cena», el martes 21 de enero de 2025 a las 21:00");
    // A range whose end comes before its start is treated as empty, not as an error.
    EXPECT_EQ(texto(ver_agenda(entorno, "2025-01-20", "2025-01-16")), "No tiene nada en la agenda esos días.");

    // The message quotes the date with its outer spaces removed, and the reader's own reason goes
    // into causas, out of the sentence.
    auto malo = ver_agenda(entorno, " 2025-13-01 ", "");
    ASSERT_FALSE(malo);
    EXPECT_EQ(malo.error().mensaje, "no entiendo la fecha «2025-13-01»: va como AAAA-MM-DD");
    EXPECT_EQ(malo.error().causas, std::vector<std::string>{"fecha fuera de rango"});
    for (std::string_view t : {"mañana", "2025-01", "2025/01/14"}) {
        auto r = ver_agenda(entorno, "", t);
        ASSERT_FALSE(r) << t;
        EXPECT_EQ(r.error().mensaje, "no entiendo la fecha «" + std::string(t) + "»: va como AAAA-MM-DD");
        EXPECT_EQ(r.error().causas.size(), 1u);
    }
    EXPECT_EQ(cambios, 0);
}

TEST_F(Herramientas, QuitarYAnadir) {
    // An unknown id is an error and announces nothing, which is why the count after the real
    // removal is still 1.
    EXPECT_EQ(texto(quitar_de_agenda(entorno, 0)), "no hay nada en la agenda con el id 0");
    const auto id = cita("evento", "Dentista", "2025-01-14T10:30:00+01:00", 10);
    EXPECT_EQ(texto(quitar_de_agenda(entorno, id)), "Quitado de la agenda: evento «Dentista»");
    EXPECT_TRUE(todas().empty());
    EXPECT_EQ(cambios, 1);

    EXPECT_EQ(texto(anadir_tarea(entorno, "  Comprar pan ")), "Tarea añadida a «Hoy»: «Comprar pan»");
    EXPECT_EQ(texto(anadir_tarea(entorno, " \t")), "no sé qué tarea añadir");
    auto tareas = datos::tareas_de_hoy(*db, ahora());
    ASSERT_TRUE(tareas && tareas->size() == 1);
    EXPECT_EQ((*tareas)[0].text, "Comprar pan");
    // One for the removal and one for the task; the blank task between them added nothing.
    EXPECT_EQ(cambios, 2);
}

TEST_F(Herramientas, MarcarTarea) {
    // The names are chosen to collide or nearly collide: two contain "pan", one has an accented
    // vowel and one has an ñ.
    for (std::string_view t : {"Comprar pan", "Pan de molde", "Café con leche", "Niño"})
        ASSERT_TRUE(datos::crear_tarea(*db, t, ahora()));
    const auto dentista = cita("evento", "Dentista", "2025-01-14T18:00:00+01:00", 10);
    cita("evento", "Dentista mañana", "2025-01-15T18:00:00+01:00", 10);

    // A part of the name is enough to match, in either case, but two matches change nothing and
    // the reply lists the candidates.
    EXPECT_EQ(texto(marcar_tarea(entorno, "pan", true)),
              "hay varias que encajan («Comprar pan», «Pan de molde»): hace falta el nombre más exacto");
    // The ñ is a letter of its own, not an accented n, so "nino" does not find "Niño".
    EXPECT_EQ(texto(marcar_tarea(entorno, "nino", true)), "no hay ninguna tarea ni nada de hoy que se llame «nino»");
    EXPECT_EQ(texto(marcar_tarea(entorno, "   ", true)), "no sé qué tarea marcar");
    EXPECT_EQ(cambios, 0);

    // Trimmed, lower-cased and without accents, " CAFE " becomes "cafe", which is found inside the
    // folded "cafe con leche".
    EXPECT_EQ(texto(marcar_tarea(entorno, " CAFE ", true)), "Tarea «Café con leche» marcada como hecha");
    EXPECT_EQ(texto(marcar_tarea(entorno, "café", false)), "Tarea «Café con leche» marcada como pendiente");
    EXPECT_EQ(texto(marcar_tarea(entorno, "niño", true)), "Tarea «Niño» marcada como hecha");
    // Only today's entries count: tomorrow's appointment does not make this ambiguous.
    EXPECT_EQ(texto(marcar_tarea(entorno, "dentista", true)), "«Dentista» marcado como hecha");
    EXPECT_TRUE(fila(dentista).hecha);
    // Four successful marks: Café twice, Niño and Dentista. The ambiguous, unknown and blank names
    // did not count.
    EXPECT_EQ(cambios, 4);

    auto tareas = datos::tareas_de_hoy(*db, ahora());
    ASSERT_TRUE(tareas);
    // Café was marked and then unmarked, so Niño must be the one task left as done.
    for (const auto& t : *tareas) EXPECT_EQ(t.done, t.text == "Niño") << t.text;
}

TEST(Normalizar, SoloLasTildesDeLasVocales) {
    // Acute, grave and diaeresis marks are removed from vowels. Ñ and Ç are lower-cased but keep
    // their marks, and â and ã stay as they are.
    EXPECT_EQ(normalizar("ÁÉÍÓÚ àèìòù ÄËÏÖÜ Ññ Çç âã"), "aeiou aeiou aeiou ññ çç âã");
}

}  // namespace
}  // namespace kuvo::agenda
