// What plays and its transport commands: the rules behind the record, then the MPRIS source against
// python3-dbusmock players on the session bus (scripts/con-llavero gives one).

#include "sistema/multimedia.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "tests/plataforma/dbusmock.hpp"

namespace kuvo::controles {
namespace {

namespace dbus = plataforma::dbus;
namespace fs = std::filesystem;
using pruebas::Simulacro;

TEST(Multimedia, NombreDeApp) {
    // One .exe ending is removed, in any case, and then the part after the last dot is kept:
    // "Reproductor.exe.EXE" loses its ending and leaves "exe". A packaged app's name also loses
    // what follows the underscore. An identifier made only of hexadecimal digits tells a person
    // nothing and gives an empty name.
    const std::pair<const char*, const char*> casos[] = {
        {"Reproductor.exe", "Reproductor"},
        {"Reproductor.EXE", "Reproductor"},
        {"Reproductor.exe.EXE", "exe"},
        {"Editorial.AppName_8wekyb3d8bbwe!App", "AppName"},
        {"0123456789abcdef", ""},
        {"DEADBEEF", ""},
        {"", ""},
        {"VLC media player", "VLC media player"},
        {"org.gnome.Music", "Music"},
    };
    for (const auto& [id, nombre] : casos) EXPECT_EQ(nombre_de_app(id), nombre) << id;
    // The player's own Identity wins. Without one, the name comes from the bus name, less the
    // MPRIS prefix and the trailing instance number that tells several copies of a player apart.
    EXPECT_EQ(identificador_mpris("Reproductor Kuvo", "org.mpris.MediaPlayer2.kuvo"), "Reproductor Kuvo");
    EXPECT_EQ(identificador_mpris("", "org.mpris.MediaPlayer2.vlc.instance4242"), "vlc");
    EXPECT_EQ(identificador_mpris("", "org.mpris.MediaPlayer2.chromium.instance12"), "chromium");
}

TEST(Multimedia, EsVideo) {
    // Local files are judged by extension, ignoring case and anything after a question mark. Web
    // addresses are judged by host: subdomains count, so player.vimeo.com is video, but
    // notyoutube.com only ends in the same letters and is not. YouTube's music host is the
    // exception and counts as music.
    const std::pair<const char*, bool> casos[] = {
        {"file:///home/ana/V%C3%ADdeos/viaje.MKV", true},
        {"file:///home/ana/peli.mp4?t=3", true},
        {"file:///home/ana/M%C3%BAsica/tema.mp3", false},
        {"https://www.youtube.com/watch?v=abc", true},
        {"https://youtu.be/abc", true},
        {"https://music.youtube.com/watch?v=abc", false},
        {"https://notyoutube.com/watch", false},
        {"https://player.vimeo.com/video/1", true},
        {"https://radio.example/stream.ogg", false},
        {"", false},
    };
    for (const auto& [url, video] : casos) EXPECT_EQ(es_video(url), video) << url;
}

TEST(Multimedia, PortadaSoloDeArchivosPequenos) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("kuvo-portada-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto escribir = [&](const char* nombre, const std::string& datos) {
        // The stream is a temporary that closes at the end of the statement, so the data is in the
        // file before its address is returned.
        std::ofstream(dir / nombre, std::ios::binary) << datos;
        return "file://" + (dir / nombre).string();
    };
    // The type comes from the first bytes and not from the extension. The six bytes make exactly
    // eight base64 characters, so there is no padding.
    EXPECT_EQ(portada_de(escribir("p.png", "\x89PNG\r\n")), "data:image/png;base64,iVBORw0K");
    // Fewer than four bytes: labelled JPEG.
    EXPECT_EQ(portada_de(escribir("t.bin", "abc")), "data:image/jpeg;base64,YWJj");
    EXPECT_EQ(portada_de(escribir("vacia.jpg", "")), std::nullopt);
    // 9 MiB, over the size allowed for a cover. This and the cases around it (empty file, web
    // address, folder) give no cover at all and not an error.
    EXPECT_EQ(portada_de(escribir("grande.jpg", std::string(9u << 20, 'x'))), std::nullopt);
    EXPECT_EQ(portada_de("https://example.com/a.png"), std::nullopt);
    EXPECT_EQ(portada_de("file://" + dir.string()), std::nullopt);
    fs::remove_all(dir);

    // A position past the end is brought back to the duration, but a duration of 0 means it is
    // unknown and must not pull the position to 0.
    EXPECT_EQ(posicion_acotada(300, 240), 240);
    EXPECT_EQ(posicion_acotada(300, 0), 300);
}

TEST(Multimedia, LeerOrden) {
    // A seek before the start is accepted and becomes the start, not an error.
    EXPECT_EQ(leer_orden("seek:-20")->segundos, 0);
    EXPECT_EQ(leer_orden("seek:93.5")->segundos, 93.5);
    // Commands are matched exactly, including case, and everything after "seek:" has to be a
    // number: even the leading space in "seek: 3" is refused.
    for (const char* mala : {"seek:", "seek:abc", "Play", "stop", "seek: 3"}) EXPECT_FALSE(leer_orden(mala)) << mala;
}

constexpr const char* RUTA = "/org/mpris/MediaPlayer2";
constexpr const char* IFAZ = "org.mpris.MediaPlayer2.Player";

// A fake player: the Player interface with the given properties, Identity on the root interface,
// and every transport method recorded.
struct Reproductor {
    Simulacro mock;

    Reproductor(const std::string& nombre, const std::string& propiedades)
        : mock(dbus::Bus::sesion, nombre, {nombre, RUTA, IFAZ}) {
        // A constructor cannot report failure to the test, so it stops here and each test checks
        // `mock.listo()` before going on.
        if (!mock.listo()) return;
        // `propiedades` is pasted into GVariant text, so it must be a valid dictionary in that
        // format: an apostrophe inside a title would end the string early, and a percent sign
        // would be taken as a placeholder. GLib aborts the process on text it cannot parse.
        mock.mock(RUTA, "AddProperties", g_variant_new_parsed(("('org.mpris.MediaPlayer2.Player', " + propiedades + ")").c_str()));
        mock.mock(RUTA, "AddProperties",
                  g_variant_new_parsed("('org.mpris.MediaPlayer2', {'Identity': <'Reproductor Kuvo'>})"));
        for (const char* m : {"Play", "Pause", "PlayPause", "Next", "Previous"}) mock.metodo(RUTA, IFAZ, m, "", "", "");
        mock.metodo(RUTA, IFAZ, "SetPosition", "ox", "", "");
        mock.metodo(RUTA, IFAZ, "Seek", "x", "", "");
    }

    // The calls received, as "Metodo" or "Metodo args".
    std::vector<std::string> llamadas() {
        std::vector<std::string> r;
        auto v = mock.mock(RUTA, "GetCalls", nullptr);
        if (!v) return r;
        // Each child value comes with a reference of its own, hence the matching unref for
        // `lista`, `llamada` and `args`.
        GVariant* lista = g_variant_get_child_value(v->get(), 0);
        for (gsize i = 0; i < g_variant_n_children(lista); ++i) {
            GVariant* llamada = g_variant_get_child_value(lista, i);
            const gchar* metodo = nullptr;
            GVariant* args = nullptr;
            // The format skips the timestamp, borrows the method name from `llamada` and takes a
            // new reference to the arguments. The name must therefore be copied into `s` before
            // `llamada` is released.
            g_variant_get(llamada, "(t&s@av)", nullptr, &metodo, &args);
            std::string s = metodo;
            if (g_variant_n_children(args) > 0) {
                // FALSE asks for no type annotations, but values boxed in a variant are printed
                // with their type anyway; that is why the tests expect text such as <int64 0>.
                gchar* texto = g_variant_print(args, FALSE);
                s += std::string(" ") + texto;
                g_free(texto);
            }
            g_variant_unref(args);
            g_variant_unref(llamada);
            r.push_back(std::move(s));
        }
        g_variant_unref(lista);
        return r;
    }
};

std::string metadatos(const std::string& titulo, const std::string& extra = "") {
    // MPRIS counts in microseconds, so this track lasts 240 s. `extra` goes in before the closing
    // brace and must begin with a comma.
    return "{'mpris:trackid': <objectpath '/org/kuvo/pista/1'>, 'mpris:length': <int64 240000000>, "
           "'xesam:title': <'" + titulo + "'>, 'xesam:artist': <['Ana', 'Beto']>" + extra + "}";
}

std::string propiedades(const std::string& estado, const std::string& meta, long long posicion_us = 100000000,
                        bool puede = true) {
    // `puede` turns off every capability except CanSeek, so a player that refuses play, pause and
    // next can still be asked to seek. The default position is 100 s.
    const std::string b = puede ? "true" : "false";
    return "{'PlaybackStatus': <'" + estado + "'>, 'Metadata': <" + meta + ">, 'Position': <int64 " +
           std::to_string(posicion_us) + ">, 'CanPlay': <" + b + ">, 'CanPause': <" + b + ">, 'CanGoNext': <" + b +
           ">, 'CanGoPrevious': <" + b + ">, 'CanSeek': <true>}";
}

struct MultimediaEscritorio : ::testing::Test {
    std::shared_ptr<FuenteMultimedia> mpris = multimedia_del_sistema();
};

TEST_F(MultimediaEscritorio, LaSesionDelReproductor) {
    const fs::path png = fs::temp_directory_path() / ("kuvo-tapa-" + std::to_string(getpid()) + ".png");
    std::ofstream(png, std::ios::binary) << "\x89PNG....";
    Reproductor r("org.mpris.MediaPlayer2.kuvo",
                  propiedades("Playing", metadatos("Canción", ", 'mpris:artUrl': <'file://" + png.string() + "'>")));
    ASSERT_TRUE(r.mock.listo());
    auto s = mpris->sesion();
    ASSERT_TRUE(s);
    // The whole record is compared as text, which also fixes the order of the fields, the artists
    // joined by a comma, and the microseconds turned into seconds.
    EXPECT_EQ(a_json(*s).dump(),
              R"({"app":"Reproductor Kuvo","title":"Canción","artist":"Ana, Beto","playing":true,"position":100.0,"duration":240.0,"cover":"data:image/png;base64,iVBORy4uLi4="})");
    // The cover is kept while the track stays: a changed file is not read again.
    std::ofstream(png, std::ios::binary) << "otra";
    EXPECT_EQ(mpris->sesion()->cover, "data:image/png;base64,iVBORy4uLi4=");
    fs::remove(png);
    EXPECT_EQ(mpris->que_suena(), EstadoMusica::musica);
}

TEST_F(MultimediaEscritorio, PosicionSinTituloYVideo) {
    {
        Reproductor r("org.mpris.MediaPlayer2.kuvo", propiedades("Paused", metadatos("Larga"), 300000000));
        ASSERT_TRUE(r.mock.listo());
        auto s = mpris->sesion();
        ASSERT_TRUE(s);
        // The player claims 300 s on a 240 s track, so the position is held at the end.
        EXPECT_EQ(s->position, 240);
        EXPECT_FALSE(s->playing);
        EXPECT_EQ(s->cover, std::nullopt);
        EXPECT_EQ(mpris->que_suena(), EstadoMusica::nada);
    }
    {
        Reproductor r("org.mpris.MediaPlayer2.kuvo",
                      propiedades("Playing", "{'xesam:title': <''>, 'xesam:url': <'https://www.youtube.com/watch?v=x'>}"));
        ASSERT_TRUE(r.mock.listo());
        // Neither title nor artist: no session, though something plays.
        EXPECT_EQ(mpris->sesion(), std::nullopt);
        EXPECT_EQ(mpris->que_suena(), EstadoMusica::video);
    }
}

TEST_F(MultimediaEscritorio, ElQueSuenaGanaAlPausado) {
    Reproductor a("org.mpris.MediaPlayer2.alfa", propiedades("Paused", metadatos("Pausada")));
    Reproductor b("org.mpris.MediaPlayer2.beta", propiedades("Playing", metadatos("Sonando")));
    Reproductor c("org.mpris.MediaPlayer2.gamma", propiedades("Stopped", metadatos("Parada")));
    ASSERT_TRUE(a.mock.listo() && b.mock.listo() && c.mock.listo());
    // The paused player comes first by name and was started first, so neither order decides: the
    // one playing wins.
    EXPECT_EQ(mpris->sesion()->title, "Sonando");
    ASSERT_TRUE(mpris->orden({Transporte::pause, 0}));
    EXPECT_EQ(b.llamadas(), std::vector<std::string>{"Pause"});
    EXPECT_TRUE(a.llamadas().empty());
    // With the playing one gone, the paused player is preferred to the stopped one. The source
    // must look at the bus again and not hold on to its earlier choice.
    b.mock.parar();
    EXPECT_EQ(mpris->sesion()->title, "Pausada");
}

TEST_F(MultimediaEscritorio, Ordenes) {
    Reproductor r("org.mpris.MediaPlayer2.kuvo", propiedades("Playing", metadatos("Tema"), 100000000));
    ASSERT_TRUE(r.mock.listo());
    for (const auto* p : {"play", "next", "previous", "play_pause", "seek:93.5", "seek:-20"})
        ASSERT_TRUE(mpris->orden(*leer_orden(p))) << p;
    // Since the player gives a track id, seeks are sent as absolute positions for that track: 93.5
    // s is 93500000 µs, and −20 was already read as 0.
    EXPECT_EQ(r.llamadas(), (std::vector<std::string>{"Play", "Next", "Previous", "PlayPause",
                                                      "SetPosition [<objectpath '/org/kuvo/pista/1'>, <int64 93500000>]",
                                                      "SetPosition [<objectpath '/org/kuvo/pista/1'>, <int64 0>]"}));
}

TEST_F(MultimediaEscritorio, OrdenesRechazadas) {
    {
        // No track id: the seek moves by the difference from where the player is.
        Reproductor r("org.mpris.MediaPlayer2.kuvo",
                      propiedades("Playing", "{'xesam:title': <'Sin pista'>}", 100000000, false));
        ASSERT_TRUE(r.mock.listo());
        // CanPause and CanPlay are false, so the order fails. The list of calls checked below
        // shows that neither method was even sent to the player.
        EXPECT_EQ(mpris->orden({Transporte::pause, 0}).error().mensaje, "la app que suena no aceptó la orden");
        EXPECT_EQ(mpris->orden({Transporte::play, 0}).error().mensaje, "la app que suena no aceptó la orden");
        // A declined next is accepted quietly.
        EXPECT_TRUE(mpris->orden({Transporte::next, 0}));
        ASSERT_TRUE(mpris->orden({Transporte::seek, 40}));
        // The target is 40 s and the player is at 100 s, so the relative move is −60 s. The
        // quietly accepted next does not appear here, as it was never sent.
        EXPECT_EQ(r.llamadas(), std::vector<std::string>{"Seek [<int64 -60000000>]"});
    }
    // The block above has ended and taken its player off the bus, so there is nothing left to
    // receive orders.
    EXPECT_EQ(mpris->orden({Transporte::play, 0}).error().mensaje, "no suena nada");
    EXPECT_EQ(mpris->sesion(), std::nullopt);
    EXPECT_EQ(mpris->que_suena(), EstadoMusica::nada);
}

TEST_F(MultimediaEscritorio, SinPistaUnaPosicionAntesDelPrincipioEsElPrincipio) {
    // The player's own position, however far before the start, moves it by the seconds asked.
    for (long long posicion : {-1LL, std::numeric_limits<long long>::min() + 11427950}) {
        Reproductor r("org.mpris.MediaPlayer2.kuvo", propiedades("Playing", "{'xesam:title': <'Sin pista'>}", posicion));
        ASSERT_TRUE(r.mock.listo());
        ASSERT_TRUE(mpris->orden({Transporte::seek, 12.5}));
        EXPECT_EQ(r.llamadas(), std::vector<std::string>{"Seek [<int64 12500000>]"}) << posicion;
    }
}

}  // namespace
}  // namespace kuvo::controles
