// A real XDND drag on the private desktop (scripts/con-escritorio): a small GTK source window offers
// a file, XTest moves the pointer from it onto the drop window, and the drop window reports the
// drag's entry, its leave or its drop. Without a display it skips itself.

#include <gtest/gtest.h>
// After gtest: Xlib's macros would break its templates.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/webview/soltar.hpp"

namespace kuvo::plataforma::soltar {
namespace {

using namespace std::chrono_literals;

void bombear(std::chrono::milliseconds tiempo) {
    auto fin = std::chrono::steady_clock::now() + tiempo;
    while (std::chrono::steady_clock::now() < fin) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        std::this_thread::sleep_for(2ms);
    }
}

template <class P>
bool hasta(P p, std::chrono::milliseconds plazo = 30s) {
    auto fin = std::chrono::steady_clock::now() + plazo;
    while (std::chrono::steady_clock::now() < fin) {
        if (p()) return true;
        bombear(10ms);
    }
    return p();
}

void dar_uris(GtkWidget*, GdkDragContext*, GtkSelectionData* s, guint, guint, gpointer) {
    const gchar* uris[] = {"file:///tmp/informe%20final.pdf", "file:///tmp/Fotos", nullptr};
    gtk_selection_data_set_uris(s, const_cast<gchar**>(uris));
}

class SoltarEscritorio : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "sin DISPLAY";
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(x_, nullptr);

        Eventos e;
        e.entra = [this](const Rutas& r) {
            entradas_.push_back(r);
            return !r.empty();
        };
        e.sale = [this] { ++salidas_; };
        e.suelta = [this](Rutas r) { soltadas_.push_back(std::move(r)); };
        auto v = crear_ventana(std::move(e));
        ASSERT_TRUE(v) << v.error().mensaje;
        destino_ = *v;
        // Shown the way the island watcher shows it, from another connection.
        XMoveResizeWindow(x_, destino_, 100, 100, 200, 80);
        XMapRaised(x_, destino_);
        XFlush(x_);

        fuente_ = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_move(GTK_WINDOW(fuente_), 600, 400);
        gtk_widget_set_size_request(fuente_, 80, 80);
        gtk_drag_source_set(fuente_, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
        gtk_drag_source_add_uri_targets(fuente_);
        g_signal_connect(fuente_, "drag-data-get", G_CALLBACK(dar_uris), nullptr);
        g_signal_connect(fuente_, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) { *static_cast<bool*>(d) = true; }), &empezado_);
        gtk_widget_show(fuente_);
        // Both windows on the screen before the first drag looks for them.
        ASSERT_TRUE(hasta([&] {
            XWindowAttributes a;
            return XGetWindowAttributes(x_, destino_, &a) && a.map_state == IsViewable &&
                   gtk_widget_get_mapped(fuente_);
        }));
        bombear(500ms);
    }

    void TearDown() override {
        if (x_) {
            XTestFakeButtonEvent(x_, 1, False, CurrentTime);
            XUnmapWindow(x_, destino_);
            XFlush(x_);
            XCloseDisplay(x_);
        }
        if (fuente_) gtk_widget_destroy(fuente_);
        bombear(100ms);
    }

    void mover(int x, int y) {
        XTestFakeMotionEvent(x_, -1, x, y, CurrentTime);
        XFlush(x_);
        bombear(40ms);
    }
    // Presses on the source, moves past the drag threshold, and once GTK has started the drag (a
    // loaded machine may read the motions late) moves in steps to (x, y).
    void arrastrar_hasta(int x, int y) {
        mover(640, 440);
        XTestFakeButtonEvent(x_, 1, True, CurrentTime);
        XFlush(x_);
        bombear(100ms);
        const int x0 = 620, y0 = 420;
        for (int i = 1; i <= 4; ++i) mover(640 + (x0 - 640) * i / 4, 440 + (y0 - 440) * i / 4);
        if (!hasta([&] { return empezado_; })) return;
        for (int i = 1; i <= 12; ++i) mover(x0 + (x - x0) * i / 12, y0 + (y - y0) * i / 12);
    }
    void soltar_boton() {
        XTestFakeButtonEvent(x_, 1, False, CurrentTime);
        XFlush(x_);
    }

    Display* x_ = nullptr;
    unsigned long destino_ = 0;
    GtkWidget* fuente_ = nullptr;
    std::vector<Rutas> entradas_;
    std::vector<Rutas> soltadas_;
    int salidas_ = 0;
    bool empezado_ = false;
};

TEST_F(SoltarEscritorio, EntraYSueltaSinSalir) {
    arrastrar_hasta(200, 140);
    ASSERT_TRUE(empezado_) << "el arrastre no empezó";
    ASSERT_TRUE(hasta([&] { return !entradas_.empty(); })) << "el arrastre no llegó a la ventana";
    const Rutas esperadas{"/tmp/informe final.pdf", "/tmp/Fotos"};
    EXPECT_EQ(entradas_[0], esperadas);
    mover(205, 142);
    soltar_boton();
    ASSERT_TRUE(hasta([&] { return !soltadas_.empty(); }));
    bombear(200ms);
    EXPECT_EQ(soltadas_[0], esperadas);
    // The leave GTK sends before every drop is not a leave.
    EXPECT_EQ(salidas_, 0);
    EXPECT_EQ(entradas_.size(), 1u);
}

TEST_F(SoltarEscritorio, EntraYSale) {
    arrastrar_hasta(200, 140);
    ASSERT_TRUE(hasta([&] { return !entradas_.empty(); }));
    mover(200, 400);
    ASSERT_TRUE(hasta([&] { return salidas_ == 1; }));
    soltar_boton();
    bombear(300ms);
    EXPECT_TRUE(soltadas_.empty());
}

}  // namespace
}  // namespace kuvo::plataforma::soltar
