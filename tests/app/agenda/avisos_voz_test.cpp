// The reminder loop over the real voice session and the loopback live server: a due reminder
// reaches the model as a "[Sistema]" turn, counted as given in the step that writes it.

#include <gtest/gtest.h>

#include <thread>

#include "app/agenda/agenda.hpp"
#include "app/estado/estado.hpp"
#include "app/voz/voz.hpp"
#include "plataforma/shell_falso.hpp"
#include "tests/app/live/servidor_live.hpp"

namespace kuvo::agenda {
namespace {

using namespace std::chrono_literals;

class AvisosConVoz : public ::testing::Test {
protected:
    void SetUp() override {
        // The destination is set through a free function, not on the session, so it outlives the
        // fixture object; TearDown puts the default back for later tests.
        voz::poner_destinos({servidor.destino(), {}});
        auto d = datos::abrir_en_memoria();
        ASSERT_TRUE(d);
        db = *d;
        auto estado = estado::AppState::nuevo(db);
        ASSERT_TRUE(estado);
        voz::Servicios s;
        // The lambda holds its own copy of the shared pointer, so a test that changes *clave after
        // the session is created changes what the next key request returns.
        s.clave = [c = clave] { return *c; };
        s.declaraciones = [] { return Json::array(); };
        s.apps_instaladas = [] { return std::vector<std::string>{}; };
        s.abrir_altavoz = [] { return Resultado<std::shared_ptr<audio::Altavoz>>(fallo("no hay altavoz")); };
        s.titulo_delante = [] { return std::optional<std::string>(); };
        v = voz::Voz::crear(app, *estado, s);

        EntornoAvisos& e = avisos.entorno;
        e.datos = db;
        e.ocupada = [this] { return v->ocupada(); };
        // Two callbacks travel with the turn: al_escribir runs at the writing step and its bool
        // decides whether the turn may go out, while entregado reports the outcome afterwards.
        e.decir = [this](std::string turno, std::function<bool()> al_escribir, std::function<void(bool)> entregado) {
            tarea_de_aviso(v, std::move(turno), std::move(al_escribir), std::move(entregado));
        };
        e.espera_entrega = 30s;
    }
    void TearDown() override { voz::poner_destinos({}); }

    std::int64_t recordatorio_de_hace_30s() {
        // A start 30 seconds back with 0 minutes of notice makes the row due at once. The square
        // brackets in the title are deliberate input for the first test, which expects them
        // changed.
        auto id = datos::crear_cita(*db, "recordatorio", "Pastilla [azul]", std::chrono::system_clock::now() - 30s,
                                    std::nullopt, 0);
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
    // Text parts of the turns the server received.
    std::vector<std::string> turnos_recibidos() {
        std::vector<std::string> r;
        for (const auto& m : servidor.marcos()) {
            auto j = json::leer(m);
            // The set-up frame has no clientContent and is skipped, so the result counts turns,
            // not frames.
            if (j && j->contains("clientContent"))
                r.push_back((*j)["clientContent"]["turns"][0]["parts"].back()["text"].get<std::string>());
        }
        return r;
    }

    pruebas::ServidorLive servidor;
    std::shared_ptr<plataforma::shell::AplicacionFalsa> app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    std::shared_ptr<std::optional<std::string>> clave = std::make_shared<std::optional<std::string>>("AIza-prueba");
    std::shared_ptr<datos::Datos> db;
    std::shared_ptr<voz::Voz> v;
    Avisos avisos;
};

TEST_F(AvisosConVoz, ElRecordatorioLlegaAlModeloYQuedaDado) {
    const auto id = recordatorio_de_hace_30s();
    ASSERT_TRUE(avisar_pendientes(avisos));

    std::vector<std::string> turnos;
    // Delivery happens on another thread, so this polls for at most 100 × 50 ms, about 5 seconds,
    // and stops at the first turn seen.
    for (int i = 0; i < 100 && turnos.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        turnos = turnos_recibidos();
    }
    ASSERT_EQ(turnos.size(), 1u);
    // The stored title has "[azul]" and the turn must carry "(azul)", which leaves the "[Sistema]"
    // tag as the bracketed part of this sentence.
    EXPECT_NE(turnos[0].find("[Sistema] Es la hora de avisarle de esto: el recordatorio «Pastilla (azul)» (era para "),
              std::string::npos)
        << turnos[0];
    // Thirty seconds of delay is not enough to add the sentence about late reminders.
    EXPECT_EQ(turnos[0].find("Alguno era para antes"), std::string::npos);

    auto hoy = today_data(*db, std::chrono::system_clock::now());
    ASSERT_TRUE(hoy);
    // Starts false so that a reminder missing from the reply fails the test just as one still
    // active does.
    bool visto = false;
    for (const auto& r : (*hoy)["reminders"])
        if (r["id"] == id) visto = r["active"] == false;
    EXPECT_TRUE(visto) << json::escribir(*hoy);
}

TEST_F(AvisosConVoz, ElTurnoQueSaleYaEstaMarcadoYUnReinicioNoLoRepite) {
    const auto id = recordatorio_de_hace_30s();
    // The pass does not wait for the voice's answer: only the step that writes the turn may mark it.
    avisos.entorno.espera_entrega = 0ms;
    ASSERT_TRUE(avisar_pendientes(avisos));
    // Two frames are the session's set-up and the turn itself. Once the second has arrived, the
    // mark must already be stored, because it is made before the turn is written.
    ASSERT_TRUE(servidor.esperar_marcos(2, 10s));
    ASSERT_EQ(turnos_recibidos().size(), 1u);

    // The program ends right there and starts again: a fresh loop over the same store.
    Avisos otra_vez;
    int dichos = 0;
    otra_vez.entorno.datos = db;
    // Never busy, so the zero count below comes from the stored mark and not from a loop that held
    // back.
    otra_vez.entorno.ocupada = [] { return false; };
    otra_vez.entorno.decir = [&](std::string, std::function<bool()>, std::function<void(bool)> entregado) {
        ++dichos;
        entregado(true);
    };
    ASSERT_TRUE(avisar_pendientes(otra_vez));
    EXPECT_EQ(dichos, 0);
    auto fila = datos::consultar_agenda(*db, datos::ConsultaAgenda::por_id, {id});
    ASSERT_TRUE(fila && fila->size() == 1);
    EXPECT_TRUE(fila->front().avisada);
}

TEST_F(AvisosConVoz, SiNoSePuedeMarcarNoSaleNada) {
    const auto id = recordatorio_de_hace_30s();
    {
        // The inner block ends the connection's life before the pass starts working on the same
        // store.
        datos::Conexion c(*db);
        // The trigger makes each update of avisada fail while reads and inserts still work, so the
        // row is found as due but cannot be marked.
        ASSERT_TRUE(datos::ejecutar_lote(
            c, "CREATE TRIGGER bloqueo BEFORE UPDATE OF avisada ON agenda BEGIN SELECT RAISE(FAIL, 'bloqueada'); END;"));
    }
    ASSERT_TRUE(avisar_pendientes(avisos));
    // A refused mark ends the pass cleanly: it returns true, leaves nothing in flight and sets
    // no_antes_de to put off the next try.
    EXPECT_FALSE(avisos.en_vuelo);
    EXPECT_TRUE(avisos.no_antes_de);
    // The session was opened for it, and nothing but its set-up went out.
    ASSERT_TRUE(servidor.esperar_marcos(1));
    EXPECT_TRUE(turnos_recibidos().empty());
    auto fila = datos::consultar_agenda(*db, datos::ConsultaAgenda::por_id, {id});
    ASSERT_TRUE(fila && fila->size() == 1);
    EXPECT_FALSE(fila->front().avisada);
}

TEST_F(AvisosConVoz, SinClaveOSinConexionNoSeDaPorDado) {
    live::Destino nadie;
    // A local port from puerto_libre, where the fixture's server is not listening, makes the
    // connection attempt fail.
    nadie.host = "127.0.0.1";
    nadie.puerto = pruebas::puerto_libre();
    const std::pair<const char*, std::function<void()>> casos[] = {
        {"clave", [this] { *clave = std::nullopt; }},
        {"conexion",
         [&] {
             *clave = "AIza-prueba";
             // The previous case removed the key, so it is put back first; otherwise this case
             // would stop at the missing key and never reach the connection.
             voz::poner_destinos({nadie, {}});
         }},
    };
    for (const auto& [aviso, preparar] : casos) {
        preparar();
        // The failed pass of the previous case leaves no_antes_de set, so it is cleared to let the
        // second case start as the first did.
        avisos.no_antes_de.reset();
        // In the second round the first reminder is still unmarked and due as well; the checks
        // below look at the newly created one.
        const auto id = recordatorio_de_hace_30s();
        ASSERT_TRUE(avisar_pendientes(avisos));
        auto fila = datos::consultar_agenda(*db, datos::ConsultaAgenda::por_id, {id});
        ASSERT_TRUE(fila && fila->size() == 1);
        EXPECT_FALSE(fila->front().avisada) << aviso;
        EXPECT_TRUE(avisos.no_antes_de) << aviso;
        bool visto = false;
        // The quotes are part of the search, so the notice name must appear as a whole JSON
        // string, such as "clave", and not inside a longer word.
        for (const auto& e : app->tomar_eventos()) visto |= e.carga.find(std::string("\"") + aviso + "\"") != std::string::npos;
        EXPECT_TRUE(visto) << "the island shows the notice " << aviso;
    }
    EXPECT_TRUE(turnos_recibidos().empty());
}

}  // namespace
}  // namespace kuvo::agenda
