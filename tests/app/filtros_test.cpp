// The small text filters other modules use: the prompt's app list and the weather place's detail.

#include <gtest/gtest.h>

#include <array>

#include "app/clima.hpp"
#include "app/paneles/filtros.hpp"

namespace kuvo {
namespace {

// The near misses mark the edges of the match. Case does not matter, as "HELP" shows, and
// "Helpdesk Pro" passes although the word runs on. "Sample Browser" passes but "SampleTool" does
// not, since that word needs a break after it, and "Editor Sample" fails because it comes last.
TEST(Filtros, EnlacesDeAyudaPorSuNombre) {
    struct Caso {
        const char* nombre;
        bool ayuda;
    };
    for (const auto& c : std::vector<Caso>{{"Uninstall Editor", true},
                                           {"Desinstalar Editor", true},
                                           {"Help and Support", true},
                                           {"Helpdesk Pro", true},
                                           {"README", true},
                                           {"Release Notes", true},
                                           {"Sitio web de Editor", true},
                                           {"Samples", true},
                                           {"Sample Browser", true},
                                           {"Licencias", true},
                                           {"Editor FAQ", true},
                                           {"HELP", true},
                                           {"SampleTool", false},
                                           {"Editor Sample", false},
                                           {"ReleaseNotes", false},
                                           {"SitioWeb", false},
                                           {"Ayúdame", false},
                                           {"", false},
                                           {"Firefox", false}})
        EXPECT_EQ(paneles::es_enlace_de_ayuda(c.nombre), c.ayuda) << c.nombre;
}

TEST(Filtros, PartesDelNombreDeUnLugar) {
    // A default Json is null and plays the part of a field without a value.
    const Json nulo;
    struct Caso {
        Json admin1;
        Json pais;
        std::vector<std::string_view> partes;
    };
    // Non-empty strings are kept in order and everything else is skipped: the number 7, false, the
    // array and null leave no part. Text is not trimmed, so two spaces still count as a part.
    for (const auto& c : std::vector<Caso>{{nulo, "Chile", {"Chile"}},
                                           {"", "Chile", {"Chile"}},
                                           {"Región Metropolitana", "Chile", {"Región Metropolitana", "Chile"}},
                                           {"  ", 7, {"  "}},
                                           {Json::array({"x"}), false, {}},
                                           {nulo, nulo, {}}}) {
        // Pointers to the case's own fields, region before country, which is the order the parts
        // come out in.
        const std::array<const Json*, 2> valores = {&c.admin1, &c.pais};
        EXPECT_EQ(clima::partes_del_nombre(valores), c.partes) << c.admin1 << " " << c.pais;
    }
    // The place's detail line joins them.
    auto lugar = clima::lugar_de_resultado(
        Json{{"name", "Santiago"}, {"latitude", -33.4}, {"longitude", -70.6}, {"admin1", ""}, {"country", "Chile"}});
    ASSERT_TRUE(lugar);
    // The empty region adds neither text nor a separator, so the country stands alone.
    EXPECT_EQ(lugar->detalle, "Chile");
}

}  // namespace
}  // namespace kuvo
