// Which desktop runs, from XDG_CURRENT_DESKTOP and the session bus, and the runner of the desktops'
// own tools.

#include "sistema/entorno.hpp"

#include <gtest/gtest.h>

#include "sistema/programas.hpp"
#include "tests/plataforma/dbusmock.hpp"
#include "tests/sistema/ajustes_escritorio.hpp"

namespace kuvo::sistema::entorno {
namespace {

using namespace std::chrono_literals;

TEST(Entorno, ElEscritorioPorSuListaYPorSusNombres) {
    struct Caso {
        const char* lista;
        Escritorio escritorio;
    };
    for (auto [lista, escritorio] : {
             Caso{"GNOME", Escritorio::gnome}, Caso{"ubuntu:GNOME", Escritorio::gnome},
             Caso{"Budgie:GNOME", Escritorio::gnome}, Caso{"Unity", Escritorio::gnome},
             Caso{"X-Cinnamon", Escritorio::cinnamon}, Caso{"MATE", Escritorio::mate}, Caso{"XFCE", Escritorio::xfce},
             Caso{"KDE", Escritorio::kde}, Caso{"kde", Escritorio::kde},
             // The first known entry wins; unknown ones are passed over.
             Caso{"Pantheon:XFCE:GNOME", Escritorio::xfce}, Caso{"openbox", Escritorio::desconocido},
             Caso{"", Escritorio::desconocido}, Caso{":", Escritorio::desconocido},
             Caso{"GNOMEX", Escritorio::desconocido},
         })
        EXPECT_EQ(de_lista_xdg(lista), escritorio) << lista;

    EXPECT_EQ(de_nombres_del_bus({"org.freedesktop.DBus", "org.gnome.Shell"}), Escritorio::gnome);
    // Cinnamon runs GNOME services too: its own name decides.
    EXPECT_EQ(de_nombres_del_bus({"org.gnome.Shell", "org.Cinnamon"}), Escritorio::cinnamon);
    EXPECT_EQ(de_nombres_del_bus({"org.kde.KWin"}), Escritorio::kde);
    EXPECT_EQ(de_nombres_del_bus({"org.xfce.SessionManager"}), Escritorio::xfce);
    EXPECT_EQ(de_nombres_del_bus({"org.mate.SettingsDaemon"}), Escritorio::mate);
    EXPECT_EQ(de_nombres_del_bus({"org.xfce.Xfconf", "org.freedesktop.Notifications"}), Escritorio::desconocido);

    EXPECT_EQ(partes(":a::b c:", ':'), (std::vector<std::string_view>{"a", "b c"}));
    EXPECT_TRUE(partes("", '\n').empty());
}

// On the private session bus: without a list, the desktop's own service names it.
TEST(EntornoEscritorio, SinListaLoDiceElBusDeLaSesion) {
    prueba::EscritorioEnUso ninguno("");
    EXPECT_EQ(en_uso(), Escritorio::desconocido);
    pruebas::Simulacro kwin(plataforma::dbus::Bus::sesion, "org.kde.KWin", {"org.kde.KWin", "/KWin", "org.kde.KWin"});
    ASSERT_TRUE(kwin.listo());
    EXPECT_EQ(en_uso(), Escritorio::kde);
    // A list that names a desktop is believed first.
    prueba::EscritorioEnUso xfce("XFCE");
    EXPECT_EQ(en_uso(), Escritorio::xfce);
}

TEST(Programas, SalidaCodigoYPlazo) {
    auto eco = programas::ejecutar({"printf", "%s|", "a b", "$(no)"}, 10s, true);
    ASSERT_TRUE(eco) << eco.error().cadena();
    EXPECT_EQ(eco->codigo, 0);
    EXPECT_EQ(eco->texto, "a b|$(no)|");  // an argument vector: nothing is expanded
    auto falso = programas::ejecutar({"false"}, 10s);
    ASSERT_TRUE(falso);
    EXPECT_EQ(falso->codigo, 1);

    auto t0 = std::chrono::steady_clock::now();
    auto lento = programas::ejecutar({"sleep", "30"}, 200ms);
    ASSERT_FALSE(lento);
    EXPECT_EQ(lento.error().mensaje, "sleep no terminó a tiempo");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

    auto no_esta = programas::ejecutar({"kuvo-no-existe"}, 1s);
    ASSERT_FALSE(no_esta);
    EXPECT_EQ(no_esta.error().mensaje, "no se pudo iniciar kuvo-no-existe");
    EXPECT_EQ(programas::buscar("kuvo-no-existe"), std::nullopt);
    EXPECT_TRUE(programas::buscar("sh"));
}

}  // namespace
}  // namespace kuvo::sistema::entorno
