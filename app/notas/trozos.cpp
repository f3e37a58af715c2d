// The piece cutter, the piece files, the request bodies and the small text rules of notes.

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>

#include "app/llamadas/llamadas.hpp"
#include "app/notas/notas.hpp"
#include "comun/carpetas.hpp"
#include "comun/texto.hpp"
#include "sistema/archivo.hpp"
#include "sistema/sistema.hpp"

namespace kuvo::notas {

std::optional<std::vector<std::int16_t>> trocear(Troceo& t, std::span<const std::int16_t> muestras) {
    // `total`, `silencio` and `segundos_con_voz` run on across cuts and describe the whole
    // recording; only `muestras` starts afresh with each piece.
    const std::size_t con_voz = audio::tramas_con_voz(muestras);
    t.total += muestras.size();
    t.segundos_con_voz += static_cast<float>(con_voz) * SEGUNDOS_POR_TRAMA;
    // Silence is counted in whole chunks: one voiced frame anywhere in the chunk resets it, even
    // if the rest is quiet.
    if (con_voz > 0) t.silencio = 0;
    else t.silencio += muestras.size();
    // Handing out a piece leaves a vector without capacity, so room is reserved again at the start
    // of each one. This avoids repeated regrowth and copying while audio arrives.
    if (t.muestras.empty()) t.muestras.reserve(CORTE_DURO + audio::MUESTRAS_POR_TRAMA);
    t.muestras.insert(t.muestras.end(), muestras.begin(), muestras.end());
    // A chunk is never split, so a piece can run past the limit by part of a chunk. After 31 s of
    // speech (496'000 samples) the soft limit is already passed, and the cut comes once 9'600
    // quiet samples follow, at 505'600 or slightly more. Without a pause it comes at 880'000.
    if (t.muestras.size() >= CORTE_DURO || (t.silencio >= PAUSA && t.muestras.size() >= CORTE_SUAVE))
        return std::exchange(t.muestras, {});
    return std::nullopt;
}

std::filesystem::path carpeta(const std::filesystem::path& base, std::int64_t id) {
    return base / "notas" / std::to_string(id);
}

Resultado<void> escribir_trozo(const std::filesystem::path& carpeta_de_nota, std::size_t n,
                               std::span<const std::int16_t> muestras) {
    if (!crear_carpeta_privada(carpeta_de_nota)) return fallo("no pude crear " + carpeta_de_nota.string());
    char nombre[32];
    // The zero padding makes path order equal recording order, which trozos relies on: "0002.wav"
    // sorts before "0010.wav", whereas "10.wav" would come before "2.wav". This holds up to 9999.
    std::snprintf(nombre, sizeof nombre, "%04zu.wav", n);
    return llamadas::escribir_wav(carpeta_de_nota / nombre, muestras);
}

Resultado<std::vector<std::uint8_t>> leer_wav(const std::filesystem::path& ruta) {
    // Asking for one byte over the limit tells a file of exactly MAXIMO_WAV bytes, which is
    // accepted, from a longer one.
    auto leido = archivo::leer_regular(ruta, MAXIMO_WAV + 1);
    if (!leido) return std::unexpected(std::move(leido.error()));
    if (leido->size() > MAXIMO_WAV) return fallo("el archivo es demasiado grande");
    return std::vector<std::uint8_t>(leido->begin(), leido->end());
}

bool es_wav(const std::filesystem::path& ruta) { return ruta.extension() == ".wav"; }

std::vector<std::filesystem::path> trozos(const std::filesystem::path& carpeta_de_nota) {
    std::vector<std::filesystem::path> lista;
    std::error_code ec;
    std::filesystem::directory_iterator it(carpeta_de_nota, ec);
    // A note without a folder gives an empty list, which transcribir treats as nothing left to do.
    if (ec) return lista;
    for (const auto& entrada : it) {
        if (es_wav(entrada.path())) lista.push_back(entrada.path());
    }
    // Directory iteration has no defined order, and the text is appended in the order of this
    // list.
    std::sort(lista.begin(), lista.end());
    return lista;
}

std::optional<std::size_t> inicio_de_muestras(std::span<const std::uint8_t> bytes) {
    // The size is tested first, so the four-byte comparison and the search from offset 1 stay
    // inside the buffer.
    if (bytes.size() < 12 || !std::equal(bytes.begin(), bytes.begin() + 4, "RIFF")) return std::nullopt;
    static constexpr std::string_view DATA = "data";
    const auto it = std::search(bytes.begin() + 1, bytes.end(), DATA.begin(), DATA.end());
    if (it == bytes.end()) return std::nullopt;
    const auto t = static_cast<std::size_t>(it - bytes.begin());
    // The eight bytes are the "data" tag and its four-byte length, which is not read. In a plain
    // 44-byte header the tag sits at 36 and the samples start at 44. A file that ends right there
    // passes and gives no samples.
    if (t + 8 > bytes.size()) return std::nullopt;
    return t + 8;
}

std::vector<std::int16_t> muestras_de_bytes(std::span<const std::uint8_t> bytes) {
    // The integer division drops an odd last byte. Each pair is joined low byte first: 0x34 0x12
    // gives 0x1234, and 0xFF 0xFF gives -1.
    std::vector<std::int16_t> muestras(bytes.size() / 2);
    for (std::size_t i = 0; i < muestras.size(); ++i)
        muestras[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                                static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8);
    return muestras;
}

// ---- Texts ----

namespace {

std::u32string caracteres(std::string_view texto) {
    std::u32string c;
    // siguiente_caracter moves `pos` past the character it returns. Working on whole characters
    // matters because « and » take two bytes each in UTF-8 and must not be cut in half.
    for (std::size_t pos = 0; pos < texto.size();) c.push_back(texto::siguiente_caracter(texto, pos));
    return c;
}

std::string recortar_de(std::string_view texto, std::u32string_view quitar) {
    auto c = caracteres(texto);
    // The second loop stops at `inicio`, so a text made only of the given signs gives an empty
    // string. Signs inside the text are untouched.
    std::size_t inicio = 0, fin = c.size();
    while (inicio < fin && quitar.find(c[inicio]) != std::u32string_view::npos) ++inicio;
    while (fin > inicio && quitar.find(c[fin - 1]) != std::u32string_view::npos) --fin;
    return texto::de_caracteres(std::u32string_view(c).substr(inicio, fin - inicio));
}

}  // namespace

std::string ultimos_caracteres(std::string_view texto, std::size_t n) {
    // Holds the byte offset where each character starts, so the cut never falls inside one. With
    // five characters and n = 3 the result starts at the third offset, inicios[2].
    std::vector<std::size_t> inicios;
    for (std::size_t pos = 0; pos < texto.size();) {
        inicios.push_back(pos);
        texto::siguiente_caracter(texto, pos);
    }
    if (inicios.size() <= n) return std::string(texto);
    return std::string(texto.substr(inicios[inicios.size() - n]));
}

std::string quitar_signos(std::string_view texto) { return recortar_de(texto, U"()[].«»\"' "); }

std::string limpiar_titulo(std::string_view texto) { return recortar_de(texto, U"«»\"'."); }

std::string titulo_de_respaldo(std::string_view texto) {
    std::vector<std::u32string> palabras;
    std::u32string actual;
    for (char32_t ch : caracteres(texto)) {
        // Splits on Unicode white space, so line breaks and no-break spaces also separate words.
        // The test on `actual` keeps runs of spaces from producing empty words.
        if (u_isUWhiteSpace(static_cast<UChar32>(ch))) {
            if (!actual.empty()) palabras.push_back(std::exchange(actual, {}));
        } else {
            actual.push_back(ch);
        }
    }
    if (!actual.empty()) palabras.push_back(std::move(actual));

    std::u32string titulo;
    for (std::size_t i = 0; i < std::min<std::size_t>(palabras.size(), 7); ++i) {
        if (i > 0) titulo.push_back(U' ');
        titulo += palabras[i];
    }
    // Trailing signs go before the ellipsis is added, so the two never meet: "Llamar al banco el
    // lunes por la, mañana" has eight words and becomes "Llamar al banco el lunes por la…".
    while (!titulo.empty() && std::u32string_view(U",.:;").find(titulo.back()) != std::u32string_view::npos)
        titulo.pop_back();
    if (palabras.size() > 7) titulo.push_back(U'…');
    return texto::de_caracteres(titulo);
}

// ---- Request bodies ----

namespace {

Json instruccion(std::string_view texto) {
    // Builds {"parts": [{"text": …}]}, the shape both requests use for their system instruction.
    Json parte = Json::object();
    parte["text"] = std::string(texto);
    Json j = Json::object();
    j["parts"] = Json::array({parte});
    return j;
}

Json pensar_poco() {
    Json j = Json::object();
    j["thinkingLevel"] = "minimal";
    return j;
}

}  // namespace

Json cuerpo_transcripcion(std::string_view cola, std::span<const std::uint8_t> wav) {
    Json texto = Json::object();
    // The first piece has no earlier text and gets the plain order. Later ones quote the note's
    // tail, and the wording asks for the new audio only, so that the tail is not written out
    // again.
    texto["text"] = cola.empty() ? std::string("Transcribe este audio.")
                                 : "La nota iba así: «" + std::string(cola) +
                                       "». Transcribe solo este audio, que es lo que sigue.";
    // url_de_datos gives "data:;base64," then the standard Base64 of the bytes.
    const std::string url = sistema::url_de_datos("", wav);
    Json en_linea = Json::object();
    en_linea["mimeType"] = "audio/wav";
    // The service wants bare Base64, so everything up to the first comma is dropped; Base64 itself
    // contains no comma.
    en_linea["data"] = url.substr(url.find(',') + 1);
    Json audio = Json::object();
    audio["inlineData"] = std::move(en_linea);

    Json contenido = Json::object();
    contenido["role"] = "user";
    contenido["parts"] = Json::array({texto, audio});

    Json config = Json::object();
    config["temperature"] = 0;
    config["thinkingConfig"] = pensar_poco();

    Json cuerpo = Json::object();
    cuerpo["systemInstruction"] = instruccion(INSTRUCCION_TRANSCRIBIR);
    cuerpo["contents"] = Json::array({contenido});
    cuerpo["generationConfig"] = std::move(config);
    return cuerpo;
}

Json cuerpo_titulo(std::string_view texto) {
    Json parte = Json::object();
    // Bounds the request for a very long note; the stored text is not changed.
    parte["text"] = texto::cortar(texto, 60'000);
    Json contenido = Json::object();
    contenido["role"] = "user";
    contenido["parts"] = Json::array({parte});

    Json cadena = Json::object();
    cadena["type"] = "STRING";
    Json propiedades = Json::object();
    // These keys must match the ones pedir_titulo reads, and the names in `required` below.
    propiedades["titulo"] = cadena;
    propiedades["resumen"] = cadena;
    Json esquema = Json::object();
    esquema["type"] = "OBJECT";
    esquema["properties"] = std::move(propiedades);
    esquema["required"] = Json::array({"titulo", "resumen"});

    Json config = Json::object();
    config["temperature"] = 0.2;
    config["thinkingConfig"] = pensar_poco();
    // The JSON type and the schema go together: they make the answer's text a JSON object that
    // pedir_titulo can parse instead of free prose.
    config["responseMimeType"] = "application/json";
    config["responseSchema"] = std::move(esquema);

    Json cuerpo = Json::object();
    cuerpo["systemInstruction"] = instruccion(INSTRUCCION_TITULAR);
    cuerpo["contents"] = Json::array({contenido});
    cuerpo["generationConfig"] = std::move(config);
    return cuerpo;
}

}  // namespace kuvo::notas
