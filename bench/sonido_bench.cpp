// Speed of the sound and media controls: the output volume read and the volume action over the
// private PulseAudio (scripts/con-pulseaudio), and what plays over a python3-dbusmock player on the
// session bus (scripts/con-llavero), the island's media watcher and the capsule's now-playing with
// a 1 MB cover.

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/acciones/medios.hpp"
#include "app/paneles/medios.hpp"
#include "plataforma/dbus.hpp"
#include "sistema/multimedia.hpp"
#include "sistema/sonido.hpp"

extern char** environ;

namespace {

using namespace kuvo;
namespace dbus = plataforma::dbus;

void BM_LeerVolumen(benchmark::State& estado) {
    if (auto r = controles::leer_volumen(); !r) {
        estado.SkipWithError(r.error().mensaje.c_str());
        return;
    }
    for (auto _ : estado) benchmark::DoNotOptimize(controles::leer_volumen());
}
BENCHMARK(BM_LeerVolumen)->Unit(benchmark::kMicrosecond);

void BM_AccionVolumenConsultar(benchmark::State& estado) {
    if (auto r = acciones::volumen("consultar", std::nullopt); !r) {
        estado.SkipWithError(r.error().mensaje.c_str());
        return;
    }
    for (auto _ : estado) benchmark::DoNotOptimize(acciones::volumen("consultar", std::nullopt));
}
BENCHMARK(BM_AccionVolumenConsultar)->Unit(benchmark::kMicrosecond);

// One MPRIS player on the session bus for the run of one benchmark.
struct Reproductor {
    static constexpr const char* NOMBRE = "org.mpris.MediaPlayer2.kuvobench";
    pid_t pid = -1;
    bool listo = false;

    explicit Reproductor(const std::string& url_arte) {
        std::vector<std::string> a{"/usr/bin/python3", "-m", "dbusmock", "--session", NOMBRE, "/org/mpris/MediaPlayer2",
                                   "org.mpris.MediaPlayer2.Player"};
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return;
        auto c = dbus::conectar(dbus::Bus::sesion);
        if (!c) return;
        for (int i = 0; i < 200 && !listo; ++i) {
            auto r = dbus::tiene_dueno(**c, NOMBRE);
            listo = r && *r;
            if (!listo) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (!listo) return;
        const std::string props =
            "('org.mpris.MediaPlayer2.Player', {'PlaybackStatus': <'Playing'>, 'Position': <int64 1000000>, "
            "'Metadata': <{'xesam:title': <'Tema'>, 'xesam:artist': <['Ana']>, 'mpris:length': <int64 200000000>, "
            "'mpris:artUrl': <'" + url_arte + "'>, 'xesam:url': <'file:///musica/tema.flac'>}>})";
        auto r = dbus::llamar(**c, {NOMBRE, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Mock"}, "AddProperties",
                              dbus::Variante::tomar(g_variant_new_parsed(props.c_str())));
        listo = r.has_value();
    }
    ~Reproductor() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

void BM_QueSuenaUnReproductor(benchmark::State& estado) {
    Reproductor r("");
    if (!r.listo) {
        estado.SkipWithError("sin bus de sesión con un reproductor simulado");
        return;
    }
    // The reference, in the same run: one round trip to the player (all its properties). What
    // plays costs the bus's list of names and that one read.
    auto c = dbus::conectar(dbus::Bus::sesion);
    if (!c) {
        estado.SkipWithError("sin bus de sesión");
        return;
    }
    const dbus::Destino jugador{Reproductor::NOMBRE, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player"};
    using Reloj = std::chrono::steady_clock;
    auto t0 = Reloj::now();
    for (int i = 0; i < 300; ++i) benchmark::DoNotOptimize(dbus::propiedades(**c, jugador));
    const double ida_y_vuelta = std::chrono::duration<double, std::milli>(Reloj::now() - t0).count() / 300;
    controles::poner_fuente_multimedia(controles::multimedia_del_sistema());
    t0 = Reloj::now();
    for (auto _ : estado) benchmark::DoNotOptimize(controles::que_suena());
    const double cada = std::chrono::duration<double, std::milli>(Reloj::now() - t0).count() /
                        static_cast<double>(estado.iterations());
    controles::poner_fuente_multimedia(nullptr);
    estado.counters["ida_y_vuelta_ms"] = ida_y_vuelta;
    estado.counters["idas_y_vueltas"] = cada / ida_y_vuelta;
    estado.SetLabel("objetivo: <= 1 ms (suelo: la lista de nombres y una lectura del reproductor)");
}
BENCHMARK(BM_QueSuenaUnReproductor)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MediaNowConPortadaDe1MB(benchmark::State& estado) {
    const auto png = std::filesystem::temp_directory_path() / ("kuvo-bench-tapa-" + std::to_string(getpid()) + ".png");
    std::string datos(1u << 20, '\x5a');
    datos.replace(0, 4, "\x89PNG");
    std::ofstream(png, std::ios::binary) << datos;
    {
        Reproductor r("file://" + png.string());
        if (!r.listo) {
            estado.SkipWithError("sin bus de sesión con un reproductor simulado");
        } else {
            controles::poner_fuente_multimedia(controles::multimedia_del_sistema());
            for (auto _ : estado) benchmark::DoNotOptimize(paneles::media_now());
            controles::poner_fuente_multimedia(nullptr);
        }
    }
    std::filesystem::remove(png);
}
BENCHMARK(BM_MediaNowConPortadaDe1MB)->Unit(benchmark::kMicrosecond);

}  // namespace
