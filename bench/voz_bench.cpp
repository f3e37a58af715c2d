// The voice's own work on the spoken road: the press to the microphone capturing (over the private
// sound server), composing a turn's text, a recorded turn into the text the writer sends, and the
// opening record of a connection with a full apps list.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include "app/herramientas/herramientas.hpp"
#include "app/preferencias.hpp"
#include "app/voz/voz.hpp"
#include "bench/objetivo.hpp"
#include "sistema/datos/datos.hpp"

namespace {

using namespace kuvo;
using kuvo::bench::objetivo;
using kuvo::bench::objetivo_de_cpu;

std::shared_ptr<voz::Voz> voz_de_prueba() {
    voz::Servicios s;
    s.titulo_delante = [] { return std::optional<std::string>("Bandeja de entrada - Correo - Navegador web"); };
    s.apps_instaladas = [] {
        std::vector<std::string> apps;
        for (int i = 0; i < 300; ++i) apps.push_back("Aplicación número " + std::to_string(1000 + i));
        return apps;
    };
    s.declaraciones = [] { return herramientas::declaraciones(); };
    auto v = voz::Voz::crear(nullptr, nullptr, s);
    v->rodeado_en.poner(v->ahora());
    v->soltado.poner(std::pair{v->ahora(), std::string("el archivo «informe.pdf»")});
    return v;
}

// The push-to-talk press until the microphone's stream runs on the sound server (the press waits
// for it), then a tap's release. No key: the session the press readies stops at once.
void BM_PulsarHastaCapturar(benchmark::State& estado) {
    voz::Servicios s;
    s.clave = [] { return std::optional<std::string>(); };
    auto v = voz::Voz::crear(nullptr, nullptr, s);
    std::vector<double> ms;
    for (auto _ : estado) {
        const auto t0 = std::chrono::steady_clock::now();
        voz::Voz::pulsar_atajo(v);
        const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        bool capturando;
        {
            std::lock_guard g(v->microfono.cerrojo);
            capturando = v->microfono.valor.has_value();
        }
        voz::Voz::soltar_atajo(v, true);
        if (!capturando) {
            estado.SkipWithError("sin micrófono (scripts/con-pulseaudio)");
            return;
        }
        estado.SetIterationTime(segundos);
        ms.push_back(segundos * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::sort(ms.begin(), ms.end());
    estado.counters["mediana_ms"] = ms[ms.size() / 2];
    estado.counters["max_ms"] = ms.back();
    objetivo(estado, 30, "ms", "media");
}
BENCHMARK(BM_PulsarHastaCapturar)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// Context line, lead and note of a typed turn: what the sender adds in front of the user's words.
void BM_ContextoLeadYNota(benchmark::State& estado) {
    auto v = voz_de_prueba();
    const voz::Entrada e{voz::Entrada::Texto{"abre la calculadora"}};
    for (auto _ : estado) {
        std::string t = e.texto_del_turno(voz::contexto_de_fecha(), voz::nota_de_contexto(*v));
        benchmark::DoNotOptimize(t);
    }
    objetivo(estado, 1, "ms", "parte de un turno escrito");
}
BENCHMARK(BM_ContextoLeadYNota)->Unit(benchmark::kMicrosecond);

// A 10 s recording as a turn: composing its text and frame, and the compact text the writer puts on
// the socket. The TLS write itself is the library's.
void BM_TurnoDeAudio10s(benchmark::State& estado) {
    auto v = voz_de_prueba();
    std::mt19937 g(7);
    std::uniform_int_distribution<int> d(-32768, 32767);
    auto muestras = std::make_shared<std::vector<std::int16_t>>(160000);
    for (auto& m : *muestras) m = static_cast<std::int16_t>(d(g));
    const voz::Entrada e{voz::Entrada::Audio{muestras}};
    for (auto _ : estado) {
        std::string texto = e.texto_del_turno(voz::contexto_de_fecha(), voz::nota_de_contexto(*v));
        std::string marco = live::texto_de_marco(live::marco::turno_audio(std::move(texto), *muestras));
        benchmark::DoNotOptimize(marco);
    }
    objetivo(estado, 5, "ms", "parte de soltar → primer marco");
}
BENCHMARK(BM_TurnoDeAudio10s)->Unit(benchmark::kMillisecond);

// The opening record of a connection with 300 apps and the tool declarations, and its set-up frame.
void BM_ConfigDeSesion300Apps(benchmark::State& estado) {
    auto v = voz_de_prueba();
    for (auto _ : estado) {
        auto c = voz::config_de_sesion(*v);
        std::string marco = json::escribir(live::marco::configuracion(c));
        benchmark::DoNotOptimize(marco);
    }
    objetivo(estado, 5, "ms", "la sesión se prepara mientras se habla");
}
BENCHMARK(BM_ConfigDeSesion300Apps)->Unit(benchmark::kMicrosecond);

std::vector<std::int16_t> voz_de_diez_segundos() {
    std::vector<std::int16_t> m(160000);
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = static_cast<std::int16_t>(3000 * std::sin(static_cast<double>(i) * 2 * 3.14159265 * 440 / 16000));
    return m;
}

// The release's voice check over a 10 s recording.
void BM_ComprobacionDeVoz10s(benchmark::State& estado) {
    const auto m = voz_de_diez_segundos();
    for (auto _ : estado) benchmark::DoNotOptimize(voz::tiene_voz(m));
    objetivo(estado, 5, "ms", "parte de soltar → primer marco");
}
BENCHMARK(BM_ComprobacionDeVoz10s)->Unit(benchmark::kMicrosecond);

// From the release to the text the writer puts on the socket: the check, the turn's text and
// frame, and its compact form. The rest is the TLS library's write.
void BM_SoltarHastaElMarco10s(benchmark::State& estado) {
    auto v = voz_de_prueba();
    const auto m = voz_de_diez_segundos();
    for (auto _ : estado) {
        if (!voz::tiene_voz(m)) estado.SkipWithError("sin voz");
        const voz::Entrada e{voz::Entrada::Audio{std::make_shared<const std::vector<std::int16_t>>(m)}};
        std::string texto = e.texto_del_turno(voz::contexto_de_fecha(), voz::nota_de_contexto(*v));
        std::string marco = live::texto_de_marco(live::marco::turno_audio(std::move(texto), m));
        benchmark::DoNotOptimize(marco);
    }
    objetivo_de_cpu(estado, 5, "ms", "tiempo propio del programa");
}
BENCHMARK(BM_SoltarHastaElMarco10s)->Unit(benchmark::kMillisecond);

// The guards' check of a 240-character reply that matches neither pattern (both run whole).
void BM_GuardaDeTurno240(benchmark::State& estado) {
    std::string t = "Claro, te cuento lo que hay en tu agenda para hoy: ";
    while (t.size() < 240) t += "una reunión con el equipo a las diez, ";
    t.resize(240);
    benchmark::DoNotOptimize(voz::guarda_de_turno(t));  // builds the patterns once
    for (auto _ : estado) benchmark::DoNotOptimize(voz::guarda_de_turno(t));
    objetivo(estado, 1, "ms", "al final de cada turno");
}
BENCHMARK(BM_GuardaDeTurno240)->Unit(benchmark::kMicrosecond);

// A tool-call event to its tool response queued, with 40 remembered rules and a tool layer that
// answers at once: a read-only call, the same again from the turn's answers, and a changing call
// refused in a turn the program made.
void BM_LlamadasHastaLaRespuesta(benchmark::State& estado) {
    auto datos = datos::abrir_en_memoria().value();
    for (int i = 0; i < 40; ++i)
        (void)preferencias::recordar(*datos, "regla número " + std::to_string(i) + ": cuando pida música pon la radio");
    auto app_estado = estado::AppState::nuevo(datos).value();
    voz::Servicios s;
    s.ejecutar_herramienta = [](const std::shared_ptr<voz::Voz>&, std::string, Json, std::optional<std::string>,
                                std::uint32_t, herramientas::Responder listo) {
        herramientas::RespuestaHerramienta r;
        r.respuesta = Json{{"ok", true}, {"resultado", "CPU al 12 %"}, {"nota", "Cuéntaselo."}};
        listo(std::move(r));
    };
    auto v = voz::Voz::crear(nullptr, app_estado, s);
    v->turno_sin_pedido = true;
    const std::vector<live::LlamadaDeFuncion> llamadas = {
        {"1", "estado_del_equipo", Json::object()},
        {"2", "estado_del_equipo", Json::object()},
        {"3", "volumen", Json{{"accion", "subir"}, {"motivo", "lo pidió"}}},
    };
    // The lines go to the log as in the program; here they are dropped.
    std::FILE* nulo = std::freopen("/dev/null", "w", stderr);
    for (auto _ : estado) {
        v->turnos.fetch_add(1);  // a new user turn: nothing reused from the last run
        std::atomic<bool> hecho{false};
        v->herramientas_en_curso.fetch_add(1);
        voz::atender_herramienta(v, live::Salida{}, llamadas, 0, [&] { hecho = true; });
        while (!hecho.load()) std::this_thread::yield();
    }
    (void)nulo;
    objetivo(estado, 2, "ms", "más la acción: aquí responde al instante");
}
BENCHMARK(BM_LlamadasHastaLaRespuesta)->Unit(benchmark::kMicrosecond);

}  // namespace
