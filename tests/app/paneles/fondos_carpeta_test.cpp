// The wallpaper folder: the chosen one or the default, the list of either source with the current
// wallpaper read from GNOME's settings (in memory), and the picker's choice stored or left alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/isla.hpp"
#include "app/paneles/fondos.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/fondos.hpp"
#include "tests/sistema/fondos_prueba.hpp"

namespace kuvo::paneles {
namespace {

namespace fs = std::filesystem;

class CarpetaDeFondos : public prueba::ConFondos {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ConFondos::SetUp());
        fotos = carpeta.ruta / "Mis fotos";
        fs::create_directories(fotos / "viejas");
        for (auto n : {"b 10.jpg", "b 2.png", "viejas/a.webp", "notas.txt"}) std::ofstream(fotos / n) << "x";
    }
    // A picker that answers `respuesta` and records where it started and whether the island paused.
    ElegirCarpeta picker(std::optional<std::string> respuesta) {
        return [this, respuesta](std::optional<std::string> inicial, std::string_view titulo) {
            visto = inicial.value_or("") + " | " + std::string(titulo) + (isla::ENCIMA_EN_PAUSA ? " | pausa" : "");
            return respuesta;
        };
    }

    fs::path fotos;
    std::string visto;
};

TEST_F(CarpetaDeFondos, PorDefectoElegidaYBorrada) {
    // Nothing chosen: the desktop's default folder, listed whatever the source.
    const fs::path defecto = pantalla::carpeta_fondos();
    EXPECT_EQ(carpeta_de_fondos(*d), defecto);
    ASSERT_TRUE(pantalla::poner_fondo((fotos / "b 2.png").string()));
    auto l = lista_fondos("recent", carpeta_de_fondos(*d));
    EXPECT_EQ(json::escribir(l), json::escribir(Json{{"source", "recent"},
                                                     {"current", (fotos / "b 2.png").string()},
                                                     {"folder", defecto.string()},
                                                     {"folder_name", defecto.filename().string()},
                                                     {"items", Json::array({(fotos / "b 2.png").string()})}}));

    // Chosen: answered, stored as a JSON string, and listed from then on (only "folder" selects it).
    auto r = escoger_carpeta_de_fondos(*d, picker(fotos.string()));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json(fotos.string()));
    EXPECT_EQ(visto, defecto.string() + " | Elige tu carpeta de fondos | pausa");
    EXPECT_FALSE(isla::ENCIMA_EN_PAUSA);
    EXPECT_EQ(datos::leer_valor(*d, CLAVE_CARPETA_DE_FONDOS), Json(fotos.string()));
    l = lista_fondos("folder", carpeta_de_fondos(*d));
    EXPECT_EQ(l["folder"], fotos.string());
    EXPECT_EQ(l["folder_name"], "Mis fotos");
    EXPECT_EQ(l["items"], Json::array({(fotos / "viejas/a.webp").string(), (fotos / "b 2.png").string(),
                                       (fotos / "b 10.jpg").string()}));
    EXPECT_EQ(lista_fondos("Folder", carpeta_de_fondos(*d))["items"], Json::array({(fotos / "b 2.png").string()}));

    // Cancelled: null, the choice stays; the picker starts in the chosen folder.
    r = escoger_carpeta_de_fondos(*d, picker(std::nullopt));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(visto, fotos.string() + " | Elige tu carpeta de fondos | pausa");
    EXPECT_FALSE(isla::ENCIMA_EN_PAUSA);
    EXPECT_EQ(datos::leer_valor(*d, CLAVE_CARPETA_DE_FONDOS), Json(fotos.string()));

    // Deleted since: the default again, the setting untouched. A setting of another shape likewise.
    fs::remove_all(fotos);
    EXPECT_EQ(carpeta_de_fondos(*d), defecto);
    EXPECT_EQ(datos::leer_valor(*d, CLAVE_CARPETA_DE_FONDOS), Json(fotos.string()));
    ASSERT_TRUE(datos::guardar_valor(*d, CLAVE_CARPETA_DE_FONDOS, Json::array({carpeta.ruta.string()})));
    EXPECT_EQ(carpeta_de_fondos(*d), defecto);
}

// Without any Pictures folder the default is "."; opening it would show wherever the program was
// started. Only an absolute folder is ever opened.
TEST_F(CarpetaDeFondos, AbrirLaCarpetaSoloSiEsDeVerdad) {
    struct Caso {
        fs::path carpeta;
        std::string esperado;  // what was opened, or the error
    };
    const Caso casos[] = {
        {".", "error: el sistema no pudo abrir la carpeta de imágenes: no existe"},
        {"", "error: el sistema no pudo abrir la carpeta de imágenes: no existe"},
        {"Imágenes/Fondos", "error: el sistema no pudo abrir la carpeta de imágenes: no existe"},
        {fotos, "abierta: " + fotos.string()},
    };
    for (const auto& c : casos) {
        std::string visto;
        auto r = abrir_en_explorador(c.carpeta, [&](std::string_view ruta) -> Resultado<void> {
            visto = "abierta: " + std::string(ruta);
            return {};
        });
        EXPECT_EQ(r ? visto : "error: " + r.error().mensaje, c.esperado) << c.carpeta;
        if (!r) {
            EXPECT_EQ(visto, "") << c.carpeta;
        }
    }
}

TEST_F(CarpetaDeFondos, NombreDeLaCarpeta) {
    for (auto [c, nombre] : {std::pair{"/", ""}, std::pair{"/srv/Fondos/", "Fondos"}, std::pair{"/srv/Fondos", "Fondos"}}) {
        const auto l = lista_fondos("recent", c);
        EXPECT_EQ(l["folder"], c);
        EXPECT_EQ(l["folder_name"], nombre) << c;
    }
}

}  // namespace
}  // namespace kuvo::paneles
