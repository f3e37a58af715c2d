// The session task's handling of a connection's events, event script by event script, over a
// session opened on the loopback live server (guard notices and retries go out on it).

#include "app/confirmar.hpp"
#include "app/herramientas/confirmacion.hpp"
#include "tests/app/voz/fixture_voz.hpp"

namespace kuvo::voz {
namespace {

using namespace pruebas_voz;
using E = live::EventoSesion;

// Only the guards' lines: a connection of an earlier test may still log its end.
std::string guardas(const std::string& log) {
    std::string r;
    std::size_t i = 0;
    while (i < log.size()) {
        auto fin = log.find('\n', i);
        if (fin == std::string::npos) fin = log.size() - 1;
        if (log.compare(i, 7, "guarda:") == 0) r += log.substr(i, fin - i + 1);
        i = fin + 1;
    }
    return r;
}

E audio_de(std::size_t n) { return E{E::Audio{std::vector<std::int16_t>(n, 1000)}}; }
E dicho(std::string t) { return E{E::Transcripcion{std::move(t)}}; }
E fin() { return E{E::TurnoCompleto{}}; }
E llamada(std::string id, std::string nombre) {
    return E{E::Herramientas{{live::LlamadaDeFuncion{std::move(id), std::move(nombre), Json::object()}}}};
}

struct VozTurno : FixtureVoz {
    live::Salida salida;
    std::uint32_t gen = 0;

    void SetUp() override {
        FixtureVoz::SetUp();
        salida = conectar();
        gen = v->generacion.load();
        {
            std::lock_guard g(herramientas::TURNO_RETENIDO().cerrojo);
            herramientas::TURNO_RETENIDO().valor.reset();
        }
        confirmar::PREGUNTA_ABIERTA = false;
        // A user turn in progress: its answer is awaited.
        v->turnos = 4;
        v->esperando_desde.poner(*mono);
        v->ultima_entrada.poner(Entrada{Entrada::Texto{"hola"}});
    }
    bool guion(std::vector<E> eventos, std::optional<std::uint32_t> generacion = std::nullopt) {
        bool sigue = true;
        for (auto& e : eventos) sigue = atender_evento(v, salida, generacion.value_or(gen), std::move(e));
        return sigue;
    }
    // The texts of the notices the guards sent.
    std::vector<std::string> avisos() {
        std::vector<std::string> r;
        for (const auto& t : enviados())
            if (t.contains("clientContent")) r.push_back(texto_de(t));
        return r;
    }
};

TEST_F(VozTurno, AudioActualSuenaYEsHablando) {
    EXPECT_TRUE(guion({audio_de(2400)}));
    EXPECT_EQ(en_altavoz(), 2400u);
    EXPECT_TRUE(v->hablando.load());
    EXPECT_TRUE(v->dijo_algo.load());
    EXPECT_FALSE(v->esperando_desde.leer());
    EXPECT_EQ(v->actividad.leer(), "hablando");
}

TEST_F(VozTurno, AudioCortadoOViejoNoSuena) {
    for (bool cortado : {true, false}) {
        SCOPED_TRACE(cortado ? "cortado" : "otra generación");
        v->descartar = cortado;
        guion({audio_de(2400), dicho("hola"), llamada("1", "abrir")}, cortado ? gen : gen - 1);
        EXPECT_EQ(en_altavoz(), 0u);
        EXPECT_FALSE(v->hablando.load());
        EXPECT_FALSE(v->actividad.leer());
        EXPECT_EQ(v->transcripcion.leer(), "");
        EXPECT_EQ(v->herramientas_en_curso.load(), 0u);
        EXPECT_TRUE(recibidas().empty());
    }
}

TEST_F(VozTurno, InterrumpidoVaciaElAltavozDeCualquierGeneracion) {
    guion({audio_de(2400)});
    guion({E{E::Interrumpido{}}}, gen - 1);
    EXPECT_EQ(en_altavoz(), 0u);
    EXPECT_TRUE(v->hablando.load());
}

TEST_F(VozTurno, HerramientaYDosFinales) {
    guion({dicho("Voy a buscarlo. "), llamada("a", "ver_agenda")});
    EXPECT_EQ(v->cierres_por_saltar.load(), 1u);
    EXPECT_TRUE(v->uso_herramienta.load());
    EXPECT_FALSE(v->ultima_entrada.leer());
    ASSERT_TRUE(esperar_que([&] { return v->herramientas_en_curso.load() == 0; }));
    ASSERT_EQ(recibidas().size(), 1u);

    guion({fin()});  // only lowers the counter
    EXPECT_EQ(v->cierres_por_saltar.load(), 0u);
    EXPECT_EQ(v->transcripcion.leer(), "Voy a buscarlo. ");

    testing::internal::CaptureStderr();
    guion({dicho("Listo."), fin()});
    // No promise check after a tool; nothing was spoken after it: the silence notice, once.
    EXPECT_EQ(guardas(testing::internal::GetCapturedStderr()), "guarda: terminó sin decir nada\n");
    ASSERT_TRUE(servidor.esperar_marcos(3));
    auto a = avisos();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(a[0].starts_with("[Contexto: ") && a[0].ends_with("] " + std::string(AVISO_SILENCIO))) << a[0];
    EXPECT_EQ(v->actividad.leer(), "pensando");
    EXPECT_EQ(v->esperando_desde.leer(), *mono);
    EXPECT_TRUE(std::holds_alternative<Entrada::Aviso>(v->ultima_entrada.leer()->dato));
    EXPECT_TRUE(v->guarda_usada.load());

    // The notice's own silent answer ends normally.
    testing::internal::CaptureStderr();
    guion({fin()});
    EXPECT_EQ(guardas(testing::internal::GetCapturedStderr()), "");
    EXPECT_FALSE(v->esperando_desde.leer());
    EXPECT_FALSE(v->actividad.leer());
    EXPECT_EQ(emitidos().back(), R"(isla-actividad {"actividad":null})");
}

TEST_F(VozTurno, DosMensajesDeHerramientasSaltanDosFinales) {
    guion({llamada("a", "ver_agenda"), llamada("b", "estado_del_equipo"), fin(), fin()});
    EXPECT_EQ(v->cierres_por_saltar.load(), 0u);
    EXPECT_TRUE(v->esperando_desde.leer());  // nothing ended yet
    EXPECT_FALSE(v->guarda_usada.load());
    ASSERT_TRUE(esperar_que([&] { return v->herramientas_en_curso.load() == 0; }));
}

TEST_F(VozTurno, PromesaSinHerramientaUnaVezPorEntrada) {
    testing::internal::CaptureStderr();
    guion({audio_de(100), dicho("Dame un momento, "), dicho("lo busco."), fin()});
    EXPECT_EQ(guardas(testing::internal::GetCapturedStderr()),
              "guarda: prometió sin hacer nada («Dame un momento, lo busco.»)\n");
    ASSERT_TRUE(servidor.esperar_marcos(2));
    ASSERT_EQ(avisos().size(), 1u);
    EXPECT_TRUE(avisos()[0].ends_with("] " + std::string(AVISO_PROMESA)));
    EXPECT_FALSE(v->hablando.load());
    EXPECT_EQ(v->actividad.leer(), "pensando");

    // The answer to the notice promises again: logged, "ups", and the turn ends normally.
    testing::internal::CaptureStderr();
    guion({audio_de(100), dicho("Un momento."), fin()});
    EXPECT_EQ(guardas(testing::internal::GetCapturedStderr()), "guarda: volvió a prometer sin hacer nada\n");
    EXPECT_TRUE(emitido(R"(isla-gesto {"gesto":"ups"})"));
    EXPECT_EQ(avisos().size(), 1u);
    EXPECT_FALSE(v->hablando.load());
    EXPECT_FALSE(v->ultima_entrada.leer());
}

TEST_F(VozTurno, HerramientaDichaEnVozAlta) {
    guion({audio_de(100), dicho("abrir({\"app\":\"notas\"})"), fin()});
    ASSERT_TRUE(servidor.esperar_marcos(2));
    ASSERT_EQ(avisos().size(), 1u);
    EXPECT_TRUE(avisos()[0].ends_with("] " + std::string(AVISO_HERRAMIENTA_DICHA)));
}

TEST_F(VozTurno, TurnoDelProgramaSoloVigilaElSilencio) {
    v->turno_sin_pedido = true;
    guion({audio_de(100), dicho("Dame un momento."), fin()});
    EXPECT_FALSE(v->guarda_usada.load());
    // A notice answered without speech: the silence notice, not the promise one.
    v->dijo_algo = false;
    guion({dicho("Dame un momento."), fin()});
    ASSERT_TRUE(servidor.esperar_marcos(2));
    ASSERT_EQ(avisos().size(), 1u);
    EXPECT_TRUE(avisos()[0].ends_with(std::string(AVISO_SILENCIO)));
}

TEST_F(VozTurno, PreguntaSiONoAbreElAviso) {
    struct Caso {
        const char* nombre;
        std::string texto;
        std::optional<std::uint32_t> retenido;
        bool abre;
    };
    const Caso casos[] = {
        {"pregunta de sí o no", "¿Quieres que lo abra?", std::nullopt, true},
        {"pregunta abierta", "¿Qué quieres escuchar?", std::nullopt, false},
        {"retenido en este turno", "Vale, dime.", 4u, true},
        {"retenido en otro turno", "Vale, dime.", 3u, false},
        {"solo blancos", "   ", 4u, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        confirmar::cerrar(*app, std::nullopt);
        {
            std::lock_guard g(herramientas::TURNO_RETENIDO().cerrojo);
            herramientas::TURNO_RETENIDO().valor = c.retenido;
        }
        v->guarda_usada = true;
        guion({audio_de(10), dicho(c.texto), fin()});
        EXPECT_EQ(confirmar::PREGUNTA_ABIERTA.load(), c.abre);
    }
    confirmar::cerrar(*app, std::nullopt);
}

TEST_F(VozTurno, AdiosManejadorYError) {
    guion({E{E::Adios{}}}, gen - 1);
    EXPECT_TRUE(v->rehacer.load());
    guion({E{E::NuevoManejador{"h9"}}}, gen - 1);
    EXPECT_EQ(v->reanudacion.leer(), "h9");
    // The connection goes on after the goodbye.
    guion({audio_de(240)});
    EXPECT_EQ(en_altavoz(), 240u);
    testing::internal::CaptureStderr();
    guion({E{E::Error{"cuota agotada"}}});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Gemini Live: cuota agotada\n"), std::string::npos);
    EXPECT_TRUE(v->hablando.load());
}

TEST_F(VozTurno, CierreCortoLargoYViejo) {
    // Another generation's close changes nothing.
    EXPECT_FALSE(guion({E{E::Cerrada{}}}, gen - 1));
    EXPECT_TRUE(v->salida.leer());

    // Five seconds after opening: no retry, the supervisor waits 90 s.
    avanzar(5s);
    EXPECT_FALSE(guion({E{E::Cerrada{}}}));
    EXPECT_FALSE(v->salida.leer());
    EXPECT_EQ(v->reconectar_desde.leer(), *mono + 90s);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(servidor.rutas().size(), 1u);

    // Thirty seconds after opening with the answer awaited, but the handle was taken by a rebuild:
    // that close was asked for and sends nothing again.
    avanzar(25s);
    EXPECT_FALSE(guion({E{E::Cerrada{}}}));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(servidor.rutas().size(), 1u);
    // The same close of the connection in use: the input goes out again.
    v->salida.poner(salida);
    EXPECT_FALSE(guion({E{E::Cerrada{}}}));
    ASSERT_TRUE(esperar_que([&] { return servidor.rutas().size() == 2 && enviados().size() == 1; }));
    EXPECT_TRUE(texto_de(enviados()[0]).ends_with("\n\nhola"));
}

}  // namespace
}  // namespace kuvo::voz
