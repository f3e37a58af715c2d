/*
 * Checks the media and sound commands, the opening of outside targets and the launch of settings
 * pages. The media and sound commands reach whichever sources were last installed, so the fixture
 * puts in fakes that record orders and give prepared answers. Opening a target goes through
 * callbacks handed in by the test, which show both what was called and in which order. The
 * settings tests start a real process, a small script found through PATH that leaves its arguments
 * in a file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/paneles/medios.hpp"
#include "sistema/paginas_ajustes.hpp"
#include "tests/sistema/medios_falsos.hpp"

namespace kuvo::paneles {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using controles::Transporte;

// The caller supplies this text, and the commands return it as their error when no source is
// installed.
constexpr std::string_view SIN = "todavía no está disponible";

// Sources set for one test and taken away after it, so that no other test sees them.
class Medios : public ::testing::Test {
protected:
    // The test keeps its own share of each fake, so it can change the answers and read the orders
    // after handing them over.
    std::shared_ptr<controles::MultimediaFalsa> mm = std::make_shared<controles::MultimediaFalsa>();
    std::shared_ptr<controles::SonidoFalso> so = std::make_shared<controles::SonidoFalso>();
    // Called by the tests that want sources; without it a test sees the state with none installed.
    void conFuentes() {
        controles::poner_fuente_multimedia(mm);
        controles::poner_fuente_sonido(so);
    }
    void TearDown() override {
        controles::poner_fuente_multimedia(nullptr);
        controles::poner_fuente_sonido(nullptr);
    }
};

// Words must match exactly, with no change of case or trimming. After "seek:" only a plain decimal
// number is accepted: exponents, a trailing point, blanks and nan are refused. A negative position
// is still a valid order and becomes 0, as in "seek:-4".
TEST(OrdenMultimedia, PalabrasExactasYSeekConNumero) {
    struct Caso {
        std::string_view palabra;
        std::optional<Transporte> transporte;
        double segundos = 0;
    };
    const Caso casos[] = {
        {"play", Transporte::play},          {"pause", Transporte::pause},
        {"play_pause", Transporte::play_pause}, {"next", Transporte::next},
        {"previous", Transporte::previous},  {"seek:83.5", Transporte::seek, 83.5},
        {"seek:-4", Transporte::seek, 0},    {"seek:12", Transporte::seek, 12},
        {"Play", std::nullopt},              {"PAUSE", std::nullopt},
        {" play", std::nullopt},             {"seek:", std::nullopt},
        {"seek:abc", std::nullopt},          {"seek:1e3", std::nullopt},
        {"seek: 5", std::nullopt},           {"seek:5.", std::nullopt},
        {"seek:nan", std::nullopt},          {"", std::nullopt},
    };
    for (const auto& c : casos) {
        auto o = controles::leer_orden(c.palabra);
        // Stops the test when only one side has a value, so past the next line both can be read.
        ASSERT_EQ(o.has_value(), c.transporte.has_value()) << c.palabra;
        if (!o) continue;
        EXPECT_EQ(o->transporte, *c.transporte) << c.palabra;
        EXPECT_DOUBLE_EQ(o->segundos, c.segundos) << c.palabra;
    }
}

TEST_F(Medios, SinFuentesNadaSuenaYLoDemasNoEstaDisponible) {
    // Having no source is not an error for this query: it answers null, where the commands below
    // fail.
    EXPECT_TRUE(media_now().is_null());
    EXPECT_EQ(media_cmd("play", SIN).error().mensaje, SIN);
    // The word is checked first.
    EXPECT_EQ(media_cmd("Play", SIN).error().mensaje, "orden desconocida: Play");
    EXPECT_EQ(audio_list(SIN).error().mensaje, SIN);
    EXPECT_EQ(audio_default("x", SIN).error().mensaje, SIN);
    EXPECT_EQ(isla_musica(SIN).error().mensaje, SIN);
}

TEST_F(Medios, LasOrdenesLleganALaSesionYSusErroresVuelven) {
    conFuentes();
    ASSERT_TRUE(media_cmd("seek:-3", SIN));
    ASSERT_TRUE(media_cmd("next", SIN));
    ASSERT_EQ(mm->ordenes.size(), 2u);
    EXPECT_EQ(mm->ordenes[0].transporte, Transporte::seek);
    EXPECT_EQ(mm->ordenes[0].segundos, 0);
    EXPECT_EQ(mm->ordenes[1].transporte, Transporte::next);
    for (std::string_view mala : {"seek:", "seek:ab", "Play"})
        EXPECT_EQ(media_cmd(mala, SIN).error().mensaje, "orden desconocida: " + std::string(mala));
    // The count is still the two accepted orders, so the refused words never reached the session.
    EXPECT_EQ(mm->ordenes.size(), 2u);
    mm->respuesta = fallo("no suena nada");
    EXPECT_EQ(media_cmd("play", SIN).error().mensaje, "no suena nada");
}

TEST_F(Medios, LaSesionEnPausaSaleConSusClavesEnOrden) {
    conFuentes();
    // A source with no session answers null, just as having no source does.
    EXPECT_TRUE(media_now().is_null());
    mm->actual = controles::SesionMultimedia{"Reproductor", "Canción", "", false, 83.5, 200, std::nullopt};
    // The comparison is on the written text, so it also fixes the key order and the number format:
    // a duration of 200 comes out as 200.0. An empty artist stays an empty string, while a missing
    // cover becomes null.
    EXPECT_EQ(json::escribir(media_now()),
              R"({"app":"Reproductor","title":"Canción","artist":"","playing":false,"position":83.5,"duration":200.0,"cover":null})");
    // The island's state is read from the source separately from the session, so it can say
    // "video" while the session above is paused.
    mm->suena = controles::EstadoMusica::video;
    EXPECT_EQ(*isla_musica(SIN), Json("video"));
}

TEST_F(Medios, DispositivosDeAudio) {
    conFuentes();
    so->lista = controles::DispositivosAudio{{{"alsa_output.a", "Altavoces", true}, {"alsa_output.b", "Auriculares", false}}, {}};
    EXPECT_EQ(json::escribir(*audio_list(SIN)),
              R"({"outputs":[{"id":"alsa_output.a","name":"Altavoces","default":true},{"id":"alsa_output.b","name":"Auriculares","default":false}],"inputs":[]})");
    // Success carries no data, only null; the chosen id reaches the source unchanged.
    EXPECT_TRUE(audio_default("alsa_output.b", SIN)->is_null());
    EXPECT_EQ(so->elegidos, std::vector<std::string>{"alsa_output.b"});
    so->respuesta = fallo("el servidor de sonido no aceptó el cambio");
    EXPECT_EQ(audio_default("x", SIN).error().mensaje, "el servidor de sonido no aceptó el cambio");
    so->lista = fallo("sin servidor de sonido");
    EXPECT_EQ(audio_list(SIN).error().mensaje, "sin servidor de sonido");
}

// Records the steps of the openers in the order they are called. The callbacks capture this, so
// the record must outlive them.
struct Registro {
    std::vector<std::string> pasos;
    // What both the web and the settings opener answer, so one assignment makes either of them
    // fail.
    Resultado<void> respuesta = {};
    Abridores abridores() {
        return {[this] { pasos.push_back("foco"); },
                [this](std::string_view d) {
                    pasos.push_back("web " + std::string(d));
                    return respuesta;
                },
                [this](std::string_view p) {
                    pasos.push_back("ajustes " + std::string(p));
                    return respuesta;
                }};
    }
};

// The prefixes are compared exactly, case included, and a refused target is turned down before the
// focus is given back, so it leaves no step at all.
TEST(AbrirExterno, SoloAjustesOWebsYElFocoVuelveAntes) {
    for (std::string_view malo : {"http://ejemplo.com", "MS-SETTINGS:sound", " https://ejemplo.com", "/etc/passwd",
                                  "file:///etc/passwd", "", "https:/x", "Https://ejemplo.com"}) {
        Registro r;
        auto res = abrir_externo(malo, r.abridores());
        ASSERT_FALSE(res) << malo;
        EXPECT_EQ(res.error().mensaje, DESTINO_RECHAZADO) << malo;
        EXPECT_TRUE(r.pasos.empty()) << malo;
    }
    Registro r;
    EXPECT_TRUE(abrir_externo("ms-settings:bluetooth", r.abridores()));
    EXPECT_TRUE(abrir_externo("https://ejemplo.com/a?b=1", r.abridores()));
    // The settings opener gets only the page name after the prefix, while the web opener gets the
    // whole address.
    EXPECT_EQ(r.pasos, (std::vector<std::string>{"foco", "ajustes bluetooth", "foco", "web https://ejemplo.com/a?b=1"}));
    r.respuesta = fallo("no hay esa página de ajustes");
    auto res = abrir_externo("ms-settings:windowsupdate", r.abridores());
    ASSERT_FALSE(res);
    // The opener's own error text is replaced by one message that names the full target.
    EXPECT_EQ(res.error().mensaje, "El sistema no pudo abrir ms-settings:windowsupdate");
}

// The settings program as a script in a folder put first in PATH: it writes its arguments down.
class PaginasAjustes : public ::testing::Test {
protected:
    fs::path carpeta;
    std::string path_antes;
    void SetUp() override {
        std::string plantilla = (fs::temp_directory_path() / "kuvo-ajustes.XXXXXX").string();
        carpeta = ::mkdtemp(plantilla.data());
        // Kept to restore it afterwards, and also appended to the new value, because the script
        // still needs mv from the usual folders.
        if (const char* p = std::getenv("PATH")) path_antes = p;
        ::setenv("PATH", (carpeta.string() + ":" + path_antes).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", path_antes.c_str(), 1);
        std::error_code ec;
        fs::remove_all(carpeta, ec);
    }
    void programa() {
        auto ruta = carpeta / "gnome-control-center";
        // The script writes to a temporary name and then renames it, so a reader that finds args
        // finds it complete. Each argument is followed by a bar, which makes the number of
        // arguments visible too.
        std::ofstream(ruta) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << (carpeta / "args.tmp").string() << "\"\nmv \""
                            << (carpeta / "args.tmp").string() << "\" \"" << (carpeta / "args").string() << "\"\n";
        fs::permissions(ruta, fs::perms::owner_all);
    }
};

TEST_F(PaginasAjustes, UnaTablaFijaYUnVectorDeArgumentosSinShell) {
    // These two checks have to come before programa(), which puts the script in place.
    EXPECT_FALSE(apps::orden_de_ajustes("bluetooth")) << "sin el programa de ajustes no se abre nada";
    EXPECT_FALSE(apps::abrir_ajustes("sound"));
    programa();
    auto argv = apps::orden_de_ajustes("privacy-location");
    ASSERT_TRUE(argv);
    // The table turns the page name into the program's own word, here privacy-location into
    // location, and the program is given by its full path.
    EXPECT_EQ(*argv, (std::vector<std::string>{(carpeta / "gnome-control-center").string(), "location"}));
    // A name must match a table entry as a whole: "bluetooth;rm -rf /" is not cut down to its
    // known beginning, and upper case does not match.
    for (std::string_view fuera : {"windowsupdate", "bluetooth;rm -rf /", "", "BLUETOOTH"})
        EXPECT_FALSE(apps::orden_de_ajustes(fuera)) << fuera;

    ASSERT_TRUE(apps::abrir_ajustes("network-wifi"));
    std::string args;
    // The script runs as a separate process, so its file may appear after the call has returned.
    // The loop looks every 20 ms and gives up after 5 s, leaving args empty for the check below to
    // fail.
    for (auto fin = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < fin && args.empty();) {
        std::ifstream f(carpeta / "args");
        std::getline(f, args);
        if (args.empty()) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(args, "wifi|");
}

}  // namespace
}  // namespace kuvo::paneles
