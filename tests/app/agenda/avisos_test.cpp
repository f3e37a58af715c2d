/*
 * Reminders that fall due are turned into one spoken turn, and these tests run the passes that do
 * so with a clock moved by hand and a fake voice. A test adds rows with cita(), sets the time and
 * calls pasada(); the pass hands its turn to entorno.decir, which calls back to record the rows
 * and then to report the delivery. What has been told is kept in the database, while the wait
 * before a new attempt is kept in the Avisos object. Most checks therefore compare pedidos, the
 * turns asked for, with turnos, the ones written.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/app/agenda/prueba_agenda.hpp"

namespace kuvo::agenda {
namespace {

using namespace std::chrono_literals;

// The loop over a fake voice: busy when told. Handed a turn, it reaches the connection or not
// (`entrega`), and there records the rows through the hook and writes the turn, which the connection
// takes unless it has just ended (`rechaza`); it may hold the turn while it connects (`retener`).
class Avisos_ : public prueba::ConAgenda {
protected:
    void SetUp() override {
        // The base goes first because nuevo_bucle() takes db and reloj() from it.
        ConAgenda::SetUp();
        nuevo_bucle();
    }
    // A fresh loop, as after a restart: nothing of the old one's memory.
    void nuevo_bucle() {
        // Only the loop is replaced. The database, the clock and the counters of the fixture carry
        // on, so a test can go on counting across the restart.
        avisos = std::make_unique<Avisos>();
        EntornoAvisos& e = avisos->entorno;
        e.datos = db;
        e.reloj = reloj();
        e.ocupada = [this] { return ocupada; };
        e.mostrar = [this] { eventos.push_back("isla-mostrar"); };
        e.gesto = [this](std::string_view g) { eventos.push_back(std::string(g)); };
        e.cambio = [this] { eventos.push_back("agenda-cambio"); };
        e.decir = [this](std::string turno, std::function<bool()> al_escribir, std::function<void(bool)> entregado) {
            ++pedidos;
            // Everything is captured by value because a held turn runs after decir has returned.
            // The hook goes before the turn is stored: if the rows cannot be recorded, nothing is
            // said.
            auto escribir = [this, turno, al_escribir, entregado](bool conectada) {
                if (!conectada || !al_escribir()) return entregado(false);
                // Refusal comes after the hook, so the rows are already recorded and
                // entregado(false) has to make them pending again.
                if (rechaza) return entregado(false);
                turnos.push_back(turno);
                entregado(true);
            };
            // A held turn reports nothing until the test calls retenido itself.
            if (retener) retenido = escribir;
            else escribir(entrega);
        };
        e.espera_entrega = 0ms;
    }
    void pasada() {
        auto r = avisar_pendientes(*avisos);
        EXPECT_TRUE(r) << r.error().cadena();
    }
    // The loop's next pass, 15 s on.
    void otra_pasada() {
        avanzar(15s);
        pasada();
    }
    bool avisada(std::int64_t id) { return fila(id).avisada; }
    // A reminder due now, at 10:00.
    std::int64_t pastilla_a_las_diez() {
        poner_hora("2025-01-14T10:00:00+01:00");
        return cita("recordatorio", "Pastilla", "2025-01-14T10:00:00+01:00", 0);
    }

    std::unique_ptr<Avisos> avisos;
    bool ocupada = false;
    bool entrega = true;
    bool rechaza = false;
    bool retener = false;
    std::function<void(bool)> retenido;
    int pedidos = 0;                  // turns handed to the voice
    std::vector<std::string> turnos;  // turns that reached the connection
    std::vector<std::string> eventos;
};

// Two rows due at once share one turn, one showing and one greeting. They are ordered by the time
// of the event: Dentista was added first and its notice fell at 9:55, but Ana's reminder is for
// 10:00 and goes ahead. A row without a notice, or one marked as done, is never told. Square
// brackets in a title become round ones.
TEST_F(Avisos_, UnTurnoConTodoLoQueVence) {
    poner_hora("2025-01-14T10:00:00+01:00");
    const auto b = cita("evento", "Dentista", "2025-01-14T10:05:00+01:00", 10);
    const auto a = cita("recordatorio", "Llamar a [Ana]", "2025-01-14T10:00:00+01:00", 0);
    const auto sin_aviso = cita("evento", "Sin aviso", "2025-01-14T09:00:00+01:00");
    const auto hecho = cita("recordatorio", "Hecho", "2025-01-14T09:59:00+01:00", 0);
    ASSERT_TRUE(datos::marcar_cita(*db, hecho, true));

    pasada();
    ASSERT_EQ(turnos.size(), 1u);
    EXPECT_EQ(turnos[0],
              "[Sistema] Es la hora de avisarle de esto: el recordatorio «Llamar a (Ana)» (era para hoy a las 10:00); "
              "«Dentista», de su agenda, hoy a las 10:05. Díselo ahora en voz alta, en una o dos frases cortas y con tu "
              "tono, como quien recuerda algo a un amigo. No llames a ninguna herramienta.");
    EXPECT_EQ(eventos, (std::vector<std::string>{"isla-mostrar", "saludar", "agenda-cambio"}));
    EXPECT_TRUE(avisada(a));
    EXPECT_TRUE(avisada(b));
    EXPECT_FALSE(avisada(sin_aviso));
    EXPECT_FALSE(avisada(hecho));

    otra_pasada();
    EXPECT_EQ(turnos.size(), 1u) << "each row is told once";
}

// The notice is due at 10:30 less 10 minutes, so one second before 10:20:00 is still too soon.
TEST_F(Avisos_, ElAvisoLlegaConSusMinutosDeAntelacion) {
    const auto id = cita("evento", "Dentista", "2025-01-14T10:30:00+01:00", 10);
    poner_hora("2025-01-14T10:19:59+01:00");
    pasada();
    EXPECT_TRUE(turnos.empty());
    avanzar(1s);
    pasada();
    ASSERT_EQ(turnos.size(), 1u);
    EXPECT_NE(turnos[0].find(": «Dentista», de su agenda, hoy a las 10:30. "), std::string::npos) << turnos[0];
    EXPECT_TRUE(avisada(id));
}

// A busy voice holds a reminder back at 0, 60 and 119 seconds late; at 120 it goes out regardless.
TEST_F(Avisos_, ConLaVozOcupadaEsperaHastaDosMinutos) {
    const auto id = cita("recordatorio", "Pastilla", "2025-01-14T10:00:00+01:00", 0);
    ocupada = true;
    for (const char* hora : {"2025-01-14T10:00:00+01:00", "2025-01-14T10:01:00+01:00", "2025-01-14T10:01:59+01:00"}) {
        poner_hora(hora);
        pasada();
        EXPECT_TRUE(turnos.empty()) << hora;
        EXPECT_FALSE(avisada(id));
    }
    poner_hora("2025-01-14T10:02:00+01:00");
    pasada();
    EXPECT_EQ(turnos.size(), 1u) << "120 s late goes out even while busy";

    // Free again sooner: said at the first free pass.
    const auto otro = cita("recordatorio", "Otro", "2025-01-14T10:05:00+01:00", 0);
    poner_hora("2025-01-14T10:05:30+01:00");
    pasada();
    EXPECT_EQ(turnos.size(), 1u);
    ocupada = false;
    otra_pasada();
    EXPECT_EQ(turnos.size(), 2u);
    EXPECT_TRUE(avisada(otro));
}

// A row told an hour late adds a sentence saying it was missed, placed between the request about
// tone and the one about tools. Thirty seconds late does not add it.
TEST_F(Avisos_, LoPerdidoConElEquipoApagado) {
    cita("recordatorio", "Reciente", "2025-01-14T10:59:30+01:00", 0);
    poner_hora("2025-01-14T11:00:00+01:00");
    pasada();
    ASSERT_EQ(turnos.size(), 1u);
    EXPECT_EQ(turnos[0].find("Alguno era para antes"), std::string::npos) << "30 s late is not missed";

    cita("recordatorio", "Pastilla", "2025-01-14T10:00:00+01:00", 0);
    // A new loop stands for the computer being started again after the reminder's time.
    nuevo_bucle();
    poner_hora("2025-01-14T11:00:15+01:00");
    pasada();
    ASSERT_EQ(turnos.size(), 2u);
    EXPECT_NE(turnos[1].find("el recordatorio «Pastilla» (era para hoy a las 10:00). Díselo"), std::string::npos);
    EXPECT_NE(turnos[1].find(" como quien recuerda algo a un amigo. Alguno era para antes (el equipo estaba apagado o "
                             "en espera): dile que se le pasó y para cuándo era. No llames a ninguna herramienta."),
              std::string::npos)
        << turnos[1];
}

TEST_F(Avisos_, LoQueNoSeEntregaNiSePierdeNiSeRepiteCada15s) {
    const auto id = pastilla_a_las_diez();
    entrega = false;
    pasada();
    EXPECT_EQ(pedidos, 1);
    EXPECT_TRUE(turnos.empty());
    EXPECT_FALSE(avisada(id));
    // There is no agenda-cambio here, because no row was recorded.
    EXPECT_EQ(eventos, (std::vector<std::string>{"isla-mostrar", "saludar"}));

    // Seven passes reach 10:01:45, still short of two minutes since the failed attempt; the next
    // one falls on 10:02:00 exactly.
    for (int i = 0; i < 7; ++i) {  // 105 s
        otra_pasada();
    }
    EXPECT_EQ(pedidos, 1) << "the next attempt waits two minutes";
    entrega = true;
    otra_pasada();
    EXPECT_EQ(turnos.size(), 1u);
    EXPECT_TRUE(avisada(id));
}

// Recording happens at the moment of writing, neither when the turn is asked for nor when delivery
// is confirmed. This keeps a slow connection from marking a row too early and a refused write from
// losing it.
TEST_F(Avisos_, SeMarcaAlEscribirseYUnaEscrituraRechazadaLoDevuelve) {
    const auto id = pastilla_a_las_diez();
    // While the voice connects nothing is recorded, and nothing else goes out.
    retener = true;
    pasada();
    otra_pasada();
    EXPECT_EQ(pedidos, 1);
    EXPECT_FALSE(avisada(id));
    // The write itself records the row, before any answer from the voice.
    retenido(true);
    EXPECT_EQ(turnos.size(), 1u);
    EXPECT_TRUE(avisada(id));
    otra_pasada();
    EXPECT_EQ(pedidos, 1);

    // A connection that ended just then refuses the write: the row is pending again, for two minutes on.
    const auto otra = cita("recordatorio", "Otra", "2025-01-14T10:00:30+01:00", 0);
    retener = false;
    rechaza = true;
    eventos.clear();
    otra_pasada();
    EXPECT_EQ(pedidos, 2);
    EXPECT_FALSE(avisada(otra));
    // The agenda changes twice, once when the row is recorded and once when that is undone.
    EXPECT_EQ(eventos, (std::vector<std::string>{"isla-mostrar", "saludar", "agenda-cambio", "agenda-cambio"}));
    rechaza = false;
    // The refusal was at 10:00:45, so these passes end at 10:02:30 and the one after them, at
    // 10:02:45, completes the two minutes.
    for (int i = 0; i < 7; ++i) otra_pasada();
    EXPECT_EQ(pedidos, 2);
    otra_pasada();
    EXPECT_EQ(turnos.size(), 2u);
    EXPECT_TRUE(avisada(otra));
}

TEST_F(Avisos_, SiNoSePuedeMarcarNoSeDice) {
    const auto id = pastilla_a_las_diez();
    // The assertions inside return only from this lambda, not from the test.
    auto sql = [this](std::string_view texto) {
        datos::Conexion c(*db);
        auto st = datos::Sentencia::preparar(c, texto);
        ASSERT_TRUE(st) << st.error().cadena();
        ASSERT_TRUE(st->ejecutar());
    };
    // The trigger makes every update of avisada fail, so the hook returns false and the fake voice
    // never writes the turn.
    sql("CREATE TRIGGER bloqueo BEFORE UPDATE OF avisada ON agenda BEGIN SELECT RAISE(FAIL, 'bloqueada'); END");
    pasada();
    EXPECT_EQ(pedidos, 1);
    EXPECT_TRUE(turnos.empty());
    EXPECT_FALSE(avisada(id));

    sql("DROP TRIGGER bloqueo");
    // Eight passes of 15 s are the two minutes that a failed attempt has to wait.
    for (int i = 0; i < 8; ++i) otra_pasada();
    EXPECT_EQ(turnos.size(), 1u) << "said once the row can be recorded, two minutes on";
    EXPECT_TRUE(avisada(id));
    EXPECT_EQ(eventos.back(), "agenda-cambio");
}

// The reminder is due ten seconds after the start, so it is not due before the first sleep but is
// at 10:00:15, after it.
TEST_F(Avisos_, ElBucleDuermeQuincePorPasada) {
    cita("recordatorio", "Pastilla", "2025-01-14T10:00:10+01:00", 0);
    poner_hora("2025-01-14T10:00:00+01:00");
    std::vector<std::chrono::milliseconds> dormidas;
    avisos->entorno.dormir = [&](std::chrono::milliseconds d) {
        dormidas.push_back(d);
        avanzar(std::chrono::duration_cast<std::chrono::seconds>(d));
        // The third sleep returns false, which ends the loop; otherwise bucle_avisos() would not
        // return.
        return dormidas.size() < 3;
    };
    bucle_avisos(*avisos);
    EXPECT_EQ(dormidas, (std::vector<std::chrono::milliseconds>(3, 15s)));
    EXPECT_EQ(turnos.size(), 1u) << "the first pass runs after the first sleep";
}

}  // namespace
}  // namespace kuvo::agenda
