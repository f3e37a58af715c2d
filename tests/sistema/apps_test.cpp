/*
 * Checks how a scheme or a file extension leads to its default program, and how an app's icon
 * comes out as PNG bytes, against a made-up desktop in a temporary folder. The fixture writes the
 * desktop files and icons first and then points the XDG variables at them. The icon test decodes
 * the returned bytes again and judges the size and one pixel, not the encoding.
 */
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sistema/apps.hpp"

namespace kuvo::apps {
namespace {

namespace fs = std::filesystem;

// A private desktop: apps, default programs and an icon theme under a temporary folder. The
// desktop's lists are read once per process, so every test here sets them before its first use.
class AppsDeEscritorio : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so it needs a writable buffer and p holds the real
        // folder name afterwards.
        std::string p = (fs::temp_directory_path() / "kuvo-apps-XXXXXX").string();
        ASSERT_NE(::mkdtemp(p.data()), nullptr);
        dir = p;
        fs::create_directories(dir / "data/applications");
        fs::create_directories(dir / "config");
        escribir("data/applications/kuvo-navegador.desktop",
                 "[Desktop Entry]\nType=Application\nName=Navegador de prueba\nExec=sh -c true %u\n"
                 "Icon=kuvo-grande\nMimeType=x-scheme-handler/https;application/pdf;\n");
        escribir("data/applications/kuvo-chico.desktop",
                 "[Desktop Entry]\nType=Application\nName=Chico\nExec=true\nIcon=kuvo-chico\n");
        escribir("config/mimeapps.list",
                 "[Default Applications]\nx-scheme-handler/https=kuvo-navegador.desktop\n"
                 "application/pdf=kuvo-navegador.desktop\n");
        escribir("data/icons/hicolor/index.theme",
                 "[Icon Theme]\nName=Hicolor\nDirectories=256x256/apps,48x48/apps\n"
                 "[256x256/apps]\nSize=256\nType=Fixed\n[48x48/apps]\nSize=48\nType=Fixed\n");
        icono_png("data/icons/hicolor/256x256/apps/kuvo-grande.png", 256, 4);
        icono_png("data/icons/hicolor/48x48/apps/kuvo-chico.png", 48, 3);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", ((dir / "data").string() + ":/usr/share").c_str(), 1);
        ::setenv("XDG_CURRENT_DESKTOP", "", 1);
    }
    void TearDown() override { fs::remove_all(dir); }

    void escribir(const std::string& ruta, const std::string& texto) {
        fs::create_directories((dir / ruta).parent_path());
        std::ofstream(dir / ruta) << texto;
    }
    // A square in one colour; with 3 channels it has no alpha at all.
    void icono_png(const std::string& ruta, int lado, int canales) {
        fs::create_directories((dir / ruta).parent_path());
        // The cast makes the whole product a size_t: 256 × 256 × 4 gives 262144 bytes.
        std::vector<unsigned char> px(static_cast<std::size_t>(lado) * lado * canales);
        for (std::size_t i = 0; i < px.size(); i += canales) {
            px[i] = 200, px[i + 1] = 100, px[i + 2] = 50;
            if (canales == 4) px[i + 3] = 128;
        }
        stbi_write_png((dir / ruta).c_str(), lado, lado, canales, px.data(), lado * canales);
    }
    fs::path dir;
};

TEST_F(AppsDeEscritorio, ProgramaPredeterminado) {
    auto https = programa_predeterminado("https");
    ASSERT_TRUE(https);
    EXPECT_EQ(https->id, "kuvo-navegador.desktop");
    EXPECT_EQ(https->nombre, "Navegador de prueba");
    ASSERT_TRUE(https->ruta);
    // canonical follows symbolic links, so the expected path is right whichever shell /bin/sh
    // points to.
    EXPECT_EQ(*https->ruta, fs::canonical("/bin/sh").string());
    // mimeapps.list has no entry for an extension, just for application/pdf, so ".pdf" has to be
    // turned into its type before the program is found.
    auto pdf = programa_predeterminado(".pdf");
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->id, "kuvo-navegador.desktop");
    EXPECT_FALSE(programa_predeterminado(".kuvonada"));
    EXPECT_FALSE(programa_predeterminado("kuvonada"));
    EXPECT_FALSE(programa_predeterminado(""));
}

struct Png {
    int w = 0, h = 0;
    unsigned char r = 0, a = 0;
};
Png leer(const std::vector<std::uint8_t>& b) {
    Png p;
    int n = 0;
    // The final 4 asks for RGBA whatever the PNG holds, so the offsets below also fit a 3-channel
    // image, whose alpha stb fills with 255. If decoding fails, r and a stay 0.
    unsigned char* px = stbi_load_from_memory(b.data(), static_cast<int>(b.size()), &p.w, &p.h, &n, 4);
    if (!px) return p;
    // The centre pixel, away from any blending at the edges. For 64 × 64 it is pixel 32 × 64 + 32
    // = 2080, so red is byte 8320 and alpha byte 8323.
    p.r = px[(p.h / 2 * p.w + p.w / 2) * 4];
    p.a = px[(p.h / 2 * p.w + p.w / 2) * 4 + 3];
    stbi_image_free(px);
    return p;
}

TEST_F(AppsDeEscritorio, IconosDeApps) {
    // The source is 256 pixels wide and 64 are asked for, so this icon is scaled down; the
    // 48-pixel one below has to keep its size.
    auto grande = icono("shell:AppsFolder\\kuvo-navegador.desktop", 64);
    ASSERT_TRUE(grande) << grande.error().mensaje;
    Png g = leer(*grande);
    EXPECT_EQ(g.w, 64);
    EXPECT_EQ(g.h, 64);
    EXPECT_NEAR(g.r, 200, 2);  // straight alpha: the colour is not darkened
    EXPECT_NEAR(g.a, 128, 2);
    auto chico = icono("shell:AppsFolder\\kuvo-chico.desktop", 64);
    ASSERT_TRUE(chico) << chico.error().mensaje;
    Png c = leer(*chico);
    EXPECT_EQ(c.w, 48);  // never enlarged
    EXPECT_EQ(c.a, 255);  // no alpha: opaque
    EXPECT_FALSE(icono("shell:AppsFolder\\no-existe.desktop", 64));
    EXPECT_FALSE(icono((dir / "no-existe.txt").string(), 64));
}

}  // namespace
}  // namespace kuvo::apps
