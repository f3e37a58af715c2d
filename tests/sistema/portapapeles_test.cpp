#include "sistema/portapapeles.hpp"

#include <gtest/gtest.h>

#include "plataforma/portapapeles_falso.hpp"

namespace kuvo::portapapeles {
namespace {

TEST(Contenido, ElTextoSeEscribeTalCualYUnaImagenFallaSinTocarNada) {
    plataforma::portapapeles::PortapapelesFalso falso;
    ASSERT_TRUE((Contenido{Texto{"línea 1\nlínea 2"}}.copiar(falso)));
    ASSERT_TRUE((Contenido{Texto{""}}.copiar(falso)));
    EXPECT_EQ(falso.escritos(), (std::vector<std::string>{"línea 1\nlínea 2", ""}));

    auto r = Contenido{Imagen{1, 1, {0, 0, 0, 255}}}.copiar(falso);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "todavía no se pueden copiar imágenes");
    EXPECT_EQ(falso.escritos().size(), 2u);
}

}  // namespace
}  // namespace kuvo::portapapeles
