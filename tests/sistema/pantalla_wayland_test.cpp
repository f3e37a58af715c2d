// Screen capture in a Wayland session: the desktop's picture of the whole screen cut to the
// rectangle, its file deleted once read, and the failure text without the desktop's screenshot.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plataforma/captura_de_pantalla_falsa.hpp"
#include "plataforma/sesion.hpp"
#include "sistema/imagen.hpp"
#include "sistema/pantalla.hpp"

// Xlib last: its macros clash with the test framework's names.
#include <X11/Xlib.h>
#include <unistd.h>

namespace kuvo::pantalla {
namespace {

namespace fs = std::filesystem;
namespace captura = plataforma::captura;

// Left half red, right half blue.
imagen::Imagen dos_colores(std::uint32_t w, std::uint32_t h) {
    imagen::Imagen im{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &im.rgba[(std::size_t(y) * w + x) * 4];
            p[0] = x < w / 2 ? 255 : 0;
            p[2] = x < w / 2 ? 0 : 255;
            p[3] = 255;
        }
    return im;
}

std::array<int, 4> pixel(const imagen::Imagen& im, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &im.rgba[(std::size_t(y) * im.ancho + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(PantallaWayland, RecortarDeLaImagenDelEscritorio) {
    const auto todo = dos_colores(40, 20);
    // The same pixels: a plain cut, with what lies off the picture opaque black.
    auto r = recortar_de(todo, {40, 20}, 15, 5, 10, 4);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ancho, 10u);
    EXPECT_EQ(pixel(*r, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*r, 9, 3), (std::array<int, 4>{0, 0, 255, 255}));
    r = recortar_de(todo, {40, 20}, 35, 18, 10, 4);
    ASSERT_TRUE(r);
    EXPECT_EQ(pixel(*r, 0, 0), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(*r, 9, 3), (std::array<int, 4>{0, 0, 0, 255}));
    // A picture at twice the X11 server's pixels: the result keeps the size asked for.
    r = recortar_de(todo, {20, 10}, 0, 0, 20, 10);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ancho, 20u);
    EXPECT_EQ(r->alto, 10u);
    EXPECT_EQ(pixel(*r, 2, 2), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*r, 17, 2), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_FALSE(recortar_de(todo, {40, 20}, 0, 0, 0, 5));
}

struct CapturaEnWayland : ::testing::Test {
    fs::path carpeta;
    std::shared_ptr<captura::CapturaFalsa> falsa = std::make_shared<captura::CapturaFalsa>();

    void SetUp() override {
        std::string p = (fs::temp_directory_path() / "kuvo-captura-XXXXXX").string();
        ASSERT_NE(::mkdtemp(p.data()), nullptr);
        carpeta = p;
        plataforma::sesion::Sesion s;
        s.tipo = plataforma::sesion::Tipo::wayland;
        plataforma::sesion::usar(s);
    }
    void TearDown() override {
        captura::usar(nullptr);
        plataforma::sesion::usar({});
        fs::remove_all(carpeta);
    }
    // The X11 screen's size, as the capture measures it; the picture's own without a display.
    static std::pair<int, int> raiz(std::pair<int, int> si_no) {
        const char* nombre = std::getenv("DISPLAY");
        Display* d = nombre && *nombre ? XOpenDisplay(nombre) : nullptr;
        if (!d) return si_no;
        std::pair<int, int> r{DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
        XCloseDisplay(d);
        return r;
    }
};

TEST_F(CapturaEnWayland, LaCapturaVieneDelEscritorioYSuArchivoSeBorra) {
    const auto ruta = carpeta / "Pantallazo.png";
    auto png = imagen::a_png(dos_colores(64, 32));
    ASSERT_TRUE(png);
    std::ofstream(ruta, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
    falsa->respuesta = ruta;
    captura::usar(falsa);

    const auto [w, h] = raiz({64, 32});
    auto r = capturar(0, 0, w, h);
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_EQ(r->ancho, std::uint32_t(w));
    EXPECT_EQ(pixel(*r, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*r, r->ancho - 1, 0), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(falsa->pedidas, std::vector<bool>{false});
    EXPECT_FALSE(fs::exists(ruta));

    // A file that was there before the request is not the program's to delete.
    std::ofstream(ruta, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
    fs::last_write_time(ruta, fs::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_TRUE(capturar(0, 0, w, h));
    EXPECT_TRUE(fs::exists(ruta));
}

TEST_F(CapturaEnWayland, SinLaCapturaDelEscritorio) {
    auto r = capturar(0, 0, 10, 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "sin acceso a la pantalla");
    falsa->respuesta = std::unexpected(Error("no se permitió capturar la pantalla"));
    captura::usar(falsa);
    r = capturar(0, 0, 10, 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().cadena(), "sin acceso a la pantalla: no se permitió capturar la pantalla");
}

}  // namespace
}  // namespace kuvo::pantalla
