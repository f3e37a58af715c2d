#include "sistema/luz_nocturna.hpp"

#include <gtest/gtest.h>

#include "sistema/gsettings.hpp"
#include "sistema/registro.hpp"
#include "tests/sistema/ajustes_escritorio.hpp"

namespace kuvo::pantalla {
namespace {

namespace registro = sistema::registro;

TEST(LuzNocturna, FuerzaYKelvin) {
    struct Caso {
        double fuerza;
        std::uint32_t kelvin;
    };
    for (auto [f, k] : {Caso{0, 6500}, Caso{50, 3850}, Caso{100, 1200}, Caso{-5, 6500}, Caso{250, 1200},
                        Caso{33.3, 4735}}) {
        EXPECT_EQ(kelvin_de_fuerza(f), k) << f;
    }
    struct Lectura {
        std::int64_t kelvin;
        std::uint32_t fuerza;
    };
    for (auto [k, f] : {Lectura{3850, 50}, Lectura{4000, 47}, Lectura{6500, 0}, Lectura{1200, 100},
                        Lectura{7000, 0}, Lectura{100, 100}}) {
        EXPECT_EQ(fuerza_de_kelvin(k), f) << k;
    }
}

TEST(LuzNocturna, EncenderApagarEIntensidad) {
    prueba::AjustesEnMemoria ajustes;
    ASSERT_TRUE(ajustes.listo());
    EXPECT_EQ(luz_nocturna_activa(), 0);
    ASSERT_TRUE(poner_luz_nocturna(true));
    EXPECT_EQ(luz_nocturna_activa(), 1);
    ASSERT_TRUE(poner_luz_nocturna(true));  // already on
    ASSERT_TRUE(poner_luz_nocturna(false));
    EXPECT_EQ(luz_nocturna_activa(), 0);

    ASSERT_TRUE(poner_fuerza_luz_nocturna(50));
    EXPECT_EQ(sistema::gsettings::abrir("org.gnome.settings-daemon.plugins.color")->natural("night-light-temperature"),
              3850u);
    EXPECT_EQ(fuerza_luz_nocturna(), 50u);
    ASSERT_TRUE(sistema::gsettings::abrir("org.gnome.settings-daemon.plugins.color")
                    ->poner_natural("night-light-temperature", 4000));
    EXPECT_EQ(fuerza_luz_nocturna(), 47u);
    // A temperature outside 1200..6500 K reads as unknown.
    ASSERT_TRUE(sistema::gsettings::abrir("org.gnome.settings-daemon.plugins.color")
                    ->poner_natural("night-light-temperature", 9000));
    EXPECT_EQ(fuerza_luz_nocturna(), std::nullopt);
}

TEST(LuzNocturna, FueraDeGnomeNoHayLuzNocturna) {
    prueba::AjustesEnMemoria ajustes(false);
    ASSERT_TRUE(ajustes.listo());
    EXPECT_EQ(luz_nocturna_activa(), 2);
    EXPECT_EQ(fuerza_luz_nocturna(), std::nullopt);
    for (auto r : {poner_luz_nocturna(true), poner_fuerza_luz_nocturna(40)}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().mensaje, "este equipo no tiene luz nocturna");
    }
}

TEST(LuzNocturna, ModoOscuroEnElEsquemaDeColorYEnLosValoresDelTema) {
    prueba::AjustesEnMemoria ajustes;
    ASSERT_TRUE(ajustes.listo());
    auto interfaz = [] { return sistema::gsettings::abrir("org.gnome.desktop.interface"); };
    ASSERT_TRUE(interfaz());
    ASSERT_TRUE(poner_modo_oscuro(true));
    EXPECT_EQ(interfaz()->texto("color-scheme"), "prefer-dark");
    EXPECT_EQ(registro::leer_dword(registro::CLAVE_TEMA, "AppsUseLightTheme"), 0u);
    EXPECT_EQ(registro::leer_dword(registro::CLAVE_TEMA, "SystemUsesLightTheme"), 0u);
    ASSERT_TRUE(poner_modo_oscuro(false));
    EXPECT_EQ(interfaz()->texto("color-scheme"), "default");
    EXPECT_EQ(registro::leer_dword(registro::CLAVE_TEMA, "AppsUseLightTheme"), 1u);
    // "prefer-light" is light too.
    ASSERT_TRUE(interfaz()->poner_texto("color-scheme", "prefer-light"));
    EXPECT_EQ(registro::leer_dword(registro::CLAVE_TEMA, "SystemUsesLightTheme"), 1u);
    // An unknown nick is refused, not written.
    EXPECT_FALSE(interfaz()->poner_texto("color-scheme", "morado"));
}

}  // namespace
}  // namespace kuvo::pantalla
