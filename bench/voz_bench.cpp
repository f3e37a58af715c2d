// The voice's own work on the spoken road: composing a turn's text, a recorded turn into the text
// the writer sends, and the opening record of a connection with a full apps list.

#include <benchmark/benchmark.h>

#include <random>

#include "app/herramientas/herramientas.hpp"
#include "app/voz/voz.hpp"

namespace {

using namespace kuvo;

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

// Context line, lead and note of a typed turn: what the sender adds in front of the user's words.
void BM_ContextoLeadYNota(benchmark::State& estado) {
    auto v = voz_de_prueba();
    const voz::Entrada e{voz::Entrada::Texto{"abre la calculadora"}};
    for (auto _ : estado) {
        std::string t = e.texto_del_turno(voz::contexto_de_fecha(), voz::nota_de_contexto(*v));
        benchmark::DoNotOptimize(t);
    }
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
        std::string marco = json::escribir(live::marco::turno_audio(std::move(texto), *muestras));
        benchmark::DoNotOptimize(marco);
    }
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
}
BENCHMARK(BM_ConfigDeSesion300Apps)->Unit(benchmark::kMicrosecond);

}  // namespace
