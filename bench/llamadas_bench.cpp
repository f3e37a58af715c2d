// A call's transcription, the program's own work only: an hour of two tracks through reading, voice
// checks, stretches, grouping, the echo filter and the lines, with a recogniser and a diarizer that
// answer at once; and the echo filter alone over 3,000 segments per side.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/llamadas/llamadas.hpp"
#include "app/llamadas/transcripcion.hpp"
#include "bench/objetivo.hpp"

namespace {

using kuvo::bench::objetivo;
using kuvo::bench::objetivo_de_cpu;

using namespace kuvo;
using namespace kuvo::llamadas;

struct Carpeta {
    std::filesystem::path ruta;
    Carpeta() {
        std::string plantilla = (std::filesystem::temp_directory_path() / "kuvo-bench-XXXXXX").string();
        if (char* hecha = ::mkdtemp(plantilla.data())) ruta = hecha;
    }
    ~Carpeta() {
        std::error_code ec;
        if (!ruta.empty()) std::filesystem::remove_all(ruta, ec);
    }
};

// Ten seconds of speech out of every twenty, offset per track, written a second at a time.
void escribir_pista(const std::filesystem::path& ruta, std::size_t segundos, std::size_t desfase) {
    auto e = abrir_wav(ruta);
    if (!e) std::abort();
    std::vector<std::int16_t> s(16000);
    for (std::size_t seg = 0; seg < segundos; ++seg) {
        const bool habla = (seg + desfase) % 20 < 10;
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = habla ? ((i / 8) % 2 ? 3000 : -3000) : 0;
        if (!escribir_trozo(*e, s, static_cast<double>(seg + 1))) std::abort();
    }
    if (!cerrar_wav(std::move(*e))) std::abort();
}

// Two words a second of what it is given.
std::optional<parakeet::Reconocimiento> reconocer(std::span<const std::int16_t> m) {
    parakeet::Reconocimiento r;
    const double segundos = static_cast<double>(m.size()) / 16000;
    for (double t = 0; t + 0.4 < segundos; t += 0.5) r.palabras.push_back({"palabra", t, t + 0.4});
    return r;
}

class DiarizadorInstantaneo final : public parakeet::Diarizador {
public:
    std::optional<std::vector<TurnoHablante>> diarizar(std::span<const std::int16_t> m) override {
        std::vector<TurnoHablante> t;
        const double total = static_cast<double>(m.size()) / 16000;
        for (double s = 10; s + 10 <= total; s += 20) t.push_back({s, s + 9.5, static_cast<int>(s / 20) % 3});
        return t;
    }
};

long pico_kb() {
    std::ifstream f("/proc/self/status");
    std::string linea;
    while (std::getline(f, linea))
        if (linea.rfind("VmHWM:", 0) == 0) return std::atol(linea.c_str() + 6);
    return 0;
}

void reiniciar_pico() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Wall and processor time in ms; this benchmark's work runs on one thread.
struct Medida {
    double pared = 0;
    double cpu = 0;
    Medida operator-(const Medida& o) const { return {pared - o.pared, cpu - o.cpu}; }
};

Medida ahora() {
    auto ms = [](clockid_t reloj) {
        timespec t{};
        ::clock_gettime(reloj, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    return {ms(CLOCK_MONOTONIC), ms(CLOCK_PROCESS_CPUTIME_ID)};
}

void BM_TranscribirUnaHora(benchmark::State& state) {
    Carpeta c;
    escribir_pista(c.ruta / "tu.wav", 3600, 0);
    escribir_pista(c.ruta / "otros.wav", 3600, 10);
    Motor motor;
    motor.modelo_completo = [] { return true; };
    motor.reconocer = reconocer;
    motor.diarizador_completo = [] { return true; };
    motor.crear_diarizador = [] { return std::make_unique<DiarizadorInstantaneo>(); };
    // The reference, in the same run: both tracks' bytes read from the file, the least any
    // transcription of them does; the middle of three reads, in wall and processor time.
    std::vector<char> bloque(1 << 20);
    std::vector<Medida> lecturas;
    for (int vez = 0; vez < 3; ++vez) {
        const auto t0 = ahora();
        for (const char* pista : {"tu.wav", "otros.wav"}) {
            std::FILE* f = std::fopen((c.ruta / pista).c_str(), "rb");
            if (!f) std::abort();
            while (std::fread(bloque.data(), 1, bloque.size(), f) > 0) benchmark::DoNotOptimize(bloque.data());
            std::fclose(f);
        }
        lecturas.push_back(ahora() - t0);
    }
    std::sort(lecturas.begin(), lecturas.end(), [](const Medida& a, const Medida& b) { return a.cpu < b.cpu; });
    const Medida lectura = lecturas[1];
    long pico = 0;
    std::size_t lineas_hechas = 0;
    const auto t0 = ahora();
    for (auto _ : state) {
        reiniciar_pico();
        const long antes = pico_kb();
        auto t = transcribir(c.ruta, motor);
        if (!t) state.SkipWithError("la transcripción falló");
        const auto texto = texto_de_segmentos(t->segmentos);
        lineas_hechas = t->segmentos.size();
        benchmark::DoNotOptimize(texto);
        pico = std::max(pico, pico_kb() - antes);
    }
    const Medida total = ahora() - t0;
    const double vueltas = static_cast<double>(state.iterations());
    state.counters["lectura_ms"] = lectura.pared;
    state.counters["lectura_cpu_ms"] = lectura.cpu;
    state.counters["veces_la_lectura"] = total.pared / vueltas / lectura.pared;
    state.counters["veces_la_lectura_cpu"] = total.cpu / vueltas / lectura.cpu;
    // Both tracks as i16: 2 × 3600 s × 32,000 bytes.
    state.counters["pico_MB"] = static_cast<double>(pico) / 1024;
    state.counters["pistas_i16_MB"] = 2.0 * 3600 * 32000 / (1024 * 1024);
    state.counters["segmentos"] = static_cast<double>(lineas_hechas);
    objetivo_de_cpu(state, 150, "ms", "trabajo propio tras parar una llamada de una hora");
}
BENCHMARK(BM_TranscribirUnaHora)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FiltroDeEco(benchmark::State& state) {
    std::vector<SegmentoLlamada> mio, suyo;
    for (int i = 0; i < 3000; ++i) {
        const double t = i * 1.2;
        mio.push_back({"vale pues mañana te mando el presupuesto", {TipoQuien::Tu, 0}, t, t + 1});
        suyo.push_back({"perfecto mañana lo miro con calma y te digo", {TipoQuien::Persona, i % 3}, t + 0.3, t + 1.3});
    }
    for (auto _ : state) {
        auto r = filtrar_eco(mio, suyo);
        benchmark::DoNotOptimize(r);
    }
    objetivo(state, 150, "ms", "parte del trabajo propio tras parar una llamada");
}
BENCHMARK(BM_FiltroDeEco)->Unit(benchmark::kMillisecond);

}  // namespace
