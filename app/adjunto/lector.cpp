/*
 * Turns dropped paths into JSON parts, in the order given. Control runs from leer_todos, which
 * names each path and opens only the first few, to leer, which chooses by file type and then by
 * extension between a folder listing, an image, a PDF, an Office document and plain text. The
 * character budget travels by reference through these calls, so earlier files use it up before
 * later ones. Only contenido lowers it; listings, pictures and PDFs leave it as it was. Failures
 * to open or decode end as a text part under the file's header, so the caller has no error path.
 */
#include "app/adjunto/lector.hpp"

#include <algorithm>
#include <cstring>
#include <queue>
#include <tuple>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "app/adjunto/adjunto.hpp"
#include "app/adjunto/office.hpp"
#include "app/voz/voz.hpp"
#include "comun/error.hpp"
#include "comun/texto.hpp"
#include "sistema/archivo.hpp"
#include "sistema/pantalla.hpp"

namespace kuvo::adjunto {

namespace fs = std::filesystem;

namespace {

// Only this many leading bytes are searched for a zero byte when deciding whether a file is
// binary.
constexpr std::size_t BYTES_CON_CERO = 8192;

// The lower-cased text after the last dot, so "foto.JPG" gives "jpg" and "a.tar.gz" gives "gz". A
// leading dot alone (".bashrc") or a final one ("nota.") counts as no extension.
std::optional<std::string> extension(const fs::path& ruta) {
    const std::string nombre = ruta.filename().native();
    if (nombre.empty() || nombre == "..") return std::nullopt;
    const std::size_t punto = nombre.rfind('.');
    if (punto == std::string::npos || punto == 0 || punto + 1 == nombre.size()) return std::nullopt;
    return texto::minusculas(texto::reparar_utf8(std::string_view(nombre).substr(punto + 1)));
}

std::string tipo_ilegible(const std::optional<std::string>& ext) {
    return ext ? "tipo ." + *ext : std::string("sin extensión");
}

// The trimmed text as one part, cut to the drop's budget.
Json contenido(std::string_view texto_entero, const std::string& cabecera, std::size_t& presupuesto) {
    const std::string_view t = texto::recortar(texto_entero);
    if (t.empty()) return parte_de_texto(cabecera + " está vacío.");
    // The budget is in characters, not bytes, so accented text is not charged double.
    const std::size_t c = caracteres(t);
    // With 60000 left and a text of 70000, 60000 are taken, the mark is added and the budget drops
    // to 0. The next text then gets its header and the mark alone. A text that fits exactly
    // carries no mark, and neither header nor mark is charged.
    const std::size_t tomar = std::min(presupuesto, c);
    std::string parte = cabecera + "\n" + texto::cortar(t, tomar);
    if (presupuesto < c) parte += MARCA_DE_CORTE;
    presupuesto -= tomar;
    return parte_de_texto(std::move(parte));
}

}  // namespace

std::string nombre_visible(const fs::path& ruta) {
    fs::path p = ruta;
    // A trailing slash leaves an empty last component: "/tmp/fotos/" steps up to "/tmp/fotos" and
    // shows "fotos". The root is its own parent, so it stays and falls back to the whole path
    // below.
    if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
    std::string nombre = p.filename().native();
    if (nombre.empty() || nombre == "..") nombre = ruta.native();
    return voz::texto_de_fuera(texto::reparar_utf8(nombre));
}

std::string cabecera_archivo(std::uint64_t tamano, std::string_view nombre, std::string_view tipo) {
    std::string medida;
    if (tamano > 1048575) {
        // Tenths of a MB rounded to nearest by adding half a divisor: 1572864 bytes give 15, shown
        // as "1,5 MB". The 128-bit product keeps the multiplication by 10 from overflowing.
        const auto decimas = static_cast<std::uint64_t>((static_cast<unsigned __int128>(tamano) * 10 + 524288) / 1048576);
        medida = std::to_string(decimas / 10) + "," + std::to_string(decimas % 10) + " MB";
    } else {
        // Rounded up, so a single byte shows as 1 KB and only an empty file as 0 KB.
        medida = std::to_string((tamano + 1023) / 1024) + " KB";
    }
    std::string linea = "Archivo «";
    linea.append(nombre).append("» (").append(tipo).append(", ").append(medida).append("):");
    return linea;
}

std::string listado_de_carpeta(const fs::path& ruta, std::string_view nombre) {
    // Only the first 60 in sort order are kept: a max-heap on (lower-cased bytes, order seen).
    using Entrada = std::tuple<std::string, std::size_t, std::string>;
    // The top is the largest kept entry, the one to give up when a smaller name arrives, so memory
    // stays bounded however big the folder is.
    std::priority_queue<Entrada> primeras;
    std::size_t total = 0;
    std::error_code ec;
    fs::directory_iterator listado(ruta, ec);
    if (ec) listado = fs::directory_iterator();
    while (auto e = siguiente_entrada_de_carpeta(listado)) {
        std::string clave = texto::minusculas(*e);
        // The order breaks ties between equal keys, and total goes on counting entries that are
        // not kept.
        const std::size_t orden = total++;
        if (primeras.size() < ENTRADAS_LISTADAS) {
            primeras.emplace(std::move(clave), orden, std::move(*e));
        } else if (clave < std::get<0>(primeras.top())) {
            primeras.pop();
            primeras.emplace(std::move(clave), orden, std::move(*e));
        }
    }
    std::vector<std::string> nombres(primeras.size());
    // The heap yields the largest first, so the list is filled from the back to come out
    // ascending.
    for (std::size_t i = nombres.size(); i-- > 0; primeras.pop()) nombres[i] = std::move(std::get<2>(primeras.top()));

    std::string t = "Carpeta «";
    t.append(nombre).append("» con ").append(std::to_string(total)).append(" elementos");
    if (!nombres.empty()) {
        t += ": ";
        for (std::size_t i = 0; i < nombres.size(); ++i) {
            if (i > 0) t += ", ";
            t += nombres[i];
        }
        if (total > ENTRADAS_LISTADAS) t += ", …";
    }
    t += ".";
    return t;
}

std::optional<std::string> decodificar_texto(std::string_view b) {
    // A UTF-16 little-endian mark. This branch must come before the zero-byte test, because plain
    // Latin letters in UTF-16 have a zero in every second byte.
    if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE) {
        // The division drops an odd last byte, half a unit.
        std::u16string unidades((b.size() - 2) / 2, u'\0');
        for (std::size_t i = 0; i < unidades.size(); ++i)
            unidades[i] = static_cast<char16_t>(static_cast<unsigned char>(b[2 + 2 * i]) |
                                                (static_cast<unsigned char>(b[3 + 2 * i]) << 8));
        // Three bytes per unit always suffice: a single unit needs at most 3 in UTF-8, and a
        // surrogate pair needs 4 for its two units.
        std::string salida(unidades.size() * 3, '\0');
        std::int32_t largo = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strToUTF8WithSub(salida.data(), static_cast<std::int32_t>(salida.size()), &largo,
                           reinterpret_cast<const UChar*>(unidades.data()), static_cast<std::int32_t>(unidades.size()),
                           0xFFFD, nullptr, &err);
        if (U_FAILURE(err)) return std::nullopt;
        salida.resize(static_cast<std::size_t>(largo));
        return salida;
    }
    if (b.size() >= 3 && b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
    // A zero byte near the start marks the data as binary.
    if (std::memchr(b.data(), 0, std::min(b.size(), BYTES_CON_CERO)) != nullptr) return std::nullopt;

    const std::size_t v = prefijo_utf8_valido(b);
    const std::size_t n = b.size();
    if (v == n) return std::string(b);
    std::string reparado = texto::reparar_utf8(b);
    // Damage only in the last 3 bytes is a character cut by the read limit.
    const std::size_t limite = n >= 4 ? n - 4 : 0;
    // With 100 bytes the limit is 96, so a first fault at byte 97, 98 or 99 is accepted without
    // counting replacements.
    if (v > limite) return reparado;
    std::size_t sustituidos = 0, total = 0;
    for (std::size_t i = 0; i < reparado.size();) {
        sustituidos += texto::siguiente_caracter(reparado, i) == U'\uFFFD';
        ++total;
    }
    // Fewer than 2% replacement characters still pass as text: of 1000 characters, 19 are accepted
    // (950 < 1000) and 20 are not.
    if (sustituidos * 50 < total) return reparado;
    return std::nullopt;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    // Four characters per group of three bytes, rounded up, plus one for the NUL that
    // EVP_EncodeBlock writes: 5 bytes need 8 + 1. The final resize drops that extra byte.
    std::string salida(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    std::size_t escrito = 0;
    // EVP_EncodeBlock takes an int length: slices on 3-byte boundaries.
    constexpr std::size_t trozo = 3u << 28;
    for (std::size_t i = 0; i < bytes.size(); i += trozo) {
        const std::size_t n = std::min(trozo, bytes.size() - i);
        // Each slice starts on the NUL left by the one before and overwrites it, since the
        // returned count excludes it.
        escrito += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(salida.data() + escrito),
                                                            bytes.data() + i, static_cast<int>(n)));
    }
    salida.resize(escrito);
    return salida;
}

Json parte_de_texto(std::string texto) {
    Json p = Json::object();
    p["text"] = std::move(texto);
    return p;
}

Json parte_de_datos(std::string_view mime, std::span<const std::uint8_t> bytes) {
    Json datos = Json::object();
    datos["mimeType"] = mime;
    datos["data"] = base64(bytes);
    Json p = Json::object();
    p["inlineData"] = std::move(datos);
    return p;
}

std::vector<Json> leer(const fs::path& ruta, std::string_view nombre, std::size_t& presupuesto) {
    struct stat st;
    // stat follows links, so a link to a folder is listed as a folder. If it fails, size 0 is
    // assumed and the readers below report the problem.
    const bool hay_datos = ::stat(ruta.c_str(), &st) == 0;
    if (hay_datos && S_ISDIR(st.st_mode)) return {parte_de_texto(listado_de_carpeta(ruta, nombre))};
    const std::uint64_t tamano = hay_datos && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // A path that stat could not read counts as regular here, so the image loader's own error is
    // shown instead of "no es un archivo normal".
    const bool regular = !hay_datos || S_ISREG(st.st_mode);
    const auto ext = extension(ruta);
    const std::string e = ext.value_or("");

    if (e == "png" || e == "jpg" || e == "jpeg" || e == "gif" || e == "bmp" || e == "webp") {
        auto img = regular ? pantalla::preparar_imagen(ruta) : fallo("no es un archivo normal");
        if (!img)
            return {parte_de_texto(cabecera_archivo(tamano, nombre, "imagen") + " no pude abrir la imagen (" +
                                   img.error().mensaje + ").")};
        const std::string tipo = "imagen de " + std::to_string(img->ancho) + "×" + std::to_string(img->alto);
        // The part is a JPEG whatever the source format, while the header gives the size of the
        // file on disk.
        return {parte_de_texto(cabecera_archivo(tamano, nombre, tipo)), parte_de_datos("image/jpeg", img->jpeg)};
    }

    if (e == "pdf") {
        const std::string cabecera = cabecera_archivo(tamano, nombre, "PDF");
        const std::string grande = cabecera + " es demasiado grande para leerlo entero.";
        // Refusing by the stated size first avoids reading a file that would be rejected anyway.
        if (tamano > MAXIMO_DE_PDF) return {parte_de_texto(grande)};
        // One byte past the limit: a file that grew since its size was read is refused, not read on.
        auto datos = archivo::leer_regular(ruta, MAXIMO_DE_PDF + 1);
        if (!datos) return {parte_de_texto(cabecera + " no pude abrirlo (" + datos.error().mensaje + ").")};
        if (datos->size() > MAXIMO_DE_PDF) return {parte_de_texto(grande)};
        const auto* b = reinterpret_cast<const std::uint8_t*>(datos->data());
        return {parte_de_texto(cabecera), parte_de_datos("application/pdf", std::span(b, datos->size()))};
    }

    std::optional<FormatoOffice> formato;
    std::string tipo = "texto";
    if (e == "docx" || e == "docm") formato = FormatoOffice::Word, tipo = "documento de Word";
    else if (e == "xlsx" || e == "xlsm") formato = FormatoOffice::Excel, tipo = "hoja de Excel";
    else if (e == "pptx" || e == "pptm") formato = FormatoOffice::PowerPoint, tipo = "presentación de PowerPoint";

    std::optional<std::string> texto_leido;
    if (formato) {
        // The budget goes in by value, only to stop reading early; contenido does the cutting and
        // the charging.
        texto_leido = leer_office(ruta, *formato, presupuesto);
    } else if (auto bytes = archivo::leer_regular(ruta, MAXIMO_DE_TEXTO)) {
        // Unknown extensions, and names without one, are tried as text too; the content decides.
        texto_leido = decodificar_texto(*bytes);
    }
    if (!texto_leido)
        return {parte_de_texto(cabecera_archivo(tamano, nombre, tipo_ilegible(ext)) +
                               " no puedo leer lo que tiene dentro.")};
    return {contenido(*texto_leido, cabecera_archivo(tamano, nombre, tipo), presupuesto)};
}

Lectura leer_todos(std::span<const fs::path> rutas) {
    Lectura l;
    std::size_t presupuesto = PRESUPUESTO;
    for (std::size_t i = 0; i < rutas.size(); ++i) {
        l.nombres.push_back(nombre_visible(rutas[i]));
        // The reference holds for this turn of the loop only: the next push_back may move the
        // strings.
        const std::string& nombre = l.nombres.back();
        // Paths beyond the limit are named but never read, so they cost no budget.
        if (i < ABIERTOS_POR_SUELTA) {
            for (Json& p : leer(rutas[i], nombre, presupuesto)) l.partes.push_back(std::move(p));
        } else {
            l.partes.push_back(parte_de_texto("(«" + nombre + "» también, pero no lo abrí: eran demasiados de una vez)"));
        }
    }
    return l;
}

}  // namespace kuvo::adjunto
