// Text out of Word, Excel and PowerPoint archives.

#include "app/adjunto/office.hpp"

#include <optional>
#include <string>

#include "tests/app/adjunto/fixtura.hpp"

namespace kuvo {
namespace {

using adjunto::FormatoOffice;
using adjunto::leer_office;
using namespace prueba_adjunto;

// The text goes in as it is, so a caller must pass it already escaped for XML.
std::string diapositiva(std::string_view texto) {
    return "<p:sld><p:txBody><a:p><a:r><a:t>" + std::string(texto) + "</a:t></a:r></a:p></p:txBody></p:sld>";
}

// Three closing or empty paragraphs follow each other here, and the run of line breaks is squeezed
// to one blank line. The space before the a survives because it opens a line inside the text,
// while the tab at the end of the last paragraph is dropped.
TEST(AdjuntoOffice, Word) {
    Carpeta c;
    const auto ruta = c.raiz() / "carta.docm";
    escribir_zip(ruta, {{"word/document.xml",
                         "<w:document><w:body><w:p><w:r><w:t>Hola</w:t></w:r></w:p><w:p/><w:p></w:p><w:p></w:p>"
                         "<w:p><w:r><w:t xml:space=\"preserve\"> a </w:t><w:tab/><w:t>b&amp;c</w:t><w:tab/>"
                         "</w:r></w:p></w:body></w:document>"}});
    EXPECT_EQ(leer_office(ruta, FormatoOffice::Word), "Hola\n\n a \tb&c");
}

// Slides are looked up by number, not by their order in the archive. Slide 2 has no text and gets
// no heading, yet slide 3 keeps its number. Names must match in case, so Slide4.xml does not count
// as slide 4; the search ends there and slide 5 is never reached.
TEST(AdjuntoOffice, DiapositivasHastaLaPrimeraQueFalta) {
    Carpeta c;
    const auto ruta = c.raiz() / "charla.pptx";
    escribir_zip(ruta, {{"ppt/slides/slide1.xml", diapositiva("Uno")},
                        {"ppt/slides/slide2.xml", "<p:sld><p:pic/></p:sld>"},
                        {"ppt/slides/slide3.xml", diapositiva("Tres")},
                        {"ppt/slides/slide5.xml", diapositiva("Cinco")},
                        {"ppt/slides/Slide4.xml", diapositiva("mayúsculas")}});
    EXPECT_EQ(leer_office(ruta, FormatoOffice::PowerPoint), "Diapositiva 1:\nUno\n\nDiapositiva 3:\nTres");
}

// Cells are joined by tabs and rows by line breaks, so a tab or line break inside a cell becomes a
// space. Row 2 disappears because none of its cells has text: index 7 is outside the two shared
// strings, B2 has no value and C2 is blank. The index " +1 " still reads as 1. The second sheet
// has no name in the workbook, so it is called by its number.
TEST(AdjuntoOffice, Libro) {
    Carpeta c;
    const auto ruta = c.raiz() / "cuentas.xlsm";
    escribir_zip(ruta,
                 {{"xl/sharedStrings.xml",
                   "<sst><si><t>Nombre</t></si><si><r><t>dos</t></r><r><t>\nlíneas</t></r></si></sst>"},
                  {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Gastos &amp; más\" sheetId=\"1\"/></sheets>"},
                  {"xl/worksheets/sheet1.xml",
                   "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>42</v></c></row>"
                   "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>7</v></c><c r=\"B2\" s=\"3\"/><c r=\"C2\" t=\"str\"><v>  </v></c>"
                   "</row><row r=\"3\"><c r=\"A3\" t=\"s\"><v> +1 </v></c><c r=\"B3\" t=\"inlineStr\"><is><t>en\tlínea"
                   "</t></is></c></row></sheetData>"},
                  {"xl/worksheets/sheet2.xml", "<sheetData/>"}});
    EXPECT_EQ(leer_office(ruta, FormatoOffice::Excel),
              "Hoja «Gastos & más»:\nNombre\t42\ndos líneas\ten línea\n\nHoja «Hoja 2»:\n");
}

// Every archive here must give nullopt, whatever the cause: not a zip, an unsupported method,
// encryption, a missing document, bad UTF-8, a wrong checksum, no file, or a folder. Unlike plain
// text files, an Office document with a single invalid byte is refused whole.
TEST(AdjuntoOffice, ArchivosQueNoSeLeen) {
    Carpeta c;
    const auto no_zip = c.escribir("no.docx", "PK esto no es un zip");
    const auto bzip = c.raiz() / "bzip.docx";
    // Writing this entry needs a libzip built with bzip2, and the next one needs its AES support;
    // without them escribir_zip() fails its assertion.
    escribir_zip(bzip, {{"word/document.xml", "<w:t>x</w:t>", ZIP_CM_BZIP2}});
    const auto cifrado = c.raiz() / "cifrado.docx";
    escribir_zip(cifrado, {{"word/document.xml", "<w:t>x</w:t>", ZIP_CM_DEFLATE, ZIP_EM_AES_256}});
    const auto sin_documento = c.raiz() / "vacio.docx";
    // The capital D is the only difference from the entry the reader looks for.
    escribir_zip(sin_documento, {{"word/Document.xml", "<w:t>x</w:t>"}});
    const auto latin1 = c.raiz() / "latin1.docx";
    escribir_zip(latin1, {{"word/document.xml", "<w:t>caf\xE9</w:t>"}});

    // A stored entry whose bytes were changed after the CRC was written.
    const auto crc = c.raiz() / "crc.docx";
    // Storing without compression leaves the text readable in the file, so it can be found and
    // changed below.
    escribir_zip(crc, {{"word/document.xml", "<w:t>hola mundo</w:t>", ZIP_CM_STORE}});
    {
        std::string bytes;
        {
            std::ifstream f(crc, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(f), {});
        }
        const auto i = bytes.find("hola mundo");
        ASSERT_NE(i, std::string::npos);
        // One letter for another keeps every size and offset valid, so only the CRC can reveal the
        // change.
        bytes[i] = 'H';
        std::ofstream(crc, std::ios::binary | std::ios::trunc) << bytes;
    }

    for (const auto& ruta : {no_zip, bzip, cifrado, sin_documento, latin1, crc, c.raiz() / "falta.docx", c.raiz()})
        EXPECT_EQ(leer_office(ruta, FormatoOffice::Word), std::nullopt) << ruta;
}

// The limit decides whether another slide is read. The short result must be a prefix of the full
// one, but its exact length is not fixed here.
TEST(AdjuntoOffice, PresupuestoCortaLasDiapositivas) {
    Carpeta c;
    const auto ruta = c.raiz() / "larga.pptx";
    std::vector<Entrada> entradas;
    for (int n = 1; n <= 10; ++n)
        entradas.push_back({"ppt/slides/slide" + std::to_string(n) + ".xml", diapositiva(std::string(100, 'a' + n))});
    escribir_zip(ruta, entradas);
    // The default limit lets all ten slides through, and slide 10 needs a lookup by number: in
    // alphabetical order it would follow slide 1.
    const auto todo = leer_office(ruta, FormatoOffice::PowerPoint);
    ASSERT_TRUE(todo);
    EXPECT_NE(todo->find("Diapositiva 10:"), std::string::npos);
    // "Diapositiva 1:\n" + 100 is 115 characters: the second slide passes 150, the third is never read.
    const auto corto = leer_office(ruta, FormatoOffice::PowerPoint, 150);
    ASSERT_TRUE(corto);
    EXPECT_EQ(*corto, todo->substr(0, corto->size()));
    EXPECT_NE(corto->find("Diapositiva 2:"), std::string::npos);
    EXPECT_EQ(corto->find("Diapositiva 3:"), std::string::npos);
}

// Slides of 20 MiB of blanks each, a hundred of them: gigabytes once inflated, no text to stop on.
TEST(AdjuntoOffice, BombaDeDiapositivas) {
    Carpeta c;
    const auto una = c.raiz() / "una.zip";
    // The two tags take 15 bytes, so the entry is one byte under the limit for a single entry. It
    // is the sum of the slides that has to stop the reading: three come to just under 60 MiB and
    // the fourth passes 64.
    const std::string blanco = "<p:sld>" + std::string(adjunto::MAXIMO_DE_ENTRADA - 16, ' ') + "</p:sld>";
    escribir_zip(una, {{"x", blanco}});
    const auto ruta = c.raiz() / "bomba.pptx";
    {
        int error = 0;
        // The new archive copies from this one during zip_close(), so origen stays open until
        // after that call and is discarded last.
        zip_t* origen = zip_open(una.c_str(), ZIP_RDONLY, &error);
        ASSERT_NE(origen, nullptr);
        zip_t* z = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(z, nullptr);
        for (int n = 1; n <= 100; ++n) {
            const std::string nombre = "ppt/slides/slide" + std::to_string(n) + ".xml";
            // Copied as compressed bytes: nothing is inflated or deflated again.
            zip_source_t* s = zip_source_zip(z, origen, 0, 0, 0, -1);
            ASSERT_NE(s, nullptr);
            ASSERT_GE(zip_file_add(z, nombre.c_str(), s, 0), 0);
        }
        // Past 64 MiB inflated (the fourth slide) nothing more is read, not even a slide with text.
        const std::string tarde = diapositiva("tarde");
        zip_source_t* s = zip_source_buffer(z, tarde.data(), tarde.size(), 0);
        // The loop has already added slide 5, and without the overwrite flag libzip would refuse a
        // second entry of that name. The slide with text thus sits right after the one that passes
        // the limit.
        ASSERT_GE(zip_file_add(z, "ppt/slides/slide5.xml", s, ZIP_FL_OVERWRITE), 0);
        ASSERT_EQ(zip_close(z), 0);
        zip_discard(origen);
    }
    // The file itself is small, so a check on its size on disk would not catch it.
    ASSERT_LT(fs::file_size(ruta), 10u << 20);
    EXPECT_EQ(leer_office(ruta, FormatoOffice::PowerPoint), "");
}

}  // namespace
}  // namespace kuvo
