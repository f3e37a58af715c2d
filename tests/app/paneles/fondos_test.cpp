// Bing's picture of the day against a loopback stand-in of the archive: the requests, the file's
// name and place, the UHD address, and every reply that must leave nothing written.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/estado/estado.hpp"
#include "app/paneles/fondos.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/imagen.hpp"
#include "tests/app/paneles/servidor_rutas.hpp"

namespace kuvo {
namespace {

namespace fs = std::filesystem;

// Encodes a 2x2 picture whose 16 bytes are four per pixel, all 200. If encoding fails the result
// is an empty string, not an error. Tests compare a saved file with a fresh call, so the encoder
// must give the same bytes each time.
std::string jpeg_pequeno() {
    imagen::Imagen i{2, 2, std::vector<std::uint8_t>(16, 200)};
    auto j = imagen::a_jpeg(i, 80);
    return j ? std::string(j->begin(), j->end()) : std::string();
}

// Binary mode keeps the bytes exact for comparison with the JPEG. A file that can't be opened
// reads as an empty string.
std::string leer(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// A fixed local day: 2026-03-02 at noon.
std::chrono::system_clock::time_point dia() {
    std::tm tm{};
    // Years count from 1900 and months from 0, so 126 and 2 give March 2026. The -1 below leaves
    // daylight saving to mktime.
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 2;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class Bing : public ::testing::Test {
protected:
    void SetUp() override {
        carpeta = fs::temp_directory_path() / ("kuvo-bing-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The process id and test name keep concurrent runs apart; leftovers under a reused id
        // would upset the checks on what was written.
        fs::remove_all(carpeta);
        fs::create_directories(carpeta);
        auto d = datos::abrir_en_memoria();
        ASSERT_TRUE(d);
        auto e = estado::AppState::nuevo(*d);
        ASSERT_TRUE(e);
        app = *e;
        // The picture path answers with a valid JPEG by default, so most tests only set the
        // archive's reply.
        servidor.responder("/th", 200, jpeg_pequeno());
    }
    void TearDown() override { fs::remove_all(carpeta); }

    void archivo(std::string cuerpo) { servidor.responder("/HPImageArchive.aspx", 200, std::move(cuerpo)); }

    // Runs the whole download against the local server with the fixed day. The callback records
    // the path before it decides whether to fail, so `puestos` holds attempts, including refused
    // ones.
    Resultado<fs::path> bajar() {
        return paneles::imagen_del_dia(app->cliente, servidor.base(), carpeta, dia(), [this](const fs::path& p) {
            puestos.push_back(p);
            return fallo_al_poner ? Resultado<void>(fallo("el escritorio no lo aceptó")) : Resultado<void>();
        });
    }
    // The existence check must come first: is_empty throws on a missing path.
    bool nada_escrito() const { return !fs::exists(carpeta / "fondos") || fs::is_empty(carpeta / "fondos"); }

    prueba::ServidorRutas servidor;
    std::shared_ptr<estado::AppState> app;
    fs::path carpeta;
    std::vector<fs::path> puestos;
    bool fallo_al_poner = false;
};

TEST_F(Bing, BajaLaVersionUhdLaGuardaConSuNombreYLaPone) {
    archivo(R"({"images":[{"url":"/th?id=OHR.Rio_ES-ES1_1920x1080.jpg&rf=LaDigue_1920x1080.jpg","title":"Río de luz, España"}]})");
    auto r = bajar();
    ASSERT_TRUE(r) << r.error().cadena();
    // The space and the comma each become an underscore, so ", " gives two, while accented letters
    // stay.
    const auto esperado = carpeta / "fondos" / "20260302-Río_de_luz__España.jpg";
    EXPECT_EQ(*r, esperado);
    EXPECT_EQ(leer(esperado), jpeg_pequeno());
    EXPECT_EQ(puestos, std::vector<fs::path>{esperado});
    const auto p = servidor.pedidos();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].destino, "/HPImageArchive.aspx?format=js&idx=0&n=1&mkt=es-ES");
    // Both occurrences of 1920x1080 are replaced, not just the first.
    EXPECT_EQ(p[1].destino, "/th?id=OHR.Rio_ES-ES1_UHD.jpg&rf=LaDigue_UHD.jpg");
    EXPECT_EQ(p[1].cabeceras.at("User-Agent"), "Kuvo");
    // A second fetch the same day overwrites the file.
    ASSERT_TRUE(bajar());
    EXPECT_EQ(std::distance(fs::directory_iterator(carpeta / "fondos"), fs::directory_iterator()), 1);
}

// The long title is cut to 40 characters, not bytes: "ñ" counts as one. In "../../etc/x" the six
// leading dots and slashes become six underscores, so the name can't leave its folder.
TEST_F(Bing, NombresDeArchivo) {
    const std::pair<const char*, const char*> casos[] = {
        {"Río de luz, España", "20260302-Río_de_luz__España.jpg"},
        {"bing", "20260302-bing.jpg"},
        {"Una vista muy larga de las montañas nevadas al amanecer", "20260302-Una_vista_muy_larga_de_las_montañas_neva.jpg"},
        {"../../etc/x", "20260302-______etc_x.jpg"},
    };
    for (const auto& [titulo, nombre] : casos) EXPECT_EQ(paneles::nombre_de_la_imagen(titulo, dia()), nombre) << titulo;
    // Without a title, and a URL without 1920x1080, unchanged.
    auto i = paneles::imagen_del_archivo(*json::leer(R"({"images":[{"url":"/a.jpg","title":7}]})"), "https://b");
    ASSERT_TRUE(i);
    // A title that is a number counts as no title.
    EXPECT_EQ(i->titulo, "bing");
    EXPECT_EQ(i->direccion, "https://b/a.jpg");
}

TEST_F(Bing, RespuestasSinImagenNoEscribenNada) {
    const char* archivos[] = {
        R"({})",
        R"({"images":[]})",
        R"({"images":{"url":"/a.jpg"}})",
        R"({"images":[{"title":"x"}]})",
        R"({"images":[{"url":5}]})",
        R"({"images":[{"url":"@otro.example/a.jpg"}]})",
        R"({"images":[{"url":"https://otro.example/a.jpg"}]})",
        R"({"images":[{"url":".otro.example/a.jpg"}]})",
    };
    for (const char* a : archivos) {
        archivo(a);
        auto r = bajar();
        ASSERT_FALSE(r) << a;
        EXPECT_EQ(r.error().mensaje, paneles::SIN_IMAGEN_DE_BING) << a;
    }
    // The only picture requests were none.
    for (const auto& p : servidor.pedidos()) EXPECT_TRUE(p.destino.starts_with("/HPImageArchive.aspx")) << p.destino;
    // A body that is no picture (an error page, say).
    archivo(R"({"images":[{"url":"/th?id=x.jpg"}]})");
    // The status is still 200, so the refusal has to come from the body.
    servidor.responder("/th", 200, "<html>Not found</html>");
    auto r = bajar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, paneles::SIN_IMAGEN_DE_BING);
    // An archive reply that is not JSON: the reader's error.
    archivo("<html>");
    auto roto = bajar();
    ASSERT_FALSE(roto);
    EXPECT_NE(roto.error().mensaje, paneles::SIN_IMAGEN_DE_BING);
    // Neither the list nor the folder is cleared between downloads, so these two checks cover
    // every failed reply above.
    EXPECT_TRUE(puestos.empty());
    EXPECT_TRUE(nada_escrito());
}

// The picture is saved before the callback runs; a refusal returns the callback's own message and
// leaves the file in place.
TEST_F(Bing, UnFondoRechazadoDejaLaImagenGuardada) {
    archivo(R"({"images":[{"url":"/th?id=y.jpg","title":"Y"}]})");
    fallo_al_poner = true;
    auto r = bajar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "el escritorio no lo aceptó");
    EXPECT_TRUE(fs::exists(carpeta / "fondos" / "20260302-Y.jpg"));
}

}  // namespace
}  // namespace kuvo
