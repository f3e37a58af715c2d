/*
 * Exercises the clipboard history through its store functions, on a new database for each test.
 * Entries are copied at chosen times instead of the real clock, then listed and compared by
 * content, so order, trimming and purging give the same result on each run. The order behind these
 * checks is pinned entries first, then the rest, each group newest first. Copying a known content
 * moves its entry instead of adding one, and both trimming by count and purging by age leave
 * pinned entries alone.
 */
#include "sistema/datos/portapapeles.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "comun/tiempo.hpp"
#include "temporal.hpp"

namespace kuvo::datos {
namespace {

using namespace std::chrono;

class Portapapeles : public prueba::ConBase {
protected:
    // Whole seconds, because that is the resolution of the stored times and one test compares the
    // written time exactly. An hour back leaves room for the offsets added to it.
    const system_clock::time_point t0 = floor<seconds>(system_clock::now()) - hours(1);

    // Entry i copied i seconds after t0, so the order is known.
    void copiar(std::string_view contenido, int segundo, std::int64_t maximo = 300, std::string_view tipo = "text") {
        auto r = guardar_en_portapapeles(*d, contenido, tipo, 0, 0, maximo, t0 + seconds(segundo));
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(r) << r.error().mensaje;
    }
    std::vector<std::string> lista(std::int64_t limite = -1) {
        auto r = listar_portapapeles(*d, limite);
        std::vector<std::string> contenidos;
        if (!r)
            ADD_FAILURE() << r.error().mensaje;
        else
            for (const auto& e : *r) contenidos.push_back(e.contenido);
        return contenidos;
    }
    std::int64_t id_de(std::string_view contenido) {
        // value_or returns a vector by value, which the loop keeps alive. Dereferencing the
        // temporary result here instead could leave the loop reading a destroyed vector.
        for (const auto& e : listar_portapapeles(*d, -1).value_or(std::vector<EntradaPortapapeles>{}))
            if (e.contenido == contenido) return e.id;
        ADD_FAILURE() << contenido;
        return 0;
    }
};

TEST_F(Portapapeles, CopiarOtraVezSubeLaEntradaSinTocarSuFijacion) {
    auto r = guardar_en_portapapeles(*d, "img-0123456789abcdef", "image", 640, 480, 300, t0);
    ASSERT_TRUE(r);
    copiar("hola", 1);
    const auto id = id_de("img-0123456789abcdef");
    // A new entry gives back its id; a repeated one gives back nothing, as checked below.
    EXPECT_EQ(*r, id);
    ASSERT_TRUE(fijar_portapapeles(*d, id, true));
    copiar("adiós", 2);
    // The same content again, even with another kind and size, keeps its row, which is not the
    // call's own.
    auto otra = guardar_en_portapapeles(*d, "img-0123456789abcdef", "text", 0, 0, 300, t0 + seconds(3));
    ASSERT_TRUE(otra);
    EXPECT_EQ(*otra, std::nullopt);
    copiar("hola", 4);

    // The image leads because it is pinned: it was last copied at second 3, and "hola" at second
    // 4.
    EXPECT_EQ(lista(), (std::vector<std::string>{"img-0123456789abcdef", "hola", "adiós"}));
    auto e = leer_de_portapapeles(*d, id);
    ASSERT_TRUE(e && *e);
    // Only the time comes from the second copy. Kind, size and pin are those of the first row,
    // whose id is 1 in a new database.
    EXPECT_EQ(json::escribir(a_json(**e)),
              R"({"id":1,"contenido":"img-0123456789abcdef","tipo":"image","fijado":true,"ancho":640,"alto":480,)"
              R"("creado":")" +
                  tiempo::rfc3339_local(t0 + seconds(3)) + R"("})");
    // A listing limit counts pinned entries too, unlike the maximum used for trimming.
    EXPECT_EQ(lista(2), (std::vector<std::string>{"img-0123456789abcdef", "hola"}));
}

TEST_F(Portapapeles, RecorteGuardaLasMasNuevasYNoCuentaLasFijadas) {
    copiar("fija1", 0);
    copiar("fija2", 1);
    ASSERT_TRUE(fijar_portapapeles(*d, id_de("fija1"), true));
    ASSERT_TRUE(fijar_portapapeles(*d, id_de("fija2"), true));
    for (int i = 1; i <= 4; ++i) copiar("t" + std::to_string(i), 10 + i);
    // Five unpinned entries against a maximum of 3: t1 and t2 go, and the two pinned ones are not
    // counted.
    copiar("t5", 20, 3);
    EXPECT_EQ(lista(), (std::vector<std::string>{"fija2", "fija1", "t5", "t4", "t3"}));

    copiar("t6", 21, -1);  // a negative maximum trims nothing
    // Two pinned plus t3 to t6.
    EXPECT_EQ(lista().size(), 6u);
    copiar("t7", 22, 0);  // zero: even the new entry goes
    EXPECT_EQ(lista(), (std::vector<std::string>{"fija2", "fija1"}));
}

// Copies made within one second (the times' resolution): the last copied are the newest.
TEST_F(Portapapeles, EnElMismoSegundoLaUltimaCopiaEsLaMasNueva) {
    // All forty share one time, so only the order of insertion can tell them apart. The maximum of
    // 30 leaves t40 down to t11.
    for (int i = 1; i <= 40; ++i) copiar("t" + std::to_string(i), 0, 30);
    const auto l = lista();
    ASSERT_EQ(l.size(), 30u);
    for (std::size_t i = 0; i < l.size(); ++i) EXPECT_EQ(l[i], "t" + std::to_string(40 - i));
}

TEST_F(Portapapeles, PurgaPorEdadRespetaLasFijadas) {
    const auto ahora = t0 + hours(1);
    auto copiar_en = [&](std::string_view c, system_clock::time_point t) {
        // A maximum of -1 turns trimming by count off, so only the purge can remove entries.
        ASSERT_TRUE(guardar_en_portapapeles(*d, c, "text", 0, 0, -1, t));
    };
    copiar_en("vieja", ahora - days(8));
    copiar_en("vieja fija", ahora - days(40));
    // One second short of seven days old, so it must survive the purge that takes the eight-day
    // one.
    copiar_en("justo", ahora - days(7) + seconds(1));
    copiar_en("nueva", ahora - hours(1));
    ASSERT_TRUE(fijar_portapapeles(*d, id_de("vieja fija"), true));

    // The result is the number of entries removed: only "vieja", since the forty-day one is
    // pinned.
    EXPECT_EQ(purgar_portapapeles(*d, 7, ahora), 1);
    EXPECT_EQ(lista(), (std::vector<std::string>{"vieja fija", "nueva", "justo"}));
    // Far beyond any date the clock can hold: nothing is older than that.
    EXPECT_EQ(purgar_portapapeles(*d, 4'000'000'000u, ahora), 0);
    // With zero days everything copied before ahora goes, except the pinned entry.
    EXPECT_EQ(purgar_portapapeles(*d, 0, ahora), 2);
    EXPECT_EQ(lista(), (std::vector<std::string>{"vieja fija"}));
}

TEST_F(Portapapeles, BorrarQuitaLaEntradaYSuImagenDeLaLista) {
    ASSERT_TRUE(guardar_en_portapapeles(*d, "img-aaaaaaaaaaaaaaaa", "image", 1, 1, 300, t0));
    ASSERT_TRUE(guardar_en_portapapeles(*d, "img-bbbbbbbbbbbbbbbb", "image", 1, 1, 300, t0 + seconds(1)));
    copiar("texto", 2);
    auto imagenes = imagenes_del_portapapeles(*d);
    ASSERT_TRUE(imagenes);
    // Sorted because the order of the image names is not what is tested.
    std::sort(imagenes->begin(), imagenes->end());
    EXPECT_EQ(*imagenes, (std::vector<std::string>{"img-aaaaaaaaaaaaaaaa", "img-bbbbbbbbbbbbbbbb"}));

    const auto id = id_de("img-aaaaaaaaaaaaaaaa");
    ASSERT_TRUE(borrar_de_portapapeles(*d, id));
    // The names come from the entries still stored, so deleting an entry drops its image from this
    // list.
    EXPECT_EQ(imagenes_del_portapapeles(*d).value(), std::vector<std::string>{"img-bbbbbbbbbbbbbbbb"});
    auto leida = leer_de_portapapeles(*d, id);
    ASSERT_TRUE(leida);
    EXPECT_FALSE(*leida);
}

}  // namespace
}  // namespace kuvo::datos
