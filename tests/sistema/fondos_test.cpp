#include "sistema/fondos.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "sistema/datos/datos.hpp"
#include "sistema/entorno.hpp"
#include "sistema/gsettings.hpp"
#include "sistema/imagen.hpp"
#include "sistema/registro.hpp"
#include "tests/plataforma/dbusmock.hpp"
#include "tests/sistema/ajustes_escritorio.hpp"
#include "tests/sistema/datos/temporal.hpp"
#include "tests/sistema/bus_privado.hpp"
#include "tests/sistema/fondos_prueba.hpp"

namespace kuvo::pantalla {
namespace {

namespace fs = std::filesystem;
using datos::prueba::CarpetaTemporal;

void tocar(const fs::path& p, std::string_view contenido = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contenido;
}

void guardar_png(const fs::path& p, std::uint32_t w, std::uint32_t h) {
    imagen::Imagen im{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 128)};
    auto png = imagen::a_png(im);
    ASSERT_TRUE(png);
    tocar(p, std::string(png->begin(), png->end()));
}

std::vector<std::string> nombres(const std::vector<std::string>& rutas) {
    std::vector<std::string> r;
    for (const auto& x : rutas) r.push_back(fs::path(x).filename().string());
    return r;
}

TEST(Fondos, OrdenNatural) {
    EXPECT_LT(clave_natural("Foto 1.JPG"), clave_natural("foto 2.jpg"));
    EXPECT_LT(clave_natural("foto 2.jpg"), clave_natural("foto 10.jpg"));
    EXPECT_EQ(clave_natural("a7.png"), clave_natural("a007.png"));
    EXPECT_LT(clave_natural("a.png"), clave_natural("1.png"));     // text before number
    EXPECT_LT(clave_natural("ab"), clave_natural("abc"));          // shorter prefix first
    EXPECT_LT(clave_natural("x9"), clave_natural("x9z"));          // fewer parts first
    EXPECT_EQ(clave_natural("n99999999999999999999999.png"), clave_natural("n18446744073709551615.png"));
    EXPECT_GT(clave_natural("Árbol"), clave_natural("zeta"));  // texts compare by their UTF-8 bytes
}

TEST(Fondos, CarpetaPorDefecto) {
    CarpetaTemporal t;
    EXPECT_EQ(carpeta_fondos_en(t.ruta), t.ruta);
    fs::create_directories(t.ruta / "Fondos de pantalla");
    fs::create_directories(t.ruta / "Wallpapers");
    EXPECT_EQ(carpeta_fondos_en(t.ruta), t.ruta / "Wallpapers");
    fs::create_directories(t.ruta / "Fondos");
    EXPECT_EQ(carpeta_fondos_en(t.ruta), t.ruta / "Fondos");
}

TEST(Fondos, ListadoDeUnaCarpeta) {
    CarpetaTemporal t;
    tocar(t.ruta / "foto 10.jpg");
    tocar(t.ruta / "Foto 1.JPG");
    tocar(t.ruta / "foto 2.jpg");
    tocar(t.ruta / ".png");
    tocar(t.ruta / "notas.txt");
    tocar(t.ruta / "a" / "b" / "c" / "tres.webp");
    tocar(t.ruta / "a" / "b" / "c" / "d" / "cuatro.webp");
    fs::create_directory_symlink(t.ruta / "a", t.ruta / "enlace");
    fs::create_symlink(t.ruta / "foto 2.jpg", t.ruta / "enlace.jpg");
    EXPECT_EQ(nombres(fondos_de_carpeta(t.ruta)),
              (std::vector<std::string>{"Foto 1.JPG", "foto 2.jpg", "foto 10.jpg", "tres.webp"}));
}

TEST(Fondos, ComoMucho2000) {
    CarpetaTemporal t;
    for (int i = 0; i < 2500; ++i) tocar(t.ruta / ("f" + std::to_string(i) + ".png"));
    auto lista = fondos_de_carpeta(t.ruta);
    ASSERT_EQ(lista.size(), 2000u);
    EXPECT_TRUE(std::is_sorted(lista.begin(), lista.end(), [](const auto& a, const auto& b) {
        return clave_natural(fs::path(a).filename().string()) < clave_natural(fs::path(b).filename().string());
    }));
}

TEST(Fondos, TamanosDeMiniatura) {
    struct Caso {
        std::uint32_t w, h, n, ew, eh;
    };
    for (auto c : {Caso{1920, 1080, 520, 520, 293}, Caso{1080, 1920, 520, 520, 924}, Caso{100, 100, 520, 520, 520},
                   Caso{10000, 1, 520, 520, 1}, Caso{1, 10000, 520, 1, 1040}}) {
        EXPECT_EQ(tamano_miniatura(c.w, c.h, c.n), std::pair(c.ew, c.eh)) << c.w << "x" << c.h;
    }
}

TEST(Fondos, ClaveDeMiniatura) {
    // Python's bytes hash under PYTHONHASHSEED=0 (the same SipHash-1-3) over the fed bytes.
    EXPECT_EQ(clave_miniatura("/a/b.png", 520, 1), 0x30a1ebd38d72b09ull);
    const std::uint64_t k = clave_miniatura("/home/ana/Imágenes/./fondo.jpg", 520, 133000000000000000ull);
    EXPECT_EQ(k, 0xa8cbe7fd123a5946ull);
    // Paths that name the same components give the same key.
    EXPECT_EQ(clave_miniatura("/home/ana//Imágenes/fondo.jpg/", 520, 133000000000000000ull), k);
    EXPECT_NE(clave_miniatura("/home/ana/Imágenes/fondo.jpg", 521, 133000000000000000ull), k);
}

class FondosConDatos : public prueba::ConFondos {
protected:
    std::vector<fs::path> miniaturas() {
        std::vector<fs::path> r;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(carpeta.ruta / "datos" / "thumbs", ec)) r.push_back(e.path());
        return r;
    }
};

TEST_F(FondosConDatos, PonerFondoEscribeAmbasVariantesYElHistorial) {
    std::vector<std::string> fotos;
    for (int i = 0; i < 7; ++i) {
        fotos.push_back((carpeta.ruta / ("f" + std::to_string(i) + ".png")).string());
        tocar(fotos.back());
    }
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(poner_fondo(fotos[static_cast<std::size_t>(i)]));
    auto fondo = sistema::gsettings::abrir("org.gnome.desktop.background");
    ASSERT_TRUE(fondo);
    EXPECT_EQ(fondo->texto("picture-uri"), "file://" + fotos[5]);
    EXPECT_EQ(fondo->texto("picture-uri-dark"), "file://" + fotos[5]);
    EXPECT_EQ(fondo_actual(), fotos[5]);
    // Five kept: the oldest went.
    EXPECT_EQ(historial_fondos(), (std::vector<std::string>{fotos[5], fotos[4], fotos[3], fotos[2], fotos[1]}));
    // One already third moves to the front without a duplicate.
    ASSERT_TRUE(poner_fondo(fotos[3]));
    EXPECT_EQ(historial_fondos(), (std::vector<std::string>{fotos[3], fotos[5], fotos[4], fotos[2], fotos[1]}));
    // The current one is listed once; a deleted file is left out.
    fs::remove(fotos[4]);
    EXPECT_EQ(fondos_recientes(), (std::vector<std::string>{fotos[3], fotos[5], fotos[2], fotos[1]}));
}

TEST_F(FondosConDatos, CadaEscritorioConAjustesEscribeYLeeSuPropioFondo) {
    const std::string foto = (carpeta.ruta / "mar y sol.png").string();
    tocar(foto);
    struct Caso {
        const char* xdg;
        const char* esquema;
        const char* clave;
        std::string valor;  // as the desktop keeps it
    };
    const std::string uri = "file://" + (carpeta.ruta / "mar%20y%20sol.png").string();
    for (const auto& c : {Caso{"ubuntu:GNOME", "org.gnome.desktop.background", "picture-uri", uri},
                          Caso{"X-Cinnamon", "org.cinnamon.desktop.background", "picture-uri", uri},
                          Caso{"MATE", "org.mate.background", "picture-filename", foto}}) {
        prueba::EscritorioEnUso en_uso(c.xdg);
        ASSERT_TRUE(poner_fondo(foto)) << c.xdg;
        auto a = sistema::gsettings::abrir(c.esquema);
        ASSERT_TRUE(a) << c.esquema;
        EXPECT_EQ(a->texto(c.clave), c.valor) << c.xdg;
        // A picture with no placement would never be drawn.
        EXPECT_NE(a->texto("picture-options"), "none") << c.xdg;
        EXPECT_EQ(fondo_actual(), foto) << c.xdg;
        ASSERT_TRUE(a->poner_texto(c.clave, ""));
    }
}

TEST_F(FondosConDatos, UnEscritorioDesconocidoNoFingeUnCambio) {
    // An unnamed desktop is told by the names on its session bus: a bus of the test's own, so that
    // another test's desktop services running meanwhile do not count.
    prueba::BusPrivado bus{plataforma::dbus::Bus::sesion};
    ASSERT_TRUE(bus.listo());
    const std::string foto = (carpeta.ruta / "f.png").string();
    tocar(foto);
    // GNOME's settings are installed and hold a picture, but nothing on this desktop reads them.
    auto gnome_fondo = sistema::gsettings::abrir("org.gnome.desktop.background");
    ASSERT_TRUE(gnome_fondo);
    ASSERT_TRUE(gnome_fondo->poner_texto("picture-uri", "file://" + foto));
    for (const char* xdg : {"", "openbox", "Pantheon"}) {
        prueba::EscritorioEnUso en_uso(xdg);
        EXPECT_EQ(fondo_actual(), std::nullopt) << xdg;
        EXPECT_TRUE(fondos_recientes().empty()) << xdg;
        auto r = poner_fondo(foto);
        ASSERT_FALSE(r) << xdg;
        EXPECT_EQ(r.error().mensaje, "este escritorio no deja cambiar el fondo");
    }
    EXPECT_TRUE(historial_fondos().empty());
}

// Xfce's xfconf and Plasma's scripting, each a template of ours on the private session bus.
class FondosEscritorio : public FondosConDatos {
protected:
    std::string foto(const std::string& nombre) {
        auto f = (carpeta.ruta / nombre).string();
        tocar(f);
        return f;
    }
};

TEST_F(FondosEscritorio, XfceCambiaLaUltimaImagenDeCadaMonitorYLaLeeDeNuevo) {
    prueba::EscritorioEnUso xfce("XFCE");
    auto xfconf = prueba::servicio_de_sesion("org.xfce.Xfconf", "xfconf.py");
    auto c = plataforma::dbus::conectar(plataforma::dbus::Bus::sesion);
    ASSERT_TRUE(c);
    auto poner = [&](const char* canal, const char* propiedad, const char* valor) {
        ASSERT_TRUE(plataforma::dbus::llamar(**c, {"org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf"},
                                             "SetProperty",
                                             plataforma::dbus::Variante::tomar(g_variant_new(
                                                 "(ssv)", canal, propiedad, g_variant_new_string(valor)))));
    };
    // No monitor known yet: nowhere to put it.
    const auto a = foto("a.png");
    auto sin_monitor = poner_fondo(a);
    ASSERT_FALSE(sin_monitor);
    EXPECT_EQ(sin_monitor.error().mensaje, "este escritorio no deja cambiar el fondo");

    poner("xfce4-desktop", "/backdrop/screen0/monitorHDMI-1/workspace0/last-image", "/viejo.png");
    poner("xfce4-desktop", "/backdrop/screen0/monitoreDP-1/workspace0/last-image", "/viejo.png");
    poner("xfce4-desktop", "/backdrop/screen0/monitoreDP-1/workspace0/image-style", "5");
    ASSERT_TRUE(poner_fondo(a));
    auto todas = sistema::entorno::xfconf_todas("xfce4-desktop", "/backdrop");
    ASSERT_TRUE(todas);
    EXPECT_EQ((*todas)["/backdrop/screen0/monitorHDMI-1/workspace0/last-image"].texto(), a);
    EXPECT_EQ((*todas)["/backdrop/screen0/monitoreDP-1/workspace0/last-image"].texto(), a);
    EXPECT_EQ((*todas)["/backdrop/screen0/monitoreDP-1/workspace0/image-style"].texto(), "5");
    EXPECT_EQ(fondo_actual(), a);

    // A daemon that takes the value but keeps the old one: the change did not stick.
    xfconf->metodo("/org/xfce/Xfconf", "org.xfce.Xfconf", "SetProperty", "ssv", "", "");
    auto b = foto("b.png");
    auto r = poner_fondo(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "el sistema no dejó cambiar el fondo");
    EXPECT_EQ(historial_fondos(), std::vector<std::string>{a});
}

TEST_F(FondosEscritorio, PlasmaPorSuGuionSinQueLaRutaLoCambie) {
    prueba::EscritorioEnUso kde("KDE");
    auto plasma = prueba::servicio_de_sesion("org.kde.plasmashell", "plasma.py");
    // Quotes, backslashes, a line break and a script of its own in the name: the shell's fake takes
    // the picture only from one literal that ends where the statement does, on every desktop.
    const auto rara = foto("a\"b\\c\");\nprint(1);\u2028'.png");
    ASSERT_TRUE(poner_fondo(rara));
    EXPECT_EQ(fondo_actual(), rara);
    EXPECT_EQ(historial_fondos(), std::vector<std::string>{rara});

    // A shell that does not keep it.
    plasma.reset();
    auto terca = prueba::servicio_de_sesion("org.kde.plasmashell", "plasma.py", R"({"acepta": false})");
    auto r = poner_fondo(foto("c.png"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "el sistema no dejó cambiar el fondo");
    // And no shell at all.
    terca.reset();
    auto sin = poner_fondo(foto("d.png"));
    ASSERT_FALSE(sin);
    EXPECT_EQ(sin.error().mensaje, "el sistema no dejó cambiar el fondo");
    EXPECT_EQ(fondo_actual(), std::nullopt);
}

TEST_F(FondosConDatos, RutasQueNoSirven) {
    for (std::string r : {std::string("relativa.png"), (carpeta.ruta / "no-esta.png").string(), std::string()}) {
        auto e = poner_fondo(r);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().mensaje, "no existe " + r);
    }
    EXPECT_TRUE(historial_fondos().empty());
}

TEST_F(FondosConDatos, MiniaturaEnCache) {
    const fs::path foto = carpeta.ruta / "grande.png";
    guardar_png(foto, 192, 108);
    auto url = miniatura_fondo(foto.string(), 52);
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->starts_with("data:image/jpeg;base64,"));
    auto cache = miniaturas();
    ASSERT_EQ(cache.size(), 1u);
    auto leida = imagen::leer_archivo(cache[0]);
    ASSERT_TRUE(leida);
    EXPECT_EQ(std::pair(leida->ancho, leida->alto), std::pair(52u, 29u));

    // Unchanged: answered from the cache without decoding (the picture is now garbage with the
    // same modification time).
    struct stat st{};
    ASSERT_EQ(::stat(foto.c_str(), &st), 0);
    tocar(foto, "no es una imagen");
    struct timespec tiempos[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, foto.c_str(), tiempos, 0), 0);
    EXPECT_EQ(miniatura_fondo(foto.string(), 52), url);

    // Touched: a new key, and an undecodable picture gives nothing and writes no file.
    tiempos[1].tv_sec += 10;
    ASSERT_EQ(::utimensat(AT_FDCWD, foto.c_str(), tiempos, 0), 0);
    EXPECT_EQ(miniatura_fondo(foto.string(), 52), std::nullopt);
    EXPECT_EQ(miniaturas().size(), 1u);
    EXPECT_EQ(miniatura_fondo((carpeta.ruta / "falta.png").string(), 52), std::nullopt);
}

}  // namespace
}  // namespace kuvo::pantalla
