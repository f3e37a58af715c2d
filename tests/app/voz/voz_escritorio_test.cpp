// The whole spoken road in the private desktop: XTest holds Win+Alt on the display, the sine source
// of the private sound server speaks, its null sink plays, and loopback servers stand in for the
// live session and the REST transcription. A fake shell records the island's events.

#include <cmath>
#include <cstdlib>
#include <thread>

#include "app/confirmar.hpp"
#include "app/gancho/gancho.hpp"
#include "plataforma/credenciales_falsas.hpp"
#include "plataforma/teclado.hpp"
#include "tests/app/voz/fixture_voz.hpp"
#include "tests/app/voz/servidor_rest.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kuvo::voz {
namespace {

using namespace pruebas_voz;

std::string audio_del_modelo(std::size_t muestras) {
    std::vector<std::int16_t> m(muestras);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::int16_t>(2000 * std::sin(i * 0.1));
    return live::pcm_a_bytes(m);
}

// The model's answer: audio, its words and the end of the turn.
std::string respuesta(const std::string& palabras) {
    Json m;
    m["serverContent"]["modelTurn"]["parts"] =
        Json::array({{{"inlineData", {{"mimeType", "audio/pcm;rate=24000"}, {"data", audio_del_modelo(4800)}}}}});
    m["serverContent"]["outputTranscription"]["text"] = palabras;
    return json::escribir(m);
}

TEST(VozEscritorio, CaminoHabladoEntero) {
    const char* pantalla = std::getenv("DISPLAY");
    if (!pantalla || !std::getenv("PULSE_SERVER")) GTEST_SKIP() << "fuera del escritorio y el sonido de pruebas";
    Display* x = XOpenDisplay(pantalla);
    ASSERT_NE(x, nullptr);
    int ev = 0, er = 0, ma = 0, mi = 0;
    if (!XTestQueryExtension(x, &ev, &er, &ma, &mi)) GTEST_SKIP() << "la pantalla no tiene XTest";
    auto teclado = plataforma::teclado::x11(pantalla);
    ASSERT_TRUE(teclado) << teclado.error().mensaje;
    plataforma::teclado::usar(*teclado);

    kuvo::pruebas::ServidorLive servidor;
    kuvo::pruebas::ServidorRest rest;
    rest.responder({200, kuvo::pruebas::respuesta_con_texto("bloquea el equipo")});
    auto almacen = std::make_shared<plataforma::credenciales::AlmacenFalso>();
    almacen->poner("kuvo", "gemini", "AIza-prueba");
    plataforma::credenciales::usar_almacen(almacen);
    poner_destinos({servidor.destino(), {rest.base()}});

    auto app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    auto estado = estado::AppState::nuevo(datos::abrir_en_memoria().value()).value();
    // The monotonic clock runs on its own; the test adds jumps.
    auto salto = std::make_shared<std::atomic<std::int64_t>>(0);
    std::mutex cerrojo_llamadas;
    std::vector<LlamadaRecibida> llamadas;
    Servicios s;
    s.reloj = Reloj{[] { return std::chrono::system_clock::now(); },
                    [salto] { return std::chrono::steady_clock::now() + std::chrono::seconds(salto->load()); }};
    s.clave = [] { return std::optional<std::string>("AIza-prueba"); };
    s.titulo_delante = [] { return std::optional<std::string>("Correo"); };
    s.apps_instaladas = [] { return std::vector<std::string>{}; };
    s.declaraciones = [] { return herramientas::declaraciones(); };
    s.abrir_altavoz = [] { return audio::abrir_altavoz(); };
    s.cerrar_pregunta = [] { confirmar::cerrar_abierta(); };
    s.ejecutar_herramienta = [&](const std::shared_ptr<Voz>&, std::string nombre, Json args,
                                 std::optional<std::string> dicho, std::uint32_t turno, herramientas::Responder listo) {
        {
            std::lock_guard g(cerrojo_llamadas);
            llamadas.push_back({nombre, args, dicho, turno});
        }
        herramientas::RespuestaHerramienta r;
        r.respuesta = Json{{"ok", true}, {"resultado", nombre + " hecho"}};
        listo(std::move(r));
    };
    auto v = Voz::crear(app, estado, s);

    // The island's level meter, which clears "hablando" once the speaker has played everything.
    std::atomic<bool> seguir{true};
    std::jthread medidor([&, f = fuente_de_nivel(v)] {
        while (seguir) {
            isla::paso_nivel(f, *app);
            std::this_thread::sleep_for(66ms);
        }
    });
    struct Parar {
        std::atomic<bool>& seguir;
        ~Parar() { seguir = false; }
    } parar{seguir};

    std::atomic<int> alternados{0};
    auto atajos = std::make_shared<gancho::App>();
    atajos->estado = estado;
    atajos->servicios.pulsar_voz = [v] { Voz::pulsar_atajo(v); };
    atajos->servicios.soltar_voz = [v](bool cancelar) { Voz::soltar_atajo(v, cancelar); };
    atajos->servicios.alternar_isla = [&] { ++alternados; };
    gancho::registrar_atajos(atajos);
    ASSERT_TRUE(gancho::arrancar_hilos());

    auto emitidos = [&] {
        std::vector<std::string> r;
        std::lock_guard g(app->cerrojo);
        for (const auto& e : app->eventos) r.push_back(e.nombre + " " + e.carga);
        return r;
    };
    const std::string escuchando = R"(isla-actividad {"actividad":"escuchando"})";
    auto escuchas = [&] {
        auto l = emitidos();
        return std::count(l.begin(), l.end(), escuchando);
    };
    const KeyCode super = XKeysymToKeycode(x, XK_Super_L), alt = XKeysymToKeycode(x, XK_Alt_L);
    // Holds Win+Alt for `cuanto`. A hold that records is kept down until the program says it is
    // listening, however long a loaded machine takes to see the keys.
    auto mantener = [&](std::chrono::milliseconds cuanto, bool graba = true) {
        const auto antes = escuchas();
        const auto desde = std::chrono::steady_clock::now();
        XTestFakeKeyEvent(x, super, True, CurrentTime);
        XFlush(x);
        std::this_thread::sleep_for(15ms);
        XTestFakeKeyEvent(x, alt, True, CurrentTime);
        XFlush(x);
        const bool oida = !graba || esperar_que([&] { return escuchas() > antes; }, 30s);
        std::this_thread::sleep_until(desde + cuanto);
        XTestFakeKeyEvent(x, alt, False, CurrentTime);
        XTestFakeKeyEvent(x, super, False, CurrentTime);
        XFlush(x);
        return oida;
    };
    auto emitido = [&](const std::string& e) {
        auto l = emitidos();
        return std::find(l.begin(), l.end(), e) != l.end();
    };
    auto turnos_de_audio = [&] {
        std::vector<Json> r;
        for (const auto& m : servidor.marcos()) {
            auto j = json::leer(m).value();
            if (j.contains("clientContent") && j["clientContent"]["turns"][0]["parts"].size() == 2) r.push_back(j);
        }
        return r;
    };
    auto ultima_config = [&] {
        Json c;
        for (const auto& m : servidor.marcos())
            if (auto j = json::leer(m).value(); j.contains("setup")) c = j["setup"];
        return c;
    };

    // One second of the sine source as a spoken turn.
    ASSERT_TRUE(mantener(1000ms)) << testing::PrintToString(emitidos()) << " alternados " << alternados.load();
    ASSERT_TRUE(esperar_que([&] { return turnos_de_audio().size() == 1; }))
        << testing::PrintToString(emitidos()) << " rutas " << servidor.rutas().size();
    const Json partes = turnos_de_audio()[0]["clientContent"]["turns"][0]["parts"];
    const std::string texto = partes[0]["text"];
    EXPECT_TRUE(texto.starts_with("[Contexto: ")) << texto;
    EXPECT_TRUE(texto.ends_with(std::string(LEAD_AUDIO) + " Ventana activa ahora: «Correo».")) << texto;
    const auto bytes = partes[1]["inlineData"]["data"].get<std::string>().size() / 4 * 3;
    EXPECT_GT(bytes, 16000u) << "menos de medio segundo";
    // The sound server hands over what it buffered before the press too: at most about two seconds.
    EXPECT_LT(bytes, 80000u) << "más de dos segundos y medio";

    // The answer plays on the null sink, and the word goes once it has played.
    servidor.enviar_texto(respuesta("Hola."));
    servidor.enviar_texto(R"({"serverContent":{"turnComplete":true}})");
    ASSERT_TRUE(esperar_que([&] { return emitido(R"(isla-actividad {"actividad":"hablando"})"); }));
    ASSERT_TRUE(esperar_que([&] { return emitidos().back() == R"(isla-actividad {"actividad":null})"; }));
    auto palabras = emitidos();
    palabras.erase(std::remove_if(palabras.begin(), palabras.end(),
                                  [](const std::string& e) { return !e.starts_with("isla-actividad"); }),
                   palabras.end());
    EXPECT_EQ(palabras, (std::vector<std::string>{R"(isla-actividad {"actividad":"escuchando"})",
                                                  R"(isla-actividad {"actividad":"pensando"})",
                                                  R"(isla-actividad {"actividad":"hablando"})",
                                                  R"(isla-actividad {"actividad":null})"}));

    // Two identical calls and one that needs the user's words (the recording, transcribed).
    servidor.enviar_texto(R"({"toolCall":{"functionCalls":[{"id":"a","name":"ver_agenda","args":{}},)"
                          R"({"id":"b","name":"ver_agenda","args":{}},)"
                          R"({"id":"c","name":"energia","args":{"accion":"bloquear","motivo":"lo pidió"}}]}})");
    ASSERT_TRUE(esperar_que([&] {
        for (const auto& m : servidor.marcos())
            if (m.find("toolResponse") != std::string::npos) return true;
        return false;
    }));
    Json r;
    for (const auto& m : servidor.marcos())
        if (auto j = json::leer(m).value(); j.contains("toolResponse")) r = j["toolResponse"]["functionResponses"];
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]["response"], r[1]["response"]);
    {
        std::lock_guard g(cerrojo_llamadas);
        ASSERT_EQ(llamadas.size(), 2u);
        EXPECT_EQ(llamadas[1].nombre, "energia");
        EXPECT_EQ(llamadas[1].dicho, "bloquea el equipo");
    }
    EXPECT_EQ(rest.recibidas().size(), 1u);
    servidor.enviar_texto(R"({"serverContent":{"turnComplete":true}})");

    // A new handle, then a press while the model answers: the rebuilt set-up carries it.
    servidor.enviar_texto(R"({"sessionResumptionUpdate":{"newHandle":"h-1","resumable":true}})");
    servidor.enviar_texto(respuesta("Te cuento"));
    ASSERT_TRUE(esperar_que([&] { return v->hablando.load() && v->reanudacion.leer() == "h-1"; }));
    ASSERT_TRUE(mantener(1000ms));
    ASSERT_TRUE(esperar_que([&] { return turnos_de_audio().size() == 2; }));
    EXPECT_EQ(servidor.rutas().size(), 2u);
    EXPECT_EQ(ultima_config()["sessionResumption"]["handle"], "h-1");

    // 30 s into the connection with the answer awaited, the server closes it: the input goes again.
    salto->fetch_add(30);
    servidor.cerrar("");
    ASSERT_TRUE(esperar_que([&] { return turnos_de_audio().size() == 3; }));
    EXPECT_EQ(servidor.rutas().size(), 3u);
    EXPECT_EQ(turnos_de_audio()[2]["clientContent"]["turns"][0]["parts"][1],
              turnos_de_audio()[1]["clientContent"]["turns"][0]["parts"][1]);
    servidor.enviar_texto(respuesta("Vale."));
    servidor.enviar_texto(R"({"serverContent":{"turnComplete":true}})");
    ASSERT_TRUE(esperar_que([&] { return !v->esperando_desde.leer(); }));

    // A muted source records zeros: the island's microphone notice.
    ASSERT_EQ(std::system("pactl set-source-mute kuvo_seno 1"), 0);
    ASSERT_EQ(std::system("pactl get-source-mute kuvo_seno | grep -q yes"), 0);
    // The sine source posts its samples in blocks as long as its latency, so a block made before
    // the mute still arrives after it. A recording of our own, open across the press, shows when
    // what the source posts is silence; from then on the press records only zeros.
    {
        auto silencio = std::make_shared<audio::Grabacion>();
        auto escucha = audio::abrir_microfono(audio::ConsumidorVoz{std::make_shared<audio::CeldaNivel>(0), silencio});
        ASSERT_TRUE(escucha) << escucha.error().cadena();
        ASSERT_TRUE(esperar_que(
            [&] {
                std::lock_guard g(silencio->cerrojo);
                const auto& m = silencio->muestras;
                return m.size() >= 8000 && tramas_con_voz(std::span(m).last(8000)) == 0;
            },
            30s));
        ASSERT_TRUE(mantener(1000ms));
        ASSERT_TRUE(esperar_que([&] { return emitido(R"(isla-aviso {"tipo":"microfono"})"); }, 30s));
    }
    EXPECT_EQ(std::system("pactl set-source-mute kuvo_seno 0"), 0);

    // A tap toggles the island and sends nothing.
    mantener(220ms, false);
    ASSERT_TRUE(esperar_que([&] { return alternados.load() == 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(turnos_de_audio().size(), 3u);

    XCloseDisplay(x);
}

}  // namespace
}  // namespace kuvo::voz
