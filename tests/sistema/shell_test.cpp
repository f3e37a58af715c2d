/*
 * Checks the helper that runs work on a separate thread and the folder picker built for the
 * desktop. The picker blocks its caller, so the fixture calls it from a second thread while the
 * test thread turns the GTK loop, waits for the dialog and sends it a key. The test that expects
 * no display comes before the fixture, whose SetUp opens GTK's display for the process.
 */
#include "sistema/shell.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace kuvo::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Results, plain strings and void jobs come back through the same call. Reading n right after it
// works only because the call waits for the job to end.
TEST(HiloAparte, DevuelveLoQueDaElTrabajoYFallaConHiloSta) {
    const auto propio = std::this_thread::get_id();
    EXPECT_NE(en_hilo_sta([] { return std::this_thread::get_id(); }), propio);
    EXPECT_EQ(en_hilo_sta([] { return std::string("hecho"); }), "hecho");
    int n = 0;
    en_hilo_sta([&] { n = 7; });
    EXPECT_EQ(n, 7);
    try {
        // The explicit int is needed because a body that only throws would deduce void.
        // std::logic_error does not derive from std::runtime_error, so the catch is reached only
        // if the helper replaces the exception, and the text "roto" is lost on the way.
        en_hilo_sta([]() -> int { throw std::logic_error("roto"); });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "hilo STA");
    }
}

// With no display, the picker answers with an empty optional, the same result as a cancelled
// dialog.
TEST(HiloAparte, SinPantallaNoSeEligeNada) {
    if (gdk_display_get_default()) GTEST_SKIP() << "a display is open in this process";
    EXPECT_FALSE(elegir_carpeta(std::nullopt, "Elige tu carpeta de fondos"));
}

// The picker in this process's GTK loop, answered with real keys through XTest.
class SelectorEscritorio : public ::testing::Test {
protected:
    // The environment variable and the allowed backend must be set before gtk_init_check, which
    // opens the display. X11 is forced because XTest can only inject keys there.
    void SetUp() override {
        ::setenv("GTK_USE_PORTAL", "0", 1);
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display";
        // A connection separate from GTK's own, used just to send keys.
        teclado_ = XOpenDisplay(nullptr);
        ASSERT_NE(teclado_, nullptr);
        std::string p = (fs::temp_directory_path() / "kuvo-selector-XXXXXX").string();
        ASSERT_NE(::mkdtemp(p.data()), nullptr);
        carpeta_ = p;
    }
    // Also runs when SetUp skipped or failed halfway, hence the null check; removing an empty path
    // does nothing.
    void TearDown() override {
        if (teclado_) XCloseDisplay(teclado_);
        std::error_code ec;
        fs::remove_all(carpeta_, ec);
    }

    // Runs the picker on another thread while this one runs the GTK loop; presses `tecla` once
    // the dialog has the focus.
    std::optional<std::string> elegir_pulsando(KeySym tecla) {
        // launch::async forces a real thread. A deferred task would never report ready, and the
        // loop below would run until its deadline.
        auto resultado = std::async(std::launch::async, [this] { return elegir_carpeta(carpeta_.string(), "Elige tu carpeta de fondos"); });
        bool pulsada = false;
        GtkWindow* dialogo = nullptr;
        const auto fin = std::chrono::steady_clock::now() + 20s;
        while (resultado.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < fin) {
            while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
            // The key goes out once; a repeat could land on another window after the dialog
            // closes.
            if (!pulsada) {
                GList* ventanas = gtk_window_list_toplevels();
                for (GList* v = ventanas; v; v = v->next)
                    if (GTK_IS_FILE_CHOOSER_DIALOG(v->data) && gtk_widget_get_visible(GTK_WIDGET(v->data)) &&
                        gtk_window_is_active(GTK_WINDOW(v->data)))
                        dialogo = GTK_WINDOW(v->data);
                // Frees the list cells only; the windows still belong to GTK.
                g_list_free(ventanas);
                if (dialogo) {
                    EXPECT_STREQ(gtk_window_get_title(dialogo), "Elige tu carpeta de fondos");
                    std::this_thread::sleep_for(300ms);  // let the dialog settle its focus
                    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
                    const KeyCode k = XKeysymToKeycode(teclado_, tecla);
                    // A key needs both press and release, and the requests wait in Xlib's buffer
                    // until XFlush sends them.
                    XTestFakeKeyEvent(teclado_, k, True, 0);
                    XTestFakeKeyEvent(teclado_, k, False, 0);
                    XFlush(teclado_);
                    pulsada = true;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(pulsada) << "the dialog never took the focus";
        // The destructor of a future from std::async waits for its thread, so returning here with
        // the picker still open would hang.
        if (resultado.wait_for(0ms) != std::future_status::ready) {
            ADD_FAILURE() << "the picker did not answer";
            std::abort();  // a blocked thread cannot be left behind
        }
        return resultado.get();
    }

    Display* teclado_ = nullptr;
    fs::path carpeta_;
};

TEST_F(SelectorEscritorio, EscapeCancelaEIntroAcepta) {
    EXPECT_FALSE(elegir_pulsando(XK_Escape));
    auto elegida = elegir_pulsando(XK_Return);
    ASSERT_TRUE(elegida);
    // Both sides are made canonical because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(fs::canonical(*elegida), fs::canonical(carpeta_));
    GList* ventanas = gtk_window_list_toplevels();
    int visibles = 0;
    // GTK can keep hidden toplevels, so only visible ones count.
    for (GList* v = ventanas; v; v = v->next) visibles += gtk_widget_get_visible(GTK_WIDGET(v->data));
    g_list_free(ventanas);
    EXPECT_EQ(visibles, 0) << "no dialog is left behind";
}

}  // namespace
}  // namespace kuvo::shell
