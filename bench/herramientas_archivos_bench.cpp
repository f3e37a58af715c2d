// The file, document and mail arms' own work, with the desktop, the index and the waits faked away:
// each must stay within the tool road's 2 ms.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/herramientas/brazos_archivos.hpp"
#include "bench/objetivo.hpp"

namespace {

using kuvo::bench::objetivo;

using namespace kuvo;
using namespace kuvo::herramientas;

// Each service answers from fixed data or does nothing, so the time measured is that of the arm
// that calls them. The benchmarks below build the set once, before their timed loop.
ServiciosArchivos al_instante() {
    ServiciosArchivos s;
    s.en_pruebas = [] { return false; };
    s.abrir = [](std::string_view) -> Resultado<void> { return {}; };
    s.programa_predeterminado = [](std::string_view) {
        return std::optional<apps::ProgramaPredeterminado>(apps::ProgramaPredeterminado{"/usr/bin/firefox", "firefox.desktop", {}});
    };
    s.popup = [](std::string, std::string, std::string, std::string, std::uint64_t) {};
    s.ventanas = [] {
        std::vector<win::VentanaVisible> v;
        // Handles run from 1 to 30 while titles run from 0 to 29, so window 30, which
        // `ventana_delante` and `activa` both name, is the last of this list, "Ventana número 29".
        // Keep the three in step when changing the count.
        for (int i = 0; i < 30; ++i) v.push_back({"Ventana número " + std::to_string(i), static_cast<win::Ventana>(i + 1), "gedit"});
        return v;
    };
    s.ventana_delante = []() -> Resultado<win::Ventana> { return win::Ventana{30}; };
    s.activa = [] { return win::Ventana{30}; };
    s.exe = [](win::Ventana) { return std::string("gedit"); };
    s.terminal = [](win::Ventana) { return false; };
    s.traer_al_frente = [](win::Ventana) {};
    s.teclas = [](const std::vector<std::uint16_t>&, std::uint16_t) {};
    s.pegar = [](std::string_view t) -> Resultado<void> {
        benchmark::DoNotOptimize(t.data());
        return {};
    };
    // Returns at once while `ahora` stays the real clock, so a pause asked for here does not move
    // the time forward.
    s.dormir = [](std::chrono::milliseconds) {};
    s.ahora = [] { return std::chrono::steady_clock::now(); };
    s.buscar = [](std::string_view, std::size_t n, const std::vector<std::string>&) {
        std::vector<acciones::ArchivoEncontrado> v;
        // The name is ignored and exactly `n` hits come back, differing only in the number in
        // their path, so an arm's work grows with the count it asks for.
        for (std::size_t i = 0; i < n; ++i)
            v.push_back({"/home/ana/Documentos/Trabajo/informe " + std::to_string(i) + ".docx", 133'000'000'000'000'000,
                         false, discos::Coincidencia::Fuerte});
        return v;
    };
    s.recientes = [](std::size_t, const std::vector<std::string>&) { return std::vector<std::string>{}; };
    s.carpetas = [] {
        return std::vector<acciones::CarpetaConocida>{{"/home/ana/Escritorio", "el Escritorio"}, {"/home/ana/Documentos", "Documentos"}};
    };
    // Reports success and moves nothing, so no run touches a real file.
    s.papelera = [](std::string_view) -> Resultado<void> { return {}; };
    return s;
}

void BM_RedactarCorreo(benchmark::State& state) {
    const auto s = al_instante();
    // Parentheses are needed: braces would choose the list-of-characters constructor instead of
    // 2,000 copies of 'x'.
    const std::string cuerpo(2000, 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(redactar_correo(s, "Ana <ana@x.com>; bob@y.es", "c@d.org", "Informe de ventas", cuerpo));
    // The goal carries its own unit, milliseconds, while the registration below prints
    // microseconds.
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_RedactarCorreo)->Unit(benchmark::kMicrosecond);

// A megabyte of text turned to CR LF and handed to the paste.
void BM_EscribirEnDocumento(benchmark::State& state) {
    const auto s = al_instante();
    // Grown by whole lines until it reaches 1,048,576 bytes: at 38 bytes a line in UTF-8 ("í"
    // takes two), that is 27,595 lines and 1,048,610 bytes. Each line has one LF for the arm to
    // convert.
    std::string texto;
    while (texto.size() < (1 << 20)) texto += "una línea de texto para el documento\n";
    for (auto _ : state) benchmark::DoNotOptimize(escribir_en_documento(s, texto, "reemplazar"));
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_EscribirEnDocumento)->Unit(benchmark::kMicrosecond);

// Twelve likely hits narrowed to six and listed for the model.
void BM_BorrarArchivoLista(benchmark::State& state) {
    const auto s = al_instante();
    for (auto _ : state) benchmark::DoNotOptimize(borrar_archivo(s, "informe", false, "", 1));
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_BorrarArchivoLista)->Unit(benchmark::kMicrosecond);

void BM_BuscarArchivos(benchmark::State& state) {
    const auto s = al_instante();
    for (auto _ : state) benchmark::DoNotOptimize(buscar_archivos(s, "informe"));
    objetivo(state, 2, "ms", "camino de una herramienta: 2 ms más la acción");
}
BENCHMARK(BM_BuscarArchivos)->Unit(benchmark::kMicrosecond);

}  // namespace
