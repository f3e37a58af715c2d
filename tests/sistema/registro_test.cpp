/*
 * Checks registry-style calls that are answered from two places: a program's own keys live in the
 * data store, while the wallpaper and theme keys are translated to the desktop's settings. The
 * store is handed over through usar_datos and shared by the free functions, so the fixture sets it
 * before each test and clears it afterwards. The processor's name is read from cpuinfo under a
 * given root and needs neither.
 */
#include "sistema/registro.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/sistema/ajustes_escritorio.hpp"
#include "tests/sistema/datos/temporal.hpp"

namespace kuvo::sistema::registro {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

class RegistroSistema : public datos::prueba::ConBase {
protected:
    void SetUp() override {
        ConBase::SetUp();
        usar_datos(d);
    }
    // Clears the shared pointer while the fixture's store still exists, so that no later test
    // reaches a store that is gone.
    void TearDown() override { usar_datos(nullptr); }
};

TEST_F(RegistroSistema, ValoresPropiosEnElAlmacen) {
    const std::string clave = "Software\\Kuvo\\Prueba";
    ASSERT_TRUE(escribir_texto(clave, "Nombre", "Ana"));
    // The bytes are little-endian: 7 + 1 * 256 = 263.
    ASSERT_TRUE(escribir_valor(clave, "Veces", REG_DWORD, std::vector<std::uint8_t>{7, 1, 0, 0}));
    // The length 13 is needed to get past the NUL inside the literal; reading it back as text
    // stops there.
    ASSERT_TRUE(escribir_valor(clave, "Cortado", REG_EXPAND_SZ, bytes(std::string("antes\0despues", 13))));
    ASSERT_TRUE(escribir_valor(clave, "Crudo", REG_BINARY, std::vector<std::uint8_t>{0, 255, 3}));
    // Key paths and value names ignore ASCII case, as the registry's do.
    EXPECT_EQ(leer_texto(Raiz::usuario, "software\\kuvo\\PRUEBA", "nombre"), "Ana");
    EXPECT_EQ(leer_dword(clave, "Veces"), 263u);
    EXPECT_EQ(leer_texto(Raiz::usuario, clave, "Cortado"), "antes");
    EXPECT_EQ(leer_binario(clave, "Crudo"), (std::vector<std::uint8_t>{0, 255, 3}));
    // A text is not a DWORD, and a DWORD is not a text.
    EXPECT_EQ(leer_dword(clave, "Nombre"), std::nullopt);
    EXPECT_EQ(leer_texto(Raiz::usuario, clave, "Veces"), std::nullopt);
    EXPECT_EQ(leer_texto(Raiz::usuario, clave, "Falta"), std::nullopt);
    // Rewriting keeps the first spelling and the order.
    ASSERT_TRUE(escribir_texto(clave, "NOMBRE", "Eva"));
    auto lista = valores(clave);
    ASSERT_EQ(lista.size(), 4u);
    EXPECT_EQ(lista[0], (std::pair<std::string, std::vector<std::uint8_t>>{"Nombre", bytes("Eva")}));
    EXPECT_TRUE(valores("Software\\No\\Existe").empty());
    EXPECT_TRUE(abrir_clave(clave));
    EXPECT_FALSE(abrir_clave("Software\\No\\Existe"));
}

TEST_F(RegistroSistema, Subclaves) {
    ASSERT_TRUE(escribir_texto("Software\\Kuvo\\A", "x", "1"));
    ASSERT_TRUE(escribir_texto("Software\\Kuvo\\B\\Hondo", "x", "1"));
    ASSERT_TRUE(escribir_texto("Software\\KuvoOtro", "x", "1"));
    // Only direct children count: B\Hondo gives just b, and KuvoOtro shares the prefix but is
    // another key. Names come back in lower case.
    EXPECT_EQ(subclaves("Software\\Kuvo"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(subclaves("Software\\Nada").empty());
}

TEST_F(RegistroSistema, SinAlmacenNoHayValoresPropios) {
    usar_datos(nullptr);
    EXPECT_FALSE(escribir_texto("Software\\Kuvo", "x", "1"));
    EXPECT_EQ(leer_texto(Raiz::usuario, "Software\\Kuvo", "x"), std::nullopt);
}

TEST_F(RegistroSistema, ElFondoYElTemaVienenDelEscritorio) {
    prueba::AjustesEnMemoria ajustes;
    ASSERT_TRUE(ajustes.listo());
    prueba::EscritorioEnUso gnome("GNOME");
    auto fondo = gsettings::abrir("org.gnome.desktop.background");
    ASSERT_TRUE(fondo);
    ASSERT_TRUE(fondo->poner_texto("picture-uri", "file:///claro/con%20espacio.png"));
    ASSERT_TRUE(fondo->poner_texto("picture-uri-dark", "file:///oscuro.png"));
    // The file URI becomes a path with %20 decoded. The light picture is used until the theme
    // changes.
    EXPECT_EQ(leer_texto(Raiz::usuario, CLAVE_ESCRITORIO, VALOR_FONDO), "/claro/con espacio.png");
    // Writing 0 turns the desktop dark, which switches the wallpaper to picture-uri-dark and makes
    // SystemUsesLightTheme read 0 as well, although only the Apps value was written.
    ASSERT_TRUE(escribir_valor(CLAVE_TEMA, "AppsUseLightTheme", REG_DWORD, std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(leer_texto(Raiz::usuario, CLAVE_ESCRITORIO, VALOR_FONDO), "/oscuro.png");
    EXPECT_EQ(leer_dword(CLAVE_TEMA, "SystemUsesLightTheme"), 0u);
    // A wallpaper that is not a local file is none.
    ASSERT_TRUE(fondo->poner_texto("picture-uri-dark", "https://ejemplo.com/a.png"));
    EXPECT_EQ(leer_texto(Raiz::usuario, CLAVE_ESCRITORIO, VALOR_FONDO), std::nullopt);
}

TEST(RegistroProcesador, NombreDeCpuinfo) {
    datos::prueba::CarpetaTemporal t;
    std::filesystem::create_directories(t.ruta / "proc");
    std::ofstream(t.ruta / "proc" / "cpuinfo") << "processor\t: 0\nvendor_id\t: AuthenticAMD\n"
                                                  "model name\t:   AMD Ryzen 7 5800U with Radeon Graphics  \n"
                                                  "processor\t: 1\nmodel name\t: otro\n";
    // The first model name wins and the blanks around it are trimmed.
    EXPECT_EQ(nombre_del_procesador(t.ruta), "AMD Ryzen 7 5800U with Radeon Graphics");
    // A root without cpuinfo gives an empty name, not an error.
    EXPECT_EQ(nombre_del_procesador(t.ruta / "nada"), "");
}

}  // namespace
}  // namespace kuvo::sistema::registro
