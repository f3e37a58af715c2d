/*
 * Checks that installing the prompt's keys replaces just the confirm list and its guard in the
 * shared keyboard table, and that an empty list with a null guard undoes it, while the ordinary
 * shortcuts stay.
 */
#include "app/confirmar.hpp"

#include <gtest/gtest.h>

namespace kuvo::confirmar {
namespace {

TEST(Confirmar, PonerTeclasSoloCambiaLaListaYLaGuarda) {
    auto& t = gancho::TECLADO();
    std::vector<gancho::AtajoTecla> atajos;
    {
        std::lock_guard g(t.cerrojo);
        atajos = t.atajos;
    }
    auto si = gancho::accion([](bool) {});
    auto guarda = std::make_shared<const std::function<bool()>>([] { return true; });
    poner_teclas({{0x59, si}, {0x4E, si}}, guarda);
    {
        std::lock_guard g(t.cerrojo);
        ASSERT_EQ(t.teclas_confirmar.size(), 2u);
        EXPECT_EQ(t.teclas_confirmar[1].tecla, 0x4Eu);
        EXPECT_EQ(t.condicion, guarda);
        EXPECT_EQ(t.atajos.size(), atajos.size());
    }
    auto quiero = gancho::agarres(t);
    // 0x59 was given bare, yet the grabs also cover it with Shift held.
    EXPECT_NE(std::find(quiero.begin(), quiero.end(), plataforma::teclado::Agarre{0x59, gancho::SHIFT}), quiero.end());
    poner_teclas({}, nullptr);
    {
        std::lock_guard g(t.cerrojo);
        EXPECT_TRUE(t.teclas_confirmar.empty());
        EXPECT_FALSE(t.condicion);
    }
    EXPECT_EQ(gancho::agarres(t).size(), atajos.size());
}

}  // namespace
}  // namespace kuvo::confirmar
