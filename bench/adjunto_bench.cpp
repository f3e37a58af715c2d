// Reading dropped files: text files, a large sheet, a large picture, an archive bomb, a big folder.

#include <benchmark/benchmark.h>

#include <turbojpeg.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/adjunto/lector.hpp"
#include "app/adjunto/office.hpp"
#include "bench/objetivo.hpp"
#include "sistema/imagen.hpp"
#include "sistema/pantalla.hpp"
#include "tests/sistema/imagenes_prueba.hpp"

namespace {

using kuvo::bench::objetivo;

namespace fs = std::filesystem;
using namespace kuvo;

// Measures how long the attachment readers and the picture preparation take on large or awkward
// inputs, and for some of them how much memory they reach. The inputs are generated by the program
// itself, and those that must be files live in a temporary directory that is removed with its
// owning object. Each benchmark builds its input before its timed loop, so the generation stays
// out of the measured time. Results come out as times, counters and labels that state the target;
// the memory counters are read from the process's own status under /proc.
struct Carpeta {
    fs::path raiz;
    Carpeta() {
        // mkdtemp overwrites the six X in place, so the template has to be a writable string and
        // not a temporary path's constant buffer.
        std::string plantilla = (fs::temp_directory_path() / "kuvo-adjunto-bench-XXXXXX").string();
        raiz = ::mkdtemp(plantilla.data());
    }
    ~Carpeta() {
        // The error_code overload does not report a failed removal by throwing, which would end
        // the program from a destructor.
        std::error_code ec;
        fs::remove_all(raiz, ec);
    }
    fs::path escribir(const std::string& nombre, std::string_view bytes) const {
        const fs::path p = raiz / nombre;
        // The temporary stream dies at the end of this statement, so the bytes are flushed and the
        // file closed before the path is returned.
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
};

void BM_CincoTextosDe2MiB(benchmark::State& estado) {
    Carpeta c;
    std::string linea = "Una línea de texto con acentos: canción, pingüino, año.\n";
    // Whole lines are appended until the limit is reached, so the text ends at or less than one
    // line past MAXIMO_DE_TEXTO.
    std::string texto;
    while (texto.size() < adjunto::MAXIMO_DE_TEXTO) texto += linea;
    std::vector<fs::path> rutas;
    for (int i = 0; i < 5; ++i) rutas.push_back(c.escribir("t" + std::to_string(i) + ".txt", texto));
    for (auto _ : estado) benchmark::DoNotOptimize(adjunto::leer_todos(rutas));
    objetivo(estado, 2000, "ms", "como cualquier archivo soltado");
}
BENCHMARK(BM_CincoTextosDe2MiB)->Unit(benchmark::kMillisecond);

void BM_HojaDe20MiB(benchmark::State& estado) {
    std::vector<std::string> compartidas = {"uno", "dos", "tres"};
    std::string xml = "<worksheet><sheetData>";
    // A row starts only with 200 bytes still to spare, enough for that row and the closing tags,
    // so the sheet stays under the limit. Row 2 holds the shared string at index 1 ("dos") in A2,
    // the number 14 in B2 and a styled cell without a value in C2.
    for (int r = 1; xml.size() < adjunto::MAXIMO_DE_ENTRADA - 200; ++r)
        xml += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>1</v></c><c r=\"B" +
               std::to_string(r) + "\"><v>" + std::to_string(r * 7) + "</v></c><c r=\"C" + std::to_string(r) +
               "\" s=\"2\"/></row>";
    xml += "</sheetData></worksheet>";
    for (auto _ : estado) benchmark::DoNotOptimize(adjunto::filas_de_hoja(xml, compartidas));
    estado.SetBytesProcessed(static_cast<int64_t>(estado.iterations() * xml.size()));
    objetivo(estado, 2000, "ms", "como cualquier archivo soltado");
}
BENCHMARK(BM_HojaDe20MiB)->Unit(benchmark::kMillisecond);

// A photograph-like 4000 × 3000 JPEG: smooth colour fields, fine texture and sensor noise.
std::vector<std::uint8_t> foto_jpeg(std::uint32_t ancho, std::uint32_t alto) {
    imagen::Imagen img{ancho, alto, std::vector<std::uint8_t>(std::size_t(ancho) * alto * 4)};
    // A fixed seed gives the same noise, and so the same picture, in every run.
    std::uint32_t azar = 12345;
    for (std::uint32_t y = 0; y < alto; ++y)
        for (std::uint32_t x = 0; x < ancho; ++x) {
            // The unsigned product wraps at 32 bits, which the generator relies on; the top byte,
            // 0 to 255, becomes noise from -8 to 8.
            azar = azar * 1664525 + 1013904223;
            const double ruido = static_cast<double>(azar >> 24) / 255.0 * 16 - 8;
            const double t = 25 * std::sin(x / 3.1) * std::sin(y / 4.3);
            const double v[3] = {128 + 100 * std::sin(x / (ancho / 7.0)) * std::cos(y / (alto / 5.0)) + t,
                                 128 + 90 * std::sin((x + y) / (ancho / 11.0)) + t / 2,
                                 128 + 80 * std::cos(std::hypot(x - ancho / 2.0, y - alto / 2.0) / (ancho / 40.0)) - t};
            std::uint8_t* p = &img.rgba[(std::size_t(y) * ancho + x) * 4];
            // The sums can leave the byte range: red can reach 128 + 100 + 25 + 8 = 261 or fall to
            // -5. Converting such a double to a byte without the clamp would be undefined.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(v[c] + ruido, 0.0, 255.0));
            p[3] = 255;
        }
    // A failed encode becomes an empty vector, which the caller must test for.
    auto jpeg = imagen::a_jpeg(img, 90);
    return jpeg ? std::move(*jpeg) : std::vector<std::uint8_t>{};
}

// The picture row of the model's road, against a plain full-size decode of the same file by the
// same library in the same run: the preparation decodes scaled, resizes once and encodes.
void BM_JpegDe4000x3000(benchmark::State& estado) {
    Carpeta c;
    const auto jpeg = foto_jpeg(4000, 3000);
    if (jpeg.empty()) {
        estado.SkipWithError("no se pudo codificar");
        return;
    }
    const auto ruta = c.escribir("foto.jpg", std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
    tjhandle tj = tjInitDecompress();
    // Allocated once, outside the timed part, so the reference is not charged for 48,000,000 bytes
    // on each pass.
    std::vector<std::uint8_t> entera(std::size_t(4000) * 3000 * 4);
    // The reference reads the file again each time because the preparation also starts from a
    // path; both sides then include the reading.
    auto referencia = [&] {
        std::ifstream f(ruta, std::ios::binary);
        std::vector<char> b(jpeg.size());
        f.read(b.data(), static_cast<std::streamsize>(b.size()));
        tjDecompress2(tj, reinterpret_cast<unsigned char*>(b.data()), b.size(), entera.data(), 4000, 0, 3000,
                      TJPF_RGBA, 0);
    };
    using reloj = std::chrono::steady_clock;
    // The framework's own time covers both halves of an iteration, so each half is summed apart.
    // With 10 iterations, 1200 ms of preparation and 1000 ms of reference give 120 ms, 100 ms and
    // a ratio of 1.2.
    double propia = 0, ajena = 0;
    for (auto _ : estado) {
        const auto t0 = reloj::now();
        referencia();
        const auto t1 = reloj::now();
        benchmark::DoNotOptimize(pantalla::preparar_imagen(ruta));
        const auto t2 = reloj::now();
        ajena += std::chrono::duration<double, std::milli>(t1 - t0).count();
        propia += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    tjDestroy(tj);
    const double n = static_cast<double>(estado.iterations());
    estado.counters["preparar_ms"] = propia / n;
    estado.counters["decodificar_entera_ms"] = ajena / n;
    estado.counters["razon"] = propia / ajena;
    estado.SetLabel("objetivo: preparar <= 150 ms; razón <= 1,5");
}
BENCHMARK(BM_JpegDe4000x3000)->Unit(benchmark::kMillisecond);

// A memory figure of this process in MB; VmHWM is the peak since 5 was written to clear_refs.
double memoria_mb(std::string_view campo) {
    // The field name must include its colon, since the number is parsed right after it: "VmRSS:
    // 20480 kB" gives 20. A field that is not found gives 0.
    std::ifstream f("/proc/self/status");
    std::string linea;
    while (std::getline(f, linea))
        if (linea.starts_with(campo)) return std::stod(linea.substr(campo.size())) / 1024.0;
    return 0;
}

// Dropped pictures that once cost gigabytes: a 1 GiB file named .png, a 99-megapixel PNG of
// about 2 MB, a 48-megapixel JPEG. Time per preparation and the memory it added at its peak.
void BM_ImagenSoltada(benchmark::State& estado) {
    // Static, because the function runs again for each argument: the three pictures are made on
    // the first call and shared by the later ones.
    static Carpeta c;
    static const fs::path rutas[] = {
        [] {
            const auto r = c.escribir("falsa.png", "");
            // Extends the empty file to 1 GiB that reads as zeros, without writing that data from
            // here.
            fs::resize_file(r, std::uintmax_t(1) << 30);
            return r;
        }(),
        c.escribir("99mp.png", prueba::png_negro(9950, 9950, prueba::bytes_de_png(9950, 9950))),
        [] {
            const auto r = c.raiz / "48mp.jpg";
            prueba::escribir_jpeg(r, 8000, 6000, 90, [](int x, int y, unsigned char* p) {
                p[0] = static_cast<unsigned char>(x * 3 + y), p[1] = static_cast<unsigned char>(x ^ y),
                p[2] = static_cast<unsigned char>(y * 5);
            });
            return r;
        }(),
    };
    const fs::path& ruta = rutas[estado.range(0)];
    // The peak is reset after the pictures exist, so making them does not count, and before the
    // baseline is read. The counter is the difference: a baseline of 60 MB and a peak of 210 MB
    // give 150.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double antes = memoria_mb("VmRSS:");
    for (auto _ : estado) benchmark::DoNotOptimize(pantalla::preparar_imagen(ruta));
    estado.counters["pico_añadido_MB"] = memoria_mb("VmHWM:") - antes;
    estado.SetLabel(ruta.filename().string() + "; objetivo: <= 2000 ms, pico <= 300 MB");
}
// The arguments are indices into rutas, so a picture added there needs its own Arg here.
BENCHMARK(BM_ImagenSoltada)->Arg(0)->Arg(1)->Arg(2)->Iterations(2)->Unit(benchmark::kMillisecond);

// A small archive of a hundred blank 20 MiB slides: given up after 64 MiB inflated.
void BM_BombaDeDiapositivas(benchmark::State& estado) {
    Carpeta c;
    const auto una = c.raiz / "una.zip";
    const auto ruta = c.raiz / "bomba.pptx";
    {
        // libzip does not copy this buffer and reads it only in zip_close, so it must outlive that
        // call. The enclosing block frees it before the peak is reset.
        const std::string blanco(adjunto::MAXIMO_DE_ENTRADA - 1, ' ');
        int error = 0;
        zip_t* z = zip_open(una.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        zip_file_add(z, "x", zip_source_buffer(z, blanco.data(), blanco.size(), 0), 0);
        zip_close(z);
        // The hundred slides all take their data from this one entry, read while the second
        // archive is being closed; the source archive can be discarded only after that.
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
    // This is the peak of the whole process, with no baseline subtracted, unlike the picture
    // benchmark's figure.
    estado.counters["pico_MB"] = memoria_mb("VmHWM:");
    estado.SetLabel("objetivo: <= 2000 ms; pico <= 300 MB");
}
BENCHMARK(BM_BombaDeDiapositivas)->Unit(benchmark::kMillisecond);

void BM_CarpetaDe100000(benchmark::State& estado) {
    Carpeta c;
    // 7919 shares no factor with 100000, so the remainders never repeat and exactly 100000 empty
    // files appear, created out of numeric order: 1 gives 7919, 13 gives 2947. The largest
    // product, about 792 million, still fits an int.
    for (int i = 0; i < 100000; ++i) std::ofstream(c.raiz / ("archivo_" + std::to_string(i * 7919 % 100000) + ".txt"));
    for (auto _ : estado) benchmark::DoNotOptimize(adjunto::listado_de_carpeta(c.raiz, "carpeta"));
    objetivo(estado, 2000, "ms", "como cualquier archivo soltado");
}
BENCHMARK(BM_CarpetaDe100000)->Unit(benchmark::kMillisecond);

}  // namespace
