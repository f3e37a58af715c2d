#pragma once
// The wallpaper's surroundings for a test: a database and data folder of its own that the
// wallpaper log writes to, and GNOME as the desktop with its settings in memory.

#include <gtest/gtest.h>

#include "sistema/registro.hpp"
#include "tests/sistema/ajustes_escritorio.hpp"
#include "tests/sistema/datos/temporal.hpp"

namespace kuvo::prueba {

class ConFondos : public datos::prueba::ConCarpetaDeDatos {
protected:
    void SetUp() override {
        ConCarpetaDeDatos::SetUp();
        ASSERT_TRUE(ajustes.listo());
        sistema::registro::usar_datos(d);
    }
    void TearDown() override {
        sistema::registro::usar_datos(nullptr);
        ConCarpetaDeDatos::TearDown();
    }

    AjustesEnMemoria ajustes;
    EscritorioEnUso gnome{"GNOME"};
};

}  // namespace kuvo::prueba
