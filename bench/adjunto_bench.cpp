// Reading dropped files: text files, a large sheet, a large picture, an archive bomb, a big folder.

#include <benchmark/benchmark.h>

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/adjunto/lector.hpp"
#include "app/adjunto/office.hpp"
#include "sistema/imagen.hpp"
#include "sistema/pantalla.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kuvo;

struct Carpeta {
    fs::path raiz;
    Carpeta() {
        std::string plantilla = (fs::temp_directory_path() / "kuvo-adjunto-bench-XXXXXX").string();
        raiz = ::mkdtemp(plantilla.data());
    }
    ~Carpeta() {
        std::error_code ec;
        fs::remove_all(raiz, ec);
    }
    fs::path escribir(const std::string& nombre, std::string_view bytes) const {
        const fs::path p = raiz / nombre;
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
};

void BM_CincoTextosDe2MiB(benchmark::State& estado) {
    Carpeta c;
    std::string linea = "Una línea de texto con acentos: canción, pingüino, año.\n";
    std::string texto;
    while (texto.size() < adjunto::MAXIMO_DE_TEXTO) texto += linea;
    std::vector<fs::path> rutas;
    for (int i = 0; i < 5; ++i) rutas.push_back(c.escribir("t" + std::to_string(i) + ".txt", texto));
    for (auto _ : estado) benchmark::DoNotOptimize(adjunto::leer_todos(rutas));
}
BENCHMARK(BM_CincoTextosDe2MiB)->Unit(benchmark::kMillisecond);

void BM_HojaDe20MiB(benchmark::State& estado) {
    std::vector<std::string> compartidas = {"uno", "dos", "tres"};
    std::string xml = "<worksheet><sheetData>";
    for (int r = 1; xml.size() < adjunto::MAXIMO_DE_ENTRADA - 200; ++r)
        xml += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>1</v></c><c r=\"B" +
               std::to_string(r) + "\"><v>" + std::to_string(r * 7) + "</v></c><c r=\"C" + std::to_string(r) +
               "\" s=\"2\"/></row>";
    xml += "</sheetData></worksheet>";
    for (auto _ : estado) benchmark::DoNotOptimize(adjunto::filas_de_hoja(xml, compartidas));
    estado.SetBytesProcessed(static_cast<int64_t>(estado.iterations() * xml.size()));
}
BENCHMARK(BM_HojaDe20MiB)->Unit(benchmark::kMillisecond);

void BM_JpegDe4000x3000(benchmark::State& estado) {
    Carpeta c;
    imagen::Imagen img;
    img.ancho = 4000;
    img.alto = 3000;
    img.rgba.resize(std::size_t(4000) * 3000 * 4);
    for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 11));
    const auto jpeg = imagen::a_jpeg(img, 90);
    if (!jpeg) {
        estado.SkipWithError("no se pudo codificar");
        return;
    }
    const auto ruta = c.escribir("foto.jpg", std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
    for (auto _ : estado) benchmark::DoNotOptimize(pantalla::preparar_imagen(ruta));
}
BENCHMARK(BM_JpegDe4000x3000)->Unit(benchmark::kMillisecond);

// A memory figure of this process in MB; VmHWM is the peak since 5 was written to clear_refs.
double memoria_mb(std::string_view campo) {
    std::ifstream f("/proc/self/status");
    std::string linea;
    while (std::getline(f, linea))
        if (linea.starts_with(campo)) return std::stod(linea.substr(campo.size())) / 1024.0;
    return 0;
}

// A small archive of a hundred blank 20 MiB slides: given up after 64 MiB inflated.
void BM_BombaDeDiapositivas(benchmark::State& estado) {
    Carpeta c;
    const auto una = c.raiz / "una.zip";
    const auto ruta = c.raiz / "bomba.pptx";
    {
        const std::string blanco(adjunto::MAXIMO_DE_ENTRADA - 1, ' ');
        int error = 0;
        zip_t* z = zip_open(una.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        zip_file_add(z, "x", zip_source_buffer(z, blanco.data(), blanco.size(), 0), 0);
        zip_close(z);
        zip_t* origen = zip_open(una.c_str(), ZIP_RDONLY, &error);
        z = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        for (int n = 1; n <= 100; ++n)
            zip_file_add(z, ("ppt/slides/slide" + std::to_string(n) + ".xml").c_str(),
                         zip_source_zip(z, origen, 0, 0, 0, -1), 0);
        zip_close(z);
        zip_discard(origen);
    }
    std::ofstream("/proc/self/clear_refs") << "5";
    for (auto _ : estado)
        benchmark::DoNotOptimize(adjunto::leer_office(ruta, adjunto::FormatoOffice::PowerPoint, 60000));
    estado.counters["pico_MB"] = memoria_mb("VmHWM:");
}
BENCHMARK(BM_BombaDeDiapositivas)->Unit(benchmark::kMillisecond);

void BM_CarpetaDe100000(benchmark::State& estado) {
    Carpeta c;
    for (int i = 0; i < 100000; ++i) std::ofstream(c.raiz / ("archivo_" + std::to_string(i * 7919 % 100000) + ".txt"));
    for (auto _ : estado) benchmark::DoNotOptimize(adjunto::listado_de_carpeta(c.raiz, "carpeta"));
}
BENCHMARK(BM_CarpetaDe100000)->Unit(benchmark::kMillisecond);

}  // namespace
