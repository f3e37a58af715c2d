// The live connection against the loopback server: opening, each way it can fail, and a
// conversation in both directions until it closes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/live/live.hpp"
#include "tests/app/live/eventos.hpp"
#include "tests/app/live/servidor_live.hpp"

namespace kuvo::live {
namespace {

using namespace std::chrono_literals;
using pruebas::AlConfigurar;
using pruebas::ServidorLive;
using pruebas::puerto_libre;
using E = EventoSesion;

// Apart from letters and digits the key has only `-`, `_`, `.` and `~`, which a URL query carries
// unescaped. Tests can therefore append it as it is to build the expected address.
const std::string CLAVE = "AIza-clave_de.prueba~1";
const std::string RUTA = "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent";

// These values reappear in the exact setup message that the first test expects, so changing one
// here means changing it there.
ConfigSesion config_de_prueba() {
    ConfigSesion c;
    c.modelo = "gemini-3.8-live";
    c.voz = "Charon";
    c.instrucciones = "Eres Kuvo.";
    c.herramientas = json::leer(R"([{"name":"abrir","description":"Abre algo."}])").value();
    c.silencio_ms = 1100;
    return c;
}

Resultado<Conexion> conectar_a(const Destino& destino, ConfigSesion config = config_de_prueba()) {
    return pruebas::conectar(CLAVE, config, destino);
}

// The first frame is compared as whole text, so key order and the fixed options count as well as
// the values. The configured model gains the prefix `models/`, and `silencio_ms` arrives as
// `silenceDurationMs`.
TEST(LiveConexion, EnviaLaConfiguracionExactaAlDestino) {
    ServidorLive servidor;
    auto c = conectar_a(servidor.destino());
    ASSERT_TRUE(c) << c.error().cadena();
    ASSERT_TRUE(servidor.esperar_marcos(1));
    EXPECT_EQ(servidor.marcos()[0],
              R"({"setup":{"model":"models/gemini-3.8-live","generationConfig":{"responseModalities":["AUDIO"],)"
              R"("speechConfig":{"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Charon"}}}},)"
              R"("systemInstruction":{"parts":[{"text":"Eres Kuvo."}]},)"
              R"("tools":[{"functionDeclarations":[{"name":"abrir","description":"Abre algo."}]}],)"
              R"("realtimeInputConfig":{"automaticActivityDetection":{"endOfSpeechSensitivity":"END_SENSITIVITY_LOW",)"
              R"("prefixPaddingMs":120,"silenceDurationMs":1100},"activityHandling":"NO_INTERRUPTION"},)"
              R"("inputAudioTranscription":{},"outputAudioTranscription":{},)"
              R"("contextWindowCompression":{"slidingWindow":{}},"sessionResumption":{}}})");
    // The address carries the key: compared, never printed.
    const auto rutas = servidor.rutas();
    // One opening makes exactly one request; a silent retry would show up as a second address.
    ASSERT_EQ(rutas.size(), 1u);
    EXPECT_TRUE(rutas[0] == RUTA + "?key=" + CLAVE);
    EXPECT_EQ(servidor.agente(), std::nullopt);
}

// Everything in the key that has a meaning in a URL or in HTTP is percent-encoded. Left raw, `&`
// would start another parameter, and the line break would end the request line and add a header:
// `\r\n` has to arrive as `%0D%0A`.
TEST(LiveConexion, UnaClaveMalFormadaNoCambiaLaPeticion) {
    ServidorLive servidor;
    auto c = pruebas::conectar("a b&c=d\r\nX: y", config_de_prueba(), servidor.destino());
    ASSERT_TRUE(c) << c.error().cadena();
    const auto rutas = servidor.rutas();
    ASSERT_EQ(rutas.size(), 1u);
    EXPECT_TRUE(rutas[0] == RUTA + "?key=a%20b%26c%3Dd%0D%0AX%3A%20y");
}

TEST(LiveConexion, CadaRespuestaALaConfiguracion) {
    using T = AlConfigurar::Tipo;
    struct Caso {
        const char* nombre;
        AlConfigurar respuesta;
        std::optional<std::string> error;  // none: the connection opens
    };
    // The presence of `setupComplete` in an object is what opens the connection: its value may be
    // null, and the frame may be text or binary. The same word inside a list doesn't count. When
    // the server closes, its reason is added after a colon, even if it is empty.
    const Caso casos[] = {
        {"completa", {T::texto, R"({"setupComplete":{}})"}, std::nullopt},
        {"completa en binario", {T::binario, R"({"setupComplete":{}})"}, std::nullopt},
        {"completa nula", {T::texto, R"({"setupComplete":null})"}, std::nullopt},
        {"otro mensaje", {T::texto, R"({"serverContent":{"turnComplete":true}})"}, "respuesta inesperada de Gemini Live"},
        {"no es JSON", {T::binario, "hola"}, "respuesta inesperada de Gemini Live"},
        {"no es un objeto", {T::texto, R"(["setupComplete"])"}, "respuesta inesperada de Gemini Live"},
        {"cierre con motivo", {T::cerrar, "clave no válida"}, "Gemini Live cerró la conexión: clave no válida"},
        {"cierre sin motivo", {T::cerrar, ""}, "Gemini Live cerró la conexión: "},
        {"ping", {T::ping, ""}, "Gemini Live cerró la conexión"},
        {"silencio", {T::callar, ""}, "Gemini Live no respondió a la configuración"},
    };
    for (const auto& caso : casos) {
        ServidorLive servidor;
        servidor.al_configurar(caso.respuesta);
        Destino d = servidor.destino();
        // The silent case lasts for this whole limit, so it is kept short.
        d.limite_configuracion = 300ms;
        auto c = conectar_a(d);
        if (!caso.error) {
            // Streamed values are evaluated only when the check fails, so `error()` isn't asked of
            // a connection that opened.
            EXPECT_TRUE(c) << caso.nombre << ": " << c.error().cadena();
            continue;
        }
        ASSERT_FALSE(c) << caso.nombre;
        EXPECT_EQ(c.error().cadena(), *caso.error) << caso.nombre;
    }
}

// Each block spoils one stage of the opening and leaves the rest of the destination valid, so the
// error can only come from that stage.
TEST(LiveConexion, FallosAntesDeLaConfiguracion) {
    struct Caso {
        const char* nombre;
        std::string empieza;
        std::string contiene;
    };
    // Failures before the WebSocket is open share this prefix. The last block, cut during setup,
    // gets a different one.
    const std::string sin = "no se pudo conectar con Gemini Live: ";
    // A fatal check inside this lambda leaves only the lambda, so the remaining blocks still run.
    auto probar = [&](const Caso& caso, const Destino& d) {
        const auto inicio = std::chrono::steady_clock::now();
        auto c = conectar_a(d);
        ASSERT_FALSE(c) << caso.nombre;
        const std::string texto = c.error().cadena();
        EXPECT_TRUE(texto.starts_with(caso.empieza) && texto.find(caso.contiene) != std::string::npos)
            << caso.nombre << ": " << texto;
        // The address contains the key, so an error text that quoted the address would reveal it.
        EXPECT_EQ(texto.find(CLAVE), std::string::npos) << caso.nombre;
        // Bounds the whole attempt, so that a failure which is reported correctly but too late is
        // caught too.
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, 4s) << caso.nombre;
    };

    {
        ServidorLive servidor;
        Destino d = servidor.destino();
        // Only the port changes, to one where nothing listens.
        d.puerto = puerto_libre();
        probar({"rechazada", sin, "refused"}, d);
    }
    {
        ServidorLive servidor;
        servidor.rechazar_con(403);
        probar({"estado", sin, "(HTTP 403 Forbidden)"}, servidor.destino());
    }
    {
        ServidorLive servidor;
        servidor.mudo(true);
        Destino d = servidor.destino();
        // The server never answers the TLS handshake, so this limit is what ends the attempt.
        d.limite_conexion = 300ms;
        probar({"sin TLS", sin, "timeout"}, d);
    }
    {
        ServidorLive servidor;
        Destino d = servidor.destino();
        d.autoridades.reset();  // the system's store does not know the test certificate
        probar({"autoridad desconocida", sin, "certificate verify failed"}, d);
    }
    {
        // The authority is the expected one but the certificate names another host. Trusting the
        // issuer isn't enough: the name is checked as well, and fails with the same text as an
        // unknown authority.
        ServidorLive servidor({"otro.example"});
        probar({"otro nombre", sin, "certificate verify failed"}, servidor.destino());
    }
    {
        ServidorLive servidor;
        // The cut comes once the setup has been sent. The detail after the prefix isn't fixed, so
        // the second text is empty and matches anything.
        servidor.al_configurar({AlConfigurar::Tipo::cortar, ""});
        probar({"corte", "error de Gemini Live: ", ""}, servidor.destino());
    }
}

TEST(LiveConexion, ConversacionEnAmbosSentidos) {
    ServidorLive servidor;
    auto c = conectar_a(servidor.destino());
    ASSERT_TRUE(c) << c.error().cadena();
    // A copy of the sending handle; closing through it below ends the connection that `c` also
    // refers to.
    Salida salida = c->salida;
    EXPECT_TRUE(abierta(salida));

    // Audio up.
    turno_audio(salida, "[Contexto: hoy]", std::vector<std::int16_t>{1, -2});
    audio_en_vivo(salida);
    // Frames are counted from the setup message: that is the first, the audio turn the second and
    // the live audio the third.
    ASSERT_TRUE(servidor.esperar_marcos(3));
    // Samples travel as 16-bit little-endian values in base64: 1 and -2 are the bytes 01 00 FE FF,
    // which give `AQD+/w==`. The same text comes down later and must decode to the same two
    // samples.
    EXPECT_EQ(servidor.marcos()[1],
              R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"[Contexto: hoy]"},)"
              R"({"inlineData":{"mimeType":"audio/pcm;rate=16000","data":"AQD+/w=="}}]}],"turnComplete":true}})");
    // `AAAA` is three zero bytes in base64, so the live audio starts with silence. Only the start
    // is compared.
    EXPECT_TRUE(servidor.marcos()[2].starts_with(R"({"realtimeInput":{"audio":{"data":"AAAA)"));

    // Audio, transcription, tool calls and the rest down; unknown frames and pings are ignored.
    servidor.enviar_texto(R"({"usageMetadata":{"totalTokenCount":5}})");
    servidor.enviar_ping();
    servidor.enviar_texto(
        R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":"AQD+/w=="}}]},)"
        R"("outputTranscription":{"text":"Ya "}}})");
    // One frame can hold several events: this one gives a transcription and then the end of the
    // turn, in that order. Binary frames are read just like text ones.
    servidor.enviar_binario(R"({"serverContent":{"outputTranscription":{"text":"está."},"turnComplete":true}})");
    servidor.enviar_texto("no es JSON");
    servidor.enviar_texto(R"({"toolCall":{"functionCalls":[{"id":"c1","name":"abrir","args":{"nombre":"notas"}}]}})");
    servidor.enviar_texto(R"({"sessionResumptionUpdate":{"newHandle":"h-7"}})");
    servidor.enviar_texto(R"({"goAway":{"timeLeft":"10s"}})");
    // The expected list has nothing for the usage data, the ping or the text that isn't JSON.
    // Since events are compared one by one in order, an event made from any of those would break
    // the match at its place. Transcribed pieces keep their spaces, so they can be joined as they
    // are.
    const std::vector<E> esperados = {
        {E::Audio{{1, -2}}},
        {E::Transcripcion{"Ya "}},
        {E::Transcripcion{"está."}},
        {E::TurnoCompleto{}},
        {E::Herramientas{{{"c1", "abrir", json::leer(R"({"nombre":"notas"})").value()}}}},
        {E::NuevoManejador{"h-7"}},
        {E::Adios{}},
    };
    for (const auto& esperado : esperados) {
        auto e = pruebas::siguiente(c->eventos);
        // Stops before the dereference below if the events ended early or none came in time.
        ASSERT_TRUE(e);
        EXPECT_EQ(*e, esperado);
    }

    // Tool responses up.
    respuestas_herramientas(salida, {{"c1", "abrir", json::leer(R"({"ok":true,"nota":"Hecho."})").value()}});
    ASSERT_TRUE(servidor.esperar_marcos(4));
    EXPECT_EQ(servidor.marcos()[3],
              R"({"toolResponse":{"functionResponses":[{"id":"c1","name":"abrir","response":{"ok":true,"nota":"Hecho."}}]}})");

    // Closed by the program: the server sees the close, the events end with one Cerrada, and later
    // frames are dropped without a word to their senders.
    cerrar(salida);
    EXPECT_TRUE(servidor.esperar_cierre_del_cliente());
    auto ultimo = pruebas::siguiente(c->eventos);
    ASSERT_TRUE(ultimo);
    EXPECT_EQ(*ultimo, E{E::Cerrada{}});
    // Once `Cerrada` has been delivered, asking again gives an immediate end instead of waiting.
    EXPECT_EQ(pruebas::siguiente(c->eventos), std::nullopt);
    EXPECT_FALSE(abierta(salida));
    // `poner` reports that the frame wasn't taken; `turno_texto` below gives its caller no such
    // sign.
    EXPECT_FALSE(poner(salida, MensajeCliente{MensajeCliente::Json{Json::object()}}));
    turno_texto(salida, "tarde");
    // That nothing arrives can only be checked by giving a late frame time to do so.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(servidor.marcos().size(), 4u);
}

// Dropping the last sending handle isn't the same as closing: what was queued still goes out, and
// receiving goes on.
TEST(LiveConexion, SinManejadoresElEscritorVaciaLaColaSinCerrar) {
    ServidorLive servidor;
    auto c = conectar_a(servidor.destino());
    ASSERT_TRUE(c) << c.error().cadena();
    turno_texto(c->salida, "uno");
    turno_texto(c->salida, "dos");
    c->salida = {};  // the last sending handle
    // The setup and the two turns. Both turns were queued before the handle was dropped, so the
    // third frame must be "dos".
    ASSERT_TRUE(servidor.esperar_marcos(3));
    EXPECT_TRUE(servidor.marcos()[2].find(R"("text":"dos")") != std::string::npos);
    // Here the wait is expected to run out: 300 ms without a close from the client.
    EXPECT_FALSE(servidor.esperar_cierre_del_cliente(300ms));
    // The reader still holds the connection.
    servidor.enviar_texto(R"({"serverContent":{"turnComplete":true}})");
    auto e = pruebas::siguiente(c->eventos);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, E{E::TurnoCompleto{}});
}

// However the connection ends, `Cerrada` comes last and once. An `Error` precedes it when there is
// something to tell: a reason given by the server, a cut or a timeout. A close without a reason
// gives no error.
TEST(LiveConexion, FinDesdeElServidor) {
    struct Caso {
        const char* nombre;
        std::function<void(ServidorLive&)> terminar;
        AlConfigurar respuesta;
        // Receives the events that remain after the first has been checked and removed.
        std::function<void(const std::vector<E>&)> comprobar;
    };
    const AlConfigurar normal;
    AlConfigurar congelada;
    congelada.congelar = true;
    const Caso casos[] = {
        {"cierre con motivo", [](ServidorLive& s) { s.cerrar("x"); }, normal,
         [](const std::vector<E>& v) { EXPECT_EQ(v, (std::vector<E>{{E::Error{"x"}}, {E::Cerrada{}}})); }},
        {"cierre sin motivo", [](ServidorLive& s) { s.cerrar(""); }, normal,
         [](const std::vector<E>& v) { EXPECT_EQ(v, (std::vector<E>{{E::Cerrada{}}})); }},
        {"corte", [](ServidorLive& s) { s.cortar(); }, normal,
         [](const std::vector<E>& v) {
             ASSERT_EQ(v.size(), 2u);
             // Only the kind of event is checked, since the error text of a cut isn't fixed; it is
             // printed if the check fails.
             EXPECT_TRUE(std::holds_alternative<E::Error>(v[0].dato)) << describir(v[0]);
             EXPECT_EQ(v[1], E{E::Cerrada{}});
         }},
        // The peer stops answering: the keep-alive ping goes unanswered and the connection is given up.
        {"sin respuesta", [](ServidorLive&) {}, congelada,
         [](const std::vector<E>& v) {
             ASSERT_EQ(v.size(), 2u);
             EXPECT_EQ(v[0], E{E::Error{"The socket was closed due to a timeout"}});
             EXPECT_EQ(v[1], E{E::Cerrada{}});
         }},
    };
    for (const auto& caso : casos) {
        // Names the case in any failure below, including those inside the `comprobar` lambdas,
        // which don't know which case they serve.
        SCOPED_TRACE(caso.nombre);
        ServidorLive servidor;
        servidor.al_configurar(caso.respuesta);
        Destino d = servidor.destino();
        // In the frozen case nothing else ends the connection, so this limit decides how long that
        // case takes.
        d.limite_inactividad = 600ms;
        auto c = conectar_a(d);
        ASSERT_TRUE(c) << c.error().cadena();
        // Sent before the ending is triggered, so that each case also proves that earlier events
        // aren't lost when the connection goes down.
        servidor.enviar_texto(R"({"serverContent":{"interrupted":true}})");
        caso.terminar(servidor);
        std::vector<E> vistos;
        while (auto e = pruebas::siguiente(c->eventos)) vistos.push_back(std::move(*e));
        // What the server sent before the end still arrives first.
        ASSERT_FALSE(vistos.empty());
        EXPECT_EQ(vistos.front(), E{E::Interrumpido{}});
        // Removed so that `comprobar` sees nothing but the ending.
        vistos.erase(vistos.begin());
        caso.comprobar(vistos);
    }
}

TEST(LiveConexion, UnaConexionSanaSigueAbiertaSinTrafico) {
    ServidorLive servidor;
    Destino d = servidor.destino();
    d.limite_inactividad = 400ms;  // pinged every 200 ms; the server's pongs keep it alive
    auto c = conectar_a(d);
    ASSERT_TRUE(c) << c.error().cadena();
    // Three times the inactivity limit: if pongs didn't count as activity, the connection would
    // have been given up well before this ends.
    std::this_thread::sleep_for(1200ms);
    turno_texto(c->salida, "sigo aquí");
    // The setup and the new turn: sending still works after the quiet period. The event sent next
    // proves the same for receiving.
    ASSERT_TRUE(servidor.esperar_marcos(2));
    servidor.enviar_texto(R"({"serverContent":{"turnComplete":true}})");
    auto e = pruebas::siguiente(c->eventos);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, E{E::TurnoCompleto{}});
}

}  // namespace
}  // namespace kuvo::live
