// Night light and dark mode on each desktop: GNOME, Cinnamon and MATE through GSettings in memory;
// Xfce, KDE and the desktop portal through templates of ours on the private session bus, with
// KDE's configuration tools faked on PATH.

#include "sistema/luz_nocturna.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "sistema/entorno.hpp"
#include "sistema/gsettings.hpp"
#include "sistema/registro.hpp"
#include "tests/plataforma/dbusmock.hpp"
#include "tests/sistema/ajustes_escritorio.hpp"
#include "tests/sistema/bus_privado.hpp"
#include "tests/sistema/datos/temporal.hpp"

namespace kuvo::pantalla {
namespace {

namespace dbus = plataforma::dbus;
namespace fs = std::filesystem;
namespace registro = sistema::registro;

std::unique_ptr<sistema::gsettings::Ajustes> ajustes(const char* esquema) { return sistema::gsettings::abrir(esquema); }

// The failure's text; empty when it succeeded.
std::string fallo_de(const Resultado<void>& r) { return r ? std::string() : r.error().mensaje; }

// The two conversions are checked apart because they are not exact inverses: kelvin values are
// whole numbers and the strength read back loses its fraction.
TEST(LuzNocturna, FuerzaYKelvin) {
    struct Caso {
        double fuerza;
        std::uint32_t kelvin;
    };
    // The scale falls 53 K per point of strength, from 6500 K at 0 to 1200 K at 100: 6500 − 53 ×
    // 50 = 3850, and 33.3 gives 4735.1, expected as 4735. Strengths below 0 or above 100 take the
    // nearest end.
    for (auto [f, k] : {Caso{0, 6500}, Caso{50, 3850}, Caso{100, 1200}, Caso{-5, 6500}, Caso{250, 1200},
                        Caso{33.3, 4735}}) {
        EXPECT_EQ(kelvin_de_fuerza(f), k) << f;
    }
    struct Lectura {
        std::int64_t kelvin;
        std::uint32_t fuerza;
    };
    // The way back divides by the same 53: (6500 − 4000) / 53 = 47.2, read as 47. Here
    // temperatures past either end are clamped to 0 or 100; a stored GNOME temperature out of
    // range is instead reported as unknown, as a later test expects.
    for (auto [k, f] : {Lectura{3850, 50}, Lectura{4000, 47}, Lectura{6500, 0}, Lectura{1200, 100},
                        Lectura{7000, 0}, Lectura{100, 100}}) {
        EXPECT_EQ(fuerza_de_kelvin(k), f) << k;
    }
}

TEST(LuzNocturna, LaOtraVarianteDelTema) {
    struct Caso {
        const char* tema;
        bool oscuro;
        std::vector<std::string> variantes;
    };
    // The lists are compared in order, so the candidates' order is part of the contract. Going
    // dark, the word is first appended at the end, then inserted before each later part from the
    // last one back. Going light, the part that begins with "dark" is dropped, whatever its case,
    // so "Arc-Darker" becomes "Arc".
    for (const auto& c : {
             Caso{"Arc", true, {"Arc-dark", "Arc-Dark"}},
             Caso{"Mint-Y-Aqua", true,
                  {"Mint-Y-Aqua-dark", "Mint-Y-Aqua-Dark", "Mint-Y-Dark-Aqua", "Mint-Y-dark-Aqua", "Mint-Dark-Y-Aqua",
                   "Mint-dark-Y-Aqua"}},
             Caso{"Mint-Y-Dark-Aqua", false, {"Mint-Y-Aqua"}},
             Caso{"Adwaita-dark", false, {"Adwaita"}},
             Caso{"Arc-Darker", false, {"Arc"}},
             Caso{"Darkness", false, {}},  // dark by name, with no light part to drop
         })
        EXPECT_EQ(variantes_de_tema(c.tema, c.oscuro), c.variantes) << c.tema;
    // The case of the word does not matter when telling whether a theme is dark.
    EXPECT_TRUE(tema_oscuro("Yaru-DARK"));
    EXPECT_FALSE(tema_oscuro("Menta"));
}

class LuzNocturnaEnMemoria : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without the
    // settings in memory.
    void SetUp() override { ASSERT_TRUE(memoria.listo()); }
    // Declared before `gnome`, so the settings are in place before the desktop is named and
    // outlast it. Tests for other desktops build their own EscritorioEnUso on top of this one.
    prueba::AjustesEnMemoria memoria;
    prueba::EscritorioEnUso gnome{"GNOME"};
};

TEST_F(LuzNocturnaEnMemoria, GnomeEnciendeApagaYCambiaLaIntensidad) {
    // The state is a number: 0 off, 1 on, and 2 where the desktop has no night light, as the tests
    // below expect.
    EXPECT_EQ(luz_nocturna_activa(), 0);
    ASSERT_TRUE(poner_luz_nocturna(true));
    EXPECT_EQ(luz_nocturna_activa(), 1);
    ASSERT_TRUE(poner_luz_nocturna(true));  // already on
    ASSERT_TRUE(poner_luz_nocturna(false));
    EXPECT_EQ(luz_nocturna_activa(), 0);

    // Opens the schema again on each use, so every check reads what is stored now and not what an
    // earlier object may hold.
    auto color = [] { return ajustes("org.gnome.settings-daemon.plugins.color"); };
    ASSERT_TRUE(poner_fuerza_luz_nocturna(50));
    EXPECT_EQ(color()->natural("night-light-temperature"), 3850u);
    EXPECT_EQ(fuerza_luz_nocturna(), 50u);
    // 4000 K is a value the strength scale never produces (47 gives 4009 and 48 gives 3956), as
    // when another program has set it; it must still read as a strength.
    ASSERT_TRUE(color()->poner_natural("night-light-temperature", 4000));
    EXPECT_EQ(fuerza_luz_nocturna(), 47u);
    // A temperature outside 1200..6500 K reads as unknown.
    ASSERT_TRUE(color()->poner_natural("night-light-temperature", 9000));
    EXPECT_EQ(fuerza_luz_nocturna(), std::nullopt);
}

// GNOME's colour settings installed on another desktop: nothing there reads them.
TEST_F(LuzNocturnaEnMemoria, FueraDeGnomeYKdeNoHayLuzNocturna) {
    // An unnamed desktop is told by the names on its session bus: a bus of the test's own, so that
    // another test's desktop services running meanwhile do not count.
    prueba::BusPrivado bus{plataforma::dbus::Bus::sesion};
    ASSERT_TRUE(bus.listo());
    for (const char* xdg : {"XFCE", "MATE", "X-Cinnamon", "", "openbox"}) {
        // Built after the fixture's `gnome`, so this name is the one in force for the length of
        // the iteration.
        prueba::EscritorioEnUso en_uso(xdg);
        EXPECT_EQ(luz_nocturna_activa(), 2) << xdg;
        EXPECT_EQ(fuerza_luz_nocturna(), std::nullopt) << xdg;
        // Both setters run while the braced list is built, before the first check, so the second
        // is called even if the first result turns out wrong.
        for (auto r : {poner_luz_nocturna(true), poner_fuerza_luz_nocturna(40)}) {
            ASSERT_FALSE(r) << xdg;
            EXPECT_EQ(r.error().mensaje, "este equipo no tiene luz nocturna");
        }
    }
    // The refusals must leave the stored values alone. Had the strength of 40 been written, the
    // temperature would be 6500 − 53 × 40 = 4380 instead of 2700.
    auto color = ajustes("org.gnome.settings-daemon.plugins.color");
    EXPECT_EQ(color->booleano("night-light-enabled"), false);
    EXPECT_EQ(color->natural("night-light-temperature"), 2700u);
}

TEST_F(LuzNocturnaEnMemoria, GnomeSinElEsquemaDeColorTampoco) {
    // A second set of settings, without the colour schema, laid over the fixture's. The desktop is
    // still GNOME, so it is the missing schema and not the desktop's name that gives the answer 2.
    prueba::AjustesEnMemoria sin_color(false);
    ASSERT_TRUE(sin_color.listo());
    EXPECT_EQ(luz_nocturna_activa(), 2);
    auto r = poner_luz_nocturna(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "este equipo no tiene luz nocturna");
}

TEST_F(LuzNocturnaEnMemoria, GnomeModoOscuroEnSuEsquemaDeColor) {
    auto interfaz = [] { return ajustes("org.gnome.desktop.interface"); };
    ASSERT_TRUE(interfaz());
    ASSERT_TRUE(poner_modo_oscuro(true));
    EXPECT_EQ(interfaz()->texto("color-scheme"), "prefer-dark");
    EXPECT_EQ(modo_oscuro_activo(), true);
    // The registry-style values are the reverse of dark mode: 0 means dark and 1 means light.
    EXPECT_EQ(registro::leer_dword(registro::CLAVE_TEMA, "AppsUseLightTheme"), 0u);
    EXPECT_EQ(registro::leer_dword(registro::CLAVE_TEMA, "SystemUsesLightTheme"), 0u);
    ASSERT_TRUE(poner_modo_oscuro(false));
    EXPECT_EQ(interfaz()->texto("color-scheme"), "default");
    EXPECT_EQ(registro::leer_dword(registro::CLAVE_TEMA, "AppsUseLightTheme"), 1u);
    // "prefer-light" is light too.
    ASSERT_TRUE(interfaz()->poner_texto("color-scheme", "prefer-light"));
    // The scheme was written straight to GSettings here, without poner_modo_oscuro, so this also
    // shows that the value follows the desktop's own setting.
    EXPECT_EQ(registro::leer_dword(registro::CLAVE_TEMA, "SystemUsesLightTheme"), 1u);
}

TEST_F(LuzNocturnaEnMemoria, UnEscritorioDesconocidoNoFingeElModoOscuro) {
    prueba::BusPrivado bus{plataforma::dbus::Bus::sesion};  // as above
    ASSERT_TRUE(bus.listo());
    auto interfaz = ajustes("org.gnome.desktop.interface");
    // The setting is made dark on purpose: an unknown desktop must neither report it as its own
    // mode nor let the request for light below overwrite it, which the last line of the test
    // checks.
    ASSERT_TRUE(interfaz->poner_texto("color-scheme", "prefer-dark"));
    for (const char* xdg : {"", "openbox"}) {
        prueba::EscritorioEnUso en_uso(xdg);
        EXPECT_EQ(modo_oscuro_activo(), std::nullopt) << xdg;
        EXPECT_EQ(registro::leer_dword(registro::CLAVE_TEMA, "AppsUseLightTheme"), std::nullopt);
        auto r = poner_modo_oscuro(false);
        ASSERT_FALSE(r) << xdg;
        EXPECT_EQ(r.error().mensaje, "este escritorio no deja cambiar el modo oscuro");
    }
    EXPECT_EQ(interfaz->texto("color-scheme"), "prefer-dark");
}

// The GTK theme's other variant, where one is installed.
class TemasInstalados : public LuzNocturnaEnMemoria {
protected:
    // An empty gtk-3.0 folder under themes/<name> is enough for a theme to count as installed.
    void instalar(const std::string& tema) { fs::create_directories(temas.ruta / "themes" / tema / "gtk-3.0"); }
    // Must stay ahead of the two variables below: members are initialised in order of declaration,
    // and both take their value from `temas.ruta`. Pointing both data paths into this folder keeps
    // the themes installed on the machine from changing the results.
    datos::prueba::CarpetaTemporal temas;
    prueba::Variable datos_propios{"XDG_DATA_HOME", (temas.ruta / "propios").string()};
    prueba::Variable datos_del_sistema{"XDG_DATA_DIRS", temas.ruta.string()};
};

TEST_F(TemasInstalados, CinnamonYMateCambianDeTemaSiHayVariante) {
    struct Caso {
        const char* xdg;
        const char* esquema;
        const char* claro;
        const char* oscuro;
    };
    // The two rows cover both places for the word: Mint's dark variant has it in the middle of the
    // name, Ambiant-MATE's at the end. Each desktop keeps its theme in its own schema, but the key
    // is gtk-theme in both.
    for (const auto& c : {Caso{"X-Cinnamon", "org.cinnamon.desktop.interface", "Mint-Y-Aqua", "Mint-Y-Dark-Aqua"},
                          Caso{"MATE", "org.mate.interface", "Ambiant-MATE", "Ambiant-MATE-Dark"}}) {
        prueba::EscritorioEnUso en_uso(c.xdg);
        auto tema = [&] { return ajustes(c.esquema)->texto("gtk-theme"); };
        ASSERT_TRUE(ajustes(c.esquema)->poner_texto("gtk-theme", c.claro));
        // Without its dark variant installed: said plainly, nothing written.
        instalar(c.claro);
        auto sin = poner_modo_oscuro(true);
        ASSERT_FALSE(sin) << c.xdg;
        EXPECT_EQ(sin.error().mensaje, "el tema no tiene variante oscura");
        EXPECT_EQ(tema(), c.claro);
        // A light theme with no dark variant still has a known mode, so the answer is false and
        // not nullopt.
        EXPECT_EQ(modo_oscuro_activo(), false);

        instalar(c.oscuro);
        ASSERT_TRUE(poner_modo_oscuro(true)) << c.xdg;
        EXPECT_EQ(tema(), c.oscuro);
        EXPECT_EQ(modo_oscuro_activo(), true);
        ASSERT_TRUE(poner_modo_oscuro(true));  // already dark
        ASSERT_TRUE(poner_modo_oscuro(false));
        EXPECT_EQ(tema(), c.claro);
        EXPECT_EQ(modo_oscuro_activo(), false);
    }
    // GTK's own dark Adwaita needs no folder.
    prueba::EscritorioEnUso mate("MATE");
    ASSERT_TRUE(ajustes("org.mate.interface")->poner_texto("gtk-theme", "Adwaita"));
    ASSERT_TRUE(poner_modo_oscuro(true));
    EXPECT_EQ(ajustes("org.mate.interface")->texto("gtk-theme"), "Adwaita-dark");
}

// ---- The desktops reached over the session bus ----

class LuzNocturnaEscritorio : public TemasInstalados {
protected:
    // A KConfig file the fake tools keep.
    std::string leer(const char* archivo) {
        // A file that does not exist gives an empty string, since the iterators are at the end
        // from the start; searching it then simply finds nothing.
        std::ifstream f(configuracion.ruta / archivo);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // Declared before `config`, which takes its path. Each test starts with an empty configuration
    // folder, so no scheme or night light state comes from the user's own files.
    datos::prueba::CarpetaTemporal configuracion;
    prueba::Variable config{"XDG_CONFIG_HOME", configuracion.ruta.string()};
    // The fake tools' folder goes in front of the existing PATH, so they are found before any real
    // KDE tools, while everything else on PATH can still be found.
    prueba::Variable ruta{"PATH", std::string(KUVO_RAIZ) + "/tests/sistema/herramientas_kde:" + std::getenv("PATH")};
};

TEST_F(LuzNocturnaEscritorio, XfceCambiaSuTemaPorXfconf) {
    prueba::EscritorioEnUso xfce("XFCE");
    EXPECT_EQ(modo_oscuro_activo(), std::nullopt);  // no daemon: nothing to say
    auto sin_demonio = poner_modo_oscuro(true);
    ASSERT_FALSE(sin_demonio);
    EXPECT_EQ(sin_demonio.error().mensaje, "este escritorio no deja cambiar el modo oscuro");

    // The daemon comes up only now, because the checks above need it absent. The object has to
    // stay alive for the rest of the test, as every read and write below goes through it.
    auto xfconf = prueba::servicio_de_sesion("org.xfce.Xfconf", "xfconf.py");
    // Xfce keeps the theme name in the xsettings channel and not in GSettings, so the starting
    // theme is written there.
    ASSERT_TRUE(sistema::entorno::xfconf_poner("xsettings", "/Net/ThemeName",
                                               dbus::Variante::tomar(g_variant_new_string("Greybird"))));
    instalar("Greybird");
    instalar("Greybird-dark");
    ASSERT_TRUE(poner_modo_oscuro(true));
    EXPECT_EQ(sistema::entorno::xfconf_leer("xsettings", "/Net/ThemeName")->texto(), "Greybird-dark");
    EXPECT_EQ(modo_oscuro_activo(), true);
    ASSERT_TRUE(poner_modo_oscuro(false));
    EXPECT_EQ(sistema::entorno::xfconf_leer("xsettings", "/Net/ThemeName")->texto(), "Greybird");
    // No night light on Xfce.
    EXPECT_EQ(fallo_de(poner_luz_nocturna(true)), "este equipo no tiene luz nocturna");
}

TEST_F(LuzNocturnaEscritorio, KdeEsquemaDeColorYLuzNocturnaDeKwin) {
    prueba::EscritorioEnUso kde("KDE");
    EXPECT_EQ(modo_oscuro_activo(), false);  // no scheme written yet: Plasma's light default
    ASSERT_TRUE(poner_modo_oscuro(true));
    EXPECT_NE(leer("kdeglobals").find("ColorScheme=BreezeDark"), std::string::npos) << leer("kdeglobals");
    EXPECT_EQ(modo_oscuro_activo(), true);
    ASSERT_TRUE(poner_modo_oscuro(false));
    EXPECT_NE(leer("kdeglobals").find("ColorScheme=BreezeLight"), std::string::npos);

    // No KWin answering: no night light.
    EXPECT_EQ(luz_nocturna_activa(), 2);
    EXPECT_EQ(fallo_de(poner_luz_nocturna(true)), "este equipo no tiene luz nocturna");

    // KWin reading the kwinrc the fake tools write; `mas` adds parameters.
    auto kwin_con = [&](const std::string& mas) {
        // `mas` is pasted in after the path and must therefore begin with a comma: `, "acepta":
        // false` makes {"kwinrc": "<path>", "acepta": false}. An empty string leaves only the
        // path.
        const std::string kwinrc = (configuracion.ruta / "kwinrc").string();
        return prueba::servicio_de_sesion("org.kde.KWin", "kwin.py", R"({"kwinrc": ")" + kwinrc + "\"" + mas + "}");
    };
    {
        // The inner block ends this fake KWin before the next one asks for the same bus name.
        auto kwin = kwin_con("");
        EXPECT_EQ(luz_nocturna_activa(), 0);
        // The change goes round through the file: the tool writes kwinrc, the fake KWin reads it,
        // and the state is then asked of KWin.
        ASSERT_TRUE(poner_luz_nocturna(true));
        EXPECT_EQ(luz_nocturna_activa(), 1);
        EXPECT_NE(leer("kwinrc").find("Active=true"), std::string::npos) << leer("kwinrc");
        ASSERT_TRUE(poner_luz_nocturna(false));
        EXPECT_EQ(luz_nocturna_activa(), 0);

        // (6500 − 4500) / 53 = 37.7, and the fraction is dropped, not rounded.
        EXPECT_EQ(fuerza_luz_nocturna(), 37u);  // KWin's default 4500 K
        ASSERT_TRUE(poner_fuerza_luz_nocturna(50));
        EXPECT_NE(leer("kwinrc").find("NightTemperature=3850"), std::string::npos);
        EXPECT_EQ(fuerza_luz_nocturna(), 50u);
    }
    // A KWin that keeps its old state: the change is undone and reported.
    auto terca = kwin_con(R"(, "acepta": false)");
    // The night light was left off above. Turning it on writes the file, but KWin's state does not
    // follow, so the call has to fail and put Active=false back; otherwise the file would say on
    // while the screen stays as it was.
    auto r = poner_luz_nocturna(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "el sistema no aceptó el cambio de la luz nocturna");
    EXPECT_NE(leer("kwinrc").find("Active=false"), std::string::npos) << leer("kwinrc");
    // Frees the name org.kde.KWin before the next fake takes it; the variable would otherwise live
    // to the end of the test.
    terca.reset();
    // One without a night light to offer.
    auto sin = kwin_con(R"(, "disponible": false)");
    // KWin answers here, but says it has no night light, which must read the same as no KWin at
    // all.
    EXPECT_EQ(luz_nocturna_activa(), 2);
}

TEST_F(LuzNocturnaEscritorio, ElPortalDiceElModoOscuroDondeLoSabe) {
    // With no desktop named, there is no setting of a known desktop to read, which leaves the
    // portal to give the answer.
    prueba::EscritorioEnUso ninguno("");
    auto portal = std::make_unique<pruebas::Simulacro>(
        dbus::Bus::sesion, "org.freedesktop.portal.Desktop",
        std::vector<std::string>{"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                 "org.freedesktop.portal.Settings"});
    ASSERT_TRUE(portal->listo());
    struct Caso {
        const char* metodo;
        const char* valor;
        std::optional<bool> oscuro;
    };
    // ReadOne answers the value; the older Read boxes it once more. 0 is "no preference": no answer.
    for (const auto& c : {Caso{"ReadOne", "dbus.UInt32(1)", true}, Caso{"ReadOne", "dbus.UInt32(2)", false},
                          Caso{"ReadOne", "dbus.UInt32(0)", std::nullopt},
                          Caso{"Read", "dbus.UInt32(1, variant_level=2)", true}}) {
        // The Python body checks the namespace and key it is asked for, so a request for any other
        // setting raises an error instead of getting the prepared value. The values stand for 1
        // dark, 2 light and 0 no preference.
        portal->metodo("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", c.metodo, "ss", "v",
                       std::string("assert args[0] == 'org.freedesktop.appearance' and args[1] == 'color-scheme'\n") +
                           "ret = " + c.valor);
        // The rows share one portal, and the earlier ones have already given it a ReadOne. It must
        // now fail as an unknown method, or it would go on answering 0 and Read would never be
        // tried. For the same reason the Read row has to come last.
        if (std::string_view(c.metodo) == "Read")
            portal->metodo("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "ReadOne", "ss", "v",
                           "raise dbus.exceptions.DBusException('x', name='org.freedesktop.DBus.Error.UnknownMethod')");
        EXPECT_EQ(modo_oscuro_activo(), c.oscuro) << c.metodo << " " << c.valor;
    }
}

}  // namespace
}  // namespace kuvo::pantalla
