// The whole spoken road in the private desktop: XTest holds Win+Alt on the display, the private
// sound server's microphone speaks (scripts/microfono-de-pruebas.py), its null sink plays, and
// loopback servers stand in for the live session and the REST transcription. A fake shell records
// the island's events.

#include <glib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/confirmar.hpp"
#include "app/gancho/gancho.hpp"
#include "plataforma/credenciales_falsas.hpp"
#include "plataforma/teclado.hpp"
#include "tests/app/voz/fixture_voz.hpp"
#include "tests/app/voz/servidor_rest.hpp"
#include "tests/plataforma/microfono.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kuvo::voz {
namespace {

using namespace pruebas_voz;
using Monotono = std::chrono::steady_clock;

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

// The samples of a spoken turn's frame.
std::vector<std::int16_t> muestras_del_turno(const Json& turno) {
    const std::string texto = turno["clientContent"]["turns"][0]["parts"][1]["inlineData"]["data"];
    gsize n = 0;
    guchar* bytes = g_base64_decode(texto.c_str(), &n);
    std::vector<std::int16_t> m(n / 2);
    std::memcpy(m.data(), bytes, m.size() * 2);
    g_free(bytes);
    return m;
}

// The voice as the program wires it, with the keyboard hook on the private display, the sound
// server's devices and loopback services.
class VozEscritorio : public ::testing::Test {
protected:
    void SetUp() override {
        const char* pantalla = std::getenv("DISPLAY");
        if (!pantalla || !std::getenv("PULSE_SERVER")) GTEST_SKIP() << "fuera del escritorio y el sonido de pruebas";
        x = XOpenDisplay(pantalla);
        ASSERT_NE(x, nullptr);
        int ev = 0, er = 0, ma = 0, mi = 0;
        if (!XTestQueryExtension(x, &ev, &er, &ma, &mi)) GTEST_SKIP() << "la pantalla no tiene XTest";
        auto teclado = plataforma::teclado::x11(pantalla);
        ASSERT_TRUE(teclado) << teclado.error().mensaje;
        plataforma::teclado::usar(*teclado);

        rest.responder({200, kuvo::pruebas::respuesta_con_texto("bloquea el equipo")});
        auto almacen = std::make_shared<plataforma::credenciales::AlmacenFalso>();
        almacen->poner("kuvo", "gemini", "AIza-prueba");
        plataforma::credenciales::usar_almacen(almacen);
        poner_destinos({servidor.destino(), {rest.base()}});

        auto estado = estado::AppState::nuevo(datos::abrir_en_memoria().value()).value();
        Servicios s;
        // The monotonic clock runs on its own; a test adds jumps.
        s.reloj = Reloj{[] { return std::chrono::system_clock::now(); },
                        [salto = salto] { return Monotono::now() + std::chrono::seconds(salto->load()); }};
        s.clave = [] { return std::optional<std::string>("AIza-prueba"); };
        s.titulo_delante = [] { return std::optional<std::string>("Correo"); };
        s.apps_instaladas = [] { return std::vector<std::string>{}; };
        s.declaraciones = [] { return herramientas::declaraciones(); };
        s.abrir_altavoz = [] { return audio::abrir_altavoz(); };
        s.cerrar_pregunta = [] { confirmar::cerrar_abierta(); };
        s.ejecutar_herramienta = [llamadas = llamadas](const std::shared_ptr<Voz>&, std::string nombre, Json args,
                                                       std::optional<std::string> dicho, std::uint32_t turno,
                                                       herramientas::Responder listo) {
            {
                std::lock_guard g(llamadas->cerrojo);
                llamadas->lista.push_back({nombre, args, dicho, turno});
            }
            herramientas::RespuestaHerramienta r;
            r.respuesta = Json{{"ok", true}, {"resultado", nombre + " hecho"}};
            listo(std::move(r));
        };
        v = Voz::crear(app, estado, s);

        // The island's level meter, which clears "hablando" once the speaker has played everything.
        medidor = std::jthread([this, f = fuente_de_nivel(v)](std::stop_token alto) {
            while (!alto.stop_requested()) {
                isla::paso_nivel(f, *app);
                std::this_thread::sleep_for(66ms);
            }
        });

        auto atajos = std::make_shared<gancho::App>();
        atajos->estado = estado;
        atajos->servicios.pulsar_voz = [this] {
            if (al_pulsar) al_pulsar();
            Voz::pulsar_atajo(v);
        };
        atajos->servicios.soltar_voz = [this](bool cancelar) {
            soltado = Monotono::now();
            Voz::soltar_atajo(v, cancelar);
        };
        atajos->servicios.alternar_isla = [this] { ++alternados; };
        gancho::registrar_atajos(atajos);
        ASSERT_TRUE(gancho::arrancar_hilos());
        // The keyboard threads look at the keys from here on.
        std::this_thread::sleep_for(500ms);
    }

    void TearDown() override {
        if (medidor.joinable()) {
            medidor.request_stop();
            medidor.join();
        }
        if (x) XCloseDisplay(x);
    }

    void mantener(std::chrono::milliseconds cuanto) {
        const KeyCode super = XKeysymToKeycode(x, XK_Super_L), alt = XKeysymToKeycode(x, XK_Alt_L);
        XTestFakeKeyEvent(x, super, True, CurrentTime);
        XFlush(x);
        std::this_thread::sleep_for(15ms);
        XTestFakeKeyEvent(x, alt, True, CurrentTime);
        XFlush(x);
        std::this_thread::sleep_for(cuanto);
        XTestFakeKeyEvent(x, alt, False, CurrentTime);
        XTestFakeKeyEvent(x, super, False, CurrentTime);
        XFlush(x);
    }
    std::vector<std::string> emitidos() {
        std::vector<std::string> r;
        std::lock_guard g(app->cerrojo);
        for (const auto& e : app->eventos) r.push_back(e.nombre + " " + e.carga);
        return r;
    }
    bool emitido(const std::string& e) {
        auto l = emitidos();
        return std::find(l.begin(), l.end(), e) != l.end();
    }
    std::vector<Json> turnos_de_audio() {
        std::vector<Json> r;
        for (const auto& m : servidor.marcos()) {
            auto j = json::leer(m).value();
            if (j.contains("clientContent") && j["clientContent"]["turns"][0]["parts"].size() == 2) r.push_back(j);
        }
        return r;
    }
    Json ultima_config() {
        Json c;
        for (const auto& m : servidor.marcos())
            if (auto j = json::leer(m).value(); j.contains("setup")) c = j["setup"];
        return c;
    }

    Display* x = nullptr;
    kuvo::pruebas::ServidorLive servidor;
    kuvo::pruebas::ServidorRest rest;
    std::shared_ptr<plataforma::shell::AplicacionFalsa> app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    std::shared_ptr<std::atomic<std::int64_t>> salto = std::make_shared<std::atomic<std::int64_t>>(0);
    struct Llamadas {
        std::mutex cerrojo;
        std::vector<LlamadaRecibida> lista;
    };
    std::shared_ptr<Llamadas> llamadas = std::make_shared<Llamadas>();
    std::shared_ptr<Voz> v;
    std::jthread medidor;
    std::atomic<int> alternados{0};
    std::function<void()> al_pulsar;  // runs on the keyboard job runner, right before the press
    std::atomic<Monotono::time_point> soltado{};
};

TEST_F(VozEscritorio, CaminoHabladoEntero) {
    // One second of the microphone's tone as a spoken turn.
    mantener(1000ms);
    ASSERT_TRUE(esperar_que([&] { return turnos_de_audio().size() == 1; }))
        << testing::PrintToString(emitidos()) << " rutas " << servidor.rutas().size();
    const Json partes = turnos_de_audio()[0]["clientContent"]["turns"][0]["parts"];
    const std::string texto = partes[0]["text"];
    EXPECT_TRUE(texto.starts_with("[Contexto: ")) << texto;
    EXPECT_TRUE(texto.ends_with(std::string(LEAD_AUDIO) + " Ventana activa ahora: «Correo».")) << texto;
    // The press comes 150 ms after the keys: the rest of the second is recorded, and nothing from
    // before the press.
    const auto bytes = partes[1]["inlineData"]["data"].get<std::string>().size() / 4 * 3;
    EXPECT_GT(bytes, 16000u) << "menos de medio segundo";
    EXPECT_LE(bytes, 32000u) << "más de un segundo";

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
        std::lock_guard g(llamadas->cerrojo);
        ASSERT_EQ(llamadas->lista.size(), 2u);
        EXPECT_EQ(llamadas->lista[1].nombre, "energia");
        EXPECT_EQ(llamadas->lista[1].dicho, "bloquea el equipo");
    }
    EXPECT_EQ(rest.recibidas().size(), 1u);
    servidor.enviar_texto(R"({"serverContent":{"turnComplete":true}})");

    // A new handle, then a press while the model answers: the rebuilt set-up carries it.
    servidor.enviar_texto(R"({"sessionResumptionUpdate":{"newHandle":"h-1","resumable":true}})");
    servidor.enviar_texto(respuesta("Te cuento"));
    ASSERT_TRUE(esperar_que([&] { return v->hablando.load() && v->reanudacion.leer() == "h-1"; }));
    mantener(1000ms);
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

    // A muted source records zeros from the moment it is muted: the island's microphone notice.
    ASSERT_EQ(std::system("pactl set-source-mute kuvo_seno 1"), 0);
    mantener(1000ms);
    const bool avisado = esperar_que([&] { return emitido(R"(isla-aviso {"tipo":"microfono"})"); }, 30s);
    EXPECT_EQ(std::system("pactl set-source-mute kuvo_seno 0"), 0);
    ASSERT_TRUE(avisado) << testing::PrintToString(emitidos());

    // A tap toggles the island and sends nothing.
    mantener(220ms);
    ASSERT_TRUE(esperar_que([&] { return alternados.load() == 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(turnos_de_audio().size(), 3u);
}

// The microphone's tone changes at the very instant of the press: 100 ms at 1000 Hz, then 700 Hz;
// before it, 440 Hz, which the microphone has kept in its buffer. The turn holds the time from the
// press to the release, the first 100 ms included, and nothing from before the press.
TEST_F(VozEscritorio, LaGrabacionEmpiezaEnLaPulsacion) {
    if (!std::getenv("KUVO_MICROFONO")) GTEST_SKIP() << "sin el micrófono de pruebas (scripts/con-pulseaudio)";
    std::atomic<Monotono::time_point> pulsado{};
    al_pulsar = [&] {
        const auto ahora = Monotono::now();
        pulsado = ahora;
        prueba::cambiar_tono(ahora, "1000 100 700");
    };
    struct Devolver {
        ~Devolver() { prueba::tono_de_siempre(); }
    } devolver;

    // 150 ms to the press, then a second held.
    mantener(1150ms);
    ASSERT_TRUE(esperar_que([&] { return turnos_de_audio().size() == 1; })) << testing::PrintToString(emitidos());
    const auto muestras = muestras_del_turno(turnos_de_audio()[0]);
    const auto tonos = prueba::tono_cada_10ms(muestras, {440, 1000, 700});
    const auto cuantos = [&](int hz) { return std::count(tonos.begin(), tonos.end(), hz); };
    const auto todo = testing::PrintToString(tonos);
    // The microphone posts its samples every 10 ms, so the server may date the first ones that much
    // late: only the first 10 ms may hold what came just before the press. When the microphone had
    // already written past the press by the time the order came, or fell behind with its samples,
    // its 440 Hz goes on that much past the press: asked of it, not guessed.
    const auto puntualidad = prueba::puntualidad_del_microfono(pulsado.load(), pulsado.load() + 100ms);
    ASSERT_TRUE(puntualidad) << puntualidad.error().cadena();
    const auto tarde = prueba::tarde(*puntualidad, pulsado.load());
    const auto antes = std::find_if(tonos.begin(), tonos.end(), [](int t) { return t != 440; }) - tonos.begin();
    EXPECT_LE(antes, prueba::bloques_de_antes(tarde))
        << "audio de antes de la pulsación, con el micrófono " << tarde / 1us << " µs tarde: " << todo;
    EXPECT_EQ(cuantos(440), antes) << todo;
    ASSERT_LT(antes, static_cast<long>(tonos.size()));
    EXPECT_EQ(tonos[antes], 1000) << todo;
    EXPECT_GE(cuantos(1000), 9) << "los primeros 100 ms tras la pulsación: " << todo;
    EXPECT_LE(cuantos(1000), 11) << todo;
    EXPECT_GE(cuantos(700), static_cast<long>(tonos.size()) - cuantos(1000) - std::max<long>(antes, 1)) << todo;

    const double sostenido = std::chrono::duration<double, std::milli>(soltado.load() - pulsado.load()).count();
    const double grabado = static_cast<double>(muestras.size()) / 16.0;
    EXPECT_NEAR(grabado, sostenido, 50.0) << "ms grabados frente a ms sostenidos";
}

}  // namespace
}  // namespace kuvo::voz
