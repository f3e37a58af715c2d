#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sistema/imagen.hpp"
#include "sistema/pantalla.hpp"

// Xlib last: its macros clash with the test framework's names.
#include <X11/Xlib.h>
#include <unistd.h>

namespace kuvo::pantalla {
namespace {

namespace fs = std::filesystem;

imagen::Imagen lisa(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                    std::uint8_t a = 255) {
    imagen::Imagen im{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::size_t i = 0; i < im.rgba.size(); i += 4) {
        im.rgba[i] = r;
        im.rgba[i + 1] = g;
        im.rgba[i + 2] = b;
        im.rgba[i + 3] = a;
    }
    return im;
}

// Decoded JPEG: width, height and the RGB of the centre pixel.
struct Jpeg {
    int w = 0, h = 0;
    int r = 0, g = 0, b = 0;
};
Jpeg leer_jpeg(const std::vector<std::uint8_t>& bytes) {
    Jpeg j;
    int n = 0;
    unsigned char* px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &j.w, &j.h, &n, 3);
    if (!px) return j;
    const unsigned char* c = px + ((j.h / 2) * j.w + j.w / 2) * 3;
    j.r = c[0], j.g = c[1], j.b = c[2];
    stbi_image_free(px);
    return j;
}

TEST(Pantalla, TamanoParaElModelo) {
    struct Caso {
        std::uint32_t w, h, ew, eh;
    } casos[] = {
        {1920, 1080, 1430, 804}, {2560, 1440, 1430, 804}, {3840, 2160, 1430, 804}, {4000, 1000, 1568, 392},
        {1000, 1000, 1000, 1000}, {1568, 500, 1568, 500}, {1200, 1000, 1175, 979}, {5000, 10, 1568, 3},
        {100000, 1, 1568, 1},
    };
    for (const auto& c : casos)
        EXPECT_EQ(tamano_para_modelo(c.w, c.h), std::pair(c.ew, c.eh)) << c.w << "x" << c.h;
}

TEST(Pantalla, ReducirDaUnJpegDelTamanoJusto) {
    auto jpeg = reducir_imagen(lisa(1920, 1080, 200, 40, 90));
    ASSERT_TRUE(jpeg) << jpeg.error().mensaje;
    Jpeg j = leer_jpeg(*jpeg);
    EXPECT_EQ(j.w, 1430);
    EXPECT_EQ(j.h, 804);
    EXPECT_NEAR(j.r, 200, 4);
    EXPECT_NEAR(j.g, 40, 4);
    EXPECT_NEAR(j.b, 90, 4);
    // Alpha is dropped, not blended: a transparent picture keeps the colour under it.
    Jpeg t = leer_jpeg(*reducir_imagen(lisa(64, 64, 0, 0, 0, 0)));
    EXPECT_LT(t.r + t.g + t.b, 10);
}

TEST(Pantalla, RedimensionarConservaLoLisoYPromedia) {
    // Black and white columns averaged into grey; a flat picture stays flat with either filter.
    imagen::Imagen rayas{4, 1, {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}};
    auto gris = imagen::redimensionar(rayas, 2, 1, imagen::Filtro::triangulo);
    EXPECT_NEAR(gris.rgba[0], 128, 40);
    for (auto f : {imagen::Filtro::triangulo, imagen::Filtro::lanczos3}) {
        auto r = imagen::redimensionar(lisa(256, 256, 10, 120, 250, 77), 64, 64, f);
        ASSERT_EQ(r.rgba.size(), 64u * 64 * 4);
        for (std::size_t i = 0; i < r.rgba.size(); i += 4) {
            ASSERT_EQ(r.rgba[i], 10);
            ASSERT_EQ(r.rgba[i + 1], 120);
            ASSERT_EQ(r.rgba[i + 2], 250);
            ASSERT_EQ(r.rgba[i + 3], 77);
        }
    }
}

class PantallaArchivos : public ::testing::Test {
protected:
    void SetUp() override {
        std::string p = (fs::temp_directory_path() / "kuvo-pantalla-XXXXXX").string();
        ASSERT_NE(::mkdtemp(p.data()), nullptr);
        dir = p;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(PantallaArchivos, PrepararPorLaExtension) {
    auto png = imagen::a_png(lisa(2000, 500, 30, 200, 60, 128));
    ASSERT_TRUE(png);
    for (const char* nombre : {"a.png", "b.PNG"}) {
        std::ofstream(dir / nombre, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                            static_cast<std::streamsize>(png->size()));
        auto p = preparar_imagen(dir / nombre);
        ASSERT_TRUE(p) << p.error().mensaje;
        EXPECT_EQ(p->ancho, 2000u);
        EXPECT_EQ(p->alto, 500u);
        Jpeg j = leer_jpeg(p->jpeg);
        EXPECT_EQ(j.w, 1568);
        EXPECT_EQ(j.h, 392);
        EXPECT_NEAR(j.g, 200, 4);
    }
    std::ofstream(dir / "c.tiff") << "II*";
    EXPECT_FALSE(preparar_imagen(dir / "c.tiff"));
    std::ofstream(dir / "d.jpg") << "no es una imagen";
    EXPECT_FALSE(preparar_imagen(dir / "d.jpg"));
    EXPECT_FALSE(preparar_imagen(dir / "no-existe.png"));
}

TEST_F(PantallaArchivos, UnaImagenEnormeSeRechazaPorSuCabecera) {
    // A valid PNG header claiming 12000 × 9000 pixels, with no pixel data behind it.
    auto png = imagen::a_png(lisa(1, 1, 0, 0, 0));
    ASSERT_TRUE(png);
    std::vector<std::uint8_t> b = *png;
    auto poner = [&](std::size_t at, std::uint32_t v) {
        b[at] = v >> 24, b[at + 1] = (v >> 16) & 255, b[at + 2] = (v >> 8) & 255, b[at + 3] = v & 255;
    };
    poner(16, 12000);
    poner(20, 9000);
    auto r = imagen::decodificar(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "imagen demasiado grande");
}

TEST(Pantalla, RectanguloVacio) {
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-5, 3}}) {
        auto r = capturar(0, 0, w, h);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().mensaje, "rectángulo vacío");
    }
}

TEST(PantallaEscritorio, CapturaUnaVentanaDeColoresConocidos) {
    const char* nombre = std::getenv("DISPLAY");
    if (!nombre || !*nombre) GTEST_SKIP() << "sin pantalla X11";
    Display* d = XOpenDisplay(nombre);
    ASSERT_NE(d, nullptr);
    // Override-redirect keeps the window manager from moving it; its background is painted by
    // the server on mapping.
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0xFF2040;  // red 255, green 32, blue 64 on a TrueColor visual
    Window w = XCreateWindow(d, DefaultRootWindow(d), 100, 120, 300, 200, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, w);
    XSync(d, False);
    usleep(100000);

    auto im = capturar(50, 70, 400, 300);
    ASSERT_TRUE(im) << im.error().mensaje;
    auto px = [&](int x, int y) { return &im->rgba[(std::size_t(y) * im->ancho + x) * 4]; };
    const std::uint8_t* dentro = px(200, 150);  // screen 250,220
    EXPECT_EQ(dentro[0], 255);
    EXPECT_EQ(dentro[1], 32);
    EXPECT_EQ(dentro[2], 64);
    EXPECT_EQ(dentro[3], 255);

    // Partly off the screen: no crash, the part outside stays black.
    auto borde = capturar(-10, -10, 40, 40);
    ASSERT_TRUE(borde);
    EXPECT_EQ(borde->rgba[0], 0);
    EXPECT_EQ(borde->rgba[3], 255);
    auto fuera = capturar(100000, 100000, 10, 10);
    ASSERT_TRUE(fuera);

    auto jpeg = reducir_imagen(*im);
    ASSERT_TRUE(jpeg);
    fs::path carpeta = fs::path(KUVO_PROGRAMA).parent_path() / "capturas";
    fs::create_directories(carpeta);
    std::ofstream(carpeta / "ventana-roja.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

}  // namespace
}  // namespace kuvo::pantalla
