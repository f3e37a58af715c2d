// The tool-call task over a recording tool layer: refusals, the answers kept for a user turn, the
// user's words (typed, or transcribed by the loopback REST server) and the one tool response.

#include <cstdlib>

#include "app/acciones/acciones.hpp"
#include "app/preferencias.hpp"
#include "plataforma/credenciales_falsas.hpp"
#include "tests/app/voz/fixture_voz.hpp"
#include "tests/app/voz/servidor_rest.hpp"

namespace kuvo::voz {
namespace {

using namespace pruebas_voz;
namespace cred = plataforma::credenciales;

// The arguments arrive as JSON text and go through json::leer, so a test can pass valid JSON that
// is not an object, such as null or [1,2]. The text must parse, because value() is taken without a
// check.
live::LlamadaDeFuncion llamada(std::string id, std::string nombre, std::string args) {
    return {std::move(id), std::move(nombre), json::leer(args).value()};
}

// Each test starts connected to the loopback session, in user turn 1, with a typed request for
// that same turn. Typed words are there from the start, so a test reaches the REST server only
// after it swaps the request for an audio one. Tests that start a new turn with new words raise
// turnos and store a request with the new number.
struct VozLlamadas : FixtureVoz {
    kuvo::pruebas::ServidorRest rest;
    // Read when the fixture is built, before SetUp swaps the process-wide store, so TearDown can
    // put the earlier one back and no later test finds the fake key.
    std::shared_ptr<cred::Almacen> anterior = cred::almacen();
    live::Salida salida;

    void SetUp() override {
        FixtureVoz::SetUp();
        auto almacen = std::make_shared<cred::AlmacenFalso>();
        almacen->poner("kuvo", "gemini", "clave-rest");
        cred::usar_almacen(almacen);
        // Both destinations are set before conectar(), so the connection goes to the loopback
        // server.
        poner_destinos({servidor.destino(), {rest.base()}});
        salida = conectar();
        v->turnos = 1;
        v->pedido.poner(PedidoDelTurno{1, PedidoDelTurno::Texto{"abre la calculadora"}});
    }
    void TearDown() override {
        cred::usar_almacen(anterior);
        FixtureVoz::TearDown();
    }

    // Runs one tool-call event as the session task starts it and waits for its end; the log lines.
    std::string atender(std::vector<live::LlamadaDeFuncion> l, std::optional<std::uint32_t> generacion = {}) {
        // The task reports through stderr, so the capture has to start before it does. Without a
        // generation argument the call belongs to the current session; passing another number
        // plays a call whose session has since been replaced.
        testing::internal::CaptureStderr();
        // The caller counts the task in and the task counts itself out, which is why tests expect
        // 0 afterwards. Without this line the count would be one too low at the end.
        v->herramientas_en_curso.fetch_add(1);
        // The callback shares ownership of the promise, so a task that finishes after the wait
        // below has given up still writes to a live object.
        auto p = std::make_shared<std::promise<void>>();
        atender_herramienta(v, salida, std::move(l), generacion.value_or(v->generacion.load()),
                            [p] { p->set_value(); });
        // A timeout is recorded without leaving the function, so the capture on the next line is
        // still closed; GoogleTest allows one stderr capture at a time. The 20 s leave room for
        // the slow transcription test.
        if (p->get_future().wait_for(20s) != std::future_status::ready) ADD_FAILURE() << "la tarea no terminó";
        return testing::internal::GetCapturedStderr();
    }
    // The last tool response's answers.
    Json respuestas() {
        // Stays null when no response has reached the server. Frames arrive after atender()
        // returns, so tests call esperar_respuestas() first.
        Json ultima;
        for (auto& t : enviados())
            if (t.contains("toolResponse")) ultima = t["toolResponse"]["functionResponses"];
        return ultima;
    }
    std::size_t respuestas_enviadas() {
        std::size_t n = 0;
        for (auto& t : enviados()) n += t.contains("toolResponse");
        return n;
    }
    bool esperar_respuestas(std::size_t n) {
        // The count covers the whole test, not the last atender(), and must match exactly: after
        // two events that each answer, the number to wait for is 2.
        return esperar_que([&] { return respuestas_enviadas() == n; });
    }
};

TEST_F(VozLlamadas, LaMismaLlamadaDosVecesUnaSolaRespuesta) {
    const std::string log = atender({llamada("1", "abrir", R"({"que":"calculadora","motivo":"lo pidió"})"),
                                     llamada("2", "abrir", R"({"que":"calculadora"})")});
    // Both calls are logged although one runs. The motive is taken out before the calls are
    // compared, so the two end up with the same arguments and count as one.
    EXPECT_EQ(log,
              "herramienta: abrir {\"que\":\"calculadora\"} — lo pidió\n"
              "herramienta: abrir {\"que\":\"calculadora\"}\n");
    ASSERT_TRUE(esperar_respuestas(1));
    const Json r = respuestas();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["id"], "1");
    EXPECT_EQ(r[1]["id"], "2");
    EXPECT_EQ(r[0]["response"], r[1]["response"]);
    EXPECT_EQ(r[0]["response"]["resultado"], "abrir hecho");
    ASSERT_EQ(recibidas().size(), 1u);
    EXPECT_EQ(recibidas()[0].args, json::leer(R"({"que":"calculadora"})").value());
    EXPECT_EQ(recibidas()[0].dicho, std::nullopt);  // no words needed
    EXPECT_EQ(recibidas()[0].turno, 1u);
    EXPECT_EQ(v->herramientas_en_curso.load(), 0u);
    // The answer restarts the wait for the model, stamped with the test clock's current value.
    EXPECT_EQ(v->esperando_desde.leer(), *mono);
    EXPECT_TRUE(emitido(R"(isla-gesto {"gesto":"asentir"})"));

    // The next user turn runs it again.
    v->turnos = 2;
    // Same name and arguments as before; the new turn number alone makes the kept answer unusable.
    atender({llamada("3", "abrir", R"({"que":"calculadora"})")});
    EXPECT_EQ(recibidas().size(), 2u);
}

TEST_F(VozLlamadas, LecturaDePantallaSoloSeReusaSinLecturaNueva) {
    atender({llamada("1", "leer_pantalla", "{}"), llamada("2", "leer_pantalla", "{}")});
    EXPECT_EQ(recibidas().size(), 1u);
    // The turn stays at 1, so this counter is the one thing that changes between the two events,
    // and it is enough to make the screen be read again.
    acciones::GENERACION_DE_LECTURA.fetch_add(1);
    atender({llamada("3", "leer_pantalla", "{}")});
    EXPECT_EQ(recibidas().size(), 2u);
}

TEST_F(VozLlamadas, TurnoSinPedidoRechazaLoQueCambia) {
    atender({llamada("1", "abrir", R"({"que":"calculadora"})")});  // the user's own turn
    // The turn number does not move, so the answer kept from the first call can still be reused
    // below.
    v->turno_sin_pedido = true;
    const std::string log = atender({llamada("2", "volumen", R"({"accion":"subir"})"),
                                     llamada("3", "estado_del_equipo", "{}"),
                                     llamada("4", "volumen", R"({"accion":"subir"})"),
                                     llamada("5", "abrir", R"({"que":"calculadora"})")});
    // A repeated refusal is refused again, with its own line.
    const std::string linea = "guarda: volumen en un turno que no pidió el usuario\n";
    const auto primera = log.find(linea);
    ASSERT_NE(primera, std::string::npos) << log;
    EXPECT_NE(log.find(linea, primera + 1), std::string::npos) << log;
    // One response per event: the first for the lone abrir, the second for the four calls
    // together.
    ASSERT_TRUE(esperar_respuestas(2));
    const Json r = respuestas();
    const Json rechazo = {{"ok", false}, {"nota", RECHAZO_SIN_PEDIDO}};
    EXPECT_EQ(r[0]["response"], rechazo);
    EXPECT_EQ(r[0]["response"].dump(), rechazo.dump());  // ok first, then nota
    EXPECT_EQ(r[1]["response"]["resultado"], "estado_del_equipo hecho");
    EXPECT_EQ(r[2]["response"], rechazo);
    // The earlier user turn's answer comes before any refusal.
    EXPECT_EQ(r[3]["response"]["resultado"], "abrir hecho");
    // Two runs in all: abrir in the first event and estado_del_equipo in the second. Both refusals
    // and the reused abrir never reach the tool layer.
    EXPECT_EQ(recibidas().size(), 2u);
}

TEST_F(VozLlamadas, ReglaRecordadaSobreUnSaludo) {
    ASSERT_TRUE(preferencias::recordar(*v->estado->datos, "cuando pida música, abre la web musica.example"));
    // The refused greeting has to come first: its branch waits for exactly one response in the
    // whole test, and a second pass through there would find more.
    for (auto [dicho, corre] : {std::pair{"hola", false}, std::pair{"hola, pon música", true}}) {
        SCOPED_TRACE(dicho);
        v->turnos = v->turnos + 1;
        v->pedido.poner(PedidoDelTurno{v->turnos.load(), PedidoDelTurno::Texto{dicho}});
        const auto antes = recibidas().size();
        const std::string log = atender({llamada("1", "abrir", R"({"que":"musica.example"})")});
        EXPECT_EQ(recibidas().size(), antes + (corre ? 1 : 0));
        EXPECT_EQ(log.find("guarda: abrir por una regla cuando solo saludó") != std::string::npos, !corre);
        if (corre) {
            EXPECT_EQ(recibidas().back().dicho, dicho);
        } else {
            ASSERT_TRUE(esperar_respuestas(1));
            EXPECT_EQ(respuestas()[0]["response"]["nota"], RECHAZO_SALUDO);
        }
    }
}

TEST_F(VozLlamadas, PalabrasDeUnaGrabacion) {
    // One second of sound at 16 samples per millisecond, shared by the three turns below.
    auto grabacion = std::make_shared<const std::vector<std::int16_t>>(16000, 300);
    struct Caso {
        const char* nombre;
        kuvo::pruebas::ServidorRest::Guion guion;
        std::optional<std::string> dicho;
        const char* linea;
    };
    // An empty string and nullopt mean different things: the user was heard to say nothing, or the
    // words could not be obtained. The service's "(vacío)" reply becomes the empty string.
    const Caso casos[] = {
        {"transcrita", {200, kuvo::pruebas::respuesta_con_texto("apaga el equipo")}, "apaga el equipo",
         "oído: «apaga el equipo»\n"},
        {"sin voz", {200, kuvo::pruebas::respuesta_con_texto("(vacío)")}, "", "oído: «»\n"},
        {"error del servicio", {500, R"({"error":{"message":"mal"}})"}, std::nullopt,
         "voz: no se pudo pasar a texto lo que dijo: Gemini respondió 500"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        v->turnos = v->turnos + 1;
        v->pedido.poner(PedidoDelTurno{v->turnos.load(), PedidoDelTurno::Audio{grabacion}});
        rest.responder(c.guion);
        // The two calls differ in accion, so neither reuses the other's answer and both ask for
        // the words. The last one received shows what the second call got.
        const std::string log = atender({llamada("1", "energia", R"({"accion":"apagar"})"),
                                         llamada("2", "energia", R"({"accion":"bloquear"})")});
        EXPECT_NE(log.find(c.linea), std::string::npos) << log;
        ASSERT_GE(recibidas().size(), 2u);
        EXPECT_EQ(recibidas().back().dicho, c.dicho);
        // Transcribed once for the turn, then kept.
        const bool kept = c.dicho.has_value();
        // A successful transcription replaces the recording in the request, even when it is empty.
        // After a failure the request still holds the audio.
        EXPECT_EQ(std::holds_alternative<PedidoDelTurno::Texto>(v->pedido.leer().contenido), kept);
    }
    // What the REST server got: the order, the WAV and the settings.
    const auto r = rest.recibidas();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].first, "/v1beta/models/gemini-3.5-flash-lite:generateContent");
    const Json cuerpo = json::leer(r[0].second).value();
    EXPECT_EQ(cuerpo["contents"][0]["parts"][0]["text"], ORDEN_TRANSCRIBIR);
    EXPECT_EQ(cuerpo["contents"][0]["parts"][1]["inlineData"]["mimeType"], "audio/wav");
    EXPECT_EQ(cuerpo["generationConfig"].dump(), R"({"temperature":0,"thinkingConfig":{"thinkingLevel":"minimal"}})");
}

TEST_F(VozLlamadas, TranscripcionLentaSeAbandonaALosSeisSegundos) {
    v->pedido.poner(PedidoDelTurno{1, PedidoDelTurno::Audio{std::make_shared<const std::vector<std::int16_t>>(800, 0)}});
    rest.responder({200, kuvo::pruebas::respuesta_con_texto("apaga"), 7000ms});
    const auto t0 = std::chrono::steady_clock::now();
    const std::string log = atender({llamada("1", "energia", R"({"accion":"apagar"})")});
    // The server holds its reply for 7000 ms, so ending before 6900 ms proves the task stopped
    // waiting for it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 6900ms);
    EXPECT_NE(log.find("voz: no se pudo pasar a texto lo que dijo: "), std::string::npos) << log;
    ASSERT_EQ(recibidas().size(), 1u);
    EXPECT_EQ(recibidas()[0].dicho, std::nullopt);  // runs without words
}

TEST_F(VozLlamadas, ArgumentosRarosYMarcas) {
    *responder = [](const LlamadaRecibida& l) {
        herramientas::RespuestaHerramienta r;
        r.respuesta = Json{{"ok", false}, {"error", "no"}, {"nota", "La acción FALLÓ y no se hizo."}};
        // Only abrir is flagged as failed, though all three answers carry ok false. One flagged
        // call in the event is enough for the "ups" gesture and leaves no nod.
        r.fallo = l.nombre == "abrir";
        return r;
    };
    ::setenv("KUVO_PRUEBA", "1", 1);
    const std::string log = atender({llamada("1", "abrir", "null"), llamada("2", "abrir", "[1,2]"),
                                     llamada("3", "cerrar_app", R"({"a":1,"motivo":7,"b":2,"c":3})")});
    ::unsetenv("KUVO_PRUEBA");
    EXPECT_NE(log.find("herramienta: abrir null\n"), std::string::npos);
    EXPECT_NE(log.find("herramienta: abrir [1,2]\n"), std::string::npos);
    // The last member takes motivo's place; a number adds no " — " part.
    EXPECT_NE(log.find("herramienta: cerrar_app {\"a\":1,\"c\":3,\"b\":2}\n"), std::string::npos) << log;
    EXPECT_NE(log.find("resultado: {\"ok\":false,\"error\":\"no\",\"nota\":\"La acción FALLÓ y no se hizo.\"}\n"),
              std::string::npos);
    ASSERT_EQ(recibidas().size(), 3u);
    // Arguments that are not an object reach the tool unchanged, since there is no motive to take
    // out.
    EXPECT_EQ(recibidas()[1].args, json::leer("[1,2]").value());
    EXPECT_TRUE(emitido(R"(isla-gesto {"gesto":"ups"})"));
    EXPECT_FALSE(emitido(R"(isla-gesto {"gesto":"asentir"})"));
}

TEST_F(VozLlamadas, SesionRehechaMientrasCorre) {
    v->esperando_desde.poner(std::nullopt);
    // One less than the current generation marks the call as coming from an earlier session. The
    // task still counts itself out, but it must not start a wait on the session that took its
    // place.
    atender({llamada("1", "abrir", "{}")}, v->generacion.load() - 1);
    EXPECT_FALSE(v->esperando_desde.leer());
    EXPECT_EQ(v->herramientas_en_curso.load(), 0u);
}

TEST(QuitarMotivo, Casos) {
    struct Caso {
        const char* args;
        const char* sin;
        std::optional<Json> motivo;
    };
    // Order matters here: removing motivo from a, motivo, b, c moves the last member into the gap
    // and gives a, c, b. A null motive is still returned as a value, while a missing one gives
    // nullopt.
    const Caso casos[] = {
        {R"({"motivo":"x"})", "{}", Json("x")},
        {R"({"a":1,"motivo":"x","b":2,"c":3})", R"({"a":1,"c":3,"b":2})", Json("x")},
        {R"({"a":1,"motivo":null})", R"({"a":1})", Json(nullptr)},
        {R"({"a":1})", R"({"a":1})", std::nullopt},
        {R"(["motivo"])", R"(["motivo"])", std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.args);
        auto [sin, motivo] = quitar_motivo(json::leer(c.args).value());
        EXPECT_EQ(json::escribir(sin), c.sin);
        EXPECT_EQ(motivo, c.motivo);
    }
    // The reading number becomes part of the key for pulsar but not for abrir, so a new reading
    // separates two equal pulsar calls and leaves abrir calls equal.
    EXPECT_EQ(clave_de_llamada("pulsar", json::leer(R"({"n":3})").value(), 12), "pulsar {\"n\":3} #12");
    EXPECT_EQ(clave_de_llamada("abrir", json::leer(R"({"n":3})").value(), 12), "abrir {\"n\":3}");
}

TEST(WavEnMemoria, Cabecera) {
    const std::vector<std::int16_t> m = {1, -2};
    const std::string w = wav_en_memoria(m);
    // 44 bytes of header plus two samples of two bytes each.
    ASSERT_EQ(w.size(), 48u);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    EXPECT_EQ(static_cast<unsigned char>(w[4]), 40u);  // 4 + 36
    EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(w.substr(36, 4), "data");
    EXPECT_EQ(static_cast<unsigned char>(w[40]), 4u);
    // Samples are little-endian, so -2 is FE FF. The length is given because the zero byte would
    // otherwise cut the expected string short.
    EXPECT_EQ(w.substr(44), std::string("\x01\x00\xFE\xFF", 4));
}

}  // namespace
}  // namespace kuvo::voz
