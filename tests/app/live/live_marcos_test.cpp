// The live session's frames and the reading of server messages, without a connection.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/live/live.hpp"
#include "tests/app/live/eventos.hpp"
#include "comun/json_prueba.hpp"

namespace kuvo::live {
namespace {

using kuvo::prueba::leer;

// The instructions carry a line break and quotes so that the exact comparison also covers JSON
// escaping. No resumption handle is set here; each case supplies its own.
ConfigSesion config_de_prueba() {
    ConfigSesion c;
    c.modelo = "gemini-3.8-live";
    c.voz = "Charon";
    c.instrucciones = "Eres Kuvo.\n\"Breve\"";
    c.herramientas = leer(R"([{"name":"abrir","parameters":{"type":"OBJECT"}}])");
    c.silencio_ms = 1100;
    return c;
}

TEST(LiveMarcos, ConfiguracionExacta) {
    // The middle of the object, shared by the three cases; it ends in a comma because
    // sessionResumption follows directly. In a raw string \n and \" stay two characters each, as
    // they appear in the serialized text.
    const std::string cuerpo =
        R"("generationConfig":{"responseModalities":["AUDIO"],"speechConfig":{"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Charon"}}}},)"
        R"("systemInstruction":{"parts":[{"text":"Eres Kuvo.\n\"Breve\""}]},)"
        R"("tools":[{"functionDeclarations":[{"name":"abrir","parameters":{"type":"OBJECT"}}]}],)"
        R"("realtimeInputConfig":{"automaticActivityDetection":{"endOfSpeechSensitivity":"END_SENSITIVITY_LOW","prefixPaddingMs":120,"silenceDurationMs":1100},"activityHandling":"NO_INTERRUPTION"},)"
        R"("inputAudioTranscription":{},"outputAudioTranscription":{},"contextWindowCompression":{"slidingWindow":{}},)";
    struct Caso {
        std::string modelo;
        std::optional<std::string> reanudacion;
        std::string esperado;
    };
    // A bare model name gains the models/ prefix, and one that already has it is not prefixed
    // twice. An unset handle gives an empty sessionResumption, while a handle set to the empty
    // string is still written, so the two states must stay distinct.
    const Caso casos[] = {
        {"gemini-3.8-live", std::nullopt,
         R"({"setup":{"model":"models/gemini-3.8-live",)" + cuerpo + R"("sessionResumption":{}}})"},
        {"models/gemini-3.8-live", std::string("h-1"),
         R"({"setup":{"model":"models/gemini-3.8-live",)" + cuerpo + R"("sessionResumption":{"handle":"h-1"}}})"},
        {"otro", std::string(""), R"({"setup":{"model":"models/otro",)" + cuerpo + R"("sessionResumption":{"handle":""}}})"},
    };
    for (const auto& caso : casos) {
        ConfigSesion c = config_de_prueba();
        c.modelo = caso.modelo;
        c.reanudacion = caso.reanudacion;
        // Comparing text rather than JSON values also pins the order of the keys.
        EXPECT_EQ(json::escribir(marco::configuracion(c)), caso.esperado) << caso.modelo;
    }
}

TEST(LiveMarcos, TurnosDelUsuario) {
    const std::vector<std::int16_t> muestras = {1, -2};
    // Samples go out low byte first: 1 is 0x0001 and -2 is 0xFFFE. Four bytes make one full base64
    // group and one padded group, hence eight characters ending in two equals signs.
    EXPECT_EQ(pcm_a_bytes(muestras), "AQD+/w==");  // bytes 01 00 FE FF
    EXPECT_EQ(pcm_a_bytes({}), "");

    struct Caso {
        Json marco;
        std::string esperado;
    };
    const std::string audio = R"({"inlineData":{"mimeType":"audio/pcm;rate=16000","data":)";
    // Among the clientContent frames only the context one leaves turnComplete false. Part order
    // counts: text comes before audio, but after an image or files. Empty audio keeps its
    // inlineData part, and an empty call id is still written.
    const Caso casos[] = {
        {marco::turno_audio("[Contexto: hoy]", muestras),
         R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"[Contexto: hoy]"},)" + audio +
             R"("AQD+/w=="}}]}],"turnComplete":true}})"},
        {marco::turno_audio("t", {}),
         R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"t"},)" + audio +
             R"(""}}]}],"turnComplete":true}})"},
        {marco::turno_texto("hola"),
         R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"hola"}]}],"turnComplete":true}})"},
        {marco::contexto_texto("aviso"),
         R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"aviso"}]}],"turnComplete":false}})"},
        {marco::turno_imagen("mira", "/9j/"),
         R"({"clientContent":{"turns":[{"role":"user","parts":[{"inlineData":{"mimeType":"image/jpeg","data":"/9j/"}},{"text":"mira"}]}],"turnComplete":true}})"},
        {marco::turno_archivos("lee", {leer(R"({"text":"a.txt"})"),
                                       leer(R"({"inlineData":{"mimeType":"application/pdf","data":"JVBE"}})")}),
         R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"a.txt"},{"inlineData":{"mimeType":"application/pdf","data":"JVBE"}},{"text":"lee"}]}],"turnComplete":true}})"},
        {marco::respuestas_herramientas({}), R"({"toolResponse":{"functionResponses":[]}})"},
        {marco::respuestas_herramientas({{"c1", "abrir", leer(R"({"ok":true,"resultado":"hecho","nota":"n"})")},
                                         {"", "volumen", leer(R"({"ok":false,"nota":"no"})")}}),
         R"({"toolResponse":{"functionResponses":[{"id":"c1","name":"abrir","response":{"ok":true,"resultado":"hecho","nota":"n"}},{"id":"","name":"volumen","response":{"ok":false,"nota":"no"}}]}})"},
    };
    for (const auto& caso : casos) EXPECT_EQ(json::escribir(caso.marco), caso.esperado);
}

TEST(LiveMarcos, AudioEnVivoEsSilencioDeCuarentaMilisegundos) {
    const std::string texto = json::escribir(marco::audio_en_vivo());
    // At 16000 samples per second, 640 samples last 40 ms. Their 1280 bytes need 427 base64 groups
    // of four characters, which gives 1708.
    const std::string silencio = pcm_a_bytes(std::vector<std::int16_t>(640, 0));
    EXPECT_EQ(silencio.size(), 1708u);  // 1280 bytes
    EXPECT_EQ(texto, R"({"realtimeInput":{"audio":{"data":")" + silencio + R"(","mimeType":"audio/pcm;rate=16000"}}})");
}

TEST(LiveMarcos, LecturaDeMensajes) {
    using E = EventoSesion;
    struct Caso {
        const char* nombre;
        std::string mensaje;
        std::vector<E> esperados;
    };
    // Events follow the reader's order, not the message's: audio precedes a transcription written
    // before it, and the goodbye precedes the error. One byte (AQ==) holds no whole sample, so its
    // Audio event is empty. The skipped payloads lack padding (AQ), have spare bits set (AR==),
    // pad in the middle, start with a space or are not strings. Fields missing from a tool call
    // become empty, and even the entry 7 yields a call.
    const Caso casos[] = {
        {"dos audios y fin de turno",
         R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":"AQD+/w=="}},
             {"text":"no cuenta"},{"inlineData":{"data":"AAA="}}]},"turnComplete":true}})",
         {{E::Audio{{1, -2}}}, {E::Audio{{0}}}, {E::TurnoCompleto{}}}},
        {"audio antes que transcripción",
         R"({"serverContent":{"outputTranscription":{"text":"Hola"},"modelTurn":{"parts":[{"inlineData":{"data":"AQA="}}]}}})",
         {{E::Audio{{1}}}, {E::Transcripcion{"Hola"}}}},
        {"menos de dos bytes y vacío",
         R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"data":"AQ=="}},{"inlineData":{"data":""}}]}}})",
         {{E::Audio{}}, {E::Audio{}}}},
        {"base64 no canónico se salta",
         R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"data":"AQ"}},{"inlineData":{"data":"AR=="}},
             {"inlineData":{"data":"AQ=A"}},{"inlineData":{"data":" AQA="}},{"inlineData":{"data":5}},{"inlineData":{"data":"AQA="}}]}}})",
         {{E::Audio{{1}}}}},
        {"transcripción vacía", R"({"serverContent":{"outputTranscription":{"text":""}}})", {{E::Transcripcion{""}}}},
        {"solo el booleano cuenta",
         R"({"serverContent":{"interrupted":"true","turnComplete":1,"inputTranscription":{"text":"yo"}}})", {}},
        {"interrumpido", R"({"serverContent":{"interrupted":true}})", {{E::Interrumpido{}}}},
        {"llamadas",
         R"({"toolCall":{"functionCalls":[{"id":"c1","name":"abrir","args":{"nombre":"notas"}},{"name":"hora"},7]}})",
         {{E::Herramientas{{{"c1", "abrir", leer(R"({"nombre":"notas"})")},
                            {"", "hora", Json::object()},
                            {"", "", Json::object()}}}}}},
        {"llamadas vacías", R"({"toolCall":{"functionCalls":[]}})", {}},
        {"manejador", R"({"sessionResumptionUpdate":{"newHandle":"h2","resumable":true}})", {{E::NuevoManejador{"h2"}}}},
        {"manejador vacío", R"({"sessionResumptionUpdate":{"newHandle":""}})", {}},
        {"error sin mensaje y adiós", R"({"error":{"code":3},"goAway":{"timeLeft":"5s"}})",
         {{E::Adios{}}, {E::Error{"error"}}}},
        {"error con mensaje", R"({"error":{"message":""}})", {{E::Error{""}}}},
        {"desconocido", R"({"usageMetadata":{"totalTokenCount":5},"setupComplete":{}})", {}},
        {"no es un objeto", R"([{"goAway":{}}])", {}},
    };
    for (const auto& caso : casos) EXPECT_EQ(leer_mensaje(leer(caso.mensaje)), caso.esperados) << caso.nombre;
    EXPECT_TRUE(leer_mensaje(Json(nullptr)).empty());
}

// Runs `cuerpo` with the standard error stream going to a file, and returns what was written.
template <class F>
std::string error_capturado(F cuerpo) {
    // mkstemp replaces the X's in place, so this must be a writable array; the same buffer then
    // names the file for reading and removal.
    char ruta[] = "/tmp/kuvo-stderr-XXXXXX";
    int fd = ::mkstemp(ruta);
    // Keeps a second descriptor to the real stream, because dup2 closes the one it replaces and
    // stderr could not be put back otherwise.
    int antes = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    cuerpo();
    ::dup2(antes, STDERR_FILENO);
    ::close(antes);
    ::close(fd);
    // Opened again by path to read from the start, since the offset of fd is left after the
    // written text.
    std::ifstream f(ruta);
    std::stringstream s;
    s << f.rdbuf();
    std::remove(ruta);
    return s.str();
}

TEST(LiveMarcos, ModoDePruebaEscribeLaTranscripcion) {
    const char* previo = std::getenv("KUVO_PRUEBA");
    // Copied because the pointer from getenv may stop being valid once setenv or unsetenv changes
    // the variable.
    const std::optional<std::string> guardado = previo ? std::optional<std::string>(previo) : std::nullopt;
    // Two messages of one turn: the pieces are joined with nothing between them, and the line
    // break comes only with turnComplete.
    auto piezas = [] {
        leer_mensaje(leer(R"({"serverContent":{"outputTranscription":{"text":"Ho"}}})"));
        leer_mensaje(leer(R"({"serverContent":{"outputTranscription":{"text":"la."},"turnComplete":true}})"));
    };
    ::setenv("KUVO_PRUEBA", "", 1);
    // The variable holds an empty value here, so its presence alone turns the output on.
    EXPECT_EQ(error_capturado(piezas), "Hola.\n");
    ::unsetenv("KUVO_PRUEBA");
    EXPECT_EQ(error_capturado(piezas), "");
    // If it was unset at the start, the unsetenv above has already restored that state.
    if (guardado) ::setenv("KUVO_PRUEBA", guardado->c_str(), 1);
}

}  // namespace
}  // namespace kuvo::live
