// The voice against the loopback live server: sending turns, connecting with each fallback,
// rebuilding, and the supervisor's ticks over a scripted clock; and the small entry points over a
// speaker made by hand.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/voz/voz.hpp"
#include "comun/json.hpp"
#include "tests/app/live/servidor_live.hpp"
#include "tests/app/voz/fixture_voz.hpp"

namespace kuvo::voz {
namespace {

using namespace std::chrono_literals;
using pruebas::AlConfigurar;
using pruebas::puerto_libre;

// A destination where nothing listens.
live::Destino sin_servicio() {
    live::Destino d;
    d.host = "127.0.0.1";
    // The port comes from puerto_libre, so that connecting to it on the loopback address fails and
    // the tests can take the no-service paths.
    d.puerto = puerto_libre();
    return d;
}

// Turns a callback call into a blocking one: lanzar gets a callback that fulfils a promise, and
// the caller waits up to 30 s of real time for it. A callback that does not come in time ends the
// test with an exception instead of hanging it. The callback may be called once only, since a
// second set_value would throw.
template <class R>
R esperar(std::function<void(std::move_only_function<void(R)>)> lanzar) {
    // The callback shares ownership of the promise, so one that arrives after the timeout has
    // thrown still writes to a live object.
    auto p = std::make_shared<std::promise<R>>();
    auto f = p->get_future();
    lanzar([p](R r) { p->set_value(std::move(r)); });
    if (f.wait_for(30s) != std::future_status::ready) throw std::runtime_error("no terminó a tiempo");
    return f.get();
}

// The same wait for callbacks that carry no result. A plain call with a lambda lands here, because
// R of the template above cannot be deduced and has to be written out.
void esperar(std::function<void(AlTerminar)> lanzar) {
    auto p = std::make_shared<std::promise<void>>();
    auto f = p->get_future();
    lanzar([p] { p->set_value(); });
    if (f.wait_for(30s) != std::future_status::ready) throw std::runtime_error("no terminó a tiempo");
}

// The voice with no speaker, an installed app, a window in front and a count of the yes/no
// questions it closed.
struct VozFixture : pruebas_voz::FixtureVoz {
    std::shared_ptr<std::atomic<int>> preguntas_cerradas = std::make_shared<std::atomic<int>>(0);

    // Replaces the services the voice would ask of the desktop. Opening a speaker fails here, so
    // the tests that need one put it into v->altavoz by hand or swap this hook. The counter is
    // captured as a shared pointer and lives as long as the hook does.
    void ajustar(Servicios& s) override {
        s.apps_instaladas = [] { return std::vector<std::string>{"Calculadora"}; };
        s.abrir_altavoz = [] { return Resultado<std::shared_ptr<audio::Altavoz>>(fallo("no hay altavoz")); };
        s.cerrar_pregunta = [p = preguntas_cerradas] { ++*p; };
        s.titulo_delante = [] { return std::optional<std::string>("Correo"); };
    }

    // Returns once enviar_turno reports its end, so state and emitted events can be checked right
    // after. Frames travel to the server on their own time, which is why tests call esperar_marcos
    // before they read them.
    void enviar(Entrada e) {
        esperar([&](AlTerminar l) { enviar_turno(v, std::move(e), std::move(l)); });
    }
    Resultado<live::Salida> intentar_conectar() {
        return esperar<Resultado<live::Salida>>([&](AlConectar l) { conectar_sesion(v, std::move(l)); });
    }
    Resultado<live::Salida> rehacer() {
        return esperar<Resultado<live::Salida>>([&](AlConectar l) { rehacer_sesion(v, std::move(l)); });
    }
    // Runs one supervisor pass and waits for it. With the clock scripted, time limits are crossed
    // only through avanzar, and each test decides what a pass sees.
    void un_tick() {
        esperar([&](AlTerminar l) { tick(v, std::move(l)); });
    }
    // Picks the set-up messages out of everything the server received, in order of arrival. Each
    // connection attempt that reaches set-up adds one, so index 1 is the second connection's
    // configuration.
    std::vector<Json> configuraciones() {
        std::vector<Json> r;
        for (const auto& m : servidor.marcos())
            if (auto j = json::leer(m).value(); j.contains("setup")) r.push_back(j["setup"]);
        return r;
    }
};

bool contiene(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

// ---- Sending ----

TEST_F(VozFixture, SinClaveAvisaYNoConecta) {
    *clave = std::nullopt;
    // An activity has to be showing first: poner_actividad emits only on a change, so without it
    // the null event expected below would not appear.
    v->poner_actividad("escuchando");
    enviar(Entrada{Entrada::Texto{"hola"}});
    EXPECT_EQ(emitidos(), (std::vector<std::string>{R"(isla-actividad {"actividad":"escuchando"})",
                                                    R"(isla-actividad {"actividad":null})",
                                                    R"(isla-aviso {"tipo":"clave"})"}));
    // The turn is neither counted nor kept as the last input, so the tick that follows has nothing
    // to resend, and without a key it does not connect either.
    EXPECT_EQ(v->turnos.load(), 0u);
    EXPECT_FALSE(v->ultima_entrada.leer());
    un_tick();
    EXPECT_TRUE(servidor.rutas().empty());
}

TEST_F(VozFixture, DosTurnosALaVezUnaSolaConexion) {
    auto p1 = std::make_shared<std::promise<void>>();
    auto p2 = std::make_shared<std::promise<void>>();
    // Both turns start before either has finished, so both find no open session. One route and one
    // generation below show that they shared a single connection instead of opening one each.
    enviar_turno(v, Entrada{Entrada::Texto{"uno"}}, [p1] { p1->set_value(); });
    enviar_turno(v, Entrada{Entrada::Aviso{"[Sistema] Recordatorio."}}, [p2] { p2->set_value(); });
    ASSERT_EQ(p1->get_future().wait_for(20s), std::future_status::ready);
    ASSERT_EQ(p2->get_future().wait_for(20s), std::future_status::ready);
    // One set-up frame and two turns make three.
    ASSERT_TRUE(servidor.esperar_marcos(3));

    EXPECT_EQ(servidor.rutas().size(), 1u);
    EXPECT_EQ(v->generacion.load(), 1u);
    EXPECT_EQ(v->turnos.load(), 1u);  // only the typed text is the user's
    // The system notice closes an open question just as the typed text does, though it is not
    // counted in turnos.
    EXPECT_EQ(*preguntas_cerradas, 2);
    auto cfg = configuraciones();
    ASSERT_EQ(cfg.size(), 1u);
    EXPECT_EQ(cfg[0]["model"], "models/gemini-3.8-live");
    const std::string instruccion = cfg[0]["systemInstruction"]["parts"][0]["text"].get<std::string>();
    EXPECT_TRUE(instruccion.starts_with(PERSONA));
    EXPECT_TRUE(instruccion.ends_with("\n\n# Apps instaladas en su equipo\nCalculadora."));

    auto turnos = enviados();
    ASSERT_EQ(turnos.size(), 2u);
    std::vector<std::string> textos = {texto_de(turnos[0]), texto_de(turnos[1])};
    // The two turns may arrive in either order, so they are sorted by length. The notice is the
    // shorter one, as it carries neither the typed-text lead nor the window note.
    std::sort(textos.begin(), textos.end(), [](auto& a, auto& b) { return a.size() < b.size(); });
    EXPECT_TRUE(textos[0].starts_with("[Contexto: ") && textos[0].ends_with("] [Sistema] Recordatorio."));
    EXPECT_TRUE(textos[1].ends_with(std::string(LEAD_TEXTO) + " Ventana activa ahora: «Correo».\n\nuno")) << textos[1];
    EXPECT_TRUE(v->esperando_desde.leer());
    EXPECT_TRUE(v->ultima_entrada.leer());
    EXPECT_TRUE(contiene(emitidos(), R"(isla-actividad {"actividad":"pensando"})"));
}

TEST_F(VozFixture, SinServicioAvisaConexionYOlvidaLaEntrada) {
    poner_destinos({sin_servicio(), {}});
    enviar(Entrada{Entrada::Texto{"hola"}});
    EXPECT_TRUE(contiene(emitidos(), R"(isla-aviso {"tipo":"conexion"})"));
    EXPECT_EQ(emitidos().back(), R"(isla-aviso {"tipo":"conexion"})");
    // A turn that could not connect leaves nothing pending. Were the wait and the input kept, a
    // later tick would take them for a stuck answer and send the turn again.
    EXPECT_FALSE(v->esperando_desde.leer());
    EXPECT_FALSE(v->ultima_entrada.leer());
    EXPECT_FALSE(v->actividad.leer());
}

// ---- Connecting ----

TEST_F(VozFixture, CadaCaminoDeConexion) {
    // One way through conectar_sesion. respuestas scripts the server's reply to each set-up in
    // turn, and set-ups beyond the list are confirmed: {no_vale} closes the first attempt and lets
    // the second through, hence two attempts and a connection.
    struct Caso {
        const char* nombre;
        std::optional<std::string> manejador;
        std::vector<AlConfigurar> respuestas;
        bool sin_red;
        bool conecta;
        std::size_t intentos;
        std::optional<std::string> manejador_despues;
        std::vector<bool> con_manejador;  // each set-up frame carried the handle
    };
    // The close reason decides what happens to the handle. After "already connected" the same
    // handle is tried once more and dropped only if that fails too, so {ya, ya} gives the attempts
    // true, true, false. After another reason, such as "invalid handle", the very next attempt
    // goes without it.
    const AlConfigurar ya{AlConfigurar::Tipo::cerrar, "already connected"};
    const AlConfigurar no_vale{AlConfigurar::Tipo::cerrar, "invalid handle"};
    // The server takes the set-up and stays silent, so the attempt has to end by its own time
    // limit. With no handle to drop there is no second attempt.
    const AlConfigurar mudo{AlConfigurar::Tipo::callar};
    const std::vector<Caso> casos = {
        {"fresca", std::nullopt, {}, false, true, 1, std::nullopt, {false}},
        {"retomada", "h1", {}, false, true, 1, "h1", {true}},
        {"manejador rechazado", "h1", {no_vale}, false, true, 2, std::nullopt, {true, false}},
        {"ya conectada, luego sí", "h1", {ya}, false, true, 2, "h1", {true, true}},
        {"ya conectada dos veces", "h1", {ya, ya}, false, true, 3, std::nullopt, {true, true, false}},
        {"sin red con manejador", "h1", {}, true, false, 0, "h1", {}},
        {"nunca confirma", std::nullopt, {mudo}, false, false, 1, std::nullopt, {false}},
        {"rechazado y nueva también", "h1", {no_vale, no_vale}, false, false, 2, std::nullopt, {true, false}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // A fresh server for each case starts its routes and frames from zero, so the counts below
        // belong to this case alone.
        pruebas::ServidorLive s;
        live::Destino d = s.destino();
        if (c.sin_red) d.puerto = puerto_libre();
        poner_destinos({d, {}});
        s.al_configurar_cada(c.respuestas);
        // The session left by the previous case must go, because conectar_sesion hands back an
        // open one without connecting.
        v->salida.poner(std::nullopt);
        v->reanudacion.poner(c.manejador);
        const auto gen = v->generacion.load();
        const auto t0 = std::chrono::steady_clock::now();
        auto r = intentar_conectar();
        EXPECT_EQ(r.has_value(), c.conecta) << (r ? "" : r.error().cadena());
        // The generation counts sessions that opened, not attempts: a case with three attempts
        // still raises it by one, and a failed case leaves it alone.
        EXPECT_EQ(v->generacion.load(), gen + (c.conecta ? 1 : 0));
        EXPECT_EQ(v->salida.leer().has_value(), c.conecta);
        // With no network the handle stays, since no server has refused it and it can still resume
        // the session later. A refusal clears it, even when the fresh attempt fails as well.
        EXPECT_EQ(v->reanudacion.leer(), c.manejador_despues);
        EXPECT_EQ(s.rutas().size(), c.intentos);
        std::vector<bool> con;
        for (const auto& m : s.marcos())
            if (auto j = json::leer(m).value(); j.contains("setup"))
                con.push_back(j["setup"]["sessionResumption"].contains("handle"));
        EXPECT_EQ(con, c.con_manejador);
        if (!c.respuestas.empty() && c.respuestas[0].carga == "already connected") {
            // There is a pause before trying again with the same handle. This is a lower bound
            // only, so a slow machine does not break it.
            EXPECT_GE(std::chrono::steady_clock::now() - t0, 600ms);
        }
        if (c.sin_red) {
            EXPECT_TRUE(r.error().cadena().starts_with("no se pudo conectar con Gemini Live"));
        }
    }
}

TEST_F(VozFixture, RehacerSubeLaGeneracionEnDosYConservaElManejador) {
    ASSERT_TRUE(intentar_conectar());
    EXPECT_EQ(v->generacion.load(), 1u);
    v->reanudacion.poner("h7");
    // Set beforehand to show that a finished rebuild clears it.
    v->descartar = true;
    ASSERT_TRUE(rehacer());
    // From 1 to 3: a plain connection adds one, so the other step comes from the rebuild itself.
    // Code that compares generations has to expect a jump of two.
    EXPECT_EQ(v->generacion.load(), 3u);
    EXPECT_FALSE(v->descartar.load());
    auto cfg = configuraciones();
    ASSERT_EQ(cfg.size(), 2u);
    EXPECT_EQ(cfg[1]["sessionResumption"]["handle"], "h7");
    // A second ask finds the open session.
    ASSERT_TRUE(intentar_conectar());
    // Still two routes: one from the first connection and one from the rebuild.
    EXPECT_EQ(servidor.rutas().size(), 2u);
}

TEST_F(VozFixture, LaSesionGuardaElManejadorYElAvisoDeCierre) {
    ASSERT_TRUE(intentar_conectar());
    servidor.enviar_texto(R"({"sessionResumptionUpdate":{"newHandle":"nuevo","resumable":true}})");
    servidor.enviar_texto(R"({"goAway":{"timeLeft":"10s"}})");
    // The session handles messages on its own time, so this polls for up to 2 s. The handle was
    // sent before the goodbye on the same connection, so once the flag is up the new handle has
    // been dealt with. The goodbye only raises the flag; a later tick does the rebuilding.
    for (int i = 0; i < 200 && !v->rehacer.load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(v->rehacer.load());
    EXPECT_EQ(v->reanudacion.leer(), "nuevo");
}

// ---- Supervisor ----

TEST_F(VozFixture, VigilanteConectaAntesYMantieneViva) {
    un_tick();  // at start: reconectar_desde is now
    EXPECT_EQ(servidor.rutas().size(), 1u);
    un_tick();
    EXPECT_EQ(servidor.rutas().size(), 1u);
    EXPECT_TRUE(enviados().empty());

    // The keep-alive falls due at 45 s of quiet: the tick at 44 s sends nothing and the one a
    // second later sends one realtimeInput message.
    avanzar(44s);
    un_tick();
    EXPECT_TRUE(enviados().empty());
    avanzar(1s);
    un_tick();
    ASSERT_TRUE(servidor.esperar_marcos(2));
    auto t = enviados();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_TRUE(t[0].contains("realtimeInput"));
    // Not while the shortcut is held.
    v->grabando = true;
    // Another 50 s is past the 45 s limit again, so only the held shortcut can be stopping the
    // message.
    avanzar(50s);
    un_tick();
    EXPECT_EQ(enviados().size(), 1u);
}

TEST_F(VozFixture, VigilanteReenviaUnaRespuestaAtascada) {
    enviar(Entrada{Entrada::Texto{"hola"}});
    ASSERT_TRUE(servidor.esperar_marcos(2));
    const auto gen = v->generacion.load();
    v->poner_actividad("pensando");

    // Twelve seconds without an answer is still within the limit; the next test shows that
    // thirteen is over it.
    avanzar(12s);
    un_tick();
    EXPECT_EQ(servidor.rutas().size(), 1u);

    // A running tool holds everything back.
    v->herramientas_en_curso = 1;
    // The wait is now 72 s, far past the limit, yet the count of running tools keeps the tick from
    // rebuilding.
    avanzar(60s);
    un_tick();
    EXPECT_EQ(servidor.rutas().size(), 1u);
    v->herramientas_en_curso = 0;

    // The clock has not moved since the last tick, so the finished tool is the only difference
    // that lets the resend happen.
    un_tick();
    // Set-up and turn on the first connection, then set-up and turn again on the second.
    ASSERT_TRUE(servidor.esperar_marcos(4));
    EXPECT_EQ(servidor.rutas().size(), 2u);
    EXPECT_EQ(v->generacion.load(), gen + 2);
    auto t = enviados();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(texto_de(t[1]).ends_with("«Correo».\n\nhola"));
    // The wait starts over from the moment of the resend, so the new attempt gets the full limit
    // before it counts as stuck. The input is kept as well, should it be needed again.
    EXPECT_EQ(v->esperando_desde.leer(), *mono);
    EXPECT_TRUE(v->ultima_entrada.leer());
    EXPECT_EQ(v->actividad.leer(), "pensando");  // left as it was
}

TEST_F(VozFixture, VigilanteSinEntradaRehaceYHaceUps) {
    ASSERT_TRUE(intentar_conectar());
    // The wait is set by hand, with no stored input behind it. The tick can then only rebuild the
    // session, clear the wait so the next tick does not repeat this, and show the gesture.
    v->esperando_desde.poner(*mono);
    avanzar(13s);
    un_tick();
    EXPECT_EQ(servidor.rutas().size(), 2u);
    EXPECT_FALSE(v->esperando_desde.leer());
    EXPECT_EQ(emitidos().back(), R"(isla-gesto {"gesto":"ups"})");
}

TEST_F(VozFixture, ReintentoFallidoHaceUps) {
    enviar(Entrada{Entrada::Texto{"hola"}});
    // The first turn opened a good session; only the retry meets the dead destination. Its failure
    // shows the gesture, not the connection notice that a failed first send gives, and forgets the
    // input so that ticks do not keep retrying.
    poner_destinos({sin_servicio(), {}});
    esperar([&](AlTerminar l) { reintentar(v, std::move(l)); });
    EXPECT_EQ(emitidos().back(), R"(isla-gesto {"gesto":"ups"})");
    EXPECT_FALSE(v->esperando_desde.leer());
    EXPECT_FALSE(v->ultima_entrada.leer());
    EXPECT_FALSE(v->actividad.leer());
}

TEST_F(VozFixture, VigilanteRehaceSesionViejaOTrasElAdiosSoloEnCalma) {
    ASSERT_TRUE(intentar_conectar());
    v->grabando = true;
    // At 421 s the session is old enough to be replaced, but the held shortcut puts that off. The
    // tick after release replaces it with the clock unchanged.
    avanzar(421s);
    un_tick();
    EXPECT_EQ(servidor.rutas().size(), 1u);
    v->grabando = false;
    un_tick();
    EXPECT_EQ(servidor.rutas().size(), 2u);

    // The session was rebuilt a moment ago on the scripted clock, so its age cannot be the cause:
    // the flag alone brings on this rebuild, which then lowers it.
    v->rehacer = true;
    un_tick();
    EXPECT_EQ(servidor.rutas().size(), 3u);
    EXPECT_FALSE(v->rehacer.load());
}

TEST_F(VozFixture, VigilanteEnLaPausaDeUnaReconstruccionNoDejaLaSesionHuerfana) {
    ASSERT_TRUE(intentar_conectar());
    auto p = std::make_shared<std::promise<Resultado<live::Salida>>>();
    // Started without waiting for its end, so that the tick below runs while the rebuild is still
    // under way.
    rehacer_sesion(v, [p](Resultado<live::Salida> r) { p->set_value(std::move(r)); });
    // A tick inside the pause between the close marker and the new connection.
    std::this_thread::sleep_for(50ms);
    un_tick();
    auto f = p->get_future();
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    ASSERT_TRUE(f.get());
    // The first connection and the rebuild's make two. A third would mean that the tick had opened
    // a connection of its own beside the rebuild.
    EXPECT_EQ(servidor.rutas().size(), 2u);
    // The open connection is the current one: its tool calls run.
    servidor.enviar_texto(R"({"toolCall":{"functionCalls":[{"id":"1","name":"abrir","args":{}}]}})");
    EXPECT_TRUE(pruebas_voz::esperar_que([&] { return !recibidas().empty(); }, 5s));
}

TEST_F(VozFixture, VigilanteEsperaTrasUnFallo) {
    poner_destinos({sin_servicio(), {}});
    un_tick();
    // A failed connection puts the next try off by 60 s. The good destination set below leaves
    // that delay as the only thing stopping the tick at 59 s; at exactly 60 s it connects.
    EXPECT_EQ(v->reconectar_desde.leer(), *mono + 60s);
    poner_destinos({servidor.destino(), {}});
    avanzar(59s);
    un_tick();
    EXPECT_TRUE(servidor.rutas().empty());
    avanzar(1s);
    un_tick();
    EXPECT_EQ(servidor.rutas().size(), 1u);
}

TEST_F(VozFixture, EsperaDelEquipo) {
    const auto t = std::chrono::system_clock::now();
    Tiempos tiempos;
    EXPECT_FALSE(salto_de_espera(t, t + 2s, tiempos));
    // The gap between two readings of the wall clock has to be more than 15 s to count as sleep:
    // 15 s does not, 16 s does. A clock set back gives a negative gap and does not count either.
    EXPECT_FALSE(salto_de_espera(t, t + 15s, tiempos));
    EXPECT_TRUE(salto_de_espera(t, t + 16s, tiempos));
    EXPECT_TRUE(salto_de_espera(t, t + 1h, tiempos));
    EXPECT_FALSE(salto_de_espera(t, t - 1h, tiempos));

    enviar(Entrada{Entrada::Texto{"hola"}});
    v->hablando = true;
    v->altavoz.poner(std::make_shared<audio::Altavoz>());
    avanzar(10min);
    testing::internal::CaptureStderr();
    // Only clears state and logs: the session, the pending input, the wait and the speaker all go,
    // but nothing connects here. That is left to the next tick, which has no old turn to resend.
    tras_espera(*v);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "voz: el equipo estuvo en espera; se rehace la sesión\n");
    EXPECT_FALSE(v->salida.leer());
    EXPECT_FALSE(v->ultima_entrada.leer());
    EXPECT_FALSE(v->esperando_desde.leer());
    EXPECT_FALSE(v->hablando.load());
    EXPECT_FALSE(v->altavoz.leer());
    EXPECT_FALSE(v->actividad.leer());
    EXPECT_EQ(emitidos().back(), R"(isla-actividad {"actividad":null})");
    un_tick();  // the same tick connects again
    EXPECT_EQ(servidor.rutas().size(), 2u);
}

TEST_F(VozFixture, VigilanteDeVerdadConectaTrasElPrimerTick) {
    // The tests above call tick by hand; this one runs the supervisor's own loop, with a short
    // real interval, and polls for up to 5 s.
    v->servicios.tiempos.tick = 50ms;
    vigilar(v);
    for (int i = 0; i < 500 && servidor.rutas().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(servidor.rutas().size(), 1u);
}

// ---- Entry points ----

TEST_F(VozFixture, CallarYOcupada) {
    auto altavoz = std::make_shared<audio::Altavoz>();
    v->ultima_entrada.poner(Entrada{Entrada::Texto{"hola"}});

    // Nothing to stop: nothing changes.
    v->altavoz.poner(altavoz);
    EXPECT_FALSE(v->ocupada());
    v->callar();
    EXPECT_FALSE(v->descartar.load());
    EXPECT_TRUE(v->ultima_entrada.leer());

    // ocupada and callar_actua differ only for the held shortcut, which makes the voice busy but
    // gives callar nothing to stop. Audio left in a lost speaker counts for neither, so it cannot
    // keep the voice looking busy.
    struct Caso {
        const char* nombre;
        bool grabando, hablando, esperando, cola, perdido;
        bool ocupada, callar_actua;
    };
    const Caso casos[] = {
        {"atajo pulsado", true, false, false, false, false, true, false},
        {"hablando", false, true, false, false, false, true, true},
        {"esperando", false, false, true, false, false, true, true},
        {"cola con audio", false, false, false, true, false, true, true},
        {"altavoz perdido con audio", false, false, false, true, true, false, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // callar changes this state in the rows where it acts, so every row sets all of it again.
        v->descartar = false;
        v->ultima_entrada.poner(Entrada{Entrada::Texto{"hola"}});
        v->grabando = c.grabando;
        v->hablando = c.hablando;
        v->esperando_desde.poner(c.esperando ? std::optional(*mono) : std::nullopt);
        altavoz->cola->muestras.assign(c.cola ? 10 : 0, 0.5f);
        *altavoz->perdido = c.perdido;
        v->cierres_por_saltar = 2;
        EXPECT_EQ(v->ocupada(), c.ocupada);
        v->callar();
        EXPECT_EQ(v->descartar.load(), c.callar_actua);
        // The last input goes too; otherwise the supervisor could resend a turn the user has just
        // silenced.
        EXPECT_EQ(!v->ultima_entrada.leer(), c.callar_actua);
        if (c.callar_actua) {
            EXPECT_TRUE(altavoz->cola->muestras.empty());
            EXPECT_FALSE(v->hablando.load());
            EXPECT_FALSE(v->esperando_desde.leer());
            EXPECT_EQ(v->cierres_por_saltar.load(), 0u);
        }
    }
}

TEST_F(VozFixture, ActividadSoloSeEmiteAlCambiar) {
    v->poner_actividad("pensando");
    v->poner_actividad("pensando");
    v->poner_actividad(std::nullopt);
    v->poner_actividad(std::nullopt);
    EXPECT_EQ(emitidos(), (std::vector<std::string>{R"(isla-actividad {"actividad":"pensando"})",
                                                    R"(isla-actividad {"actividad":null})"}));
}

TEST_F(VozFixture, ReiniciarCierraLaSesionYVuelveAlPrincipio) {
    ASSERT_TRUE(intentar_conectar());
    // Each value is set to something other than its starting one, so a field that reiniciar missed
    // would show.
    v->voz.poner("Puck");
    v->reanudacion.poner("h1");
    v->rodeado_en.poner(*mono);
    v->soltado.poner(std::pair{*mono, std::string("a.pdf")});
    v->reiniciar();
    EXPECT_EQ(v->voz.leer(), "Charon");
    EXPECT_FALSE(v->reanudacion.leer());
    EXPECT_FALSE(v->rodeado_en.leer());
    EXPECT_FALSE(v->soltado.leer());
    EXPECT_TRUE(v->descartar.load());
    EXPECT_FALSE(v->salida.leer());
    EXPECT_TRUE(servidor.esperar_cierre_del_cliente());

    enviar(Entrada{Entrada::Texto{"hola"}});
    auto cfg = configuraciones();
    ASSERT_EQ(cfg.size(), 2u);
    // The new session must not resume the old conversation, so its set-up carries no handle and
    // asks for the starting voice again.
    EXPECT_FALSE(cfg[1]["sessionResumption"].contains("handle"));
    EXPECT_EQ(cfg[1]["generationConfig"]["speechConfig"]["voiceConfig"]["prebuiltVoiceConfig"]["voiceName"], "Charon");
}

TEST_F(VozFixture, AvisoDeSistemaSoloConSesionAbierta) {
    v->avisar_sistema("El usuario abrió Notas.");
    // With no session the notice is dropped: it neither opens a connection nor waits for one.
    EXPECT_TRUE(servidor.rutas().empty());
    ASSERT_TRUE(intentar_conectar());
    v->avisar_sistema("El usuario abrió Notas.");
    ASSERT_TRUE(servidor.esperar_marcos(2));
    auto t = enviados();
    ASSERT_EQ(t.size(), 1u);
    // An incomplete turn adds to the model's context without asking it to answer.
    EXPECT_EQ(t[0]["clientContent"]["turnComplete"], false);
    EXPECT_TRUE(texto_de(t[0]).starts_with("[Contexto: "));
    EXPECT_TRUE(texto_de(t[0]).ends_with("] [Sistema] El usuario abrió Notas."));
}

TEST_F(VozFixture, AltavozSeReabreCuandoSePierde) {
    int aperturas = 0;
    v->servicios.abrir_altavoz = [&] {
        ++aperturas;
        return Resultado<std::shared_ptr<audio::Altavoz>>(std::make_shared<audio::Altavoz>());
    };
    auto a = reabrir_altavoz(*v);
    ASSERT_TRUE(a);
    // A speaker that still works is handed back as it is; only a missing or lost one is opened
    // again, which gives two openings in all.
    EXPECT_EQ(reabrir_altavoz(*v), a);
    *a->perdido = true;
    testing::internal::CaptureStderr();
    auto b = reabrir_altavoz(*v);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "altavoz: se perdió; se abre de nuevo\n");
    EXPECT_NE(b, a);
    EXPECT_EQ(aperturas, 2);
    // Also drops the hook that holds a reference to the local counter, before that counter goes
    // out of scope.
    v->servicios.abrir_altavoz = [] { return Resultado<std::shared_ptr<audio::Altavoz>>(fallo("no hay altavoz")); };
    v->altavoz.poner(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(reabrir_altavoz(*v));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "altavoz: no hay altavoz\n");
}

TEST_F(VozFixture, MedidorDeNivelTerminaHablando) {
    auto f = fuente_de_nivel(v);
    v->poner_actividad("hablando");
    auto a = std::make_shared<audio::Altavoz>();
    a->cola->muestras.assign(5, 0.1f);
    v->altavoz.poner(a);
    // Five samples are still queued, so the activity stays. Once the queue is empty the next step
    // clears it: the level meter is what ends "hablando" when playback runs out.
    isla::paso_nivel(f, *app);
    EXPECT_EQ(v->actividad.leer(), "hablando");
    a->cola->muestras.clear();
    isla::paso_nivel(f, *app);
    EXPECT_FALSE(v->actividad.leer());
    EXPECT_EQ(emitidos().back(), R"(isla-actividad {"actividad":null})");
}

}  // namespace
}  // namespace kuvo::voz
