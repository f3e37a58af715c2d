#include "sistema/gsettings.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/sistema/ajustes_escritorio.hpp"

namespace kuvo {
namespace {

namespace gsettings = sistema::gsettings;

// Desktops without dconf keep their settings in GLib's keyfile backend, which rereads its file from
// the main loop whenever the file changes, with no lock against a write made on another thread at
// the same moment. The program writes from its workers while GTK's loop runs on the main thread.
TEST(GsettingsEnArchivo, LoQueUnHiloEscribeNoLoDeshaceLaRecargaDelBucle) {
    std::string plantilla = (std::filesystem::temp_directory_path() / "kuvo-keyfile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
    prueba::Variable backend("GSETTINGS_BACKEND", "keyfile");
    prueba::Variable config("XDG_CONFIG_HOME", plantilla);
    gsettings::restablecer();
    auto s = gsettings::abrir("org.gnome.desktop.background");
    if (!s) GTEST_SKIP() << "no GNOME background schema installed";

    GMainLoop* bucle = g_main_loop_new(nullptr, FALSE);
    std::thread hilo([bucle] { g_main_loop_run(bucle); });
    for (int i = 0; i < 500 && !g_main_loop_is_running(bucle); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(g_main_loop_is_running(bucle));

    int perdidas = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string valor = "file:///fondos/" + std::to_string(i) + ".png";
        ASSERT_TRUE(s->poner_texto("picture-uri", valor));
        ASSERT_TRUE(s->poner_texto("picture-uri-dark", valor));
        auto leido = gsettings::abrir("org.gnome.desktop.background");
        ASSERT_TRUE(leido);
        if (leido->texto("picture-uri") != valor || leido->texto("picture-uri-dark") != valor) ++perdidas;
    }
    s.reset();
    g_main_loop_quit(bucle);
    hilo.join();
    g_main_loop_unref(bucle);
    std::filesystem::remove_all(plantilla);
    EXPECT_EQ(perdidas, 0);
}

}  // namespace
}  // namespace kuvo
