/*
 * Reports and controls the media player in use through one process-wide source. The free functions
 * copy the shared pointer to that source under a mutex and call it after unlocking, with a
 * fallback answer or an error when there is no source. Between them and the MPRIS part sit rules
 * with no bus access, which turn raw identifiers, addresses and positions into a session's name,
 * cover, kind and bounds. The MPRIS source picks a player afresh on each request, then reads its
 * properties or sends it a method. What it keeps between requests is the last cover, shared by its
 * instances.
 */
#include "sistema/multimedia.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "comun/texto.hpp"
#include "plataforma/dbus.hpp"

namespace kuvo::controles {

namespace {

// Held only to copy or replace the pointer. A call into the source can wait on a player, so it
// runs after unlocking.
std::mutex cerrojo_fuente;
std::shared_ptr<FuenteMultimedia> fuente_actual;

// A plain decimal: optional minus sign, digits, at most one point; nothing else.
std::optional<double> decimal(std::string_view s) {
    // The sign is dropped for the shape check only; from_chars below still reads the whole text,
    // minus included.
    std::string_view resto = s.starts_with('-') ? s.substr(1) : s;
    // Refuses "", "-", ".5" and "5."; from_chars alone would accept the last two.
    if (resto.empty() || resto.front() == '.' || resto.back() == '.') return std::nullopt;
    bool punto = false;
    for (char c : resto) {
        if (c == '.' && !punto) {
            punto = true;
            continue;
        }
        // Also keeps out "inf" and "nan", which from_chars takes as numbers, so a value that gets
        // through is finite.
        if (c < '0' || c > '9') return std::nullopt;
    }
    double v = 0;
    auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    // A digit string too large for a double ends here as an out-of-range error instead of becoming
    // infinity.
    if (ec != std::errc() || fin != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

// Words match exactly, case included. "seek:12.5" gives 12.5 seconds, "seek:-3" gives 0, and
// "seek:" or "seek:1e3" gives none.
std::optional<OrdenMultimedia> leer_orden(std::string_view palabra) {
    using enum Transporte;
    constexpr std::pair<std::string_view, Transporte> PALABRAS[] = {
        {"play", play}, {"pause", pause}, {"play_pause", play_pause}, {"next", next}, {"previous", previous},
    };
    for (const auto& [p, t] : PALABRAS)
        if (palabra == p) return OrdenMultimedia{t, 0};
    constexpr std::string_view BUSCAR = "seek:";
    if (!palabra.starts_with(BUSCAR)) return std::nullopt;
    auto s = decimal(palabra.substr(BUSCAR.size()));
    if (!s) return std::nullopt;
    return OrdenMultimedia{seek, *s < 0 ? 0 : *s};
}

// A null pointer removes the source. If this drops the last reference to the old one, its
// destructor runs with the lock held, so it must not call back into these functions.
void poner_fuente_multimedia(std::shared_ptr<FuenteMultimedia> fuente) {
    std::lock_guard l(cerrojo_fuente);
    fuente_actual = std::move(fuente);
}

// The returned copy keeps the source alive for its caller even if another thread replaces it
// meanwhile.
std::shared_ptr<FuenteMultimedia> fuente_multimedia() {
    std::lock_guard l(cerrojo_fuente);
    return fuente_actual;
}

std::optional<SesionMultimedia> sesion_multimedia() {
    auto f = fuente_multimedia();
    if (!f) return std::nullopt;
    return f->sesion();
}

// The word is checked before the source, so an unknown word is reported as such even when there is
// no source. `sin_fuente` is the error text for a missing source.
Resultado<void> orden_multimedia(std::string_view palabra, std::string_view sin_fuente) {
    auto orden = leer_orden(palabra);
    if (!orden) return fallo("orden desconocida: " + std::string(palabra));
    auto f = fuente_multimedia();
    if (!f) return fallo(std::string(sin_fuente));
    return f->orden(*orden);
}

EstadoMusica que_suena() {
    auto f = fuente_multimedia();
    return f ? f->que_suena() : EstadoMusica::nada;
}

// The handle belongs to the source current at this moment; setting another source later does not
// move the subscription to it. Null means nothing was subscribed.
std::shared_ptr<void> al_cambiar_multimedia(std::function<void()> f) {
    auto fuente = fuente_multimedia();
    return fuente ? fuente->al_cambiar(std::move(f)) : nullptr;
}

// ---- The rules behind a session's record ----

namespace {

// True for empty text as well, so a caller that cares must test for emptiness itself.
bool solo_hexadecimal(std::string_view s) {
    return std::ranges::all_of(s, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

void quitar_finales(std::string_view& s, std::string_view final_) {
    while (s.ends_with(final_)) s.remove_suffix(final_.size());
}

// 8 MiB: a bigger picture is not a cover worth sending to the page every second.
constexpr std::uintmax_t PORTADA_MAXIMA = 8u * 1024u * 1024u;

}  // namespace

std::string nombre_de_app(std::string_view identificador) {
    std::string_view s = identificador.substr(0, identificador.find('!'));
    quitar_finales(s, ".exe");
    quitar_finales(s, ".EXE");
    if (s.find_first_of("_.") != std::string_view::npos) {
        // The underscore cut comes first so that dots behind it do not count: "A.B_1.2" gives "B",
        // not "2".
        s = s.substr(0, s.find('_'));
        if (auto punto = s.rfind('.'); punto != std::string_view::npos) s = s.substr(punto + 1);
    }
    if (s.empty() || solo_hexadecimal(s)) return {};
    return std::string(s);
}

// The player's own identity wins. Otherwise the bus name is trimmed:
// "org.mpris.MediaPlayer2.abc.instance7" gives "abc". A name without the prefix is kept, minus any
// instance part.
std::string identificador_mpris(std::string_view identidad, std::string_view nombre_bus) {
    if (!identidad.empty()) return std::string(identidad);
    constexpr std::string_view PREFIJO = "org.mpris.MediaPlayer2.";
    std::string_view s = nombre_bus.starts_with(PREFIJO) ? nombre_bus.substr(PREFIJO.size()) : nombre_bus;
    if (auto i = s.find(".instance"); i != std::string_view::npos) s = s.substr(0, i);
    return std::string(s);
}

// Looks only at the first four bytes; whatever lacks the PNG signature is labelled JPEG, with no
// further check of the format.
std::string_view tipo_de_portada(std::string_view datos) {
    return datos.starts_with("\x89PNG") ? "image/png" : "image/jpeg";
}

// Turns a local cover file into a data: address that carries the picture itself. Web addresses,
// unreadable files and empty or oversized ones give none.
std::optional<std::string> portada_de(std::string_view url_arte) {
    if (!url_arte.starts_with("file://")) return std::nullopt;
    const std::string url(url_arte);
    // Decodes percent escapes and returns null for a malformed address. The string is allocated by
    // GLib, hence the g_free once it is copied into the path.
    gchar* ruta = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    if (!ruta) return std::nullopt;
    const std::filesystem::path camino(ruta);
    g_free(ruta);
    std::error_code ec;
    // Tested before opening, since opening a pipe could block. The error_code overloads report
    // failure here without throwing.
    if (!std::filesystem::is_regular_file(camino, ec)) return std::nullopt;
    const auto tamano = std::filesystem::file_size(camino, ec);
    // The size limit has to be checked before the buffer of that size is allocated.
    if (ec || tamano == 0 || tamano > PORTADA_MAXIMA) return std::nullopt;
    std::ifstream archivo(camino, std::ios::binary);
    std::string datos(tamano, '\0');
    // A file that shrank since it was measured gives a short read, which is refused rather than
    // sent padded with zeros.
    if (!archivo.read(datos.data(), static_cast<std::streamsize>(tamano))) return std::nullopt;
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(datos.data()), datos.size());
    std::string r = "data:" + std::string(tipo_de_portada(datos)) + ";base64," + base64;
    g_free(base64);
    return r;
}

// A web address is judged by its host alone, anything else by its file extension. Empty text is
// not a video.
bool es_video(std::string_view url) {
    const std::string minus = texto::minusculas(url);
    std::string_view u = minus;
    // Host of a web address: between "://" and the next "/", without a port or user.
    if (u.starts_with("http://") || u.starts_with("https://")) {
        u.remove_prefix(u.find("://") + 3);
        std::string_view anfitrion = u.substr(0, u.find_first_of("/?#"));
        if (auto arroba = anfitrion.rfind('@'); arroba != std::string_view::npos) anfitrion.remove_prefix(arroba + 1);
        anfitrion = anfitrion.substr(0, anfitrion.find(':'));
        if (anfitrion.starts_with("www.")) anfitrion.remove_prefix(4);
        if (anfitrion.starts_with("m.")) anfitrion.remove_prefix(2);
        constexpr std::string_view SITIOS[] = {"youtube.com", "youtu.be", "vimeo.com", "twitch.tv", "dailymotion.com",
                                               "netflix.com", "primevideo.com", "disneyplus.com"};
        // The music sub-site of a video site plays songs.
        if (anfitrion.starts_with("music.")) return false;
        // Web addresses return here either way, so the extension check below never sees them.
        return std::ranges::any_of(SITIOS, [&](std::string_view s) {
            // The dot test accepts "player.vimeo.com" but not "notvimeo.com". Equal lengths are
            // settled by the first comparison, so the index cannot go below zero.
            return anfitrion == s || (anfitrion.ends_with(s) && anfitrion[anfitrion.size() - s.size() - 1] == '.');
        });
    }
    // A file: its extension, with any query or fragment left out.
    u = u.substr(0, u.find_first_of("?#"));
    const auto barra = u.rfind('/');
    std::string_view nombre = barra == std::string_view::npos ? u : u.substr(barra + 1);
    const auto punto = nombre.rfind('.');
    if (punto == std::string_view::npos) return false;
    constexpr std::string_view EXTENSIONES[] = {"mp4", "m4v", "mkv", "webm", "avi", "mov", "wmv", "flv",
                                                "mpg", "mpeg", "ogv", "3gp", "ts", "m2ts", "vob"};
    // The address was lowercased at the top, so ".MKV" matches too.
    return std::ranges::find(EXTENSIONES, nombre.substr(punto + 1)) != std::end(EXTENSIONES);
}

// A duration of 0 counts as unknown and sets no bound: 200 of 180 gives 180, while 200 of 0 stays
// 200.
double posicion_acotada(double posicion, double duracion) {
    return duracion > 0 ? std::min(posicion, duracion) : posicion;
}

// ---- MPRIS ----

namespace {

namespace dbus = plataforma::dbus;
using namespace std::chrono_literals;

// A player that does not answer within this is treated as gone; the watcher asks every 2 s.
constexpr auto PLAZO_MPRIS = 1500ms;
constexpr std::string_view PREFIJO_MPRIS = "org.mpris.MediaPlayer2.";
constexpr const char* RUTA_MPRIS = "/org/mpris/MediaPlayer2";
constexpr const char* IFAZ_REPRODUCTOR = "org.mpris.MediaPlayer2.Player";
constexpr const char* IFAZ_RAIZ = "org.mpris.MediaPlayer2";
// The id MPRIS reserves for "no track"; an order to seek treats it like a missing id.
constexpr std::string_view SIN_PISTA = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr const char* NO_ACEPTO = "la app que suena no aceptó la orden";
// Keeps the parts of the cover key apart, so that title "ab" with artist "c" differs from "a" with
// "bc".
constexpr char SEPARADOR = '\x01';

// Last cover fetched: its key and outcome. Held only to copy or replace, never while reading a file.
struct Portada {
    std::mutex cerrojo;
    std::string clave;
    // None when the last fetch found no cover.
    std::optional<std::string> valor;
};

// A function-local static is built on first use, and C++ makes that safe between threads.
Portada& PORTADA() {
    static Portada p;
    return p;
}

dbus::Destino reproductor(const std::string& nombre) { return {nombre, RUTA_MPRIS, IFAZ_REPRODUCTOR}; }

// Microseconds to seconds; MPRIS gives lengths as x or t.
double segundos(const dbus::Variante& v) { return static_cast<double>(v.entero(0)) / 1e6; }

// Joins the non-empty names: "Ana", "" and "Luis" give "Ana, Luis".
std::string artistas(const dbus::Variante& v) {
    std::string r;
    for (const auto& a : v.textos()) {
        if (a.empty()) continue;
        if (!r.empty()) r += ", ";
        r += a;
    }
    // Some players give a plain string.
    return r.empty() ? v.texto() : r;
}

// Seconds to whole microseconds, saturating; not-a-number and negatives give 0.
long long microsegundos(double s) {
    // NaN needs its own test because it compares false with everything and would reach the cast
    // below.
    if (std::isnan(s) || s <= 0) return 0;
    const double us = s * 1e6;
    // As a double the maximum rounds up to 2^63, which does not fit, so the test must be >= and
    // not >. Casting such a value would be undefined. Normal input is just scaled: 12.5 gives
    // 12500000.
    if (us >= static_cast<double>(std::numeric_limits<long long>::max())) return std::numeric_limits<long long>::max();
    return static_cast<long long>(us);
}

// Has no fields of its own. Because the player is chosen again on each call, two calls in a row
// may reach different players.
class MultimediaMpris final : public FuenteMultimedia {
public:
    std::optional<SesionMultimedia> sesion() override {
        auto c = dbus::conectar(dbus::Bus::sesion, PLAZO_MPRIS);
        if (!c) return std::nullopt;
        auto actual = sesion_actual(**c);
        if (!actual) return std::nullopt;
        auto p = dbus::propiedades(**c, reproductor(actual->nombre), PLAZO_MPRIS);
        if (!p) return std::nullopt;
        const auto metadatos = dbus::a_propiedades(valor(*p, "Metadata"));
        SesionMultimedia s;
        s.title = valor(metadatos, "xesam:title").texto();
        s.artist = artistas(valor(metadatos, "xesam:artist"));
        // A session without media information does not count.
        if (s.title.empty() && s.artist.empty()) return std::nullopt;
        s.playing = valor(*p, "PlaybackStatus").texto() == "Playing";
        // A negative length becomes 0, which posicion_acotada takes as unknown.
        s.duration = std::max(0.0, segundos(valor(metadatos, "mpris:length")));
        // Read live from the player: no extrapolation.
        s.position = posicion_acotada(std::max(0.0, segundos(valor(*p, "Position"))), s.duration);
        // Identity lives on the root interface, not on Player, so it needs its own request. If
        // that fails the session still stands and the name comes from the bus name.
        auto identidad = dbus::propiedad(**c, {actual->nombre, RUTA_MPRIS, IFAZ_RAIZ}, "Identity", PLAZO_MPRIS);
        s.app = nombre_de_app(identificador_mpris(identidad ? identidad->texto() : "", actual->nombre));
        s.cover = portada(actual->nombre + SEPARADOR + s.title + SEPARADOR + s.artist,
                          valor(metadatos, "mpris:artUrl").texto());
        return s;
    }

    // Picks the player, reads its capability flags and maps the order to an MPRIS method. Refused
    // play and pause are errors; the other orders return success without sending anything.
    Resultado<void> orden(const OrdenMultimedia& orden) override {
        auto c = dbus::conectar(dbus::Bus::sesion, PLAZO_MPRIS);
        if (!c) return fallo(c.error().como_error("no se pudo hablar con los reproductores"));
        auto actual = sesion_actual(**c);
        if (!actual) return fallo("no suena nada");
        const auto destino = reproductor(actual->nombre);
        auto p = dbus::propiedades(**c, destino, PLAZO_MPRIS);
        if (!p) return fallo(p.error().como_error("el reproductor no respondió"));
        auto puede = [&](const char* nombre) { return valor(*p, nombre).booleano(false); };
        // Each case either sets this or returns. A new Transporte value needs its own case, or the
        // call below would get a null method name.
        const char* metodo = nullptr;
        dbus::Variante args;
        switch (orden.transporte) {
            case Transporte::play:
                if (!puede("CanPlay")) return fallo(NO_ACEPTO);
                metodo = "Play";
                break;
            case Transporte::pause:
                if (!puede("CanPause")) return fallo(NO_ACEPTO);
                metodo = "Pause";
                break;
            // A player that cannot do the others declines quietly, as the command expects.
            case Transporte::play_pause:
                if (!puede("CanPause") && !puede("CanPlay")) return {};
                metodo = "PlayPause";
                break;
            case Transporte::next:
                if (!puede("CanGoNext")) return {};
                metodo = "Next";
                break;
            case Transporte::previous:
                if (!puede("CanGoPrevious")) return {};
                metodo = "Previous";
                break;
            case Transporte::seek: {
                if (!puede("CanSeek")) return {};
                const long long destino_us = microsegundos(orden.segundos);
                const auto pista = valor(dbus::a_propiedades(valor(*p, "Metadata")), "mpris:trackid").texto();
                // The "o" format in g_variant_new requires a valid object path, so an id that is
                // not one takes the Seek route.
                if (!pista.empty() && pista != SIN_PISTA && g_variant_is_object_path(pista.c_str())) {
                    metodo = "SetPosition";
                    // SetPosition takes an absolute position. The cast matters because
                    // g_variant_new is variadic and "x" reads exactly a gint64.
                    args = dbus::Variante::tomar(g_variant_new("(ox)", pista.c_str(), static_cast<gint64>(destino_us)));
                } else {
                    // Without a track id the player only moves by an offset from where it is; a
                    // position before the start counts as the start (and keeps the offset in range).
                    const long long ahora = std::max(0LL, valor(*p, "Position").entero(0));
                    metodo = "Seek";
                    // Seek takes a signed offset: a target of 30 s with the player at 45 s sends
                    // -15000000.
                    args = dbus::Variante::tomar(g_variant_new("(x)", static_cast<gint64>(destino_us - ahora)));
                }
                break;
            }
        }
        auto r = dbus::llamar(**c, destino, metodo, args, nullptr, PLAZO_MPRIS);
        if (!r) return fallo(r.error().como_error("el reproductor no aceptó la orden"));
        return {};
    }

    EstadoMusica que_suena() override {
        auto c = dbus::conectar(dbus::Bus::sesion, PLAZO_MPRIS);
        if (!c) return EstadoMusica::nada;
        // The playback state and the track come together, in one round trip per player.
        auto actual = sesion_actual(**c, true);
        // The chosen player may be paused or stopped when none is playing, and that counts as
        // nothing playing.
        if (!actual || actual->estado != "Playing") return EstadoMusica::nada;
        dbus::Variante metadatos = valor(actual->propiedades, "Metadata");
        if (!metadatos) {
            // A player whose properties could not be read together; a failure leaves "musica".
            auto m = dbus::propiedad(**c, reproductor(actual->nombre), "Metadata", PLAZO_MPRIS);
            if (!m) return EstadoMusica::musica;
            metadatos = *m;
        }
        // A track without an address falls to music, since es_video is false for empty text.
        return es_video(valor(dbus::a_propiedades(metadatos), "xesam:url").texto()) ? EstadoMusica::video
                                                                                    : EstadoMusica::musica;
    }

    // A player's PropertiesChanged on its Player interface (its playback state, its track), and a
    // player coming onto or leaving the bus. Nothing else they say changes what plays.
    std::shared_ptr<void> al_cambiar(std::function<void()> f) override {
        auto c = dbus::conectar(dbus::Bus::sesion, PLAZO_MPRIS);
        if (!c) return nullptr;
        // Returned as shared_ptr<void>, which still destroys the vector properly, so the caller
        // ends both subscriptions by dropping the handle.
        auto suscripciones = std::make_shared<std::vector<dbus::Suscripcion>>();
        suscripciones->push_back(dbus::suscribir(
            *c, {"", RUTA_MPRIS, "org.freedesktop.DBus.Properties"}, "PropertiesChanged", [f](const dbus::Senal& s) {
                // The type must be checked first: g_variant_get_child requires a format that
                // matches the data. "&s" borrows the text from the message, so it is not freed.
                if (!s.parametros || !g_variant_is_of_type(s.parametros.get(), G_VARIANT_TYPE("(sa{sv}as)"))) return;
                const gchar* interfaz = nullptr;
                g_variant_get_child(s.parametros.get(), 0, "&s", &interfaz);
                if (interfaz && std::string_view(interfaz) == IFAZ_REPRODUCTOR) f();
            }));
        suscripciones->push_back(dbus::suscribir(
            *c, {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"}, "NameOwnerChanged",
            [f](const dbus::Senal& s) {
                if (!s.parametros || !g_variant_is_of_type(s.parametros.get(), G_VARIANT_TYPE("(sss)"))) return;
                const gchar* nombre = nullptr;
                g_variant_get_child(s.parametros.get(), 0, "&s", &nombre);
                // The bus announces owner changes for all kinds of names; only those of players
                // are passed on.
                if (nombre && std::string_view(nombre).starts_with(PREFIJO_MPRIS)) f();
            }));
        // Both subscriptions or none: if one failed, returning null drops the other along with the
        // vector.
        for (const auto& s : *suscripciones)
            if (!s) return nullptr;
        return suscripciones;
    }

private:
    struct Actual {
        std::string nombre;
        std::string estado;
        dbus::Propiedades propiedades;  // the player's properties, when they were asked for
    };

    // The player is gone or hung, rather than refusing this one request.
    static bool sin_respuesta(const dbus::ErrorBus& e) {
        for (std::string_view n : {"Timeout", "NoReply", "ServiceUnknown", "NameHasNoOwner", "Disconnected"})
            if (e.nombre == "org.freedesktop.DBus.Error." + std::string(n)) return true;
        return false;
    }

    // A missing key gives an empty value instead of an error, so callers can chain reads without
    // checking each step.
    static dbus::Variante valor(const dbus::Propiedades& p, const char* clave) {
        auto i = p.find(clave);
        return i == p.end() ? dbus::Variante() : i->second;
    }

    // The player that counts: the first Playing by sorted name, else the first Paused, else the first.
    // With `todas`, each player's properties are read whole instead of its state alone (same cost
    // on the bus); a player that cannot give them all is asked for its state alone.
    static std::optional<Actual> sesion_actual(const dbus::Conexion& c, bool todas = false) {
        auto todos = dbus::nombres(c, PLAZO_MPRIS);
        if (!todos) return std::nullopt;
        std::vector<std::string> jugadores;
        for (auto& n : *todos)
            if (n.starts_with(PREFIJO_MPRIS)) jugadores.push_back(std::move(n));
        // The bus promises no order for its names; sorting keeps the choice steady from one call
        // to the next.
        std::ranges::sort(jugadores);
        std::optional<Actual> pausado, primero;
        for (const auto& j : jugadores) {
            Actual a{j, {}, {}};
            if (todas) {
                // On a timeout the player is skipped at once, so it does not cost a second wait
                // below. Other errors leave the properties empty, which leads to the single
                // request for its state.
                auto p = dbus::propiedades(c, reproductor(j), PLAZO_MPRIS);
                if (p)
                    a.propiedades = std::move(*p);
                else if (sin_respuesta(p.error()))
                    continue;  // a player that does not answer is left out
            }
            if (auto i = a.propiedades.find("PlaybackStatus"); i != a.propiedades.end()) {
                a.estado = i->second.texto();
            } else {
                // Reached when only the state is wanted, and also when the properties read
                // together had no PlaybackStatus.
                auto estado = dbus::propiedad(c, reproductor(j), "PlaybackStatus", PLAZO_MPRIS);
                // A player that does not answer is left out.
                if (!estado) continue;
                a.estado = estado->texto();
            }
            // Ends the search, so later players are not asked. With a paused, b playing and c
            // playing, b is returned.
            if (a.estado == "Playing") return a;
            if (a.estado == "Paused" && !pausado) pausado = a;
            // Catches players in another state, such as stopped, for when none is playing or
            // paused.
            if (!primero) primero = a;
        }
        return pausado ? pausado : primero;
    }

    // The lock is released while the file is read, so two threads may both read the same cover;
    // the last to finish sets the cache.
    static std::optional<std::string> portada(const std::string& clave, const std::string& url) {
        auto& cache = PORTADA();
        {
            std::lock_guard l(cache.cerrojo);
            // Only a found cover counts as a hit. A failed one is tried again on the next call, so
            // a file that appears later is picked up.
            if (cache.clave == clave && cache.valor) return cache.valor;
        }
        auto nueva = portada_de(url);
        std::lock_guard l(cache.cerrojo);
        // Key and outcome change under the same lock, so a reader never sees one track's key with
        // another's cover.
        cache.clave = clave;
        cache.valor = nueva;
        return nueva;
    }
};

}  // namespace

std::shared_ptr<FuenteMultimedia> multimedia_del_sistema() { return std::make_shared<MultimediaMpris>(); }

}  // namespace kuvo::controles
