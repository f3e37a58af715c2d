// The GTK clipboard on a real X display (the private desktop of scripts/con-escritorio).

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "plataforma/portapapeles.hpp"

namespace kuvo::plataforma::portapapeles {
namespace {

using namespace std::chrono_literals;

class PortapapelesGtk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "sin DISPLAY";
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        auto p = gtk();
        ASSERT_TRUE(p) << p.error().mensaje;
        portapapeles = *p;
    }

    // Writes from another thread while this one runs the event loop, as the program does.
    Resultado<void> escribir_desde_otro_hilo(const std::string& texto, bool con_bucle = true) {
        std::optional<Resultado<void>> r;
        std::atomic<bool> fin = false;
        std::thread hilo([&] {
            r = portapapeles->escribir_texto(texto);
            fin = true;
        });
        auto limite = std::chrono::steady_clock::now() + 5s;
        while (!fin && std::chrono::steady_clock::now() < limite) {
            if (con_bucle) g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(1ms);
        }
        hilo.join();
        return *r;
    }

    std::shared_ptr<Portapapeles> portapapeles;
};

TEST_F(PortapapelesGtk, OtroClienteDeXLeeElTextoEscrito) {
    // A second connection to the display, so the text travels through the X server.
    GdkDisplay* otra = gdk_display_open(std::getenv("DISPLAY"));
    ASSERT_NE(otra, nullptr);
    GtkClipboard* lector = gtk_clipboard_get_for_display(otra, GDK_SELECTION_CLIPBOARD);
    for (std::string texto : {"hola", "ñandú «comillas» — 😀\nsegunda línea"}) {
        auto r = escribir_desde_otro_hilo(texto);
        ASSERT_TRUE(r) << r.error().mensaje;
        gchar* leido = gtk_clipboard_wait_for_text(lector);
        ASSERT_NE(leido, nullptr) << texto;
        EXPECT_EQ(std::string(leido), texto);
        g_free(leido);
    }
    gdk_display_close(otra);
}

TEST_F(PortapapelesGtk, SinBucleQueLoAtiendaFallaATiempoYNoToca) {
    ASSERT_TRUE(escribir_desde_otro_hilo("antes"));
    auto t0 = std::chrono::steady_clock::now();
    auto r = escribir_desde_otro_hilo("nunca", false);
    auto tardo = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "el portapapeles está ocupado");
    EXPECT_LT(tardo, 4s);
    // The abandoned job does not run later.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    gchar* leido = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(leido, nullptr);
    EXPECT_STREQ(leido, "antes");
    g_free(leido);
}

TEST_F(PortapapelesGtk, UnTextoQueNoEsUtf8SeRechazaSinLlegarAlBucle) {
    auto r = portapapeles->escribir_texto(std::string("ma\xF1" "ana"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "el texto no es UTF-8 válido");
}

}  // namespace
}  // namespace kuvo::plataforma::portapapeles
