// The live session's hot paths: a microphone frame into its text frame, a reply chunk into samples.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "app/live/live.hpp"
#include "app/voz/voz.hpp"
#include "bench/objetivo.hpp"

namespace {

using kuvo::bench::objetivo;

using namespace kuvo;

std::vector<std::int16_t> ruido(std::size_t n) {
    std::mt19937 g(7);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<std::int16_t> m(n);
    for (auto& x : m) x = static_cast<std::int16_t>(d(g));
    return m;
}

// 40 ms at 16 kHz, from samples to the compact text the writer sends.
void BM_TramaDeAudioATexto(benchmark::State& estado) {
    const auto muestras = ruido(640);
    for (auto _ : estado) {
        std::string texto = json::escribir(live::marco::turno_audio("[Contexto: hoy]", muestras));
        benchmark::DoNotOptimize(texto);
    }
    objetivo(estado, 5, "ms", "parte de soltar → primer marco");
}
BENCHMARK(BM_TramaDeAudioATexto);

std::string mensaje_de_audio() {
    Json mensaje;
    mensaje["serverContent"]["modelTurn"]["parts"] =
        Json::array({{{"inlineData", {{"mimeType", "audio/pcm;rate=24000"}, {"data", live::pcm_a_bytes(ruido(2400))}}}}});
    return json::escribir(mensaje);
}

// 100 ms at 24 kHz, from the server's text message to the audio event: what the reader does.
void BM_AudioDelServidorAEventos(benchmark::State& estado) {
    const std::string texto = mensaje_de_audio();
    for (auto _ : estado) {
        auto eventos = live::leer_mensaje(json::leer(texto).value_or(Json(nullptr)));
        benchmark::DoNotOptimize(eventos);
    }
    objetivo(estado, 6, "ms", "una décima de primer trozo → primera muestra");
}
BENCHMARK(BM_AudioDelServidorAEventos);

// The same message once parsed: decoding the base64 into samples.
void BM_MensajeDeAudioAEventos(benchmark::State& estado) {
    const Json mensaje = json::leer(mensaje_de_audio()).value();
    for (auto _ : estado) {
        auto eventos = live::leer_mensaje(mensaje);
        benchmark::DoNotOptimize(eventos);
    }
    objetivo(estado, 6, "ms", "una décima de primer trozo → primera muestra");
}
BENCHMARK(BM_MensajeDeAudioAEventos);

// A 100 ms reply message from its text to its samples in the speaker's queue at 48 kHz: the reader
// and the session task's handling of the chunk.
void BM_AudioDelServidorAlAltavoz(benchmark::State& estado) {
    const std::string texto = mensaje_de_audio();
    auto altavoz = std::make_shared<audio::Altavoz>();
    altavoz->remuestreo.paso = 0.5;
    voz::Servicios s;
    s.abrir_altavoz = [altavoz] { return Resultado<std::shared_ptr<audio::Altavoz>>(altavoz); };
    auto v = voz::Voz::crear(nullptr, nullptr, s);
    for (auto _ : estado) {
        for (auto& e : live::leer_mensaje(json::leer(texto).value_or(Json(nullptr))))
            voz::atender_evento(v, live::Salida{}, 0, std::move(e));
        estado.PauseTiming();
        altavoz->cola->muestras.clear();
        estado.ResumeTiming();
    }
    objetivo(estado, 6, "ms", "una décima de primer trozo → primera muestra");
}
BENCHMARK(BM_AudioDelServidorAlAltavoz)->Unit(benchmark::kMicrosecond);

}  // namespace
