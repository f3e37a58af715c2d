// The clipboard history: the watcher, its rules for what is kept, and the clean-up.

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "comun/carpetas.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"
#include "plataforma/portapapeles.hpp"
#include "sistema/datos/historial.hpp"
#include "sistema/datos/portapapeles.hpp"
#include "sistema/portapapeles.hpp"
#include "sistema/siphash.hpp"
#include "sistema/sistema.hpp"

namespace kuvo::portapapeles {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Compared with std::string::size(), so it counts UTF-8 bytes: 50,000 two-byte letters make
// 100,000 bytes and are already over the limit.
constexpr std::size_t MAXIMO_TEXTO = 99'999;
// 40 MiB of RGBA, which at four bytes a pixel is 10,485,760 pixels, for example 4096 by 2560. A
// larger picture is skipped without an error.
constexpr std::size_t MAXIMO_IMAGEN = 41'943'040;
constexpr std::uint32_t LADO_MINIATURA = 480;
// This limit and the days below stand in when the settings cannot be read, so the history goes on
// being kept and cleaned instead of stopping.
constexpr std::uint64_t MAXIMO_SIN_AJUSTES = 300;
constexpr std::uint32_t DIAS_SIN_AJUSTES = 30;
constexpr auto CADA_LIMPIEZA = 3600s;
// The polling interval when the clipboard gives no change notices, and the shortest wait asked for
// when it does.
constexpr auto CADA_CICLO = 800ms;

// Published key and token formats: payment and AI services' secret, publishable and restricted
// keys, chat workspace tokens, JSON Web Tokens, model hub tokens, cloud and code-hosting keys and
// tokens, AI inference and web-search keys, and the HTTP bearer scheme.
constexpr std::array<std::string_view, 16> PREFIJOS = {"sk-",  "sk_",  "pk_",  "rk_",  "xox",  "eyj",
                                                       "hf_",  "aiza", "ghp_", "gho_", "ghs_", "akia",
                                                       "gsk_", "github_pat_", "tvly-", "bearer "};

// With (?m), ^ and $ match at every line. The alternatives are a leading keyword, a line ending in
// a brace or semicolon, the marks => and ::, a block opening after a parenthesis, and an indent of
// four or more.
constexpr std::string_view EXPRESION_CODIGO =
    R"((?m)(^\s*(def|class|import|from|return|if|for|while|const|let|var|fn|pub|use|function|public|private|#include|Public|Private|Protected|Dim|Imports|Namespace|End (Sub|Function|Class|If))\b)|[{};]\s*$|=>|::|\)\s*\{|^\s{4,}\S)";

// Compiled on first use and kept for the life of the process. The pattern is a constant, so a
// failure to compile could not be cured by trying again, and the process aborts. The compiled
// pattern is immutable and can be shared; each search makes its own matcher.
const icu::RegexPattern& patron_codigo() {
    static const std::unique_ptr<icu::RegexPattern> p = [] {
        UErrorCode e = U_ZERO_ERROR;
        UParseError pe;
        std::unique_ptr<icu::RegexPattern> r(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(icu::StringPiece(EXPRESION_CODIGO.data(),
                                                          static_cast<int32_t>(EXPRESION_CODIGO.size()))),
            0, pe, e));
        if (U_FAILURE(e) || !r) {
            diag::linea("expresión válida");
            std::abort();
        }
        return r;
    }();
    return *p;
}

bool tiene_blanco(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (u_isUWhiteSpace(static_cast<UChar32>(texto::siguiente_caracter(s, i)))) return true;
    return false;
}

// Asks for two matches so that one line ending in a semicolon does not turn prose into code. "a;"
// followed by "b;" on the next line gives two. They may also fall on one line, as with => and ::
// together.
bool dos_coincidencias(std::string_view s) {
    UErrorCode e = U_ZERO_ERROR;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The matcher refers to the string instead of copying it, so u has to be declared first and
    // outlive m.
    std::unique_ptr<icu::RegexMatcher> m(patron_codigo().matcher(u, e));
    if (U_FAILURE(e) || !m) return false;
    int n = 0;
    while (m->find(e) && U_SUCCESS(e))
        if (++n >= 2) return true;
    return false;
}

std::string hex16(std::uint64_t v) {
    // Sixteen digits and the final NUL. The zero padding keeps the width fixed: 255 becomes
    // 00000000000000ff.
    char t[17];
    std::snprintf(t, sizeof t, "%016llx", static_cast<unsigned long long>(v));
    return t;
}

// Written beside under a name the clean-up keeps while the row exists, then renamed into place.
bool escribir_entero(const fs::path& ruta, const std::string& tallo, std::span<const std::uint8_t> bytes) {
    // The temporary file sits in the same folder, so the rename stays within one file system and
    // replaces the target in one step. mkstemp needs the six X at the very end, which is why the
    // extension comes before them.
    std::string plantilla = (ruta.parent_path() / (tallo + ruta.extension().string() + "-XXXXXX")).string();
    int fd = ::mkstemp(plantilla.data());
    if (fd < 0) return false;
    std::size_t hecho = 0;
    bool ok = true;
    // write may take fewer bytes than offered, so the loop resumes from what is already done.
    while (ok && hecho < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + hecho, bytes.size() - hecho);
        if (n <= 0) ok = false;
        else hecho += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result is checked before the
    // file gets its final name.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(plantilla.c_str(), ruta.c_str()) != 0) ok = false;
    if (!ok) ::unlink(plantilla.c_str());
    return ok;
}

// The parser marks only non-negative whole numbers as unsigned, so -1, 3.0 and "3" all give
// nullopt, as does a value above maximo.
std::optional<std::uint64_t> como_natural(const Json& j, std::uint64_t maximo) {
    if (!j.is_number_unsigned()) return std::nullopt;
    auto v = j.get<std::uint64_t>();
    if (v > maximo) return std::nullopt;
    return v;
}

}  // namespace

Json a_json(const Ajustes& a) {
    Json o = Json::object();
    o["historial"] = a.historial;
    o["dias"] = a.dias;
    o["maximo"] = a.maximo;
    return o;
}

// Takes an object with the three keys, or an array in the order historial, dias, maximo, such as
// [true, 30, 300]. Other keys in the object are ignored; a missing key, a wrong type or broken
// JSON gives nullopt.
std::optional<Ajustes> ajustes_de_texto(std::string_view texto) {
    // A repeated key at the top level is an error, not a silent overwrite.
    bool repetida = false;
    std::set<std::string> vistas;
    Json j;
    try {
        // The callback sees each key as it is read, before the object merges duplicates. Depth 1
        // is the outermost object, so the same name inside a nested one is no repeat. Returning
        // true keeps the value.
        j = Json::parse(texto, [&](int profundidad, Json::parse_event_t evento, Json& valor) {
            if (evento == Json::parse_event_t::key && profundidad == 1 && !vistas.insert(valor.get<std::string>()).second)
                repetida = true;
            return true;
        });
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    if (repetida) return std::nullopt;
    const Json *h = nullptr, *d = nullptr, *m = nullptr;
    if (j.is_object()) {
        auto ih = j.find("historial"), id = j.find("dias"), im = j.find("maximo");
        if (ih == j.end() || id == j.end() || im == j.end()) return std::nullopt;
        h = &*ih;
        d = &*id;
        m = &*im;
    } else if (j.is_array() && j.size() == 3) {
        h = &j[0];
        d = &j[1];
        m = &j[2];
    } else {
        return std::nullopt;
    }
    if (!h->is_boolean()) return std::nullopt;
    // The bound makes the later narrowing exact: 4,294,967,295 is accepted and 4,294,967,296
    // refused.
    auto dias = como_natural(*d, UINT32_MAX);
    auto maximo = como_natural(*m, UINT64_MAX);
    if (!dias || !maximo) return std::nullopt;
    return Ajustes{h->get<bool>(), static_cast<std::uint32_t>(*dias), *maximo};
}

// The tests run from certain to heuristic. Prefixes and the key header come before the blank test
// because both may contain spaces; what remains is judged only as a single word of 12 to 512
// bytes. The prefix list must stay in lower case, since it is compared with the lowered text.
bool parece_secreto(std::string_view texto) {
    const std::string_view s = texto::recortar(texto);
    const std::string l = texto::minusculas(s);
    for (auto p : PREFIJOS)
        if (l.starts_with(p)) return true;
    if (s.find("-----BEGIN") != std::string_view::npos) return true;
    if (s.empty() || tiene_blanco(s)) return false;
    if (s.size() < 12 || s.size() > 512) return false;
    // Web addresses are judged by their parameters alone, because an ordinary one with capitals
    // and digits would reach three character classes below. The search is for substrings, so
    // "key=" also finds "api_key=".
    if (l.starts_with("http")) {
        for (std::string_view p : {"token=", "key=", "secret=", "password=", "sig="})
            if (l.find(p) != std::string::npos) return true;
        return false;
    }
    // Without this exit a path such as C:\Temp\Datos1, 14 bytes long, would show all four classes
    // and be refused.
    if (s.find('\\') != std::string_view::npos) return false;
    bool minuscula = false, mayuscula = false, digito = false, otro = false;
    int digitos = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = texto::siguiente_caracter(s, i);
        if (c >= 'a' && c <= 'z') minuscula = true;
        else if (c >= 'A' && c <= 'Z') mayuscula = true;
        else if (c >= '0' && c <= '9') digito = true, ++digitos;
        // Tested apart from the chain above. A letter such as ñ counts as a letter here, so it
        // adds to none of the four classes.
        if (!texto::es_letra_o_numero(c)) otro = true;
    }
    const int clases = minuscula + mayuscula + digito + otro;
    // "Contrasena2024" has lower case, upper case and digits, so three classes are enough. A
    // 40-character hexadecimal digest in lower case has two and qualifies by length and digits;
    // "vacaciones2024" has two as well but only 14 bytes, so it is kept.
    if (clases >= 3) return true;
    return clases == 2 && s.size() >= 24 && digitos >= 3;
}

// The order decides: a single word that starts like an address is a link, and only text of several
// lines can be code, so a one-line snippet stays "text". The views returned point at literals and
// remain valid after the call.
std::string_view clasificar(std::string_view texto) {
    const std::string_view s = texto::recortar(texto);
    const std::string l = texto::minusculas(s);
    if (!tiene_blanco(s) && (l.starts_with("http://") || l.starts_with("https://") || l.starts_with("www.")))
        return "link";
    if (s.find('\n') != std::string_view::npos && dos_coincidencias(s)) return "code";
    return "text";
}

fs::path carpeta_imagenes() {
    fs::path c = sistema::carpeta_de_datos() / "portapapeles";
    crear_carpeta_privada(c);
    return c;
}

// Hashes the length as eight little-endian bytes and then the pixels, so equal buffers get the
// same name and are stored once. Changing this layout would change the names, and a picture
// already on disk would be saved again.
std::string tallo_de_imagen(std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> b;
    b.reserve(rgba.size() + 8);
    const std::uint64_t n = rgba.size();
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    b.insert(b.end(), rgba.begin(), rgba.end());
    return "img-" + hex16(sistema::siphash13(std::span<const std::uint8_t>(b)));
}

Resultado<void> guardar_imagen(datos::Datos& d, const Imagen& im, std::uint64_t maximo) {
    // Too large or empty counts as success with nothing stored. Refusing zero sides here also
    // protects the divisions that compute the thumbnail scale.
    if (im.rgba.size() > MAXIMO_IMAGEN || im.ancho == 0 || im.alto == 0) return {};
    // A buffer shorter than its size says is refused before anything is written.
    const std::uint64_t necesario = static_cast<std::uint64_t>(im.ancho) * 4 * im.alto;
    // A longer buffer is accepted: only the first necesario bytes are encoded, although the name
    // is taken from the whole buffer.
    if (necesario > im.rgba.size()) return fallo("imagen inválida");
    const std::string tallo = tallo_de_imagen(im.rgba);
    const fs::path carpeta = carpeta_imagenes();
    const fs::path png = carpeta / (tallo + ".png");
    const fs::path jpg = carpeta / (tallo + ".jpg");
    // Clamped before the cast because the settings accept UINT64_MAX, which would otherwise become
    // -1.
    const auto tope = static_cast<std::int64_t>(std::min<std::uint64_t>(maximo, INT64_MAX));
    // The row first: a clean-up lists the folder before it reads the rows, so from now on it keeps
    // these files.
    auto nueva = datos::guardar_en_portapapeles(d, tallo, "image", im.ancho, im.alto, tope);
    if (!nueva) return std::unexpected(std::move(nueva.error()));
    std::error_code ec;
    // The same buffer already has its picture on disk, so saving the row was all that was left to
    // do.
    if (fs::exists(png, ec)) return {};
    auto deshacer = [&](Error e) -> Resultado<void> {
        // Only what this call wrote: an older entry of the same picture, pinned perhaps, stays.
        if (*nueva) (void)datos::borrar_de_portapapeles(d, **nueva);
        // The PNG has to go as well: if it stayed, the next attempt would find it above and take a
        // half-saved picture for a finished one.
        fs::remove(png, ec);
        return fallo(std::move(e));
    };
    Imagen exacta{im.ancho, im.alto, {}};
    std::span<const std::uint8_t> pixeles(im.rgba.data(), static_cast<std::size_t>(necesario));
    exacta.rgba.assign(pixeles.begin(), pixeles.end());
    auto bytes_png = imagen::a_png(exacta);
    if (!bytes_png) return deshacer(bytes_png.error());
    if (!escribir_entero(png, tallo, *bytes_png)) return deshacer(Error("no se pudo guardar la imagen"));
    // The smaller ratio keeps the whole picture inside the square: 1920 by 1080 gives 0.25 and
    // 0.44, so the result is 480 by 270. A strip of 5000 by 3 would round to a height of 0, hence
    // the minimum of 1.
    const double escala = std::min(static_cast<double>(LADO_MINIATURA) / im.ancho,
                                   static_cast<double>(LADO_MINIATURA) / im.alto);
    const auto w = static_cast<std::uint32_t>(std::max(1.0, std::round(im.ancho * escala)));
    const auto h = static_cast<std::uint32_t>(std::max(1.0, std::round(im.alto * escala)));
    auto miniatura = imagen::a_jpeg(imagen::redimensionar(exacta, w, h, imagen::Filtro::triangulo), 80);
    if (!miniatura) return deshacer(miniatura.error());
    if (!escribir_entero(jpg, tallo, *miniatura)) return deshacer(Error("no se pudo guardar la miniatura"));
    return {};
}

void purgar(datos::Datos& d) {
    auto ajustes = datos::leer_ajustes_portapapeles(d);
    (void)datos::purgar_portapapeles(d, ajustes ? ajustes->dias : DIAS_SIN_AJUSTES);
    // The folder before the rows: a picture stored meanwhile has its row in place before its files.
    const fs::path carpeta = carpeta_imagenes();
    std::vector<fs::path> archivos;
    std::error_code ec;
    // The paths are gathered first and removed later, so the folder does not change while it is
    // being walked and the rows are read after the listing is complete.
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) archivos.push_back(it->path());
    if (ec) return;
    auto filas = datos::imagenes_del_portapapeles(d);
    // Without the rows nothing is known to be an orphan: keep everything this time.
    if (!filas) return;
    const std::set<std::string> vivas(filas->begin(), filas->end());
    for (const auto& a : archivos) {
        const std::string nombre = a.filename().string();
        auto punto = nombre.rfind('.');
        // Cutting at the last dot gives the stem for finished and temporary files alike:
        // img-0a.png and img-0a.png-k3Xq9Z both yield img-0a. A name whose only dot comes first is
        // kept whole.
        std::string tallo = (punto == std::string::npos || punto == 0 || nombre == "..") ? nombre : nombre.substr(0, punto);
        if (vivas.count(texto::reparar_utf8(tallo))) continue;
        fs::remove(a, ec);
    }
}

void limpiar_al_iniciar(datos::Datos& d) {
    auto ajustes = datos::leer_ajustes_portapapeles(d);
    if (ajustes && ajustes->dias == 0) (void)datos::purgar_portapapeles(d, 0);
    if (auto filas = datos::listar_portapapeles(d, 10'000)) {
        // Stored texts go through the secret rules again. Images must be left out because their
        // content is the file stem: img- and 16 hexadecimal digits usually mix letters, digits and
        // a hyphen, and would be deleted as a secret.
        for (const auto& f : *filas)
            if (f.tipo != "image" && parece_secreto(f.contenido)) (void)datos::borrar_de_portapapeles(d, f.id);
    }
    purgar(d);
}

// The first clean-up finishes on the caller's thread before the watcher starts, so the two do not
// overlap. The detached thread holds its own shared_ptr, which keeps the data alive after the
// caller lets go.
void iniciar(std::shared_ptr<datos::Datos> d) {
    limpiar_al_iniciar(*d);
    try {
        std::thread([d] { vigilar(d); }).detach();
    } catch (const std::system_error& e) {
        diag::linea("portapapeles", std::string("no se pudo iniciar el vigilante: ") + e.what());
        std::abort();
    }
}

// One pass of the watcher. Settings are read every time, so a change applies from the next pass.
// With the history off it returns before the clean-up too; without clipboard access the clean-up
// still runs.
void ciclo(datos::Datos& d, Vigia& vigia, Acceso* acceso, std::chrono::steady_clock::time_point ahora) {
    auto ajustes = datos::leer_ajustes_portapapeles(d);
    if (ajustes && !ajustes->historial) return;
    const std::uint64_t maximo = ajustes ? ajustes->maximo : MAXIMO_SIN_AJUSTES;
    if (ahora - vigia.ultima_limpieza > CADA_LIMPIEZA) {
        purgar(d);
        vigia.ultima_limpieza = ahora;
    }
    if (!acceso) return;
    const std::uint64_t secuencia = acceso->secuencia();
    // A sequence of 0 is not trusted as "unchanged", so the content is then read on every pass.
    // Any other number is noted before reading, so refused content is not examined again until the
    // number moves.
    if (secuencia == vigia.ultima_secuencia && secuencia != 0) return;
    vigia.ultima_secuencia = secuencia;
    // The hint and the content are separate requests to the owner. A copy landing between them (a
    // password manager's, say) must not be stored under the previous owner's answer: the reads
    // count only when no change of owner came in meanwhile, and the next cycle reads the new one.
    auto mismo_dueno = [&] { return acceso->secuencia() == secuencia; };
    auto excluido = acceso->excluido();
    // No answer counts as a yes: content whose owner could not be asked about is not stored.
    if (!excluido || *excluido) return;
    auto texto = acceso->leer_texto();
    // An error ends the pass, while a successful read without text goes on to the image. When both
    // are present, the text is the one kept.
    if (!texto) return;
    if (*texto) {
        const std::string& t = **texto;
        // The ownership test comes last, after the text has been read and judged, to leave as
        // little time as possible between it and the save.
        if (texto::recortar(t).empty() || t.size() > MAXIMO_TEXTO || parece_secreto(t) || !mismo_dueno()) return;
        const auto tope = static_cast<std::int64_t>(std::min<std::uint64_t>(maximo, INT64_MAX));
        (void)datos::guardar_en_portapapeles(d, t, clasificar(t), 0, 0, tope);
        return;
    }
    auto imagen = acceso->leer_imagen();
    if (imagen && *imagen && mismo_dueno()) (void)guardar_imagen(d, **imagen, maximo);
}

namespace {

// The watcher's wake-up call: a count the watcher notes before a cycle and waits to see move.
struct Despertador {
    std::mutex m;
    std::condition_variable cambio;
    std::uint64_t cuenta = 0;
};

Despertador& despertador() {
    static Despertador* d = new Despertador;  // never destroyed: the watcher outlives exit's tear-down
    return *d;
}

}  // namespace

void avisar_vigilante() {
    auto& d = despertador();
    {
        // The count changes under the mutex the watcher waits with, so a notice cannot slip in
        // between its check of the count and its going to sleep.
        std::lock_guard g(d.m);
        ++d.cuenta;
    }
    d.cambio.notify_all();
}

void vigilar(std::shared_ptr<datos::Datos> d) {
    Vigia vigia;
    auto& aviso = despertador();
    std::shared_ptr<Acceso> escuchado;
    bool con_avisos = false;
    for (;;) {
        // Asked for on every turn because access may appear late or be replaced. Comparing with
        // escuchado registers the callback once for each new object instead of on every turn.
        auto acceso = plataforma::portapapeles::actual();
        if (acceso && acceso != escuchado) {
            escuchado = acceso;
            con_avisos = acceso->al_cambiar(avisar_vigilante);
        }
        std::uint64_t visto = 0;
        {
            std::lock_guard g(aviso.m);
            // Noted before the pass. If it is 7 here and a copy arrives during ciclo, the count
            // becomes 8 and the wait below returns at once instead of missing the copy.
            visto = aviso.cuenta;
        }
        ciclo(*d, vigia, acceso.get());
        if (!con_avisos) {
            std::this_thread::sleep_for(CADA_CICLO);
            continue;
        }
        // Asleep until the clipboard changes hands, the settings change or the clean-up is due.
        const auto limpieza = vigia.ultima_limpieza + CADA_LIMPIEZA + 1s - std::chrono::steady_clock::now();
        // With the history off ciclo does not renew ultima_limpieza, so the time left can be
        // negative; the lower bound keeps the loop from spinning.
        const auto plazo = std::max<std::chrono::steady_clock::duration>(CADA_CICLO, limpieza);
        std::unique_lock g(aviso.m);
        aviso.cambio.wait_for(g, plazo, [&] { return aviso.cuenta != visto; });
    }
}

}  // namespace kuvo::portapapeles
