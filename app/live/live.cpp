/*
 * Builds the JSON frames for the speech service, hands them to the outgoing queue, and turns the
 * service's replies into events. The functions in marco return plain JSON; their namesakes below
 * them take a Salida, wrap that JSON in a MensajeCliente and pass it to poner. texto_de_marco
 * later gives a frame its text form, keeping long audio or image payloads away from the
 * serializer. In the other direction leer_mensaje splits one parsed message into events, decoding
 * sound and collecting tool calls on the way. The base64 helpers fix the byte order on both paths,
 * so the samples mean the same on any machine.
 */
#include "app/live/live.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kuvo::live {

namespace {

// Describes the outgoing samples only; received sound has its own rate. The 640 samples in
// audio_en_vivo are 40 ms at this rate, so the two numbers change together.
constexpr std::string_view MIME_AUDIO = "audio/pcm;rate=16000";

// Each started group of 3 bytes becomes 4 characters, so 4 bytes need 4 * ((4 + 2) / 3) = 8. The
// length goes to OpenSSL as an int, so n has to fit in one.
std::string base64(const unsigned char* datos, std::size_t n) {
    std::string texto(4 * ((n + 2) / 3), '\0');
    // An empty span may carry a null pointer; returning here keeps it from reaching OpenSSL.
    if (n == 0) return texto;
    // EVP_EncodeBlock writes a terminating NUL past the text; the string's own one takes it.
    int escritos = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(texto.data()), datos, static_cast<int>(n));
    texto.resize(escritos > 0 ? static_cast<std::size_t>(escritos) : 0);
    return texto;
}

// The value of one base64 character; only asked of characters the decoder has already accepted.
unsigned valor_base64(char c) {
    // The three ranges follow each other in the alphabet: 'A' is 0, 'a' is 26 and '0' is 52.
    // Whatever is left over and is not '+' counts as '/', which is why the character must have
    // been accepted before.
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 26;
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0') + 52;
    return c == '+' ? 62 : 63;
}

// Standard base64 with canonical padding and no stray bits, as 16-bit little-endian samples (an odd
// last byte dropped). OpenSSL's decoder is lenient (it skips outer white space, takes "=" inside the
// text and ignores the bits after the last byte), so those cases are refused here first.
std::optional<std::vector<std::int16_t>> muestras_de_base64(std::string_view texto) {
    if (texto.size() % 4 != 0) return std::nullopt;
    // Empty text is valid and gives no samples, which callers can tell from the nullopt of
    // malformed text.
    if (texto.empty()) return std::vector<std::int16_t>{};
    // The two-character ending is tested first because text ending in "==" also ends in '='.
    std::size_t relleno = texto.ends_with("==") ? 2 : texto.ends_with('=') ? 1 : 0;
    const std::size_t datos = texto.size() - relleno;
    // Only the counted padding may hold '='. In "AA=A" the padding is 0 and the '=' at index 2 is
    // found; in "====" two are counted as padding and the other two are found here.
    if (texto.substr(0, datos).find('=') != std::string_view::npos) return std::nullopt;

    // The decoder counts padding as zero bytes, so "AAA=" is reported as 3 bytes although it
    // carries 2. The comparison below therefore uses the full size, padding included.
    const std::size_t bytes = texto.size() / 4 * 3;
    // The extra sample makes room for an odd byte count: 3 bytes get 2 samples, which is 4 bytes
    // of space.
    std::vector<std::int16_t> muestras(bytes / 2 + 1);
    auto* destino = reinterpret_cast<unsigned char*>(muestras.data());
    int n = EVP_DecodeBlock(destino, reinterpret_cast<const unsigned char*>(texto.data()), static_cast<int>(texto.size()));
    // A shorter result means the decoder skipped white space.
    if (n < 0 || static_cast<std::size_t>(n) != bytes) return std::nullopt;
    // With one '=' the last character has 2 unused bits, with two it has 4, and they must be zero.
    // "AQ==" passes because 'Q' is 16 and 16 & 15 is 0; "AB==" is refused because 'B' is 1.
    if (relleno > 0 && (valor_base64(texto[datos - 1]) & (relleno == 1 ? 0x3u : 0xFu)) != 0) return std::nullopt;

    // Cuts off the zero bytes that stood for padding, and an odd last byte with them: 8 characters
    // with one '=' give 6 - 1 = 5 bytes, so 2 samples.
    muestras.resize((bytes - relleno) / 2);
    // The decoder left the bytes in little-endian order inside the samples. On another machine
    // each sample is rebuilt in place; both bytes are read before the assignment overwrites them.
    if constexpr (std::endian::native != std::endian::little) {
        for (auto& m : muestras) {
            auto* b = reinterpret_cast<unsigned char*>(&m);
            m = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0]) | static_cast<std::uint16_t>(b[1]) << 8);
        }
    }
    return muestras;
}

// The variable only has to exist; its value, even an empty one, makes no difference.
bool modo_prueba() { return std::getenv("KUVO_PRUEBA") != nullptr; }

// The transcription goes out piece by piece with nothing added, so each turn ends up as one line.
void escribir_en_error(std::string_view texto) {
    // write may take only part of the text, so the loop goes on from the first byte not yet
    // written.
    while (!texto.empty()) {
        ssize_t n = ::write(STDERR_FILENO, texto.data(), texto.size());
        // On failure the remaining text is dropped; the transcription on the error stream is not
        // worth holding up the events.
        if (n <= 0) return;
        texto.remove_prefix(static_cast<std::size_t>(n));
    }
}

Json parte_texto(std::string texto) {
    Json p = Json::object();
    p["text"] = std::move(texto);
    return p;
}

// `datos` must already be base64. It ends up under "inlineData" and "data", the path
// texto_de_marco follows to find long payloads, so a change of names here has to be made there
// too.
Json parte_en_linea(std::string_view mime, std::string datos) {
    Json dentro = Json::object();
    dentro["mimeType"] = mime;
    dentro["data"] = std::move(datos);
    Json p = Json::object();
    p["inlineData"] = std::move(dentro);
    return p;
}

// Wraps the parts as a single user turn. `completo` decides whether the model is asked to answer
// now (true) or the content just joins the conversation (false).
Json turno(Json partes, bool completo) {
    Json t = Json::object();
    t["role"] = "user";
    t["parts"] = std::move(partes);
    Json contenido = Json::object();
    contenido["turns"] = Json::array({std::move(t)});
    contenido["turnComplete"] = completo;
    Json marco = Json::object();
    marco["clientContent"] = std::move(contenido);
    return marco;
}

Json objeto_vacio() { return Json::object(); }

// Counted in base64 characters: 4096 of them are 3072 bytes, or 96 ms of outgoing audio. Shorter
// payloads go through the serializer, and the resulting text is the same either way.
constexpr std::size_t CARGA_LARGA = 4096;
// Stands in for a payload while the rest is serialized; it is written as "\u0001", which no text
// of ours can produce unescaped after a key.
constexpr std::string_view MARCA = "\x01";
// Must match json::escribir exactly: no space after the colon and a lowercase escape. Quotes
// inside a user's text are written escaped, so the same characters typed there do not match.
constexpr std::string_view MARCA_ESCRITA = "\"data\":\"\\u0001\"";

// Looser than muestras_de_base64, since '=' may stand anywhere. It only has to prove that the text
// can sit between JSON quotes without escaping.
bool es_base64(std::string_view t) {
    for (unsigned char c : t)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '='))
            return false;
    return true;
}

// Takes a long base64 "data" out of the object, in document order.
void apartar(Json& objeto, std::vector<std::string>& cargas) {
    if (!objeto.is_object()) return;
    auto d = objeto.find("data");
    if (d == objeto.end() || !d->is_string()) return;
    auto& texto = d->get_ref<std::string&>();
    // A payload with any other character stays in the object, where the serializer escapes it
    // properly.
    if (texto.size() < CARGA_LARGA || !es_base64(texto)) return;
    // `texto` refers to the string inside the object, so the move empties it there and the marker
    // then takes its place.
    cargas.push_back(std::move(texto));
    *d = std::string(MARCA);
}

}  // namespace

// Works on its own copy of the frame: long payloads are moved out and replaced by markers, the
// small remainder is serialized, and the payloads are spliced back in. They are matched to markers
// by position alone, so the walk has to visit them in the order the serializer writes them.
std::string texto_de_marco(Json marco) {
    std::vector<std::string> cargas;
    if (marco.is_object()) {
        if (auto c = marco.find("clientContent"); c != marco.end() && c->is_object())
            if (auto t = c->find("turns"); t != c->end() && t->is_array())
                for (auto& turno : *t)
                    if (turno.is_object())
                        if (auto p = turno.find("parts"); p != turno.end() && p->is_array())
                            for (auto& parte : *p)
                                if (parte.is_object())
                                    if (auto l = parte.find("inlineData"); l != parte.end()) apartar(*l, cargas);
        if (auto r = marco.find("realtimeInput"); r != marco.end() && r->is_object())
            if (auto a = r->find("audio"); a != r->end()) apartar(*a, cargas);
    }
    std::string texto = json::escribir(marco);
    if (cargas.empty()) return texto;
    std::string r;
    std::size_t total = texto.size();
    // Slightly too much, since the markers are counted as well, but enough for a single
    // allocation.
    for (const auto& c : cargas) total += c.size();
    r.reserve(total);
    std::size_t desde = 0;
    for (const auto& c : cargas) {
        // The search resumes behind the last marker and runs over the serialized text, so inserted
        // payloads are not scanned.
        const auto donde = texto.find(MARCA_ESCRITA, desde);
        if (donde == std::string::npos) break;
        r.append(texto, desde, donde - desde);
        r += "\"data\":\"";
        r += c;
        r += '"';
        desde = donde + MARCA_ESCRITA.size();
    }
    r.append(texto, desde, std::string::npos);
    return r;
}

// `pos` is the caller's cursor and starts at 0. It moves on even when an entry is not an object,
// so a loop over this ends and a malformed entry still yields a call, with empty arguments.
std::optional<LlamadaDeFuncion> leer_llamada(const Json& llamadas, std::size_t& pos) {
    if (!llamadas.is_array() || pos >= llamadas.size()) return std::nullopt;
    const Json& llamada = llamadas[pos++];
    auto args = llamada.is_object() ? llamada.find("args") : llamada.end();
    return LlamadaDeFuncion{json::texto(llamada, "id"), json::texto(llamada, "name"),
                            args != llamada.end() ? *args : Json::object()};
}

// On a little-endian machine the samples already lie in memory in the order to be sent and are
// encoded directly. Elsewhere each one is split low byte first, so 0x1234 becomes 34 12.
std::string pcm_a_bytes(std::span<const std::int16_t> muestras) {
    if constexpr (std::endian::native == std::endian::little) {
        return base64(reinterpret_cast<const unsigned char*>(muestras.data()), muestras.size_bytes());
    } else {
        std::vector<unsigned char> bytes(muestras.size_bytes());
        for (std::size_t i = 0; i < muestras.size(); ++i) {
            // Going through the unsigned type keeps the shift free of the sign: -2 becomes 0xFFFE
            // and is sent as FE FF.
            auto m = static_cast<std::uint16_t>(muestras[i]);
            bytes[2 * i] = static_cast<unsigned char>(m & 0xFF);
            bytes[2 * i + 1] = static_cast<unsigned char>(m >> 8);
        }
        return base64(bytes.data(), bytes.size());
    }
}

namespace marco {

Json configuracion(const ConfigSesion& c) {
    Json s = Json::object();
    s["model"] = c.modelo.starts_with("models/") ? c.modelo : "models/" + c.modelo;

    Json voz = Json::object();
    voz["voiceName"] = c.voz;
    Json prehecha = Json::object();
    prehecha["prebuiltVoiceConfig"] = std::move(voz);
    Json habla = Json::object();
    habla["voiceConfig"] = std::move(prehecha);
    Json generacion = Json::object();
    generacion["responseModalities"] = Json::array({"AUDIO"});
    generacion["speechConfig"] = std::move(habla);
    s["generationConfig"] = std::move(generacion);

    Json instruccion = Json::object();
    instruccion["parts"] = Json::array({parte_texto(c.instrucciones)});
    s["systemInstruction"] = std::move(instruccion);

    Json declaraciones = Json::object();
    declaraciones["functionDeclarations"] = c.herramientas;
    s["tools"] = Json::array({std::move(declaraciones)});

    // The service itself decides when the user has stopped speaking, after silencio_ms of silence.
    Json deteccion = Json::object();
    deteccion["endOfSpeechSensitivity"] = "END_SENSITIVITY_LOW";
    deteccion["prefixPaddingMs"] = 120;
    deteccion["silenceDurationMs"] = c.silencio_ms;
    Json entrada = Json::object();
    entrada["automaticActivityDetection"] = std::move(deteccion);
    // Speech arriving while the model is answering does not cut the answer off.
    entrada["activityHandling"] = "NO_INTERRUPTION";
    s["realtimeInputConfig"] = std::move(entrada);

    // An empty object switches a feature on with its defaults. The output transcription is what
    // leer_mensaje later reports as Transcripcion.
    s["inputAudioTranscription"] = objeto_vacio();
    s["outputAudioTranscription"] = objeto_vacio();
    Json compresion = Json::object();
    compresion["slidingWindow"] = objeto_vacio();
    s["contextWindowCompression"] = std::move(compresion);
    // Sent even without a handle, because its presence is what asks the service for new ones. They
    // arrive as NuevoManejador events, and one of them can be given as reanudacion to a later
    // connection.
    Json reanudacion = Json::object();
    if (c.reanudacion) reanudacion["handle"] = *c.reanudacion;
    s["sessionResumption"] = std::move(reanudacion);

    Json marco = Json::object();
    marco["setup"] = std::move(s);
    return marco;
}

Json turno_audio(std::string texto, std::span<const std::int16_t> muestras) {
    return turno(Json::array({parte_texto(std::move(texto)), parte_en_linea(MIME_AUDIO, pcm_a_bytes(muestras))}), true);
}

Json turno_texto(std::string texto) { return turno(Json::array({parte_texto(std::move(texto))}), true); }

// The image goes before the text, and it has to be base64 already.
Json turno_imagen(std::string texto, std::string jpeg_base64) {
    return turno(Json::array({parte_en_linea("image/jpeg", std::move(jpeg_base64)), parte_texto(std::move(texto))}),
                 true);
}

// The parts keep their given order and are not examined, so each must be a complete part; the text
// that refers to them comes last.
Json turno_archivos(std::string texto, std::vector<Json> partes) {
    Json lista = Json::array();
    for (auto& p : partes) lista.push_back(std::move(p));
    lista.push_back(parte_texto(std::move(texto)));
    return turno(std::move(lista), true);
}

Json contexto_texto(std::string texto) { return turno(Json::array({parte_texto(std::move(texto))}), false); }

Json audio_en_vivo() {
    // Encoded once, on the first call, and copied into each frame after that. The 1280 bytes make
    // 1708 characters, below CARGA_LARGA.
    static const std::string SILENCIO = pcm_a_bytes(std::vector<std::int16_t>(640, 0));
    Json audio = Json::object();
    audio["data"] = SILENCIO;
    audio["mimeType"] = MIME_AUDIO;
    Json entrada = Json::object();
    entrada["audio"] = std::move(audio);
    Json marco = Json::object();
    marco["realtimeInput"] = std::move(entrada);
    return marco;
}

// The id is handed back so that the service can match each answer to its call.
Json respuestas_herramientas(std::vector<RespuestaFuncion> respuestas) {
    Json lista = Json::array();
    for (auto& r : respuestas) {
        Json una = Json::object();
        una["id"] = std::move(r.id);
        una["name"] = std::move(r.name);
        una["response"] = std::move(r.response);
        lista.push_back(std::move(una));
    }
    Json dentro = Json::object();
    dentro["functionResponses"] = std::move(lista);
    Json marco = Json::object();
    marco["toolResponse"] = std::move(dentro);
    return marco;
}

}  // namespace marco

namespace {
bool poner_json(const Salida& salida, Json marco) {
    return poner(salida, MensajeCliente{MensajeCliente::Json{std::move(marco)}});
}
}  // namespace

bool turno_audio(const Salida& salida, std::string texto, std::span<const std::int16_t> muestras) {
    return poner_json(salida, marco::turno_audio(std::move(texto), muestras));
}
bool turno_texto(const Salida& salida, std::string texto) {
    return poner_json(salida, marco::turno_texto(std::move(texto)));
}
bool turno_imagen(const Salida& salida, std::string texto, std::string jpeg_base64) {
    return poner_json(salida, marco::turno_imagen(std::move(texto), std::move(jpeg_base64)));
}
bool turno_archivos(const Salida& salida, std::string texto, std::vector<Json> partes) {
    return poner_json(salida, marco::turno_archivos(std::move(texto), std::move(partes)));
}
void contexto_texto(const Salida& salida, std::string texto) {
    poner_json(salida, marco::contexto_texto(std::move(texto)));
}
void audio_en_vivo(const Salida& salida) { poner_json(salida, marco::audio_en_vivo()); }
void respuestas_herramientas(const Salida& salida, std::vector<RespuestaFuncion> respuestas) {
    poner_json(salida, marco::respuestas_herramientas(std::move(respuestas)));
}
// Closing is a queued item like the frames, so it is the writer that carries it out.
void cerrar(const Salida& salida) { poner(salida, MensajeCliente{MensajeCliente::Cerrar{}}); }

// One message can carry several things at once. Sound and transcription come before the end of the
// turn, so whoever handles the events has the last of the turn before hearing that it is over.
// Cerrada is not produced here.
std::vector<EventoSesion> leer_mensaje(const Json& m) {
    std::vector<EventoSesion> eventos;
    if (!m.is_object()) return eventos;
    const Json& servidor = json::campo(m, "serverContent");

    for (const Json& parte : json::lista(json::campo(servidor, "modelTurn"), "parts")) {
        const Json& datos = json::campo(json::campo(parte, "inlineData"), "data");
        if (!datos.is_string()) continue;
        auto muestras = muestras_de_base64(datos.get_ref<const std::string&>());
        // A piece that does not decode is skipped, and the other parts of the message still count.
        if (!muestras) continue;
        eventos.push_back({EventoSesion::Audio{std::move(*muestras)}});
    }

    const Json& transcripcion = json::campo(json::campo(servidor, "outputTranscription"), "text");
    if (transcripcion.is_string()) {
        const auto& texto = transcripcion.get_ref<const std::string&>();
        if (modo_prueba()) escribir_en_error(texto);
        eventos.push_back({EventoSesion::Transcripcion{texto}});
    }

    if (json::bandera(servidor, "interrupted")) eventos.push_back({EventoSesion::Interrumpido{}});

    if (json::bandera(servidor, "turnComplete")) {
        // Ends the line that the transcription pieces of this turn have built up.
        if (modo_prueba()) escribir_en_error("\n");
        eventos.push_back({EventoSesion::TurnoCompleto{}});
    }

    const Json& llamadas = json::campo(json::campo(m, "toolCall"), "functionCalls");
    if (llamadas.is_array()) {
        // All calls of the message travel in one event, in their order; an empty list gives no
        // event.
        EventoSesion::Herramientas h;
        std::size_t pos = 0;
        while (auto llamada = leer_llamada(llamadas, pos)) h.llamadas.push_back(std::move(*llamada));
        if (!h.llamadas.empty()) eventos.push_back({std::move(h)});
    }

    // An empty handle is ignored, so it cannot replace a usable one received earlier.
    const Json& manejador = json::campo(json::campo(m, "sessionResumptionUpdate"), "newHandle");
    if (manejador.is_string() && !manejador.get_ref<const std::string&>().empty())
        eventos.push_back({EventoSesion::NuevoManejador{manejador.get<std::string>()}});

    // Presence alone counts here; the content is not read.
    if (m.contains("goAway")) eventos.push_back({EventoSesion::Adios{}});

    // An error without a readable message is still reported, with the text "error".
    if (auto e = m.find("error"); e != m.end()) {
        const Json& mensaje = json::campo(*e, "message");
        eventos.push_back({EventoSesion::Error{mensaje.is_string() ? mensaje.get<std::string>() : "error"}});
    }
    return eventos;
}

}  // namespace kuvo::live
