#include "sistema/portapapeles.hpp"

#include <gtest/gtest.h>

#include "plataforma/portapapeles_falso.hpp"

namespace kuvo::portapapeles {
namespace {

TEST(Contenido, ElTextoSeEscribeTalCual) {
    plataforma::portapapeles::PortapapelesFalso falso;
    ASSERT_TRUE((Contenido{Texto{"línea 1\nlínea 2"}}.copiar(falso)));
    ASSERT_TRUE((Contenido{Texto{""}}.copiar(falso)));
    EXPECT_EQ(falso.escritos(), (std::vector<std::string>{"línea 1\nlínea 2", ""}));
}

}  // namespace
}  // namespace kuvo::portapapeles
