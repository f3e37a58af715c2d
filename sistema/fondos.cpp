/*
 * Finds pictures for the desktop background, reads and sets the current one, keeps a short history
 * and makes thumbnails. Reading and setting both ask entorno::en_uso first and then take one of
 * three routes: GSettings, xfconf or a Plasma script. poner_fondo updates the history in the
 * registry once the desktop route has succeeded, and fondos_recientes joins that history with the
 * live background. Folder listings are gathered by recorrer and put in natural order through
 * ClaveNatural. Thumbnails are JPEG files in a cache folder, named by a hash of path, width and
 * modification time.
 */
#include "sistema/fondos.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "comun/carpetas.hpp"
#include "comun/json.hpp"
#include "plataforma/dbus.hpp"
#include "sistema/entorno.hpp"
#include "sistema/gsettings.hpp"
#include "sistema/imagen.hpp"
#include "sistema/registro.hpp"
#include "sistema/siphash.hpp"
#include "sistema/sistema.hpp"

namespace kuvo::pantalla {

namespace fs = std::filesystem;
namespace registro = sistema::registro;
namespace entorno = sistema::entorno;

namespace {

constexpr std::string_view CLAVE_HISTORIAL = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Wallpapers";
constexpr int MAXIMO_HISTORIAL = 5;
// Shared by the whole walk, not per folder, because recorrer passes one vector down.
constexpr std::size_t MAXIMO_LISTADO = 2000;
// The starting folder counts as level 1, so pictures are found down to three folders below it.
constexpr int PROFUNDIDAD = 4;
constexpr const char* NO_DEJA = "este escritorio no deja cambiar el fondo";
constexpr const char* NO_DEJO = "el sistema no dejó cambiar el fondo";
constexpr std::array<std::string_view, 8> EXTENSIONES = {"jpg", "jpeg", "png", "bmp", "gif", "webp", "jfif", "tiff"};

std::string nombre_historial(int i) { return "BackgroundHistoryPath" + std::to_string(i); }

// A name must have something before its last dot, so ".jpg" is refused while ".foto.jpg" and
// "Foto.JPG" pass. Only ASCII letters are lowered, which is enough for the listed extensions.
bool es_imagen(std::string_view nombre) {
    auto punto = nombre.rfind('.');
    if (punto == std::string_view::npos || punto == 0 || nombre == "..") return false;
    std::string ext(nombre.substr(punto + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::find(EXTENSIONES.begin(), EXTENSIONES.end(), ext) != EXTENSIONES.end();
}

std::string como_texto(const std::string& bytes) {
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
    gchar* t = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string r = t;
    g_free(t);
    return r;
}

// Depth first, each folder in the order the system lists it; links are neither kept nor followed.
// The entry's type comes from the listing itself where the file system gives it, so no entry
// costs a lookup of its whole path.
void recorrer(const fs::path& carpeta, int profundidad, std::vector<fs::path>& hallados) {
    std::error_code ec;
    fs::directory_iterator it(carpeta, ec), fin;
    // The error_code forms keep an unreadable folder from throwing: it just ends its own loop, and
    // the walk goes on with its neighbours.
    for (; !ec && it != fin && hallados.size() < MAXIMO_LISTADO; it.increment(ec)) {
        std::error_code e2;
        // Passing over links also keeps a link to a parent folder from sending the walk in
        // circles.
        if (it->is_symlink(e2) || e2) continue;
        if (it->is_directory(e2)) {
            if (profundidad < PROFUNDIDAD) recorrer(it->path(), profundidad + 1, hallados);
        } else if (!e2 && it->is_regular_file(e2) && es_imagen(it->path().filename().native())) {
            hallados.push_back(it->path());
        }
    }
}

bool existe_archivo(const std::string& ruta) {
    struct stat st{};
    return ::stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::vector<std::uint8_t>> leer_bytes(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return std::nullopt;
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) return std::nullopt;
    return b;
}

// Written beside and renamed into place, so a reader never sees half a file.
bool escribir_entero(const fs::path& ruta, std::span<const std::uint8_t> bytes) {
    // The temporary file must be in the target's own folder, since rename can't cross file
    // systems. mkstemp replaces the X's in plantilla itself, so that string is the name to remove
    // on failure.
    std::string plantilla = ruta.native() + ".XXXXXX";
    int fd = ::mkstemp(plantilla.data());
    if (fd < 0) return false;
    std::size_t hecho = 0;
    while (hecho < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + hecho, bytes.size() - hecho);
        if (n <= 0) {
            ::close(fd);
            ::unlink(plantilla.c_str());
            return false;
        }
        hecho += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(plantilla.c_str(), ruta.c_str()) != 0) {
        ::unlink(plantilla.c_str());
        return false;
    }
    return true;
}

// Lowest byte first on any machine, so the hashed bytes don't depend on its byte order: 320
// (0x140) becomes 40 01 00 00.
void agregar_u32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void agregar_u64(std::string& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string hex_sin_ceros(std::uint64_t v) {
    char t[17];
    std::snprintf(t, sizeof t, "%llx", static_cast<unsigned long long>(v));
    return t;
}

}  // namespace

// Compares piece by piece, and the first difference decides. When one key runs out it goes first,
// so "foto" comes before "foto2".
std::strong_ordering ClaveNatural::operator<=>(const ClaveNatural& otra) const {
    const std::size_t n = std::min(partes.size(), otra.partes.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto& a = partes[i];
        const auto& b = otra.partes[i];
        // Text before number.
        if (a.index() != b.index()) return a.index() <=> b.index();
        if (a.index() == 1) {
            if (auto c = std::get<1>(a) <=> std::get<1>(b); c != 0) return c;
        } else {
            const auto& x = std::get<0>(a);
            const auto& y = std::get<0>(b);
            int c = x.compare(y);  // bytes, as unsigned; a shorter prefix first
            if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        }
    }
    return partes.size() <=> otra.partes.size();
}

// Cuts the lowered name into runs of digits and runs of other text: "Foto10.jpg" becomes "foto",
// 10, ".jpg". As 2 is less than 10, "Foto2.jpg" sorts before it, which plain text order would
// reverse. Leading zeros vanish, so "7" and "007" give equal keys.
ClaveNatural clave_natural(std::string_view nombre) {
    std::string s(nombre);
    // Most names are ASCII: lower them in place; others take the Unicode way.
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    } else {
        // g_utf8_strdown needs valid UTF-8, so stray bytes are replaced first.
        std::string valido = como_texto(s);
        gchar* bajo = g_utf8_strdown(valido.data(), static_cast<gssize>(valido.size()));
        s = bajo;
        g_free(bajo);
    }
    ClaveNatural clave;
    std::size_t i = 0;
    while (i < s.size()) {
        bool digito = s[i] >= '0' && s[i] <= '9';
        std::size_t j = i;
        while (j < s.size() && (s[j] >= '0' && s[j] <= '9') == digito) ++j;
        if (digito) {
            std::uint64_t v = 0;
            // The limit is tested before multiplying, since unsigned arithmetic would wrap
            // unnoticed. 18446744073709551615 still fits; 18446744073709551616 gets the same
            // value.
            for (std::size_t k = i; k < j; ++k) {
                std::uint64_t d = static_cast<std::uint64_t>(s[k] - '0');
                // A run too large counts as the largest value.
                if (v > (UINT64_MAX - d) / 10) {
                    v = UINT64_MAX;
                    break;
                }
                v = v * 10 + d;
            }
            clave.partes.emplace_back(v);
        } else {
            clave.partes.emplace_back(s.substr(i, j - i));
        }
        i = j;
    }
    return clave;
}

fs::path carpeta_fondos_en(const fs::path& imagenes) {
    std::error_code ec;
    for (const char* nombre : {"Fondos", "Wallpapers", "Fondos de pantalla"})
        if (fs::is_directory(imagenes / nombre, ec)) return imagenes / nombre;
    return imagenes;
}

// Falls back from the user's configured pictures folder to ~/Pictures, and to the working
// directory when neither is there.
fs::path carpeta_fondos() {
    fs::path base = ".";
    if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        // Without a user-dirs file the XDG default applies.
        std::error_code ec;
        if (fs::is_directory(fs::path(home) / "Pictures", ec)) base = fs::path(home) / "Pictures";
    }
    return carpeta_fondos_en(base);
}

std::vector<std::string> fondos_de_carpeta(const fs::path& carpeta) {
    std::vector<fs::path> hallados;
    recorrer(carpeta, 1, hallados);
    // Keys are made once per picture and sorted with an index, instead of being rebuilt in each
    // comparison. The sort is stable, so pictures with equal keys stay in the order the walk found
    // them.
    std::vector<std::pair<ClaveNatural, std::size_t>> claves;
    claves.reserve(hallados.size());
    for (std::size_t i = 0; i < hallados.size(); ++i)
        claves.emplace_back(clave_natural(hallados[i].filename().native()), i);
    std::stable_sort(claves.begin(), claves.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> rutas;
    rutas.reserve(claves.size());
    for (const auto& [clave, i] : claves) rutas.push_back(como_texto(hallados[i].native()));
    return rutas;
}

std::vector<std::string> historial_fondos() {
    std::vector<std::string> h;
    // Reading stops at the first missing slot, so the slots must be filled from 0 without gaps, as
    // poner_fondo does.
    for (int i = 0; i < MAXIMO_HISTORIAL; ++i) {
        auto v = registro::leer_texto(registro::Raiz::usuario, CLAVE_HISTORIAL, nombre_historial(i));
        if (!v) break;
        h.push_back(std::move(*v));
    }
    return h;
}

namespace {

// The background settings of the desktops that keep them in GSettings: the key holds a URI, or
// (MATE) a plain path.
struct AjustesDeFondo {
    const char* esquema;
    const char* clave;
    bool uri;
};

std::optional<AjustesDeFondo> ajustes_de_fondo(entorno::Escritorio e) {
    switch (e) {
        case entorno::Escritorio::gnome: return AjustesDeFondo{"org.gnome.desktop.background", "picture-uri", true};
        case entorno::Escritorio::cinnamon:
            return AjustesDeFondo{"org.cinnamon.desktop.background", "picture-uri", true};
        case entorno::Escritorio::mate: return AjustesDeFondo{"org.mate.background", "picture-filename", false};
        default: return std::nullopt;
    }
}

// A local path from a "file://" URI or a plain absolute path; none for anything else.
std::optional<std::string> ruta_local(std::string_view valor) {
    if (valor.starts_with('/')) return std::string(valor);
    gchar* ruta = g_filename_from_uri(std::string(valor).c_str(), nullptr, nullptr);
    if (!ruta) return std::nullopt;
    std::string r = ruta;
    g_free(ruta);
    return r;
}

// GNOME shows its dark variant while dark is preferred.
bool gnome_prefiere_oscuro() {
    auto i = sistema::gsettings::abrir("org.gnome.desktop.interface");
    return i && i->texto("color-scheme") == "prefer-dark";
}

std::optional<std::string> leer_gsettings(const AjustesDeFondo& a, bool gnome) {
    auto s = sistema::gsettings::abrir(a.esquema);
    if (!s) return std::nullopt;
    std::optional<std::string> v;
    if (gnome && gnome_prefiere_oscuro()) v = s->texto("picture-uri-dark");
    if (!v || v->empty()) v = s->texto(a.clave);
    if (!v || v->empty()) return std::nullopt;
    return a.uri ? ruta_local(*v) : std::optional<std::string>(*v);
}

Resultado<void> poner_gsettings(const AjustesDeFondo& a, bool gnome, const std::string& ruta, const std::string& uri) {
    auto s = sistema::gsettings::abrir(a.esquema);
    // The type is checked before any write, so a missing key (NO_DEJA) is told apart from a write
    // that is refused (NO_DEJO).
    if (!s || !s->tiene(a.clave, "s")) return fallo(NO_DEJA);
    const std::string valor = a.uri ? uri : ruta;
    if (!s->poner_texto(a.clave, valor)) return fallo(NO_DEJO);
    // Older GNOME has no dark variant; where there is one it follows.
    if (gnome && s->tiene("picture-uri-dark", "s") && !s->poner_texto("picture-uri-dark", valor)) return fallo(NO_DEJO);
    // A picture with no placement is never drawn.
    if (s->texto("picture-options") == "none") (void)s->poner_texto("picture-options", "zoom");
    // Read back through a second abrir: success is the key holding the value, not just the write
    // being accepted.
    auto leido = sistema::gsettings::abrir(a.esquema);
    if (!leido || leido->texto(a.clave) != valor) return fallo(NO_DEJO);
    return {};
}

// ---- Xfce: every monitor's and workspace's "last-image" in xfconf ----

constexpr const char* CANAL_XFCE = "xfce4-desktop";

// Empty both when xfconf can't be reached and when it has no last-image property yet; callers
// treat the two alike.
std::vector<std::pair<std::string, std::string>> imagenes_xfce() {
    std::vector<std::pair<std::string, std::string>> r;
    auto todas = entorno::xfconf_todas(CANAL_XFCE, "/backdrop");
    if (!todas) return r;
    for (auto& [clave, valor] : *todas)
        if (clave.ends_with("/last-image")) r.emplace_back(clave, valor.texto());
    return r;  // by name: monitor order is stable
}

Resultado<void> poner_xfce(const std::string& ruta) {
    // Existing properties are overwritten and none is created, so without one there is nothing to
    // set.
    auto imagenes = imagenes_xfce();
    if (imagenes.empty()) return fallo(NO_DEJA);
    for (auto& [clave, valor] : imagenes) {
        auto puesta = entorno::xfconf_poner(CANAL_XFCE, clave,
                                            plataforma::dbus::Variante::tomar(g_variant_new_string(ruta.c_str())));
        if (!puesta) return fallo(NO_DEJO);
    }
    for (auto& [clave, valor] : imagenes_xfce())
        if (valor != ruta) return fallo(NO_DEJO);
    return {};
}

// ---- KDE Plasma: the shell's own scripting ----

const plataforma::dbus::Destino PLASMA{"org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell"};

// A JSON string literal is a valid script string literal with every quote, backslash and line break
// (U+2028 and U+2029 included) escaped: no path can change what the script does.
std::string literal(std::string_view t) {
    return Json(std::string(t)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Runs the script inside the Plasma shell and returns what it printed. Failing to reach the bus
// gives NO_DEJA, a refused or late call NO_DEJO.
Resultado<std::string> guion_plasma(const std::string& guion) {
    auto c = plataforma::dbus::conectar(plataforma::dbus::Bus::sesion, entorno::PLAZO);
    if (!c) return fallo(c.error().como_causa(NO_DEJA));
    auto r = plataforma::dbus::llamar(**c, PLASMA, "evaluateScript",
                                      plataforma::dbus::Variante::tomar(g_variant_new("(s)", guion.c_str())), "(s)",
                                      std::chrono::milliseconds(5000));
    if (!r) return fallo(r.error().como_causa(NO_DEJO));
    return plataforma::dbus::Variante::tomar(g_variant_get_child_value(r->get(), 0)).texto();
}

constexpr const char* GRUPO_PLASMA = R"(["Wallpaper", "org.kde.image", "General"])";

// Each desktop's picture, one "plugin value" line each.
std::vector<std::pair<std::string, std::string>> imagenes_plasma() {
    std::vector<std::pair<std::string, std::string>> r;
    auto salida = guion_plasma(std::string("var ds = desktops();\n"
                                           "for (var i = 0; i < ds.length; i++) {\n"
                                           "  ds[i].currentConfigGroup = ") +
                               GRUPO_PLASMA +
                               ";\n"
                               "  print(ds[i].wallpaperPlugin + \" \" + ds[i].readConfig(\"Image\") + \"\\n\");\n"
                               "}\n");
    if (!salida) return r;
    for (auto linea : entorno::partes(*salida, '\n')) {
        auto espacio = linea.find(' ');
        if (espacio == std::string_view::npos) continue;
        r.emplace_back(std::string(linea.substr(0, espacio)), std::string(linea.substr(espacio + 1)));
    }
    return r;
}

// Sets the image plugin on each desktop first, since another plugin would not read the Image key
// from this group. The desktops are then read back, and one that differs in plugin or URI makes
// the whole call fail; no desktops at all counts as failure too.
Resultado<void> poner_plasma(const std::string& uri) {
    auto hecho = guion_plasma("var u = " + literal(uri) +
                              ";\n"
                              "var ds = desktops();\n"
                              "for (var i = 0; i < ds.length; i++) {\n"
                              "  ds[i].wallpaperPlugin = \"org.kde.image\";\n"
                              "  ds[i].currentConfigGroup = " +
                              GRUPO_PLASMA +
                              ";\n"
                              "  ds[i].writeConfig(\"Image\", u);\n"
                              "}\n");
    if (!hecho) return std::unexpected(hecho.error());
    auto imagenes = imagenes_plasma();
    if (imagenes.empty()) return fallo(NO_DEJO);
    for (auto& [plugin, valor] : imagenes)
        if (plugin != "org.kde.image" || valor != uri) return fallo(NO_DEJO);
    return {};
}

}  // namespace

// With several monitors or desktops, one picture stands for all: the first last-image by name on
// Xfce, or on Plasma the first desktop that uses the image plugin and has a value.
std::optional<std::string> fondo_actual() {
    const auto e = entorno::en_uso();
    if (auto a = ajustes_de_fondo(e)) return leer_gsettings(*a, e == entorno::Escritorio::gnome);
    if (e == entorno::Escritorio::xfce) {
        auto imagenes = imagenes_xfce();
        if (imagenes.empty() || imagenes.front().second.empty()) return std::nullopt;
        return ruta_local(imagenes.front().second);
    }
    if (e == entorno::Escritorio::kde) {
        for (auto& [plugin, valor] : imagenes_plasma())
            if (plugin == "org.kde.image" && !valor.empty()) return ruta_local(valor);
    }
    return std::nullopt;
}

// The live background goes first, so a picture set by another program appears even if the history
// lacks it. Its copy in the history is then dropped as a duplicate, and pictures since deleted are
// left out.
std::vector<std::string> fondos_recientes() {
    std::vector<std::string> candidatos;
    if (auto actual = fondo_actual()) candidatos.push_back(std::move(*actual));
    for (auto& h : historial_fondos()) candidatos.push_back(std::move(h));
    std::vector<std::string> lista;
    for (auto& c : candidatos) {
        // Linux names are case-sensitive: paths are the same only byte for byte.
        if (c.empty() || !existe_archivo(c) || std::find(lista.begin(), lista.end(), c) != lista.end()) continue;
        lista.push_back(std::move(c));
    }
    return lista;
}

Resultado<void> poner_fondo(std::string_view ruta) {
    std::string r(ruta);
    struct stat st{};
    // The path must be absolute: g_filename_to_uri refuses a relative one, and the stored settings
    // would have no folder to resolve it against.
    if (r.empty() || r.front() != '/' || ::stat(r.c_str(), &st) != 0) return fallo("no existe " + r);
    gchar* uri = g_filename_to_uri(r.c_str(), nullptr, nullptr);
    if (!uri) return fallo("no existe " + r);
    const std::string u = uri;
    g_free(uri);

    const auto e = entorno::en_uso();
    Resultado<void> hecho = fallo(NO_DEJA);
    if (auto a = ajustes_de_fondo(e)) hecho = poner_gsettings(*a, e == entorno::Escritorio::gnome, r, u);
    else if (e == entorno::Escritorio::xfce) hecho = poner_xfce(r);
    else if (e == entorno::Escritorio::kde) hecho = poner_plasma(u);
    if (!hecho) return hecho;

    // The new picture moves to the front and its older entry is left out: with a, b, c stored,
    // setting b gives b, a, c. Slots are written from 0 and anything past the fifth falls off. A
    // failed write is ignored, because the background has already changed.
    std::vector<std::string> nuevo{r};
    for (auto& h : historial_fondos())
        if (!h.empty() && h != r) nuevo.push_back(std::move(h));
    for (int i = 0; i < MAXIMO_HISTORIAL && i < static_cast<int>(nuevo.size()); ++i)
        (void)registro::escribir_texto(CLAVE_HISTORIAL, nombre_historial(i), nuevo[static_cast<std::size_t>(i)]);
    return {};
}

// Equal paths written differently share a key: separators and inner "." pieces aren't hashed, so
// "/a/b", "/a//b" and "/a/./b" agree. The lengths folded into c keep "/ab/c" and "/a/bc" apart,
// though both append "abc". A ".." is hashed as it stands. Changing the order or layout of these
// bytes would orphan the thumbnails already cached.
std::uint64_t clave_miniatura(std::string_view ruta, std::uint32_t ancho, std::uint64_t filetime) {
    // The path's components in order, then their running length count, as a path hashes.
    std::string b;
    b.reserve(ruta.size() + 24);
    std::uint64_t c = 0;
    std::size_t inicio = 0;
    auto componente = [&](std::size_t desde, std::size_t hasta) {
        b.append(ruta.substr(desde, hasta - desde));
        // For "/ab/c": 2 rotated right by 2 is 0x8000000000000000, then adding 1 and rotating
        // again gives 0x6000000000000000.
        c = std::rotr(c + (hasta - desde), 2);
    };
    for (std::size_t i = 0; i < ruta.size(); ++i) {
        if (ruta[i] != '/') continue;
        if (i > inicio) componente(inicio, i);
        inicio = i + 1;
        // A "." component right after a separator is not a component.
        std::string_view resto = ruta.substr(inicio);
        // Skipping the dot leaves inicio on the next separator or at the end, where an empty piece
        // is not added.
        if (resto == "." || (resto.size() >= 2 && resto[0] == '.' && resto[1] == '/')) ++inicio;
    }
    if (inicio < ruta.size()) componente(inicio, ruta.size());
    agregar_u64(b, c);
    agregar_u32(b, ancho);
    agregar_u64(b, filetime);
    return sistema::siphash13(std::string_view(b));
}

std::pair<std::uint32_t, std::uint32_t> tamano_miniatura(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
    if (w == 0 || h == 0) return {1, 1};
    // The picture is fitted into a box n wide and 2n high, keeping its shape. For n = 320,
    // 1920x1080 meets the width limit and gives 320x180; for n = 200, 1000x4000 meets the height
    // limit, scale 0.1, and gives 100x400. Small pictures are enlarged the same way.
    double escala = std::min(static_cast<double>(n) / w, 2.0 * n / h);
    auto lado = [&](std::uint32_t v) {
        double r = std::round(v * escala);
        // At least 1, so a very thin picture doesn't lose a side; the upper bound keeps the
        // conversion to 32 bits defined.
        return static_cast<std::uint32_t>(std::clamp(r, 1.0, 4294967295.0));
    };
    return {lado(w), lado(h)};
}

std::optional<std::string> miniatura_fondo(std::string_view ruta, std::uint32_t ancho) {
    std::string r(ruta);
    struct stat st{};
    if (r.empty() || ::stat(r.c_str(), &st) != 0) return std::nullopt;
    // 100 ns units since 1601, as the cached names were always keyed.
    const std::uint64_t filetime = (static_cast<std::uint64_t>(st.st_mtim.tv_sec) + 11644473600ull) * 10'000'000ull +
                                   static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
    // The modification time is part of the key, so a picture that has changed gets a new thumbnail
    // instead of the old one.
    const std::uint64_t clave = clave_miniatura(r, ancho, filetime);
    fs::path carpeta = sistema::carpeta_de_datos() / "thumbs";
    crear_carpeta_privada(carpeta);
    fs::path archivo = carpeta / (hex_sin_ceros(clave) + ".jpg");
    std::error_code ec;
    if (fs::exists(archivo, ec)) {
        auto bytes = leer_bytes(archivo);
        if (!bytes) return std::nullopt;
        return sistema::url_de_datos("image/jpeg", *bytes);
    }
    auto imagen = imagen::leer_archivo(r);
    if (!imagen || imagen->ancho == 0 || imagen->alto == 0) return std::nullopt;
    auto [w, h] = tamano_miniatura(imagen->ancho, imagen->alto, ancho);
    // Checked after sizing and before resizing, because a large ancho could ask for far more
    // pixels than the source has. The product is taken in 64 bits, as two 32-bit sides can
    // overflow 32.
    if (static_cast<std::uint64_t>(w) * h > imagen::MAXIMO_DE_PIXELES) return std::nullopt;
    auto pequena = imagen::redimensionar(*imagen, w, h, imagen::Filtro::triangulo);
    auto jpeg = imagen::a_jpeg(pequena, 75);
    // The reply is built from the stored file, so a thumbnail that can't be saved gives none.
    if (!jpeg || !escribir_entero(archivo, *jpeg)) return std::nullopt;
    auto bytes = leer_bytes(archivo);
    if (!bytes) return std::nullopt;
    return sistema::url_de_datos("image/jpeg", *bytes);
}

}  // namespace kuvo::pantalla
