// Reading the paths of one drop into content parts.

#include "app/adjunto/lector.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/app/adjunto/fixtura.hpp"
#include "tests/sistema/imagenes_prueba.hpp"

namespace kuvo {
namespace {

using namespace adjunto;
using namespace prueba_adjunto;

std::string texto(const Json& parte) { return parte.at("text").get<std::string>(); }

std::vector<std::string> textos(const std::vector<Json>& partes) {
    std::vector<std::string> t;
    for (const auto& p : partes) t.push_back(p.contains("text") ? texto(p) : p.at("inlineData").at("mimeType").get<std::string>());
    return t;
}

// A PNG with this header and data for a 1×1 picture: enough for any reader of its size.
std::string png(std::uint32_t ancho, std::uint32_t alto) { return prueba::png_negro(ancho, alto, prueba::bytes_de_png(1, 1)); }

// Kilobytes round up, so 1025 bytes are 2 KB and 1048575 are still 1024 KB. From 1048576 on the
// unit is MB, rounded to one decimal with a comma: 1101005 bytes are just over 1.05 MB and give
// 1,1, and 104805376 are just over 99.95 and give 100,0.
TEST(AdjuntoLector, LineaDeResumen) {
    const std::pair<std::uint64_t, const char*> casos[] = {
        {0, "0 KB"},           {1, "1 KB"},           {1024, "1 KB"},         {1025, "2 KB"},
        {1048575, "1024 KB"},  {1048576, "1,0 MB"},   {1572864, "1,5 MB"},    {1101005, "1,1 MB"},
        {12582913, "12,0 MB"}, {104805376, "100,0 MB"}};
    for (const auto& [tamano, medida] : casos)
        EXPECT_EQ(cabecera_archivo(tamano, "a.txt", "texto"), std::string("Archivo «a.txt» (texto, ") + medida + "):");
}

// Bytes become text, or nullopt when they look binary. A little-endian UTF-16 mark is honoured and
// a big-endian one refused; a UTF-8 mark is dropped. A NUL in the first bytes means binary, but
// one at offset 8192 is kept as text. A few invalid bytes turn into U+FFFD, while too large a
// share of them refuses the whole file.
TEST(AdjuntoLector, DecodificarTexto) {
    const std::string ascii(4000, 'a');
    std::string latin1 = ascii + "caf\xE9 ni\xF1o" + ascii;
    std::string muchos;
    // One bad byte in every 50, so 100 in 5000 or 2 %, is too many. The two in latin1, among some
    // 8000 bytes, are replaced instead.
    for (int i = 0; i < 100; ++i) muchos += std::string(49, 'x') + "\xE9";
    std::string cortado = std::string(100, 'a') + "\xE2\x82";  // "€" cut after two of its bytes
    struct Caso {
        std::string bytes;
        std::optional<std::string> texto;
    };
    const Caso casos[] = {
        {std::string("\xFF\xFEh\0o\0l\0a\0=\xD8\0", 13), "hola\xEF\xBF\xBD"},  // lone surrogate, odd byte dropped
        {std::string("\xFE\xFF\0h\0o", 6), std::nullopt},
        {std::string("h\0o\0", 4), std::nullopt},
        {"\xEF\xBB\xBFhola", "hola"},
        {std::string(8192, 'a') + std::string(1, '\0'), std::string(8192, 'a') + std::string(1, '\0')},
        {latin1, ascii + "caf\xEF\xBF\xBD ni\xEF\xBF\xBDo" + ascii},
        {muchos, std::nullopt},
        {cortado, std::string(100, 'a') + "\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(decodificar_texto(c.bytes), c.texto) << c.bytes.substr(0, 20);
}

// A listing names at most 60 entries, though its count covers them all.
TEST(AdjuntoLector, Carpetas) {
    Carpeta c;
    const auto carpeta = c.raiz() / "mucho";
    // Starting at 100 gives every name three digits, so f100 to f160 sort the same as text and as
    // numbers; f160 is the one left out.
    for (int i = 0; i < 61; ++i) c.escribir("mucho/f" + std::to_string(100 + i), "x");
    std::string esperado = "Carpeta «mucho» con 61 elementos: ";
    for (int i = 0; i < 60; ++i) esperado += (i ? ", f" : "f") + std::to_string(100 + i);
    EXPECT_EQ(listado_de_carpeta(carpeta, "mucho"), esperado + ", ….");

    fs::create_directories(c.raiz() / "poco/Sub");
    for (const char* n : {"C.txt", "a.txt", "b.txt", "a", ".oculto"}) c.escribir(std::string("poco/") + n, "");
    // Order ignores case: by plain byte values C.txt and Sub would come before a. Hidden files are
    // listed and counted, and a folder is marked with a slash.
    EXPECT_EQ(listado_de_carpeta(c.raiz() / "poco", "poco"),
              "Carpeta «poco» con 6 elementos: .oculto, a, a.txt, b.txt, C.txt, Sub/.");

    fs::create_directories(c.raiz() / "nada");
    size_t presupuesto = 10;
    EXPECT_EQ(textos(leer(c.raiz() / "nada", "nada", presupuesto)),
              std::vector<std::string>{"Carpeta «nada» con 0 elementos."});
    // The line for a folder is not charged to the text budget.
    EXPECT_EQ(presupuesto, 10u);
}

// Each kind of file has its own wording for failure, and a failure yields a single text part,
// never an exception or an empty result. A missing file is reported as 0 KB. A name that starts
// with its only dot, such as .perfil, has its contents read as text, trimmed at both ends.
TEST(AdjuntoLector, ClasesYFallos) {
    Carpeta c;
    c.escribir("vacío.txt", "");
    c.escribir("datos.bin", std::string("ab\0cd", 5));
    c.escribir("LEEME", std::string("\0", 1));
    c.escribir(".perfil", "  hola  \n");
    // The bytes are a PNG under a JPEG name, and the part is still expected to say image/jpeg.
    c.escribir("FOTO.JPG", png(1, 1));
    c.escribir("enorme.png", png(15000, 15000));  // 225 million pixels
    // 900 million pixels. Here the reason comes from the decoder, so only the text around it is
    // checked below, whereas enorme.png must give the exact reason.
    c.escribir("gigante.png", png(30000, 30000));
    c.escribir("rota.png", "no es una imagen");
    // Opening a FIFO for reading normally blocks until somebody writes to it, so a reader that
    // opened one of these without checking its type first could hang the test. There is one for
    // each way of reading: text, image and PDF.
    ASSERT_EQ(::mkfifo((c.raiz() / "tubo.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((c.raiz() / "tubo.png").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((c.raiz() / "tubo.pdf").c_str(), 0600), 0);

    const std::pair<const char*, std::vector<std::string>> casos[] = {
        {"vacío.txt", {"Archivo «vacío.txt» (texto, 0 KB): está vacío."}},
        {"datos.bin", {"Archivo «datos.bin» (tipo .bin, 1 KB): no puedo leer lo que tiene dentro."}},
        {"LEEME", {"Archivo «LEEME» (sin extensión, 1 KB): no puedo leer lo que tiene dentro."}},
        {".perfil", {"Archivo «.perfil» (texto, 1 KB):\nhola"}},
        {"falta.docx", {"Archivo «falta.docx» (tipo .docx, 0 KB): no puedo leer lo que tiene dentro."}},
        {"falta.txt", {"Archivo «falta.txt» (tipo .txt, 0 KB): no puedo leer lo que tiene dentro."}},
        {"FOTO.JPG", {"Archivo «FOTO.JPG» (imagen de 1×1, 1 KB):", "image/jpeg"}},
        {"enorme.png", {"Archivo «enorme.png» (imagen, 1 KB): no pude abrir la imagen (imagen demasiado grande)."}},
        {"tubo.txt", {"Archivo «tubo.txt» (tipo .txt, 0 KB): no puedo leer lo que tiene dentro."}},
        {"tubo.png", {"Archivo «tubo.png» (imagen, 0 KB): no pude abrir la imagen (no es un archivo normal)."}},
        {"tubo.pdf", {"Archivo «tubo.pdf» (PDF, 0 KB): no pude abrirlo (no es un archivo normal)."}},
    };
    for (const auto& [nombre, esperado] : casos) {
        // leer() takes the budget by reference and lowers it, so each file gets a full one and the
        // order of the cases does not matter.
        std::size_t presupuesto = PRESUPUESTO;
        EXPECT_EQ(textos(leer(c.raiz() / nombre, nombre, presupuesto)), esperado) << nombre;
    }
    // The decoder's own wording inside the parentheses.
    for (const std::string nombre : {"rota.png", "gigante.png"}) {
        std::size_t presupuesto = PRESUPUESTO;
        const auto t = textos(leer(c.raiz() / nombre, nombre, presupuesto));
        ASSERT_EQ(t.size(), 1u);
        EXPECT_TRUE(t[0].starts_with("Archivo «" + nombre + "» (imagen, 1 KB): no pude abrir la imagen (")) << t[0];
        EXPECT_TRUE(t[0].ends_with(").")) << t[0];
    }
}

// A PDF of exactly the maximum is attached whole, and one more byte turns it into a line of text.
// Both sizes print as 12,0 MB, so the printed size cannot tell them apart.
TEST(AdjuntoLector, PdfHasta12MiB) {
    Carpeta c;
    for (const auto& [nombre, tamano] : {std::pair{"justo.PDF", MAXIMO_DE_PDF}, {"grande.pdf", MAXIMO_DE_PDF + 1}}) {
        const auto ruta = c.escribir(nombre, "%PDF");
        fs::resize_file(ruta, tamano);  // sparse
    }
    std::size_t presupuesto = PRESUPUESTO;
    const auto justo = leer(c.raiz() / "justo.PDF", "justo.PDF", presupuesto);
    ASSERT_EQ(justo.size(), 2u);
    EXPECT_EQ(texto(justo[0]), "Archivo «justo.PDF» (PDF, 12,0 MB):");
    const std::string datos = justo[1].at("inlineData").at("data").get<std::string>();
    // 12 MiB is 12582912 bytes, a multiple of three, so the Base64 text is exactly four thirds of
    // it, 16777216 characters, with no padding.
    EXPECT_EQ(datos.size(), 4 * MAXIMO_DE_PDF / 3);
    // The g holds the last bits of the F and the first bits of the byte after it, which is zero
    // because resize_file() fills with zeros.
    EXPECT_TRUE(datos.starts_with("JVBERg"));
    EXPECT_EQ(textos(leer(c.raiz() / "grande.pdf", "grande.pdf", presupuesto)),
              std::vector<std::string>{"Archivo «grande.pdf» (PDF, 12,0 MB): es demasiado grande para leerlo entero."});
    // Neither the attached PDF nor the refused one spends any of the text budget.
    EXPECT_EQ(presupuesto, PRESUPUESTO);
}

TEST(AdjuntoLector, PresupuestoCompartido) {
    Carpeta c;
    const std::string cincuenta(50000, 'n');
    // The blanks around b.txt are trimmed before the budget is charged; otherwise fewer than 10000
    // letters would fit. The brackets and the closing quote in the fifth name are swapped for
    // lookalikes, so a file name cannot close the quotes around it in the line.
    std::vector<fs::path> rutas = {c.escribir("a.txt", cincuenta), c.escribir("b.txt", "  " + cincuenta + "\n"),
                                   c.escribir("c.txt", "más"), c.escribir("d.txt", "   "),
                                   c.escribir("[e».txt", "x")};
    // These two are never created. Their lines say they were not opened, not that they could not
    // be read.
    for (int i = 0; i < 2; ++i) rutas.push_back(c.raiz() / ("extra" + std::to_string(i) + ".txt"));
    const Lectura l = leer_todos(rutas);
    EXPECT_EQ(l.nombres, (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt", "(e›.txt", "extra0.txt",
                                                   "extra1.txt"}));
    const auto t = textos(l.partes);
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[0], "Archivo «a.txt» (texto, 49 KB):\n" + cincuenta);
    EXPECT_EQ(t[1], "Archivo «b.txt» (texto, 49 KB):\n" + std::string(10000, 'n') + std::string(MARCA_DE_CORTE));
    EXPECT_EQ(t[2], "Archivo «c.txt» (texto, 1 KB):\n" + std::string(MARCA_DE_CORTE));
    EXPECT_EQ(t[3], "Archivo «d.txt» (texto, 1 KB): está vacío.");
    EXPECT_EQ(t[4], "Archivo «(e›.txt» (texto, 1 KB):\n" + std::string(MARCA_DE_CORTE));
    EXPECT_EQ(t[5], "(«extra0.txt» también, pero no lo abrí: eran demasiados de una vez)");
    EXPECT_EQ(t[6], "(«extra1.txt» también, pero no lo abrí: eran demasiados de una vez)");

    // Exactly the budget: not marked, and the next file gets the marker alone.
    const std::vector<fs::path> justas = {c.escribir("justo.txt", std::string(60000, 'j')), rutas[2]};
    const auto j = textos(leer_todos(justas).partes);
    EXPECT_EQ(j[0], "Archivo «justo.txt» (texto, 59 KB):\n" + std::string(60000, 'j'));
    EXPECT_EQ(j[1], "Archivo «c.txt» (texto, 1 KB):\n" + std::string(MARCA_DE_CORTE));
}

// Text taken from an Office file is charged to the same budget as plain text, headings included,
// and is cut in the middle of a slide when the budget runs out.
TEST(AdjuntoLector, DocumentosEnElPresupuesto) {
    Carpeta c;
    const auto ruta = c.raiz() / "larga.pptx";
    std::vector<Entrada> entradas;
    for (int n = 1; n <= 9; ++n)
        entradas.push_back({"ppt/slides/slide" + std::to_string(n) + ".xml",
                            "<a:p><a:t>" + std::string(20000, '0' + n) + "</a:t></a:p>"});
    escribir_zip(ruta, entradas);
    std::size_t presupuesto = 25000;
    const auto t = textos(leer(ruta, "larga.pptx", presupuesto));
    ASSERT_EQ(t.size(), 1u);
    // The first heading with its line break is 15 characters and the second, with the blank line
    // before it, is 17. That leaves 25000 - 15 - 20000 - 17 = 4968 characters for slide 2. Each
    // slide repeats its own digit, so the text shows which slide it came from.
    const std::string esperado = "Diapositiva 1:\n" + std::string(20000, '1') + "\n\nDiapositiva 2:\n" +
                                 std::string(25000 - 20000 - 17 - 15, '2');
    // The size is left out of the check because it depends on how well the archive compresses.
    EXPECT_TRUE(t[0].starts_with("Archivo «larga.pptx» (presentación de PowerPoint, "));
    EXPECT_TRUE(t[0].ends_with("\n" + esperado + std::string(MARCA_DE_CORTE))) << t[0].substr(0, 80);
    EXPECT_EQ(presupuesto, 0u);
}

}  // namespace
}  // namespace kuvo
