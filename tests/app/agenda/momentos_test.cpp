/*
 * Checks how the agenda reads and speaks times: text becomes an instant with its offset, past
 * times are refused, and moments are turned into Spanish phrases. Every case passes its own "now",
 * so the results do not depend on the day of the run. The time zone does matter and is pinned for
 * each test, as many cases sit on clock changes. The strict RFC 3339 reader is tested last, apart
 * from the tolerant one meant for the model's text.
 */
#include <gtest/gtest.h>

#include "tests/app/agenda/prueba_agenda.hpp"

namespace kuvo::agenda {
namespace {

using prueba::en;

// The zone is a member, so it is in force before each test body runs and ends with it.
class Momentos : public ::testing::Test {
protected:
    prueba::ConZona zona{"Europe/Madrid"};
};

TEST_F(Momentos, LeerMomento) {
    struct Caso {
        std::string_view texto;
        std::string_view ahora;
        std::string_view esperado;  // local RFC 3339, or the whole error text
    };
    // A bare time means its next occurrence, with the current instant included: at 10:30:00
    // "10:30" is now, half a second later it is tomorrow. A trailing Z is ignored and the time is
    // read as local, but a numeric offset is honoured: 10:30+05:00 is 05:30 UTC, so 06:30 in
    // Madrid. Errors quote the text untrimmed.
    const Caso casos[] = {
        {"10:30", "2025-01-14T10:29:59+01:00", "2025-01-14T10:30:00+01:00"},
        {"10:30", "2025-01-14T10:30:00+01:00", "2025-01-14T10:30:00+01:00"},
        {"10:30", "2025-01-14T10:30:00.5+01:00", "2025-01-15T10:30:00+01:00"},
        {"09:00", "2025-01-14T20:00:00+01:00", "2025-01-15T09:00:00+01:00"},
        {"23:30", "2025-01-31T23:45:00+01:00", "2025-02-01T23:30:00+01:00"},
        {"2025-01-14 10:30", "2025-01-01T00:00:00+01:00", "2025-01-14T10:30:00+01:00"},
        {"2025-01-14T10:30:15", "2025-01-01T00:00:00+01:00", "2025-01-14T10:30:15+01:00"},
        {"2025-01-14T10:30:00+05:00", "2025-01-01T00:00:00+01:00", "2025-01-14T06:30:00+01:00"},
        {"  2025-01-14T10:30ZZ ", "2025-01-01T00:00:00+01:00", "2025-01-14T10:30:00+01:00"},
        {"2025-03-01T10:00:00Z", "2025-01-01T00:00:00+01:00", "2025-03-01T10:00:00+01:00"},
        {"2025-07-01T10:00", "2025-01-01T00:00:00+01:00", "2025-07-01T10:00:00+02:00"},
        // The night the clock goes back, 02:30 happens twice: the first one.
        {"2025-10-26T02:30", "2025-10-01T00:00:00+02:00", "2025-10-26T02:30:00+02:00"},
        {"02:30", "2025-10-25T23:00:00+02:00", "2025-10-26T02:30:00+02:00"},
        // The night it goes forward, 02:30 does not exist.
        {"2025-03-30T02:30", "2025-03-01T00:00:00+01:00", "esa hora no existe en este huso horario (cambio de hora)"},
        {"02:30", "2025-03-29T23:00:00+01:00", "esa hora no existe en este huso horario (cambio de hora)"},
        {"mañana", "2025-01-14T10:00:00+01:00",
         "no entiendo la fecha «mañana»: va como AAAA-MM-DDTHH:MM, en hora local"},
        {"10h", "2025-01-14T10:00:00+01:00", "no entiendo la fecha «10h»: va como AAAA-MM-DDTHH:MM, en hora local"},
        {" 2025-01-14 ", "2025-01-14T10:00:00+01:00",
         "no entiendo la fecha « 2025-01-14 »: va como AAAA-MM-DDTHH:MM, en hora local"},
        {"10:30:15", "2025-01-14T10:00:00+01:00",
         "no entiendo la fecha «10:30:15»: va como AAAA-MM-DDTHH:MM, en hora local"},
        {"25:00", "2025-01-14T10:00:00+01:00", "no entiendo la fecha «25:00»: va como AAAA-MM-DDTHH:MM, en hora local"},
        {"2025-02-30T10:00", "2025-01-14T10:00:00+01:00",
         "no entiendo la fecha «2025-02-30T10:00»: va como AAAA-MM-DDTHH:MM, en hora local"},
        {"2025-01-14T10:30 extra", "2025-01-14T10:00:00+01:00",
         "no entiendo la fecha «2025-01-14T10:30 extra»: va como AAAA-MM-DDTHH:MM, en hora local"},
        // Past what the clock can hold (year 2262): a typo for 2026, not a wrapped-around moment.
        {"3026-12-18T10:00", "2026-12-17T10:00:00+01:00",
         "no entiendo la fecha «3026-12-18T10:00»: va como AAAA-MM-DDTHH:MM, en hora local"},
        {"3026-12-18T10:00:00+01:00", "2026-12-17T10:00:00+01:00",
         "no entiendo la fecha «3026-12-18T10:00:00+01:00»: va como AAAA-MM-DDTHH:MM, en hora local"},
    };
    for (const auto& c : casos) {
        auto m = leer_momento(c.texto, en(c.ahora));
        // Success and failure are both reduced to one string, so a case that should fail but gives
        // a date shows that date in the output.
        const std::string obtenido = m ? tiempo::rfc3339_local(m->instante) : m.error().mensaje;
        EXPECT_EQ(obtenido, c.esperado) << "«" << c.texto << "» at " << c.ahora;
        if (m) {
            // The offset is the local one at that instant, even when the text brought another,
            // such as +05:00.
            EXPECT_EQ(m->desfase, tiempo::local(m->instante).tm_gmtoff) << c.texto;
        }
    }
}

TEST_F(Momentos, ElPasadoSeRechazaPasadoElMinuto) {
    const auto ahora = en("2025-01-14T10:15:00+01:00");
    // The margin is 60 seconds inclusive, which lets through a time given to the minute that has
    // just begun to pass.
    EXPECT_TRUE(comprobar_futuro(local(ahora - std::chrono::seconds(59)), ahora));
    EXPECT_TRUE(comprobar_futuro(local(ahora - std::chrono::seconds(60)), ahora));
    auto r = comprobar_futuro(local(ahora - std::chrono::seconds(61)), ahora);
    ASSERT_FALSE(r);
    // 61 seconds before 10:15:00 is 10:13:59, and the phrase drops the seconds, so it says 10:13
    // and not 10:14.
    EXPECT_EQ(r.error().mensaje, "esa hora ya pasó: era hoy a las 10:13 y ahora es hoy a las 10:15");
    r = comprobar_futuro(local(en("2025-01-14T08:00:00+01:00")), ahora);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "esa hora ya pasó: era hoy a las 08:00 y ahora es hoy a las 10:15");
}

TEST_F(Momentos, DecirCuando) {
    const auto ahora = en("2025-01-14T10:15:00+01:00");  // a Tuesday
    // Yesterday, today and tomorrow go by calendar date, not by elapsed hours: 23:50 on the 13th
    // is under eleven hours back and is still "ayer". Beyond those three days the full date is
    // spoken.
    const std::pair<std::string_view, std::string_view> casos[] = {
        {"2025-01-13T23:50:00+01:00", "ayer a las 23:50"},
        {"2025-01-14T00:00:00+01:00", "hoy a las 00:00"},
        {"2025-01-14T09:05:00+01:00", "hoy a las 09:05"},
        {"2025-01-15T00:10:00+01:00", "mañana a las 00:10"},
        {"2025-01-17T09:05:00+01:00", "el viernes 17 de enero de 2025 a las 09:05"},
        {"2025-01-12T18:00:00+01:00", "el domingo 12 de enero de 2025 a las 18:00"},
        // Each date in its own offset: late on the 14th in New York is still today.
        {"2025-01-14T23:30:00-05:00", "hoy a las 23:30"},
    };
    for (const auto& [rfc, dicho] : casos) {
        auto m = leer_rfc3339(rfc);
        ASSERT_TRUE(m) << rfc;
        EXPECT_EQ(decir_cuando(*m, ahora), dicho) << rfc;
    }
    // Passing the instant through local first changes the answer to Madrid time: 15:30-05:00 is
    // 20:30 UTC, so 21:30.
    EXPECT_EQ(decir_cuando(local(en("2025-01-14T15:30:00-05:00")), ahora), "hoy a las 21:30");
}

TEST_F(Momentos, InicioDelDia) {
    // The result is in whole seconds since the epoch. 30 March 2025 begins at +01:00 and the 31st
    // at +02:00, so that day lasts 23 hours and adding 86400 seconds to one midnight would not
    // give the next.
    EXPECT_EQ(inicio_del_dia({2025, 1, 14}), en("2025-01-14T00:00:00+01:00").time_since_epoch() / std::chrono::seconds(1));
    EXPECT_EQ(inicio_del_dia({2025, 3, 30}), en("2025-03-30T00:00:00+01:00").time_since_epoch() / std::chrono::seconds(1));
    EXPECT_EQ(inicio_del_dia({2025, 3, 31}), en("2025-03-31T00:00:00+02:00").time_since_epoch() / std::chrono::seconds(1));
    EXPECT_EQ(inicio_del_dia({2025, 10, 27}), en("2025-10-27T00:00:00+01:00").time_since_epoch() / std::chrono::seconds(1));
}

TEST(MomentosSinMedianoche, ElDiaEmpiezaCuandoSaltaElReloj) {
    // São Paulo moved its clocks from 00:00 to 01:00 on 2018-11-04.
    prueba::ConZona zona("America/Sao_Paulo");
    // Midnight does not exist that day, so its start is the first instant that does, 01:00-02:00,
    // which is 03:00 UTC. The following day begins at 00:00 as usual.
    EXPECT_EQ(inicio_del_dia({2018, 11, 4}), en("2018-11-04T01:00:00-02:00").time_since_epoch() / std::chrono::seconds(1));
    EXPECT_EQ(inicio_del_dia({2018, 11, 5}), en("2018-11-05T00:00:00-02:00").time_since_epoch() / std::chrono::seconds(1));
}

TEST(Rfc3339, SoloLaFormaCompleta) {
    // In order, these lack seconds, lack an offset, lack the colon in the offset, end in a space,
    // have month 13, and have a decimal point with no digits.
    for (std::string_view malo : {"2025-01-14T10:30", "2025-01-14T10:30:00", "2025-01-14T10:30:00+0100",
                                  "2025-01-14T10:30:00+01:00 ", "2025-13-14T10:30:00+01:00", "2025-01-14T10:30:00.+01:00"})
        EXPECT_FALSE(leer_rfc3339(malo)) << malo;
    auto m = leer_rfc3339("2025-01-14T10:30:00.25-03:30");
    ASSERT_TRUE(m);
    // The minus sign covers the minutes too: -03:30 is -12600 seconds, not -10800 + 1800.
    EXPECT_EQ(m->desfase, -(3 * 3600 + 30 * 60));
    // 10:30:00.25 at -03:30 is 14:00:00.25 UTC, so the fraction must survive as 250 ms.
    EXPECT_EQ(m->instante - en("2025-01-14T14:00:00+00:00"), std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace kuvo::agenda
