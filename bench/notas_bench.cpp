// Voice notes and call tracks: the cutter per frame, writing a whole piece, an hour of two call
// tracks, and the notes list over 10,000 notes.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/llamadas/llamadas.hpp"
#include "app/notas/notas.hpp"
#include "bench/objetivo.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/datos/notas.hpp"

namespace {

using kuvo::bench::objetivo;

using namespace kuvo;

struct CarpetaTemporal {
    std::filesystem::path ruta;
    CarpetaTemporal() {
        std::string plantilla = (std::filesystem::temp_directory_path() / "kuvo-bench-XXXXXX").string();
        if (char* hecha = ::mkdtemp(plantilla.data())) ruta = hecha;
    }
    ~CarpetaTemporal() {
        std::error_code ec;
        if (!ruta.empty()) std::filesystem::remove_all(ruta, ec);
    }
};

std::vector<std::int16_t> voz(std::size_t n) {
    std::vector<std::int16_t> m(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = (i / 8) % 2 ? 3000 : -3000;
    return m;
}

void BM_TrocearTrama(benchmark::State& state) {
    const auto trama = voz(640);
    notas::Troceo t;
    for (auto _ : state) {
        auto pieza = notas::trocear(t, trama);
        benchmark::DoNotOptimize(pieza);
    }
    objetivo(state, 0.4, "ms", "un 1 % de su trama de 40 ms");
}
BENCHMARK(BM_TrocearTrama)->Unit(benchmark::kNanosecond);

void BM_EscribirPiezaDe55s(benchmark::State& state) {
    CarpetaTemporal carpeta;
    const auto pieza = voz(notas::CORTE_DURO);
    for (auto _ : state) {
        auto r = notas::escribir_trozo(carpeta.ruta / "notas" / "1", 1, pieza);
        if (!r) state.SkipWithError(r.error().mensaje.c_str());
    }
    objetivo(state, 40, "ms", "una trama: la grabación sigue");
}
BENCHMARK(BM_EscribirPiezaDe55s)->Unit(benchmark::kMillisecond);

// An hour of both tracks, 640-sample chunks 40 ms apart: the CPU time of the writer thread.
void BM_UnaHoraDeLlamada(benchmark::State& state) {
    CarpetaTemporal carpeta;
    const auto trozo = voz(640);
    for (auto _ : state) {
        auto tu = llamadas::abrir_wav(carpeta.ruta / "tu.wav");
        auto otros = llamadas::abrir_wav(carpeta.ruta / "otros.wav");
        if (!tu || !otros) {
            state.SkipWithError("no pude abrir las pistas");
            return;
        }
        for (int i = 1; i <= 3600 * 25; ++i) {
            const double t = i * 0.04;
            (void)llamadas::escribir_trozo(*tu, trozo, t);
            (void)llamadas::escribir_trozo(*otros, trozo, t);
        }
        (void)llamadas::cerrar_wav(std::move(*tu));
        (void)llamadas::cerrar_wav(std::move(*otros));
    }
    objetivo(state, 10800, "ms", "0,3 % de un núcleo durante la hora");
}
BENCHMARK(BM_UnaHoraDeLlamada)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// 10,000 notes of 120 words each, built once for every listing benchmark. `con_indice` false: the
// same file without the index on the listing order, as files made before it were.
datos::Datos* diez_mil_notas(bool con_indice) {
    struct Base {
        CarpetaTemporal carpeta;
        std::shared_ptr<datos::Datos> d;
    };
    static Base bases[2];
    Base& b = bases[con_indice];
    if (b.d) return b.d.get();
    auto d = datos::abrir_archivo(b.carpeta.ruta / "kuvo.db");
    if (!d) return nullptr;
    std::string texto;
    for (int i = 0; i < 120; ++i) texto += "palabra" + std::to_string(i % 37) + " ";
    for (int i = 0; i < 10'000; ++i) (void)datos::crear_nota(**d, "voz", "lista", "Nota " + std::to_string(i), texto);
    if (!con_indice) {
        datos::Conexion c(**d);
        if (!datos::ejecutar_lote(c, "DROP INDEX notas_creada;")) return nullptr;
    }
    b.d = std::move(*d);
    return b.d.get();
}

// range(0): 1 searches a word every note has, 0 lists; range(1): 1 the whole command, 0 the store alone.
void BM_NotasLista(benchmark::State& state) {
    datos::Datos* d = diez_mil_notas(true);
    if (!d) {
        state.SkipWithError("no pude preparar las notas");
        return;
    }
    const std::string consulta = state.range(0) ? "palabra7" : "";
    for (auto _ : state) {
        if (state.range(1)) {
            auto lista = notas::notas_lista(*d, consulta);
            benchmark::DoNotOptimize(lista);
        } else {
            auto lista = datos::buscar_notas(*d, consulta, std::nullopt, std::nullopt, 300);
            benchmark::DoNotOptimize(lista);
        }
    }
    state.SetLabel("objetivo: <= 5 ms");
}
BENCHMARK(BM_NotasLista)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// The reference for the listing in the same run: the same command over a file without the index.
void BM_NotasListaSinIndice(benchmark::State& state) {
    datos::Datos* d = diez_mil_notas(false);
    if (!d) {
        state.SkipWithError("no pude preparar las notas");
        return;
    }
    for (auto _ : state) {
        auto lista = notas::notas_lista(*d, "");
        benchmark::DoNotOptimize(lista);
    }
    state.SetLabel("referencia de BM_NotasLista/0/1");
}
BENCHMARK(BM_NotasListaSinIndice)->Unit(benchmark::kMillisecond);

}  // namespace
