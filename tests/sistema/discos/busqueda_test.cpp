/*
 * Checks the file search from the inside out: how names are normalised, how a request is split
 * into filler, type and terms, how one entry scores, and how a whole index is searched. Index
 * parts are built by hand, so scores do not depend on the disk, but a search drops hits whose path
 * does not exist, so those tests use real paths. The last test ties the levels together by scoring
 * each entry alone, sorting the results itself and requiring the search to return the same list.
 */
#include "sistema/discos/busqueda.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kuvo::discos {
namespace {

// A row with no points leaves coincidencia at its default, which is then not compared.
struct Caso {
    std::string pedido;
    std::string nombre;  // the item's name on disk
    bool carpeta;
    std::optional<std::int32_t> puntos;  // none: no hit
    Coincidencia coincidencia = Coincidencia::Parcial;
};

// Items changed long ago, so no recency bonus.
std::optional<std::pair<std::int32_t, Coincidencia>> puntuar_nombre(const Caso& c) {
    // The entry hangs from folder 0, the root of the part, and is the only one, hence index 0
    // below.
    Parte parte("/datos");
    auto n = nombre_de_entrada(c.nombre, c.carpeta);
    // A name with nothing searchable in it has no entry, which counts as no hit.
    if (!n) return std::nullopt;
    parte.anadir(0, c.nombre, *n, std::nullopt, c.carpeta);
    const Consulta q = preparar_consulta(c.pedido);
    // puntuar expects the caller to join the terms without spaces: "informe ventas" becomes
    // "informeventas".
    std::string unidos;
    for (const auto& t : q.terminos) unidos += t.texto;
    return puntuar(parte.entrada(0), q, unidos, ahora_en_el_indice());
}

TEST(BusquedaDeArchivos, PuntuacionesDeLaTabla) {
    // The exact rows show the adjustments: 1000 for a plain exact name, 1060 when the type asked
    // for also fits, 920 for a file when a folder was asked for, 975 for the dll. "el" stays a
    // term when it is the whole request, but then matches only a name that equals it. A request
    // that is only a type, such as "mis fotos", hits by extension alone.
    const std::vector<Caso> casos = {
        {"informe pdf", "Informe.pdf", false, 1060, Coincidencia::Exacta},
        {"factura", "Factura Luz Enero.pdf", false, 792, Coincidencia::Fuerte},
        {"factura", "Mi factura.pdf", false, 646, Coincidencia::Fuerte},
        {"presupuesto 2024", "Presupuesto_2024_rev3.xlsx", false, 796, Coincidencia::Fuerte},
        {"presupesto", "Presupuesto anual.xlsx", false, 277, Coincidencia::Fuerte},
        {"mis fotos", "IMG_2041.JPG", false, 222, Coincidencia::Parcial},
        {"mis fotos", "Informe.docx", false, std::nullopt},
        {"la carpeta proyectos", "Proyectos", true, 1060, Coincidencia::Exacta},
        {"la carpeta proyectos", "proyectos.txt", false, 920, Coincidencia::Exacta},
        {"contrato", "contrato.dll", false, 975, Coincidencia::Exacta},
        {"el documento de la hipoteca", "Hipoteca firmada.pdf", false, 656, Coincidencia::Fuerte},
        {"el documento de la hipoteca", "hipoteca.jpg", false, 520, Coincidencia::Fuerte},
        {"cv", "cv.pdf", false, 1000, Coincidencia::Exacta},
        {"cv", "curriculum.pdf", false, std::nullopt},
        {"el", "el", false, 1000, Coincidencia::Exacta},
        {"el", "el mundo.txt", false, std::nullopt},
        {"presupuesto punto xlsx", "Presupuesto.xlsx", false, 1060, Coincidencia::Exacta},
        {"informe ventas", "ventas del informe.odt", false, 496, Coincidencia::Fuerte},
        {"informe ventas", "informe final de ventas.odt", false, 492, Coincidencia::Fuerte},
        {"forme venta", "informe de ventas.odt", false, 396, Coincidencia::Fuerte},
    };
    for (const auto& c : casos) {
        auto r = puntuar_nombre(c);
        SCOPED_TRACE(c.pedido + " / " + c.nombre);
        if (!c.puntos) {
            // The streamed part is evaluated only when the check fails, so r is not dereferenced
            // while empty.
            EXPECT_FALSE(r) << r->first;
            continue;
        }
        ASSERT_TRUE(r);
        EXPECT_EQ(r->first, *c.puntos);
        EXPECT_EQ(r->second, c.coincidencia);
    }
}

TEST(BusquedaDeArchivos, LaConsultaSeparaRellenoTipoYTerminos) {
    // "el" leads the request and is left out of resto, "documento" sets the extensions, "de la" is
    // filler, and one term remains.
    auto c = preparar_consulta("  el documento de la hipoteca ");
    EXPECT_EQ(c.texto, "el documento de la hipoteca");
    EXPECT_EQ(c.resto, "documento de la hipoteca");
    ASSERT_EQ(c.terminos.size(), 1u);
    EXPECT_EQ(c.terminos[0].texto, "hipoteca");
    EXPECT_DOUBLE_EQ(c.terminos[0].tolerancia, 0.70);
    ASSERT_TRUE(c.extensiones);
    EXPECT_FALSE(c.solo_tipo);

    auto fotos = preparar_consulta("mis fotos");
    // "mis" is filler and "fotos" names a type, so nothing is left to match against names.
    EXPECT_TRUE(fotos.solo_tipo);
    EXPECT_TRUE(fotos.terminos.empty());

    auto carpetas = preparar_consulta("carpetas");
    EXPECT_TRUE(carpetas.carpeta);
    ASSERT_EQ(carpetas.terminos.size(), 1u) << "the last word is never dropped, and carpetas can be a term";

    auto md = preparar_consulta("notas md");
    ASSERT_TRUE(md.extensiones);
    // Finding "pages" shows that the filter is the whole document set and not just the md
    // extension.
    EXPECT_NE(std::ranges::find(*md.extensiones, "pages"), md.extensiones->end()) << "md as last word: documento";
}

TEST(BusquedaDeArchivos, NormalizacionDeNombres) {
    // Case, accents and the tilde of ñ are folded, and a run of separators becomes one space, with
    // none at the ends.
    EXPECT_EQ(normalizar("  Informe_FINAL (copia).Añoño "), "informe final copia anono");
    // The long dash and № separate words like punctuation, while ² is kept as a character.
    EXPECT_EQ(normalizar("Vídeo—Película №3 ²"), "video pelicula 3 ²");
    EXPECT_EQ(normalizar("___"), "");
    // A leading dot does not start an extension, so the whole name stays searchable.
    auto git = nombre_de_entrada(".gitignore", false);
    ASSERT_TRUE(git);
    EXPECT_EQ(git->nombre, "gitignore");
    EXPECT_EQ(git->extension, "");
    // Only the last dot splits off an extension; the earlier one becomes a space.
    auto tar = nombre_de_entrada("archive.tar.GZ", false);
    ASSERT_TRUE(tar);
    EXPECT_EQ(tar->nombre, "archive tar");
    EXPECT_EQ(tar->extension, "gz");
    // Nothing is left of the name once normalised, so there is no entry, even with a valid
    // extension.
    EXPECT_FALSE(nombre_de_entrada("___.txt", false));
    // In a folder the dot is only a separator.
    auto carpeta = nombre_de_entrada("Fotos.2024", true);
    ASSERT_TRUE(carpeta);
    EXPECT_EQ(carpeta->nombre, "fotos 2024");
    EXPECT_EQ(carpeta->extension, "");
    auto roto = nombre_de_entrada(std::string("informe\xff.txt"), false);
    ASSERT_TRUE(roto) << "a name that is not UTF-8 is read lossily";
    EXPECT_EQ(roto->nombre, "informe");
}

TEST(BusquedaDeArchivos, ParecidoConPalabrasLargasYCortas) {
    // A long misspelt term (the bit-parallel distance and its plain fallback agree on the result).
    std::string largo(70, 'a');
    std::string nombre = largo;
    nombre[35] = 'b';
    Parte parte("/d");
    parte.anadir(0, nombre + ".txt", *nombre_de_entrada(nombre + ".txt", false), std::nullopt, false);
    parte.anadir(0, "presupuestos.txt", *nombre_de_entrada("presupuestos.txt", false), std::nullopt, false);
    auto q = preparar_consulta(largo);
    // With a single term the joined text is the term itself, so largo is passed directly.
    auto r = puntuar(parte.entrada(0), q, largo, ahora_en_el_indice());
    ASSERT_TRUE(r);
    // One letter differs in 70: 200 × 69/70 is 197.14, cut to 197, which gives 297.
    EXPECT_EQ(r->first, 100 + static_cast<std::int32_t>(200.0 * (1.0 - 1.0 / 70.0)));
    // A prefix of a longer word: 1 − lev("presupu", "presupu")/7 − 0.05 loses to the whole word.
    auto q2 = preparar_consulta("presupestos");
    auto r2 = puntuar(parte.entrada(1), q2, "presupestos", ahora_en_el_indice());
    ASSERT_TRUE(r2);
    // One letter is missing from a word of 12: 200 × 11/12 is 183.33, cut to 183, which gives 283.
    EXPECT_EQ(r2->first, 100 + static_cast<std::int32_t>(200.0 * (1.0 - 1.0 / 12.0)));
}

TEST(BusquedaDeArchivos, EmpatesPorFechaYCarpetasPedidas) {
    // The index of a made-up drive: paths are not checked until the hits are read, so only real
    // paths survive; here the root is a real folder of the system.
    Indice indice;
    indice.partes.emplace_back("/");
    Parte& p = indice.partes.back();
    const std::int64_t ahora = ahora_en_el_indice();
    // A day in the index's time units: 86,400 seconds of ten million ticks each, that is 100 ns
    // per tick.
    constexpr std::int64_t DIA = 86'400LL * 10'000'000;
    // The returned number is what entries pass as their parent, and the path is built up from it.
    const std::uint32_t etc = p.nueva_carpeta(0, "etc");
    p.anadir(etc, "hosts", *nombre_de_entrada("hosts", false), ahora - 400 * DIA, false);
    p.anadir(0, "hosts", *nombre_de_entrada("hosts", false), std::nullopt, false);  // /hosts: absent
    const std::uint32_t usr = p.nueva_carpeta(0, "usr");
    p.anadir(usr, "hosts", *nombre_de_entrada("hosts", false), std::nullopt, false);
    auto q = preparar_consulta("hosts");
    // The empty list means no restriction to folders. The test relies on /etc/hosts existing on
    // the machine.
    auto r = buscar_en(indice, q, 10, {});
    ASSERT_EQ(r.size(), 1u) << "/hosts and /usr/hosts do not exist";
    EXPECT_EQ(r[0].ruta, "/etc/hosts");
    EXPECT_EQ(r[0].coincidencia, Coincidencia::Exacta);
    EXPECT_TRUE(buscar_en(indice, q, 10, {"/usr"}).empty());
    // A trailing slash in the folder asked for makes no difference.
    EXPECT_EQ(buscar_en(indice, q, 10, {"/etc/"}).size(), 1u);
    EXPECT_EQ(buscar_en(indice, q, 10, {"/etc/hosts"}).size(), 1u) << "the folder asked for may be the item";
    EXPECT_TRUE(buscar_en(indice, q, 10, {"/et"}).empty()) << "whole components";
}

// Searching a whole index scores each entry as puntuar does on its own, and orders the hits by
// score, then newest first, then index order; the entries share words, as real names do.
TEST(BusquedaDeArchivos, LaBusquedaPuntuaComoCadaEntradaASolas) {
    namespace fs = std::filesystem;
    // mkdtemp replaces the X's in place, so the string has to be writable and raiz may be taken
    // from it only afterwards.
    std::string plantilla = (fs::temp_directory_path() / "kuvo-busqueda-XXXXXX").string();
    ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
    const fs::path raiz = plantilla;
    constexpr std::int64_t DIA = 86'400LL * 10'000'000;
    const std::int64_t ahora = ahora_en_el_indice();
    // No date, recent, less recent, old and in the future; they are dealt out in turn by i % 5, so
    // similar names carry different dates.
    const std::vector<std::optional<std::int64_t>> fechas = {std::nullopt, ahora - 2 * DIA, ahora - 12 * DIA,
                                                             ahora - 400 * DIA, ahora + 3 * DIA};
    const std::vector<std::string> nombres = {
        "Presupuesto anual.xlsx", "Presupuesto.xlsx", "presupuesto anual 2024.xlsx", "Presupuesto_reforma_cocina.pdf",
        "presupuestos.txt", "Presupesto.docx", "presu puesto.odt", "Informe de ventas.docx", "informe ventas.pdf",
        "Ventas del informe.odt", "informe final de ventas enero.odt", "Informe.pdf", "informes.log", "forme.txt",
        "Factura luz enero.pdf", "mi factura.pdf", "FACTURA.PDF", "facturas 2023", "Fotos vacaciones", "IMG_2041.JPG",
        "foto playa.png", "Vídeo cumpleaños.mp4", "película.mkv", "canción.mp3", "Hipoteca firmada.pdf",
        "hipoteca.jpg", "documento hipoteca.docx", "Contrato alquiler.pdf", "contrato.dll", "contratos",
        "Proyectos", "proyectos.txt", "proyecto kuvo", "notas reunión.md", "notas.txt", "Año nuevo.txt",
        "ano nuevo.txt", "São Paulo informe.pdf", "naïve résumé.docx", "CV.pdf", "curriculum vitae.pdf",
        "el mundo.txt", "el", "x.o", "datos.json", "datos 1 2 3 4 5 6 7 8 9 10 11 12 13 14.csv",
        std::string(70, 'a') + ".txt", std::string(35, 'a') + "b" + std::string(34, 'a') + ".txt",
        "presupuesto ñandú", "ñandú presupuesto", "informe-ventas_v2 (copia).docx", "notas.mi ext",
    };
    Indice indice;
    indice.partes.emplace_back(raiz.string());
    Parte& p = indice.partes.back();
    for (std::size_t i = 0; i < nombres.size(); ++i) {
        const std::string& n = nombres[i];
        // Names without a dot become folders, such as "contratos" or "el".
        const bool carpeta = n.find('.') == std::string::npos;
        // Each item is really created, since the search would otherwise leave it out of its hits.
        if (carpeta) fs::create_directory(raiz / n);
        else std::ofstream(raiz / n) << "x";
        p.anadir(0, n, *nombre_de_entrada(n, carpeta), fechas[i % fechas.size()], carpeta);
    }
    // Twice the same names, gone from the disk since the index was built: skipped, yet ranked.
    for (int i = 0; i < 40; ++i) {
        const std::string n = "presupuesto " + std::to_string(i) + ".xlsx";
        p.anadir(0, n, *nombre_de_entrada(n, false), ahora - i * DIA, false);
    }

    // Misspellings, missing accents, swapped words, pure types, single stop words and a 70-letter
    // term, so that each way of scoring meets the shared words of the index.
    for (const char* pedido : {"presupuesto", "presupesto anaul", "presupuesto punto xlsx", "informe ventas",
                               "el informe de ventas", "forme venta", "factura", "mis fotos", "la carpeta proyectos",
                               "carpetas", "video cumpleanos", "el documento de la hipoteca", "contrato", "cv", "el",
                               "ano", "sao paulo", "naive resume", "datos 3 4", "informe v2 copia", "nandu",
                               "kuvo proyecto", "notas mi ext", "informe pdf", "el archivo informe punto pdf", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
        SCOPED_TRACE(pedido);
        const Consulta q = preparar_consulta(pedido);
        std::string unidos;
        for (const auto& t : q.terminos) unidos += t.texto;
        struct Esperado {
            std::int32_t puntos;
            std::optional<std::int64_t> modificado;
            std::string ruta;
            Coincidencia coincidencia;
        };
        std::vector<Esperado> esperados;
        // The slow reference: every entry is scored by itself, with no use of what the entries
        // share.
        for (std::size_t j = 0; j < p.size(); ++j)
            if (auto r = puntuar(p.entrada(j), q, unidos, ahora))
                esperados.push_back({r->first, p.entrada(j).modificado, p.ruta(j), r->second});
        // The sort must be stable, because entries equal in points and date keep their index
        // order.
        std::ranges::stable_sort(esperados, [](const Esperado& x, const Esperado& y) {
            if (x.puntos != y.puntos) return x.puntos > y.puntos;
            // A dated entry goes before an undated one. Past this line both have a date or neither
            // does, so the last comparison can dereference both.
            if (x.modificado.has_value() != y.modificado.has_value()) return x.modificado.has_value();
            return x.modificado && *x.modificado > *y.modificado;
        });
        // Removing the missing paths after sorting leaves the order of the others as it was.
        std::erase_if(esperados, [](const Esperado& e) { return !fs::exists(e.ruta); });
        // 1 and 3 check that the best hits are kept when the list is cut; 1000 is more than the
        // index holds, so it compares the full list.
        for (std::size_t limite : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
            const auto r = buscar_en(indice, q, limite, {});
            // The sizes must agree before the loop, which uses one index for both lists.
            ASSERT_EQ(r.size(), std::min(limite, esperados.size())) << "limit " << limite;
            for (std::size_t k = 0; k < r.size(); ++k) {
                EXPECT_EQ(r[k].ruta, esperados[k].ruta) << k;
                EXPECT_EQ(r[k].coincidencia, esperados[k].coincidencia) << k;
            }
        }
    }
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing.
    fs::remove_all(raiz, ec);
}

}  // namespace
}  // namespace kuvo::discos
