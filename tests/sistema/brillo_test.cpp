/*
 * Checks which backlight is chosen, how its level becomes a percentage and how a new level is
 * written. The devices are plain files laid out like sysfs in a temporary folder, and
 * probar_brillo_con makes the code under test use that folder. Reading goes straight to those
 * files, while writing goes through logind's SetBrightness on a private bus, so the tests that
 * write start the bus and its mock first.
 */
#include "sistema/brillo.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/sistema/bus_privado.hpp"
#include "tests/sistema/datos/temporal.hpp"

namespace kuvo::pantalla {
namespace {

namespace fs = std::filesystem;

// Each stream is a temporary that closes at the end of its statement, so the three files are
// complete on return.
void dispositivo(const fs::path& sys, const std::string& nombre, const std::string& tipo, int maximo, int actual) {
    const fs::path d = sys / "class" / "backlight" / nombre;
    fs::create_directories(d);
    std::ofstream(d / "type") << tipo << "\n";
    std::ofstream(d / "max_brightness") << maximo << "\n";
    std::ofstream(d / "brightness") << actual << "\n";
}

std::string leer(const fs::path& p) {
    std::ifstream f(p);
    std::string s;
    std::getline(f, s);
    return s;
}

class Brillo : public ::testing::Test {
protected:
    // The folder in use outlives the fixture, so it is set back to the real one before the
    // temporary folder goes.
    void TearDown() override { probar_brillo_con("/sys"); }
    datos::prueba::CarpetaTemporal t;
};

TEST_F(Brillo, EligeFirmwareLuegoPlatformLuegoRaw) {
    dispositivo(t.ruta, "intel_backlight", "raw", 1000, 500);
    EXPECT_EQ(elegir_retroiluminacion(t.ruta)->nombre, "intel_backlight");
    dispositivo(t.ruta, "toshiba", "platform", 10, 3);
    EXPECT_EQ(elegir_retroiluminacion(t.ruta)->nombre, "toshiba");
    dispositivo(t.ruta, "acpi_video1", "firmware", 0, 0);  // a maximum of 0 is not usable
    EXPECT_EQ(elegir_retroiluminacion(t.ruta)->nombre, "toshiba");
    dispositivo(t.ruta, "acpi_video0", "firmware", 15, 7);
    auto r = elegir_retroiluminacion(t.ruta);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->nombre, "acpi_video0");
    EXPECT_EQ(leer_retroiluminacion(*r), 46u);  // 7 × 100 ÷ 15 rounded down
}

TEST_F(Brillo, SinRetroiluminacionNoSePruebaOtraVez) {
    // The choice is made once after this call, and finding nothing is remembered too.
    probar_brillo_con(t.ruta);
    EXPECT_EQ(leer_brillo(), std::nullopt);
    EXPECT_EQ(metodo_brillo(), MetodoBrillo::Ninguno);
    dispositivo(t.ruta, "acpi_video0", "firmware", 100, 50);  // appears later: not used
    EXPECT_EQ(leer_brillo(), std::nullopt);
    auto r = poner_brillo(50);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "esta pantalla no deja cambiar el brillo");
}

TEST_F(Brillo, PonerPasaPorLogindEnLaSesion) {
    prueba::BusPrivado bus;
    ASSERT_TRUE(bus.listo());
    ASSERT_TRUE(bus.plantilla("logind", "org.freedesktop.login1"));
    dispositivo(t.ruta, "acpi_video0", "firmware", 200, 100);
    // A decoy at full level: were it chosen, the reading below would be 100 and not 50.
    dispositivo(t.ruta, "intel_backlight", "raw", 1000, 1000);
    // dbusmock's logind has no SetBrightness: the session gets one that writes the fixture.
    const std::string codigo =
        "open('" + (t.ruta / "class" / "backlight").string() +
        "/' + args[1] + '/brightness', 'w').write(str(args[2]) if args[0] == 'backlight' else 'mal')";
    // args are the subsystem, the device name and the level. A wrong subsystem writes "mal", which
    // no expected value matches.
    GVariantBuilder metodos;
    g_variant_builder_init(&metodos, G_VARIANT_TYPE("a(ssss)"));
    g_variant_builder_add(&metodos, "(ssss)", "SetBrightness", "ssu", "", codigo.c_str());
    auto r = bus.llamar("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddObject",
                        g_variant_new("(ssa{sv}a(ssss))", "/org/freedesktop/login1/session/auto",
                                      "org.freedesktop.login1.Session", nullptr, &metodos));
    ASSERT_TRUE(r) << r.error().mensaje;

    probar_brillo_con(t.ruta);
    EXPECT_EQ(leer_brillo(), 50u);
    EXPECT_EQ(metodo_brillo(), MetodoBrillo::Backlight);
    // With a maximum of 200, each percent is two levels. 33.6 gives 68, which is 34 % and not the
    // 67 of a plain 67.2 cut short; -5 and 250 are held to the ends of the range.
    struct Caso {
        double pedido;
        std::string escrito;
    };
    // 0 % (and anything that rounds down to level 0) is the dimmest level that keeps the panel lit.
    for (const auto& c : {Caso{33.6, "68"}, Caso{-5, "1"}, Caso{0, "1"}, Caso{0.4, "1"}, Caso{1, "2"}, Caso{250, "200"},
                          Caso{50, "100"}}) {
        ASSERT_TRUE(poner_brillo(c.pedido)) << c.pedido;
        EXPECT_EQ(leer(t.ruta / "class" / "backlight" / "acpi_video0" / "brightness"), c.escrito) << c.pedido;
    }
    // The last case wrote 100 of 200, so the reading must follow the file and not an earlier
    // value.
    EXPECT_EQ(leer_brillo(), 50u);
}

TEST_F(Brillo, UnLogindQueNoContestaEsUnFalloConSuTexto) {
    prueba::BusPrivado bus;
    ASSERT_TRUE(bus.listo());
    ASSERT_TRUE(bus.plantilla("logind", "org.freedesktop.login1"));  // no session with SetBrightness
    dispositivo(t.ruta, "acpi_video0", "firmware", 100, 40);
    probar_brillo_con(t.ruta);
    auto r = poner_brillo(60);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "no se pudo cambiar el brillo");
    // The level is unchanged: when logind fails, the file is not written by another way.
    EXPECT_EQ(leer(t.ruta / "class" / "backlight" / "acpi_video0" / "brightness"), "40");
}

}  // namespace
}  // namespace kuvo::pantalla
