// Speed of the sound and media controls: the output volume read and the volume action over the
// private PulseAudio (scripts/con-pulseaudio), and what plays over a python3-dbusmock player on the
// session bus (scripts/con-llavero), the island's media watcher and the capsule's now-playing with
// a 1 MB cover.

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/acciones/medios.hpp"
#include "app/paneles/medios.hpp"
#include "bench/objetivo.hpp"
#include "plataforma/dbus.hpp"
#include "sistema/multimedia.hpp"
#include "sistema/sonido.hpp"
#include "tests/plataforma/dbusmock_proceso.hpp"

namespace {

using namespace kuvo;
using kuvo::bench::objetivo;
namespace dbus = plataforma::dbus;

void BM_LeerVolumen(benchmark::State& estado) {
    // One untimed read first: without a working sound server the run is skipped with that error's
    // own text, so failed reads are never timed as if they were volume reads.
    if (auto r = controles::leer_volumen(); !r) {
        estado.SkipWithError(r.error().mensaje.c_str());
        return;
    }
    for (auto _ : estado) benchmark::DoNotOptimize(controles::leer_volumen());
    objetivo(estado, 5, "ms", "una décima de los 50 ms del montaje de un panel");
}
BENCHMARK(BM_LeerVolumen)->Unit(benchmark::kMicrosecond);

// Goes through acciones::volumen with the same untimed probe and the same 5 ms target as
// BM_LeerVolumen, so the two figures can be compared directly.
void BM_AccionVolumenConsultar(benchmark::State& estado) {
    if (auto r = acciones::volumen("consultar", std::nullopt); !r) {
        estado.SkipWithError(r.error().mensaje.c_str());
        return;
    }
    for (auto _ : estado) benchmark::DoNotOptimize(acciones::volumen("consultar", std::nullopt));
    objetivo(estado, 5, "ms", "una décima de los 50 ms del montaje de un panel");
}
BENCHMARK(BM_AccionVolumenConsultar)->Unit(benchmark::kMicrosecond);

// One MPRIS player on the session bus for the run of one benchmark.
struct Reproductor {
    static constexpr const char* NOMBRE = "org.mpris.MediaPlayer2.kuvobench";
    // The mock belongs to the struct, so a Reproductor must stay in scope for as long as the
    // player is being read.
    pruebas::ProcesoDbusmock mock{dbus::Bus::sesion, NOMBRE, {NOMBRE, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player"}};
    // Stays false when the mock did not start or when AddProperties failed; test it before timing
    // anything.
    bool listo = false;

    explicit Reproductor(const std::string& url_arte) {
        if (!mock.listo()) return;
        // GVariant text: each <...> boxes a value as a variant and int64 fixes the width MPRIS
        // expects for times, which are in microseconds, so the length 200000000 is 200 s and the
        // position 1000000 is 1 s. url_arte is pasted between single quotes, so it must hold no
        // quote or backslash.
        const std::string props =
            "('org.mpris.MediaPlayer2.Player', {'PlaybackStatus': <'Playing'>, 'Position': <int64 1000000>, "
            "'Metadata': <{'xesam:title': <'Tema'>, 'xesam:artist': <['Ana']>, 'mpris:length': <int64 200000000>, "
            "'mpris:artUrl': <'" + url_arte + "'>, 'xesam:url': <'file:///musica/tema.flac'>}>})";
        listo = mock.mock("/org/mpris/MediaPlayer2", "AddProperties", g_variant_new_parsed(props.c_str())).has_value();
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
    // The mean of 300 reads: a total of 60 ms, for instance, gives 0.2 ms per round trip.
    for (int i = 0; i < 300; ++i) benchmark::DoNotOptimize(dbus::propiedades(**c, jugador));
    const double ida_y_vuelta = std::chrono::duration<double, std::milli>(Reloj::now() - t0).count() / 300;
    // The source is shared by the whole process, so it is installed just before the loop and
    // cleared after it; otherwise the next benchmark would inherit it.
    controles::poner_fuente_multimedia(controles::multimedia_del_sistema());
    t0 = Reloj::now();
    for (auto _ : estado) benchmark::DoNotOptimize(controles::que_suena());
    // Timed by hand because the ratio below needs a per-iteration figure inside the function. With
    // 0.5 ms per call and 0.2 ms per round trip, idas_y_vueltas is 2.5.
    const double cada = std::chrono::duration<double, std::milli>(Reloj::now() - t0).count() /
                        static_cast<double>(estado.iterations());
    controles::poner_fuente_multimedia(nullptr);
    estado.counters["ida_y_vuelta_ms"] = ida_y_vuelta;
    estado.counters["idas_y_vueltas"] = cada / ida_y_vuelta;
    objetivo(estado, 1, "ms", "suelo: la lista de nombres y una lectura del reproductor");
}
// Real time, because a call over the bus is largely spent waiting for another process, which CPU
// time would leave out.
BENCHMARK(BM_QueSuenaUnReproductor)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MediaNowConPortadaDe1MB(benchmark::State& estado) {
    // The process id in the name keeps two runs at the same time from sharing a file.
    const auto png = std::filesystem::temp_directory_path() / ("kuvo-bench-tapa-" + std::to_string(getpid()) + ".png");
    std::string datos(1u << 20, '\x5a');
    // Four bytes replace four, so the size stays 1048576; only the start of the PNG signature is
    // real and the rest is filler.
    datos.replace(0, 4, "\x89PNG");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // player announces it.
    std::ofstream(png, std::ios::binary) << datos;
    {
        // The inner block ends the player before the file is removed, and a skipped run falls
        // through instead of returning so that the removal still happens.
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
    objetivo(estado, 10, "ms", "la cápsula lo lee cada segundo");
}
BENCHMARK(BM_MediaNowConPortadaDe1MB)->Unit(benchmark::kMicrosecond);

}  // namespace
