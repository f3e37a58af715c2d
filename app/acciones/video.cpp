/*
 * Searches the video site for the given words, picks the first video id out of the results page
 * with a regular expression and opens that video, or the results page when there is no id.
 * poner_video makes the request and passes the body and its Content-Type to primer_video, which
 * asks juego_de_caracteres for the charset and then searches either the raw UTF-8 bytes or a
 * UTF-16 copy. The compiled pattern is shared by all searches, while each search makes its own
 * matcher.
 */
#include "app/acciones/video.hpp"

#include <unicode/regex.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "app/acciones/archivos.hpp"
#include "app/http.hpp"
#include "app/web.hpp"
#include "app/win.hpp"
#include "comun/texto.hpp"

namespace kuvo::acciones {

namespace {

using namespace std::chrono_literals;

// The closing quote is part of the pattern, so an id must have exactly 11 characters; a longer or
// shorter value doesn't match. The parentheses make the bare id group 1.
constexpr std::string_view EXPRESION_DE_VIDEOS = R"re("videoId":"([A-Za-z0-9_-]{11})")re";
// The text every match of it begins with.
constexpr std::string_view INICIO_DE_VIDEO = R"("videoId":")";

// Compiled on first use and shared read-only; the fixed pattern always compiles.
Resultado<const icu::RegexPattern*> expresion_de_videos() {
    static std::once_flag una_vez;
    static std::unique_ptr<icu::RegexPattern> patron;
    // Callers that arrive during the first compilation wait here until it ends, so none of them
    // sees a half-built pattern.
    std::call_once(una_vez, [] {
        UErrorCode estado = U_ZERO_ERROR;
        UParseError donde;
        patron.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(std::string(EXPRESION_DE_VIDEOS)), 0,
                                                donde, estado));
        if (U_FAILURE(estado)) patron.reset();
    });
    if (!patron) return fallo("expresión de vídeos");
    return patron.get();
}

// The piece only points at the text and doesn't copy it, so the text must outlive its use.
icu::StringPiece pieza(std::string_view t) { return icu::StringPiece(t.data(), static_cast<int32_t>(t.size())); }

// The page as UTF-16: through the named charset's converter when ICU knows it, else as UTF-8.
icu::UnicodeString decodificar(std::string_view pagina, const std::string& nombre) {
    if (!nombre.empty()) {
        UErrorCode estado = U_ZERO_ERROR;
        std::unique_ptr<UConverter, decltype(&ucnv_close)> conversor(ucnv_open(nombre.c_str(), &estado), ucnv_close);
        // An unknown charset name or a failed conversion falls through to the UTF-8 reading below,
        // so a bad header never stops the search.
        if (U_SUCCESS(estado) && conversor) {
            icu::UnicodeString u(pagina.data(), static_cast<int32_t>(pagina.size()), conversor.get(), estado);
            if (U_SUCCESS(estado) && !u.isBogus()) return u;
        }
    }
    return icu::UnicodeString::fromUTF8(pieza(pagina));
}

}  // namespace

// Walks the semicolons until a parameter is called charset. For `text/html; Charset="ISO-8859-1";
// a=b` the rest after the first semicolon is split at "=", the name matches once lower-cased, the
// value is cut at the next semicolon and the quotes come off, leaving ISO-8859-1.
std::string juego_de_caracteres(std::string_view tipo) {
    // Parameters after the media type: "; name=value", the name in any letter case.
    for (std::size_t i = tipo.find(';'); i != std::string_view::npos; i = tipo.find(';', i + 1)) {
        std::string_view resto = texto::recortar(tipo.substr(i + 1));
        const std::size_t igual = resto.find('=');
        if (igual == std::string_view::npos) continue;
        if (texto::minusculas(texto::recortar(resto.substr(0, igual))) != "charset") continue;
        std::string_view valor = texto::recortar(resto.substr(igual + 1));
        valor = valor.substr(0, valor.find(';'));
        valor = texto::recortar(valor);
        // A lone quote is both the front and the back of its text, so the length check keeps it
        // from being taken for a quoted pair.
        if (valor.size() >= 2 && valor.front() == '"' && valor.back() == '"') valor = valor.substr(1, valor.size() - 2);
        return std::string(valor);
    }
    return {};
}

std::optional<std::string> primer_video(std::string_view pagina, std::string_view tipo_de_contenido) {
    auto patron = expresion_de_videos();
    if (!patron) return std::nullopt;
    UErrorCode estado = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m((*patron)->matcher(estado));
    if (U_FAILURE(estado) || !m) return std::nullopt;
    // No match can begin before the pattern's fixed start, so the search starts at its first
    // occurrence. A UTF-8 page is searched where it lies instead of being copied to UTF-16 first.
    const std::string nombre = juego_de_caracteres(tipo_de_contenido);
    std::unique_ptr<UText, decltype(&utext_close)> texto(nullptr, utext_close);
    // The matcher refers to its input and doesn't copy it, so both the UText and this string are
    // declared outside the branches to stay alive until the search is over.
    icu::UnicodeString u;
    std::int64_t desde = 0;
    // ICU's name comparison ignores case and punctuation, so "utf8" and "UTF-8" both take the path
    // without conversion. A page with no named charset takes it too.
    if (nombre.empty() || ucnv_compareNames(nombre.c_str(), "UTF-8") == 0) {
        const std::size_t i = pagina.find(INICIO_DE_VIDEO);
        if (i == std::string_view::npos) return std::nullopt;
        texto.reset(utext_openUTF8(nullptr, pagina.data(), static_cast<std::int64_t>(pagina.size()), &estado));
        if (U_FAILURE(estado)) return std::nullopt;
        m->reset(texto.get());
        desde = static_cast<std::int64_t>(i);
    } else {
        u = decodificar(pagina, nombre);
        desde = u.indexOf(icu::UnicodeString::fromUTF8(pieza(INICIO_DE_VIDEO)));
        if (desde < 0) return std::nullopt;
        m->reset(u);
    }
    // The start offset is in the input's own units: bytes for the UTF-8 UText, UTF-16 units for
    // the string. Each branch computed it in its own unit, so the two must not be mixed. If the
    // text at that offset has no valid id, find goes on to later occurrences.
    if (!m->find(desde, estado) || U_FAILURE(estado)) return std::nullopt;
    std::string id;
    m->group(1, estado).toUTF8String(id);
    if (U_FAILURE(estado)) return std::nullopt;
    return id;
}

Resultado<std::string> poner_video(const http::Cliente& cliente, std::string_view recibido,
                                   const std::function<Resultado<void>(std::string_view)>& abrir) {
    const std::string que(texto::recortar(recibido));
    if (que.empty()) return fallo("no sé qué vídeo poner");
    // Checked before the request, so that a missing pattern is reported as an error without using
    // the network and isn't mistaken for a page with no videos.
    if (auto patron = expresion_de_videos(); !patron) return std::unexpected(std::move(patron.error()));

    const std::string base = web::direcciones().youtube;
    const std::string busqueda = base + "/results?search_query=" + codificar_busqueda(que);
    http::Peticion p;
    p.url = busqueda;
    p.cabeceras = {{"Accept-Language", "es-ES,es;q=0.9"},
                   {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)"}};
    p.tiempo_total = 8000ms;
    auto respuesta = http::enviar(cliente, p);
    if (!respuesta) return std::unexpected(std::move(respuesta.error()));

    // Any status: a page that says "not found" may still list videos.
    const auto tipo = http::cabecera(*respuesta, "Content-Type");
    // A response without a Content-Type gives an empty value, which primer_video reads as UTF-8.
    if (auto id = primer_video(respuesta->cuerpo, tipo.value_or(std::string_view()))) {
        // If the video can't be opened, its error is returned; the results page is only for the
        // case where no id was found.
        if (auto r = abrir(base + "/watch?v=" + *id); !r) return std::unexpected(std::move(r.error()));
        return "Puse «" + que + "» en YouTube";
    }
    if (auto r = abrir(busqueda); !r) return std::unexpected(std::move(r.error()));
    return "Abrí la búsqueda de «" + que + "» en YouTube";
}

Resultado<std::string> poner_video(const http::Cliente& cliente, std::string_view que) {
    return poner_video(cliente, que, [](std::string_view destino) { return win::abrir(destino); });
}

}  // namespace kuvo::acciones
