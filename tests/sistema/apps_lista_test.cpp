/*
 * Runs the app listing, its cache, window matching, launching and usage reading against desktop
 * entries written to a temporary folder. The fixture writes the entries and points the XDG
 * variables at that folder before a test asks for the list, since the folders have to be in place
 * when GIO first looks. Every test then works on those same entries, adding files of its own where
 * it needs a change to be noticed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/win.hpp"
#include "plataforma/escritorio_falso.hpp"
#include "sistema/apps.hpp"

namespace kuvo::apps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Desktop entries under a temporary folder, the only place GIO looks; set before its first use.
class AppsInstaladas : public ::testing::Test {
protected:
    void SetUp() override {
        std::string p = (fs::temp_directory_path() / "kuvo-lista-XXXXXX").string();
        ASSERT_NE(::mkdtemp(p.data()), nullptr);
        dir = p;
        marca = dir / "lanzado";
        // The command leaves a file at `marca`, so a launch can be seen from outside. The window
        // class differs from the id, so a match on it has to come from StartupWMClass.
        entrada("kuvo-editor.desktop", "Name=Editor de textos\nStartupWMClass=KuvoEditor\nExec=sh -c \"echo si > " +
                                           marca.string() + "\"\nCategories=Utility;\n");
        entrada("kuvo-juego.desktop", "Name=Juego de cartas\nExec=true\nCategories=Game;CardGame;\n");
        // First by id but last by name, which tells the two orders apart in the expected list.
        entrada("a-primero.desktop", "Name=Zeta\nExec=true\n");
        entrada("kuvo-oculto.desktop", "Name=Oculto\nExec=true\nNoDisplay=true\n");
        entrada("kuvo-sin-nombre.desktop", "Exec=true\n");
        // Not a valid key file: the listing has to skip it and still return the others.
        escribir("applications/roto.desktop", "esto no es\n[una entrada\n\x01\x02");
        ::setenv("XDG_DATA_HOME", (dir / "casa").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", dir.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_CURRENT_DESKTOP", "", 1);
    }
    // The fake desktop goes first, so that it does not outlive the test that installed it.
    void TearDown() override {
        plataforma::escritorio::usar(nullptr);
        fs::remove_all(dir);
    }
    // The parent folders are created first because an ofstream does not make them.
    void escribir(const std::string& ruta, const std::string& texto) {
        fs::create_directories((dir / ruta).parent_path());
        std::ofstream(dir / ruta) << texto;
    }
    // `cuerpo` follows the group header directly, so it is made of whole key lines, each with its
    // newline.
    void entrada(const std::string& id, const std::string& cuerpo) {
        escribir("applications/" + id, "[Desktop Entry]\nType=Application\n" + cuerpo);
    }
    fs::path dir, marca;
};

TEST_F(AppsInstaladas, ListaCacheJuegosYVentanas) {
    // Three of the six files: the hidden, the nameless and the broken one are left out.
    const std::vector<AppInstalada> esperadas = {
        {"Zeta", "a-primero.desktop"}, {"Editor de textos", "kuvo-editor.desktop"}, {"Juego de cartas", "kuvo-juego.desktop"}};
    EXPECT_EQ(enumerar_apps(), esperadas) << "the ones the menus show, by id";
    EXPECT_EQ(apps_instaladas(), esperadas);

    entrada("kuvo-nueva.desktop", "Name=Nueva\nExec=true\n");
    EXPECT_EQ(apps_instaladas(), esperadas) << "served from the cache";
    bool vista = false;
    // One refresh may not be enough to show the new file, so it is asked for again every 50 ms, up
    // to about five seconds.
    for (int i = 0; i < 100 && !vista; ++i) {
        refrescar_apps();
        vista = apps_instaladas().size() == 4;
        if (!vista) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(vista) << "a refresh reads the new entry";

    EXPECT_EQ(juegos_registrados(), std::set<std::string>{"kuvo-juego.desktop"});
    EXPECT_TRUE(es_juego("Juego de cartas", "kuvo-juego.desktop", juegos_registrados()));

    auto falso = std::make_shared<plataforma::escritorio::EscritorioFalso>();
    // The test's own pid makes the second result predictable: the path of this very executable.
    // Window 6 has no pid and so yields the id alone, and window 0 is not in the fake at all.
    falso->ventanas[5] = {::getpid(), "Editor", "kuvoeditor", {}};
    falso->ventanas[6] = {std::nullopt, "Cartas", "kuvo-juego", {}};
    falso->ventanas[7] = {std::nullopt, "Otra", "desconocida", {}};
    plataforma::escritorio::usar(falso);
    auto editor = app_de_ventana(5);
    ASSERT_EQ(editor.size(), 2u);
    EXPECT_EQ(editor[0], "kuvo-editor.desktop") << "by StartupWMClass";
    EXPECT_EQ(editor[1], fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(app_de_ventana(6), std::vector<std::string>{"kuvo-juego.desktop"}) << "by the id's own name";
    EXPECT_TRUE(app_de_ventana(7).empty());
    EXPECT_TRUE(app_de_ventana(0).empty());
}

TEST_F(AppsInstaladas, AbrirLanzaLaEntradaDeVerdad) {
    ASSERT_TRUE(win::abrir("shell:AppsFolder\\kuvo-editor.desktop"));
    // The command runs in another process, so its file is awaited for up to 200 × 25 ms, five
    // seconds.
    for (int i = 0; i < 200 && !fs::exists(marca); ++i) std::this_thread::sleep_for(25ms);
    EXPECT_TRUE(fs::exists(marca)) << "the entry's own command ran";
    EXPECT_FALSE(win::abrir("shell:AppsFolder\\no-existe.desktop"));
}

TEST_F(AppsInstaladas, UsoDesdeSuRegistro) {
    // Asked before the file exists and again after, so an empty first answer must not stick.
    EXPECT_TRUE(uso_de_apps().empty()) << "without the record, nothing";
    escribir("casa/gnome-shell/application_state",
             R"(<application-state><context id=""><application id="kuvo-editor.desktop" score="3" last-seen="1700000000"/></context></application-state>)");
    auto uso = uso_de_apps();
    ASSERT_EQ(uso.size(), 1u);
    EXPECT_EQ(uso["kuvo-editor.desktop"], (UsoDeApp{1700000000.0, 3}));
}

}  // namespace
}  // namespace kuvo::apps
