/*
 * Tests the clipboard panel's functions against a history database and a picture folder that
 * belong to the test. The fixture seeds rows with sembrar, writes picture files with fotografiar
 * and looks up row ids by content; a test then calls a panel function and compares the JSON, the
 * contents or the rows and files left behind. Copying and pasting take ready-made contents plus
 * callables, so recording lambdas replace the real clipboard and the real waits. A picture lives
 * in two places, a row that holds its stem and the files named after that stem, and the deletion
 * tests check both.
 */
#include "app/paneles/portapapeles.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "sistema/datos/datos.hpp"
#include "sistema/datos/historial.hpp"
#include "sistema/datos/portapapeles.hpp"
#include "sistema/imagen.hpp"
#include "tests/sistema/portapapeles_prueba.hpp"

namespace kuvo::paneles {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using portapapeles::Contenido;

// A picture row stores no pixels: its content is the stem shared by its files, "img-" and 16
// lowercase hexadecimal digits.
constexpr std::string_view FOTO = "img-00112233445566ff";
constexpr std::string_view OTRA = "img-aabbccddeeff0011";

// A history over a database and a data folder of the test's own (the clean-up finds the pictures
// through KUVO_HOME).
class HistorialPanel : public prueba::ConHistorial {
protected:
    // The picture folder is asked for after the base set-up, because its place depends on the data
    // folder prepared there. An ASSERT inside a called function returns from that function alone,
    // so ASSERT_NO_FATAL_FAILURE is what stops this one too.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ConHistorial::SetUp());
        fotos = portapapeles::carpeta_imagenes();
    }

    // Rows one minute apart, the first given the oldest; returns the ids by content.
    void sembrar(const std::vector<std::pair<std::string, std::string>>& filas,
                 std::chrono::system_clock::time_point desde = std::chrono::system_clock::now() - 1h) {
        auto t = desde;
        for (const auto& [contenido, tipo] : filas) {
            // Pictures are stored as 3x2, the default size in fotografiar; other kinds carry 0x0.
            const bool foto = tipo == "image";
            ASSERT_TRUE(datos::guardar_en_portapapeles(*d, contenido, tipo, foto ? 3 : 0, foto ? 2 : 0, -1, t));
            // Distinct times leave one possible newest-first order: the last row given comes
            // first.
            t += 1min;
        }
    }
    // Returns the first listed row with this content. A failed listing counts as empty, and a
    // missing row fails the test by name and returns -1 instead of stopping it.
    std::int64_t id(std::string_view contenido) {
        for (auto& e : datos::listar_portapapeles(*d, -1).value_or(std::vector<datos::EntradaPortapapeles>{}))
            if (e.contenido == contenido) return e.id;
        ADD_FAILURE() << "no row " << contenido;
        return -1;
    }
    // The picture's two files as the watcher writes them: a w x h PNG of one colour and a JPEG.
    void fotografiar(std::string_view tallo, std::uint32_t w = 3, std::uint32_t h = 2, std::uint8_t rojo = 200) {
        imagen::Imagen im{w, h, {}};
        // Four bytes per pixel in RGBA order: the default 3x2 gives 24 bytes. PNG keeps the red
        // value exactly, so describir can read it back from the decoded file.
        for (std::uint32_t i = 0; i < w * h; ++i) im.rgba.insert(im.rgba.end(), {rojo, 10, 20, 255});
        escribir(fotos / (std::string(tallo) + ".png"), *imagen::a_png(im));
        escribir(fotos / (std::string(tallo) + ".jpg"), *imagen::a_jpeg(im, 80));
    }
    static void escribir(const fs::path& ruta, const std::vector<std::uint8_t>& bytes) {
        std::ofstream f(ruta, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path fotos;
};

TEST(PortapapelesPanel, SoloLosTallosDeImagenNombranArchivos) {
    // The form is exact: the rejected names have an uppercase digit, 15 digits, 17 digits,
    // characters that are not hexadecimal, no prefix, or nothing at all. The fifth name is 20
    // characters long like a valid stem, so a check of prefix and length alone would let a path
    // through.
    for (auto [c, ok] : std::vector<std::pair<std::string_view, bool>>{{"img-00112233445566ff", true},
                                                                       {"img-00112233445566FF", false},
                                                                       {"img-00112233445566f", false},
                                                                       {"img-00112233445566ff0", false},
                                                                       {"img-../../../etc/pas", false},
                                                                       {"../x", false},
                                                                       {"", false}})
        EXPECT_EQ(es_tallo_de_imagen(c), ok) << c;
}

TEST_F(HistorialPanel, LaListaCortaLosTextosLargosYPoneLosFijadosDelante) {
    // One text sits exactly on the limit of 2000 characters and the other is one past it.
    const std::string justo(2000, 'a'), largo = std::string(2001, 'b');
    std::string enes;
    // Each ñ takes two bytes in UTF-8, so this text has 4000 bytes but 2000 characters. It arrives
    // whole only if the limit counts characters.
    for (int i = 0; i < 2000; ++i) enes += "ñ";
    // The rows are about 40 days old, past the 30 days reported as "keep" below, and all five are
    // still listed: listing does not apply the age limit.
    sembrar({{justo, "text"}, {largo, "text"}, {enes, "text"}, {std::string(FOTO), "image"}, {"viejo fijado", "text"}},
            std::chrono::system_clock::now() - 24h * 40);
    ASSERT_TRUE(datos::fijar_portapapeles(*d, id("viejo fijado"), true));
    // The pinned row is the newest here; pin the oldest too, so age cannot be what orders them.
    ASSERT_TRUE(datos::fijar_portapapeles(*d, id(justo), true));

    auto r = historial_portapapeles(*d);
    ASSERT_TRUE(r) << r.error().mensaje;
    EXPECT_EQ((*r)["keep"], 30);
    EXPECT_EQ((*r)["history"], true);
    const Json& items = (*r)["items"];
    ASSERT_EQ(items.size(), 5u);
    std::vector<std::pair<std::size_t, bool>> vistos;
    for (const auto& it : items) {
        EXPECT_EQ(it.size(), 8u);
        // Sizes here are bytes: 12 for "viejo fijado", 2000 for justo, 0 for the picture, 4000 for
        // enes, and largo cut from 2001 to 2000 with its "long" flag set.
        vistos.emplace_back(it["text"].get<std::string>().size(), it["long"].get<bool>());
    }
    // Pinned first (newest first among them), then the rest newest first.
    EXPECT_EQ(vistos, (std::vector<std::pair<std::size_t, bool>>{
                          {12, false}, {2000, false}, {0, false}, {4000, false}, {2000, true}}));
    // The picture's stem is left out of the reply, so "text" is empty. "created" is copied from
    // the item itself and is therefore not checked by this comparison.
    EXPECT_EQ(items[2], (Json{{"id", id(FOTO)},
                              {"kind", "image"},
                              {"text", ""},
                              {"long", false},
                              {"pinned", false},
                              {"w", 3},
                              {"h", 2},
                              {"created", items[2]["created"]}}));
    EXPECT_TRUE(items[0]["pinned"].get<bool>() && items[1]["pinned"].get<bool>());
}

TEST_F(HistorialPanel, UnTextoMalFormadoNoTumbaLaLista) {
    // The reply is strict JSON: a bad byte becomes U+FFFD and counts as one character.
    sembrar({{"a\xff" + std::string(1999, 'b'), "text"}, {"c\xff" "d", "text"}});
    auto r = historial_portapapeles(*d);
    ASSERT_TRUE(r);
    // dump() throws on invalid UTF-8, so a raw bad byte left in the reply would show up here.
    EXPECT_NO_THROW((void)r->dump());
    const Json& items = (*r)["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["text"], "c\uFFFDd");
    EXPECT_EQ(items[0]["long"], false);
    // The seeded text counts 1 + 1 + 1999 = 2001 characters, so the cut to 2000 drops one b.
    EXPECT_EQ(items[1]["text"], "a\uFFFD" + std::string(1998, 'b'));
    EXPECT_EQ(items[1]["long"], true);
}

TEST_F(HistorialPanel, CuantasFilasListaSegunLosAjustes) {
    std::vector<std::pair<std::string, std::string>> filas;
    for (int i = 0; i < 420; ++i) filas.emplace_back("texto " + std::to_string(i), "text");
    sembrar(filas);
    struct Caso {
        const char* ajustes;
        std::size_t filas;
        Json keep;
        Json history;
    };
    // The list holds 100 rows more than "maximo", and no fewer than 150 when that many exist: 10
    // gives 150, 51 gives 151 and the default 300 gives 400. The largest 64-bit value plus 100
    // would wrap round to 99, yet all 420 rows must come. In the last case one field of the wrong
    // type discards the whole setting, so "dias" goes back to 30 as well.
    for (const auto& c : std::vector<Caso>{{nullptr, 400, 30, true},
                                           {R"({"historial":false,"dias":7,"maximo":10})", 150, 7, false},
                                           {R"({"historial":true,"dias":0,"maximo":51})", 151, 0, true},
                                           {R"({"historial":true,"dias":1,"maximo":18446744073709551615})", 420, 1, true},
                                           {R"({"historial":"sí","dias":1,"maximo":10})", 400, 30, true}}) {
        // Settings stay in the shared database from one case to the next, so the case without
        // settings has to come first.
        if (c.ajustes) ajustes(c.ajustes);
        auto r = historial_portapapeles(*d);
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["items"].size(), c.filas) << (c.ajustes ? c.ajustes : "sin ajustes");
        EXPECT_EQ((*r)["keep"], c.keep);
        EXPECT_EQ((*r)["history"], c.history);
    }
}

TEST_F(HistorialPanel, LaMiniaturaSoloDeUnaImagenConSuArchivo) {
    sembrar({{std::string(FOTO), "image"}, {std::string(OTRA), "image"}, {"../fuera", "text"}, {"img-../../fuera", "image"}});
    fotografiar(FOTO);
    // A file that a copied path would name, just outside the pictures' folder.
    escribir(fotos / ".." / "fuera.jpg", {0xff, 0xd8, 0xff});

    auto foto = miniatura_portapapeles(*d, id(FOTO), fotos);
    ASSERT_TRUE(foto);
    ASSERT_TRUE(foto->is_string());
    // "/9j/" is the base64 of ff d8 ff, the bytes a JPEG starts with.
    EXPECT_TRUE(foto->get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
    // These rows exist but have no thumbnail: a picture without files, a text whose content looks
    // like a path, and a picture row whose content is not a valid stem. Each gives a successful
    // null, unlike the missing row below, which is an error.
    for (auto c : {OTRA, std::string_view("../fuera"), std::string_view("img-../../fuera")}) {
        auto r = miniatura_portapapeles(*d, id(c), fotos);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->is_null()) << c;
    }
    auto ido = miniatura_portapapeles(*d, 987654, fotos);
    ASSERT_FALSE(ido);
    EXPECT_EQ(ido.error().mensaje, YA_NO_ESTA);
}

// Writes contents as one comparable line, joined by " | ". An image is told by its size and the
// red of its first pixel, so it needs at least one pixel: at(0) throws on an empty buffer.
std::string describir(const std::vector<Contenido>& cs) {
    std::string s;
    for (const auto& c : cs) {
        if (!s.empty()) s += " | ";
        if (auto* t = std::get_if<portapapeles::Texto>(&c.caso)) s += "texto " + t->texto;
        else {
            const auto& im = std::get<imagen::Imagen>(c.caso);
            s += "imagen " + std::to_string(im.ancho) + "x" + std::to_string(im.alto) + " rojo " +
                 std::to_string(im.rgba.at(0));
        }
    }
    return s;
}

TEST_F(HistorialPanel, LosContenidosJuntanTextosSeguidosYSaltanLoQueFalta) {
    sembrar({{"A", "text"}, {"B", "link"}, {std::string(FOTO), "image"}, {"C", "code"}, {std::string(OTRA), "image"},
             {"../fuera", "image"}});
    // The file is 4x3 while the row says 3x2, so the expected "4x3" shows that the size comes from
    // the decoded picture.
    fotografiar(FOTO, 4, 3, 200);
    // OTRA has no files; the last row names a real picture outside the folder, and no picture's name.
    escribir(fotos / ".." / "fuera.png", *imagen::a_png(imagen::Imagen{1, 1, {1, 2, 3, 255}}));
    struct Caso {
        std::vector<std::string_view> filas;
        std::string esperado;
    };
    // Contents follow the order of the ids, not the dates. Neighbouring texts, links and code join
    // with a newline, and a picture splits the run. A picture that cannot be read is skipped
    // without splitting it: A, OTRA, B gives one text "A\nB".
    const std::vector<Caso> casos = {
        {{"A", "B", FOTO, "C"}, "texto A\nB | imagen 4x3 rojo 200 | texto C"},
        {{"C", "A"}, "texto C\nA"},
        {{"A", OTRA, "B", "../fuera"}, "texto A\nB"},
        {{FOTO, "A"}, "imagen 4x3 rojo 200 | texto A"},
        {{OTRA}, ""},
        {{}, ""},
    };
    for (const auto& c : casos) {
        std::vector<std::int64_t> ids;
        for (auto f : c.filas) ids.push_back(id(f));
        EXPECT_EQ(describir(contenidos_de(*d, ids, fotos)), c.esperado);
    }
    // Ids whose rows are gone give nothing.
    const std::vector<std::int64_t> idos = {991, 992};
    EXPECT_TRUE(contenidos_de(*d, idos, fotos).empty());
}

TEST(PortapapelesPanel, CopiarPoneSoloElPrimerContenido) {
    std::vector<std::string> copiados;
    auto copiar = [&](const Contenido& c) -> Resultado<void> {
        copiados.push_back(describir({c}));
        return {};
    };
    const std::vector<Contenido> texto_e_imagen = {Contenido{portapapeles::Texto{"A\nB"}},
                                                   Contenido{imagen::Imagen{1, 1, {9, 0, 0, 255}}}};
    ASSERT_TRUE(copiar_entradas(texto_e_imagen, copiar));
    // Without its first element the span begins with the image, so the image is what gets copied.
    ASSERT_TRUE(copiar_entradas(std::span(texto_e_imagen).subspan(1), copiar));
    EXPECT_EQ(copiados, (std::vector<std::string>{"texto A\nB", "imagen 1x1 rojo 9"}));

    auto vacio = copiar_entradas({}, copiar);
    ASSERT_FALSE(vacio);
    EXPECT_EQ(vacio.error().mensaje, NADA_QUE_COPIAR);
    // A failure of the clipboard callable must reach the caller with its message unchanged.
    auto ocupado = copiar_entradas(texto_e_imagen, [](const Contenido&) -> Resultado<void> {
        return fallo("el portapapeles está ocupado");
    });
    ASSERT_FALSE(ocupado);
    EXPECT_EQ(ocupado.error().mensaje, "el portapapeles está ocupado");
}

TEST(PortapapelesPanel, PegarDevuelveElFocoEsperaYPegaEnOrden) {
    const std::vector<Contenido> tres = {Contenido{portapapeles::Texto{"A\nB"}},
                                         Contenido{imagen::Imagen{1, 1, {7, 0, 0, 255}}},
                                         Contenido{portapapeles::Texto{"C"}}};
    struct Caso {
        std::vector<Contenido> contenidos;
        std::optional<std::string> falla_en;  // the pasted content that fails
        std::vector<std::string> esperado;
        std::optional<std::string_view> error;
    };
    // The wait of 200 ms follows the return of focus, and 250 ms separate two pastes, with no wait
    // after the last. A failed paste ends the sequence, so "C" is not tried. With nothing to
    // paste, even the focus is left alone.
    const std::vector<Caso> casos = {
        {tres, std::nullopt,
         {"foco", "espera 200", "pega texto A\nB", "espera 250", "pega imagen 1x1 rojo 7", "espera 250", "pega texto C"},
         std::nullopt},
        {tres, "imagen 1x1 rojo 7",
         {"foco", "espera 200", "pega texto A\nB", "espera 250", "pega imagen 1x1 rojo 7"},
         "no se pudo pegar"},
        {{}, std::nullopt, {}, NADA_QUE_PEGAR},
    };
    for (const auto& c : casos) {
        std::vector<std::string> eventos;
        Pegador p;
        p.devolver_foco = [&] { eventos.push_back("foco"); };
        // Records the wait without sleeping, so the test checks the durations and takes no time.
        p.esperar = [&](std::chrono::milliseconds ms) { eventos.push_back("espera " + std::to_string(ms.count())); };
        p.pegar = [&](const Contenido& x) -> Resultado<void> {
            const std::string d = describir({x});
            eventos.push_back("pega " + d);
            // An empty optional compares unequal to any string, so cases without falla_en do not
            // fail a paste.
            if (c.falla_en == d) return fallo("no se pudo pegar");
            return {};
        };
        auto r = pegar_entradas(c.contenidos, p);
        EXPECT_EQ(eventos, c.esperado);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().mensaje, *c.error);
        } else {
            EXPECT_TRUE(r);
        }
    }
}

TEST_F(HistorialPanel, BorrarFijarYVaciarConSusArchivos) {
    sembrar({{"a", "text"}, {std::string(FOTO), "image"}, {std::string(OTRA), "image"}, {"b", "text"}});
    fotografiar(FOTO);
    fotografiar(OTRA);

    // The id without a row stands between two real ones, to show that the rest of the list is
    // still handled after it.
    const std::vector<std::int64_t> fijar = {id(OTRA), 4242, id("b")};
    ASSERT_TRUE(fijar_entradas(*d, fijar, true));
    const std::vector<std::int64_t> borrar = {id(FOTO), 4242};
    ASSERT_TRUE(borrar_entradas(*d, borrar)) << "an id without a row is no error";
    // The pinned rows come first, newest first: b, then OTRA, and a after them.
    EXPECT_EQ(contenidos(), (std::vector<std::string>{"b", std::string(OTRA), "a"}));
    const std::string otra(OTRA);
    EXPECT_EQ(archivos(), (std::set<std::string>{otra + ".jpg", otra + ".png"}));

    ASSERT_TRUE(vaciar_portapapeles(*d));
    // Emptying spares pinned entries, so only "a" goes and OTRA keeps its row and both files.
    EXPECT_EQ(contenidos(), (std::vector<std::string>{"b", otra}));
    EXPECT_EQ(archivos(), (std::set<std::string>{otra + ".jpg", otra + ".png"}));

    // Once unpinned, OTRA is an ordinary entry, and the next emptying takes its row together with
    // its files.
    const std::vector<std::int64_t> soltar = {id(OTRA)};
    ASSERT_TRUE(fijar_entradas(*d, soltar, false));
    ASSERT_TRUE(vaciar_portapapeles(*d));
    EXPECT_EQ(contenidos(), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(archivos().empty());
}

TEST_F(HistorialPanel, LosAjustesGuardanLosDiasYElHistorialSinTocarElMaximo) {
    const auto ahora = std::chrono::system_clock::now();
    // Two rows about ten days old and two from the last hour, so that a limit of 7 days separates
    // them.
    sembrar({{std::string(FOTO), "image"}, {"hace diez días", "text"}}, ahora - 24h * 10);
    sembrar({{"hoy", "text"}, {"hoy también", "text"}}, ahora - 1h);
    fotografiar(FOTO);
    auto leidos = [&] { return datos::leer_ajustes_portapapeles(*d); };

    // Neither argument: the defaults stored, nothing deleted.
    ASSERT_TRUE(ajustar_portapapeles(*d, std::nullopt, std::nullopt));
    EXPECT_EQ(leidos(), (portapapeles::Ajustes{true, 30, 300}));
    // A maximum other than the default 300 shows whether the later calls, which do not pass one,
    // keep the stored value.
    ajustes(R"({"historial":true,"dias":30,"maximo":12})");

    // 0 days: stored, and nothing goes until the next clean-up, which the next deletion runs.
    ASSERT_TRUE(ajustar_portapapeles(*d, 0u, std::nullopt));
    EXPECT_EQ(leidos(), (portapapeles::Ajustes{true, 0, 12}));
    EXPECT_EQ(contenidos().size(), 4u);

    ASSERT_TRUE(ajustar_portapapeles(*d, std::nullopt, false));
    // An argument left out keeps its stored value: the days stay at 0 while the history goes off.
    EXPECT_EQ(leidos(), (portapapeles::Ajustes{false, 0, 12}));
    EXPECT_EQ(contenidos().size(), 4u) << "switching the history off keeps what is stored";

    // 7 days: the ten-day-old rows and their picture's files go at once.
    ASSERT_TRUE(ajustar_portapapeles(*d, 7u, true));
    EXPECT_EQ(leidos(), (portapapeles::Ajustes{true, 7, 12}));
    EXPECT_EQ(contenidos(), (std::vector<std::string>{"hoy también", "hoy"}));
    EXPECT_TRUE(archivos().empty());

    ASSERT_TRUE(ajustar_portapapeles(*d, 0u, std::nullopt));
    const std::vector<std::int64_t> uno = {id("hoy")};
    // Deleting "hoy" also runs the clean-up, and its limit of 0 days takes "hoy también", which
    // was not in the list of ids.
    ASSERT_TRUE(borrar_entradas(*d, uno));
    EXPECT_TRUE(contenidos().empty()) << "with 0 days a deletion takes every unpinned entry";
}

}  // namespace
}  // namespace kuvo::paneles
