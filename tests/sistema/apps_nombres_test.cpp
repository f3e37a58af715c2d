/*
 * Checks the text side of app search with fixed inputs and no desktop: folding names, phonetic
 * keys, the ranking score, the similarity from 0 to 1, game detection and the parsing of usage
 * records. The expected numbers pin down the scoring rules, so a change of weights shows up here
 * first. The last test runs many queries against the same names in plain ASCII and with a trailing
 * sign, to hold two code paths to one result.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sistema/apps.hpp"

namespace kuvo::apps {
namespace {

TEST(NombresDeApps, NormalizacionYClaves) {
    EXPECT_EQ(normalizar_nombre("Photo Studio (Beta)"), "photo studio beta");
    EXPECT_EQ(normalizar_nombre("  Cámara  "), "camara");
    // The trademark sign vanishes as a separator while the superscript two stays, so not every
    // symbol is dropped.
    EXPECT_EQ(normalizar_nombre("São Paulo™ ²"), "são paulo ²") << "ã is not folded here";
    struct {
        const char* entrada;
        const char* clave;
    } claves[] = {{"photostudio", "fotostudio"}, {"outlook", "otlook"}, {"autlook", "otlook"}, {"word", "uord"},
                  {"skype", "skyp"},             {"spotify", "spotifi"}, {"sky", "ski"},        {"blue", "blue"}};
    for (auto c : claves) EXPECT_EQ(clave_fonetica(c.entrada), c.clave) << c.entrada;
}

TEST(NombresDeApps, SuenanIgual) {
    struct {
        const char* consulta;
        const char* nombre;
        // "ph" and "f" do not match although ph becomes f in longer words, and "fotos" against
        // "Fotografía" shows that a shared beginning is not enough.
        bool igual;
    } casos[] = {{"fotos", "Photos", true}, {"ph", "f", false},         {"uord", "Word", true},
                 {"autlook", "Outlook", true}, {"Sky", "sky", true},   {"fotos", "Fotografía", false}};
    for (auto c : casos) EXPECT_EQ(suenan_igual(c.consulta, c.nombre), c.igual) << c.consulta << " / " << c.nombre;
}

TEST(NombresDeApps, PuntuacionPorNombre) {
    struct {
        const char* consulta;
        const char* nombre;
        // Length is counted in bytes and taken off the score. A prefix gives 150 less the length:
        // "p" on the 12 bytes of "Photo Studio" is 138, and "c" on "Cámara" is 143 because á takes
        // two bytes. A later word start fits 110 − 12 = 98, and a match inside a word 70 − 11 =
        // 59. Initials give a flat 60, and an equal name 200 whatever the case.
        std::int32_t puntos;
    } casos[] = {
        {"photo studio", "Photo Studio", 200}, {"p", "Photo Studio", 138},  {"studio", "Photo Studio", 98},
        {"ps", "Photo Studio", 60},            {"dora", "Calculadora", 59}, {"cde", "Calculadora de escritorio", 60},
        {"ecal", "Calculadora de escritorio", 0}, {"c", "Cámara", 143},     {"", "Photo Studio", 138},
    };
    for (auto c : casos) EXPECT_EQ(puntuar_nombre(c.consulta, c.nombre), c.puntos) << c.consulta << " / " << c.nombre;
    // A prefix match again: 150 − 160 = −10, with no floor at zero.
    EXPECT_EQ(puntuar_nombre("x", std::string(160, 'x')), -10) << "long names may score below zero";
}

TEST(NombresDeApps, Parecido) {
    EXPECT_DOUBLE_EQ(puntuar_app("xy", "Xbox"), 0.0);
    // One letter apart over the longer length of five: 1 − 1/5.
    EXPECT_DOUBLE_EQ(puntuar_app("mapas", "Maps"), 0.8);
    // The distance is taken between phonetic keys: "otluk" and "otlook" are two edits apart, over
    // six letters.
    EXPECT_NEAR(puntuar_app("autluk", "Outlook"), 1.0 - 2.0 / 6.0, 1e-12);
    // Spaces do not count: "fotostudio" against "fotostudio2024" lacks four of fourteen
    // characters.
    EXPECT_NEAR(puntuar_app("fotostudio", "Photo Studio 2024"), 1.0 - 4.0 / 14.0, 1e-12);
    EXPECT_DOUBLE_EQ(puntuar_app("calculadora", "Calculadora"), 1.0);
    // The name has nothing left once normalized, and that scores zero instead of dividing by an
    // empty length.
    EXPECT_DOUBLE_EQ(puntuar_app("calculadora", "()"), 0.0);
}

TEST(NombresDeApps, JuegosYUso) {
    const std::set<std::string> juegos = {"org.kuvo.juego.desktop"};
    // The name "Steam" is enough with an unrelated id, but "Steam Link" is not taken for it. After
    // that the id decides, by its scheme, by a folder in its path or by the registered set, where
    // the case of "Juego" is ignored.
    EXPECT_TRUE(es_juego("Steam", "cualquier.desktop", juegos));
    EXPECT_FALSE(es_juego("Steam Link", "com.valvesoftware.steamlink.desktop", juegos));
    EXPECT_TRUE(es_juego("Algo", "steam://rungameid/10", juegos));
    EXPECT_TRUE(es_juego("Foo", "/home/ana/Games/XboxGames/Foo/foo", juegos));
    EXPECT_TRUE(es_juego("Juego", "org.kuvo.Juego.desktop", juegos));
    EXPECT_FALSE(es_juego("Editor", "org.kuvo.editor.desktop", juegos));

    auto uso = uso_de_apps_de_texto(
        R"(<?xml version="1.0"?><application-state>
             <context id="">
               <application id="org.gnome.Nautilus.desktop" open-window-count="1" score="12" last-seen="1700000000"/>
               <application id="nunca.desktop" score="3" last-seen="0"/>
             </context>
             <context id="trabajo">
               <application id="org.gnome.Nautilus.desktop" score="4294967295" last-seen="1600000000"/>
             </context>
           </application-state>)");
    ASSERT_EQ(uso.size(), 1u) << "never seen is no use";
    // In 32 bits, 12 + 4294967295 wraps round to 11. The second context has the earlier time, so
    // 1700000000 stays.
    EXPECT_EQ(uso["org.gnome.Nautilus.desktop"], (UsoDeApp{1700000000.0, 11}))
        << "counts add up (wrapping), the later time wins";
    EXPECT_TRUE(uso_de_apps_de_texto("<roto").empty());
}

// ASCII names take a shorter road; a trailing "™" (no letter, so a separator) sends the same name
// down the general one, which must agree: the same similarity, and the same ranking score but for
// the 3 bytes it adds to the length (and an equal name no longer being equal).
TEST(NombresDeApps, NombresAsciiComoLosDemas) {
    // Besides ordinary names there are empty ones, bare punctuation, doubled letters, digits
    // inside words, runs of separators and a leading space, where the two roads could most easily
    // part.
    const char* nombres[] = {"Calculadora", "Calculadora de escritorio", "Photo Studio 2024", "Outlook", "Word",
                             "Visual Studio Code", "LibreOffice Calc", "GNU Image Manipulation Program",
                             "Mozilla Firefox (Private)", "7-Zip File Manager", "Kalk", "Sky", "Skype for Business",
                             "Spotify", "Blue--Tooth  Settings", "X", "", "()", "CALCULATOR pro", "calc", "Ph0t0 ph0ne",
                             "Aawesome Auuto", "the-new-ui_v2.0", "Maps", "Mapas del mundo", " lo calc"};
    const char* consultas[] = {"calc",  "calculadora", "kalkuladora cientifica", "photo studio", "ps", "studio",
                               "dora",  "cde",         "ecal",                   "c",            "",   "p",
                               "autluk", "fotostudio", "mapas",                  "xy",           "sky", "skaip",
                               "vsc",   "gimp",        "7z",                     "zip file",     "the new", "spotifai",
                               "uord",  "lo calc",     "tooth",                  "a",            "Calc", "b-t"};
    for (const char* q : consultas)
        for (const char* n : nombres) {
            SCOPED_TRACE(std::string(q) + " / " + n);
            const std::string otro = std::string(n) + "™";
            EXPECT_EQ(puntuar_app(q, n), puntuar_app(q, otro));
            const std::int32_t ascii = puntuar_nombre(q, n), general = puntuar_nombre(q, otro);
            // For "sky" on "Sky" the 200 of an equal name becomes a prefix score: 150 − 6 bytes =
            // 144. Initials and no match do not depend on length, so 60 and 0 stay as they are.
            if (ascii == 200) EXPECT_EQ(general, 150 - static_cast<std::int32_t>(otro.size()));
            else if (ascii == 60 || ascii == 0) EXPECT_EQ(general, ascii);
            else EXPECT_EQ(general, ascii - 3);
        }
}

}  // namespace
}  // namespace kuvo::apps
