// The GTK clipboard on a real X display (the private desktop of scripts/con-escritorio).

#include <gtest/gtest.h>
// After the test framework: Xlib defines None and Bool.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/win.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/portapapeles.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/datos/portapapeles.hpp"
#include "sistema/portapapeles.hpp"
#include "tests/sistema/datos/temporal.hpp"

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

TEST_F(PortapapelesGtk, LoQueNoEsUnPngSeRechazaSinLlegarAlBucle) {
    const std::uint8_t cabecera[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    std::vector<std::uint8_t> sin_medida(std::begin(cabecera), std::end(cabecera));
    sin_medida.resize(33, 0);  // a header of 0 × 0
    for (const auto& malo : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(64, 0x89), sin_medida}) {
        auto r = portapapeles->escribir_png(malo);
        ASSERT_FALSE(r) << malo.size();
        EXPECT_EQ(r.error().mensaje, "imagen inválida");
    }
}

// Another program on the display, the watcher and pasting, all through the real X server.
class PortapapelesEscritorio : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "sin DISPLAY";
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        auto p = gtk();
        ASSERT_TRUE(p) << p.error().mensaje;
        acceso = *p;
        usar(acceso);
        // One for the whole run: GTK's selection code does not take a second display opened
        // and closed again in one process well.
        static GdkDisplay* unica = gdk_display_open(std::getenv("DISPLAY"));
        otra = unica;
        ASSERT_NE(otra, nullptr);
        ajena = gtk_clipboard_get_for_display(otra, GDK_SELECTION_CLIPBOARD);
        auto d = datos::abrir_en_memoria();
        ASSERT_TRUE(d);
        base = *d;
        if (const char* v = std::getenv("KUVO_HOME")) antes = v;
        ::setenv("KUVO_HOME", (carpeta.ruta / "datos").c_str(), 1);
    }
    void TearDown() override {
        usar(nullptr);
        plataforma::escritorio::usar(nullptr);
        if (antes) ::setenv("KUVO_HOME", antes->c_str(), 1);
        else ::unsetenv("KUVO_HOME");
    }

    // Runs the job on another thread while this one serves the GTK loop, as the program does.
    template <class F>
    void mientras_corre_el_bucle(F trabajo, std::chrono::milliseconds hasta = 5000ms) {
        std::atomic<bool> fin = false;
        std::thread hilo([&] {
            trabajo();
            fin = true;
        });
        auto limite = std::chrono::steady_clock::now() + hasta;
        while (!fin && std::chrono::steady_clock::now() < limite) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(1ms);
        }
        hilo.join();
    }
    void servir(std::chrono::milliseconds cuanto) {
        auto limite = std::chrono::steady_clock::now() + cuanto;
        while (std::chrono::steady_clock::now() < limite) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(1ms);
        }
    }
    // The other program takes the clipboard; then the watcher sees it change hands.
    template <class F>
    void otro_copia(F poner) {
        const auto antes_de = acceso->secuencia();
        poner();
        gdk_display_flush(otra);
        auto limite = std::chrono::steady_clock::now() + 3s;
        while (acceso->secuencia() == antes_de && std::chrono::steady_clock::now() < limite) servir(5ms);
        ASSERT_NE(acceso->secuencia(), antes_de);
    }
    void ciclo() {
        mientras_corre_el_bucle([&] { kuvo::portapapeles::ciclo(*base, vigia, acceso.get()); });
    }
    std::vector<std::string> historial() {
        std::vector<std::string> r;
        auto filas = datos::listar_portapapeles(*base, -1).value_or(std::vector<datos::EntradaPortapapeles>{});
        for (auto& e : filas) r.push_back(e.contenido);
        return r;
    }

    std::shared_ptr<Portapapeles> acceso;
    GdkDisplay* otra = nullptr;
    GtkClipboard* ajena = nullptr;
    std::shared_ptr<datos::Datos> base;
    datos::prueba::CarpetaTemporal carpeta;
    std::optional<std::string> antes;
    kuvo::portapapeles::Vigia vigia;
};

void dar_pista(GtkClipboard*, GtkSelectionData* s, guint info, gpointer) {
    if (info == 1) {
        gtk_selection_data_set(s, gtk_selection_data_get_target(s), 8, reinterpret_cast<const guchar*>("secret"), 6);
    } else {
        gtk_selection_data_set_text(s, "contraseña-de-gestor", -1);
    }
}

TEST_F(PortapapelesEscritorio, ElVigilanteGuardaLoQueCopiaOtroProgramaMenosSecretos) {
    otro_copia([&] { gtk_clipboard_set_text(ajena, "copiado por otro", -1); });
    ciclo();
    EXPECT_EQ(historial(), (std::vector<std::string>{"copiado por otro"}));

    // A picture travels as PNG and comes back with the same pixels, so the same name.
    std::vector<std::uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                    9, 9, 9, 255, 80, 80, 80, 255, 200, 100, 50, 255};
    GBytes* b = g_bytes_new(px.data(), px.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(b, GDK_COLORSPACE_RGB, TRUE, 8, 3, 2, 12);
    g_bytes_unref(b);
    otro_copia([&] { gtk_clipboard_set_image(ajena, pixbuf); });
    g_object_unref(pixbuf);
    ciclo();
    auto lista = datos::listar_portapapeles(*base, -1).value();
    ASSERT_EQ(lista.size(), 2u);
    auto imagen = std::find_if(lista.begin(), lista.end(), [](const auto& e) { return e.tipo == "image"; });
    ASSERT_NE(imagen, lista.end());
    EXPECT_EQ(imagen->contenido, kuvo::portapapeles::tallo_de_imagen(px));
    EXPECT_EQ(imagen->ancho, 3);
    EXPECT_EQ(imagen->alto, 2);

    // A password manager's copy carries its hint: never recorded.
    GtkTargetEntry destinos[] = {{const_cast<gchar*>("UTF8_STRING"), 0, 0},
                                 {const_cast<gchar*>("x-kde-passwordManagerHint"), 0, 1}};
    otro_copia([&] { gtk_clipboard_set_with_data(ajena, destinos, 2, dar_pista, nullptr, nullptr); });
    ciclo();
    EXPECT_EQ(datos::listar_portapapeles(*base, -1).value().size(), 2u);
}

// What a screenshot mostly is: flat colour, a window, lines of "text".
kuvo::imagen::Imagen pantallazo(std::uint32_t ancho, std::uint32_t alto) {
    kuvo::imagen::Imagen im{ancho, alto, std::vector<std::uint8_t>(std::size_t(ancho) * alto * 4)};
    for (std::uint32_t y = 0; y < alto; ++y)
        for (std::uint32_t x = 0; x < ancho; ++x) {
            std::uint8_t* p = &im.rgba[(std::size_t(y) * ancho + x) * 4];
            const bool ventana = x >= ancho / 8 && x < ancho * 3 / 4 && y >= alto / 8 && y < alto * 3 / 4;
            const bool letra = ventana && y % 24 < 12 && (x * 7 + y * 3) % 11 < 4;
            const std::uint8_t v = letra ? 20 : ventana ? 245 : 50;
            p[0] = v;
            p[1] = ventana ? v : 60;
            p[2] = ventana ? v : 90;
            p[3] = 255;
        }
    return im;
}

// Bytes the allocator has handed out and not had back, in every arena and in blocks of their own.
long long en_uso() {
    struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

std::vector<std::string> destinos_de(GtkClipboard* c) {
    std::vector<std::string> r;
    GdkAtom* atomos = nullptr;
    gint n = 0;
    if (gtk_clipboard_wait_for_targets(c, &atomos, &n)) {
        for (gint i = 0; i < n; ++i) {
            gchar* nombre = gdk_atom_name(atomos[i]);
            r.emplace_back(nombre);
            g_free(nombre);
        }
        g_free(atomos);
    }
    std::sort(r.begin(), r.end());
    return r;
}

TEST_F(PortapapelesEscritorio, UnaImagenCopiadaQuedaComoPngYSeDaEnCadaFormato) {
    // What GTK offers for a picture of its own, to offer the same.
    GdkPixbuf* muestra = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 2);
    gdk_pixbuf_fill(muestra, 0xff0000ff);
    otro_copia([&] { gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), muestra); });
    g_object_unref(muestra);
    const auto de_gtk = destinos_de(ajena);
    ASSERT_NE(std::find(de_gtk.begin(), de_gtk.end(), "image/bmp"), de_gtk.end());

    const auto im = pantallazo(1920, 1080);
    const long long antes = en_uso();
    Resultado<void> r;
    mientras_corre_el_bucle([&] { r = kuvo::portapapeles::Contenido{im}.copiar(*acceso); });
    ASSERT_TRUE(r) << r.error().mensaje;
    servir(50ms);
    // Held until something else is copied: its PNG, not the 8 MB of its pixels.
    EXPECT_LT(en_uso() - antes, 1ll << 20);
    EXPECT_EQ(destinos_de(ajena), de_gtk);

    // Another program gets the PNG, or a format made for it when it asks.
    for (const char* formato : {"image/png", "image/bmp", "image/jpeg"}) {
        SCOPED_TRACE(formato);
        GtkSelectionData* d = gtk_clipboard_wait_for_contents(ajena, gdk_atom_intern(formato, FALSE));
        ASSERT_NE(d, nullptr);
        GdkPixbuf* p = gtk_selection_data_get_pixbuf(d);
        gtk_selection_data_free(d);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(p), 1920);
        EXPECT_EQ(gdk_pixbuf_get_height(p), 1080);
        const guchar* px = gdk_pixbuf_read_pixels(p);
        const int paso = gdk_pixbuf_get_rowstride(p), canales = gdk_pixbuf_get_n_channels(p);
        for (auto [x, y] : {std::pair{5, 5}, std::pair{1000, 500}, std::pair{1900, 1070}}) {
            const guchar* a = px + y * paso + x * canales;
            const std::uint8_t* b = &im.rgba[(std::size_t(y) * 1920 + x) * 4];
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 8) << x << "," << y;
        }
        g_object_unref(p);
    }
    // The program's own reader gets the very pixels back.
    std::optional<kuvo::imagen::Imagen> leida;
    mientras_corre_el_bucle([&] {
        if (auto i = acceso->leer_imagen(); i && *i) leida = std::move(**i);
    });
    ASSERT_TRUE(leida);
    EXPECT_EQ(leida->rgba, im.rgba);
}

TEST_F(PortapapelesEscritorio, LaSecuenciaYaSeMovioCuandoLlegaElContenidoDelDuenoNuevo) {
    for (const char* texto : {"primero", "segundo", "tercero"}) {
        SCOPED_TRACE(texto);
        servir(20ms);
        const auto antes_de = acceso->secuencia();
        // The other program takes the clipboard while the loop is not running; the server has
        // its new owner before the read is asked for.
        gtk_clipboard_set_text(ajena, texto, -1);
        gdk_display_sync(otra);
        std::optional<std::string> leido;
        std::uint64_t tras_leer = 0;
        mientras_corre_el_bucle([&] {
            auto t = acceso->leer_texto();
            tras_leer = acceso->secuencia();
            if (t && *t) leido = **t;
        });
        ASSERT_EQ(leido, texto);
        // The watcher compares the sequence after its reads: the change is counted by then.
        EXPECT_NE(tras_leer, antes_de);
    }
}

TEST_F(PortapapelesEscritorio, PegarTextoEnUnaEntradaYDevolverElPortapapeles) {
    auto x = plataforma::escritorio::x11();
    ASSERT_TRUE(x);
    plataforma::escritorio::usar(*x);
    GtkWidget* ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* entrada = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(ventana), entrada);
    gtk_widget_show_all(ventana);
    gtk_window_present(GTK_WINDOW(ventana));
    servir(200ms);
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(ventana));
    (*x)->traer_al_frente(xid);
    auto limite = std::chrono::steady_clock::now() + 3s;
    while ((*x)->ventana_delante() != xid && std::chrono::steady_clock::now() < limite) servir(20ms);
    ASSERT_EQ((*x)->ventana_delante(), xid);
    gtk_widget_grab_focus(entrada);
    servir(100ms);

    otro_copia([&] { gtk_clipboard_set_text(ajena, "lo que había", -1); });
    vigia.ultima_secuencia = acceso->secuencia();
    Resultado<void> r;
    mientras_corre_el_bucle([&] { r = kuvo::portapapeles::pegar_texto("hola mundo", kuvo::win::teclado_para_pegar()); });
    ASSERT_TRUE(r) << r.error().mensaje;
    servir(200ms);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entrada)), "hola mundo");

    // The clipboard holds what it held, hinted, and nothing entered the history.
    std::optional<std::string> ahora;
    Resultado<bool> oculto = false;
    mientras_corre_el_bucle([&] {
        auto t = acceso->leer_texto();
        if (t && *t) ahora = **t;
        oculto = acceso->excluido();
    });
    EXPECT_EQ(ahora, "lo que había");
    EXPECT_TRUE(oculto && *oculto);
    ciclo();
    EXPECT_TRUE(historial().empty());
    gtk_widget_hide(ventana);
}

TEST_F(PortapapelesEscritorio, UnDuenoQueNoContestaEsOcupadoYNoSeMandanTeclas) {
    // An owner that never serves its selection.
    Display* x = XOpenDisplay(std::getenv("DISPLAY"));
    ASSERT_NE(x, nullptr);
    Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False), w, CurrentTime);
    XSync(x, False);
    servir(50ms);
    std::vector<std::string> teclas;
    kuvo::portapapeles::Teclado teclado{[&] { teclas.push_back("ctrl+v"); }, [](std::chrono::milliseconds) {}, {}};
    Resultado<void> r;
    auto t0 = std::chrono::steady_clock::now();
    mientras_corre_el_bucle([&] { r = kuvo::portapapeles::pegar_texto("hola", *acceso, teclado); });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "el portapapeles está ocupado");
    EXPECT_TRUE(teclas.empty());
    XCloseDisplay(x);
}

}  // namespace
}  // namespace kuvo::plataforma::portapapeles
