// The icon cache: keys, file names and what is (and is never) left in the cache folder.

#include "app/paneles/iconos.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kuvo::paneles {
namespace {

namespace fs = std::filesystem;

// Files share a key by their lower-case extension, so one icon serves every PDF. The exe, lnk, ico
// and url files, and names without an extension, are keyed by their full path instead. A leading
// dot alone starts no extension: .bashrc keeps its path, while .config.bak gives bak. The target
// keeps the original spelling even where the key does not.
TEST(IconosClave, TablaDeClaves) {
    struct Caso {
        std::string tipo, id, destino, clave;
    };
    const Caso casos[] = {
        {"app", "firefox-esr.desktop", "shell:AppsFolder\\firefox-esr.desktop", "shell:AppsFolder\\firefox-esr.desktop"},
        {"file", "/home/ana/Informe.PDF", "/home/ana/Informe.PDF", "ext:pdf"},
        {"file", "/tmp/otro.pdf", "/tmp/otro.pdf", "ext:pdf"},
        {"file", "/tmp/copia.tar.gz", "/tmp/copia.tar.gz", "ext:gz"},
        {"file", "/opt/juego.EXE", "/opt/juego.EXE", "ext:/opt/juego.EXE"},
        {"file", "/d/a.lnk", "/d/a.lnk", "ext:/d/a.lnk"},
        {"file", "/d/a.ico", "/d/a.ico", "ext:/d/a.ico"},
        {"file", "/d/a.url", "/d/a.url", "ext:/d/a.url"},
        {"file", "/home/ana/.bashrc", "/home/ana/.bashrc", "ext:/home/ana/.bashrc"},
        {"file", "/home/ana/.config.bak", "/home/ana/.config.bak", "ext:bak"},
        {"file", "/home/ana/LEEME", "/home/ana/LEEME", "ext:/home/ana/LEEME"},
        {"file", "/home/ana/..", "/home/ana/..", "ext:/home/ana/.."},
        {"file", "/", "/", "ext:/"},
        {"folder", "/home/ana/Fotos", "/home/ana/Fotos", "/home/ana/Fotos"},
        {"otro", "x.pdf", "x.pdf", "x.pdf"},
    };
    for (const auto& c : casos) {
        auto k = clave_de_icono(c.tipo, c.id);
        EXPECT_EQ(k.destino, c.destino) << c.tipo << " " << c.id;
        EXPECT_EQ(k.clave, c.clave) << c.tipo << " " << c.id;
    }
}

// The name depends on the key alone, so a later call finds the file again without any index. It is
// 16 hexadecimal digits plus ".png", 20 characters in all.
TEST(IconosClave, NombreDelArchivo) {
    EXPECT_EQ(archivo_de_icono("ext:pdf"), "b77d90bf9db51816.png");
    EXPECT_EQ(archivo_de_icono("ext:exe"), "fa7ca7ed1e66be22.png");
    EXPECT_EQ(archivo_de_icono("folder"), "283a0461f28dc400.png");
    // Leading zeros are kept: 16 digits always.
    for (const char* k : {"a", "b", "c", "d", "e", "f", "g", "h"}) EXPECT_EQ(archivo_de_icono(k).size(), 20u);
}

// Gives each test its own temporary root. The cache folder lies two levels below it and is not
// created here, so storing the first icon has to create both levels.
class IconosCache : public ::testing::Test {
protected:
    void SetUp() override {
        std::string plantilla = (fs::temp_directory_path() / "kuvo-iconos-XXXXXX").string();
        // mkdtemp writes the final name over the X's in the string itself, so the path can be
        // taken from it only after this call.
        ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
        raiz_ = plantilla;
        carpeta_ = raiz_ / "datos" / "iconos";
    }
    void TearDown() override { fs::remove_all(raiz_); }

    // A desktop that answers each target with its own bytes, or fails for the listed ones.
    PedirIcono escritorio() {
        return [this](std::string_view destino, std::uint32_t lado) -> Resultado<std::vector<std::uint8_t>> {
            EXPECT_EQ(lado, 64u);
            // Counted before the failure below, so refused requests show up in the count too.
            pedidos_[std::string(destino)]++;
            if (destino.find("sin-icono") != std::string_view::npos) return fallo("no hay icono");
            // The bytes are the target's own text, so an answer tells which request produced it.
            return std::vector<std::uint8_t>(destino.begin(), destino.end());
        };
    }
    std::vector<std::string> archivos() const {
        std::vector<std::string> r;
        // With the error code a missing folder lists as empty instead of throwing, so a test can
        // ask before anything was stored.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(carpeta_, ec)) r.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting makes the lists comparable.
        std::sort(r.begin(), r.end());
        return r;
    }

    fs::path raiz_, carpeta_;
    std::map<std::string, int> pedidos_;
};

TEST_F(IconosCache, DosPdfCompartenArchivoYDosExeNo) {
    auto a = icono("file", "/x/uno.pdf", carpeta_, escritorio());
    auto b = icono("file", "/y/dos.PDF", carpeta_, escritorio());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, "data:image/png;base64,L3gvdW5vLnBkZg==");  // the first PDF's bytes
    // The map is keyed by target, so one entry means the desktop was never asked for the second
    // PDF.
    EXPECT_EQ(pedidos_.size(), 1u);
    EXPECT_EQ(archivos(), std::vector<std::string>{"b77d90bf9db51816.png"});

    auto c = icono("file", "/x/a.exe", carpeta_, escritorio());
    auto d = icono("file", "/x/b.exe", carpeta_, escritorio());
    ASSERT_TRUE(c && d);
    EXPECT_NE(*c, *d);
    // One shared PDF file plus one for each exe.
    EXPECT_EQ(archivos().size(), 3u);
    // Served from the files from now on.
    icono("file", "/x/a.exe", carpeta_, escritorio());
    EXPECT_EQ(pedidos_["/x/a.exe"], 1);
}

TEST_F(IconosCache, SinIconoNoDejaNadaYVuelveAPreguntar) {
    EXPECT_EQ(icono("folder", "/sin-icono", carpeta_, escritorio()), std::nullopt);
    EXPECT_EQ(icono("folder", "/sin-icono", carpeta_, escritorio()), std::nullopt);
    // A failure is not remembered: each call asks the desktop again, so an icon that appears later
    // can still be found.
    EXPECT_EQ(pedidos_["/sin-icono"], 2);
    EXPECT_TRUE(archivos().empty());  // no temporary file either
}

TEST_F(IconosCache, ArchivoIlegibleSeRehace) {
    fs::create_directories(carpeta_);
    // An empty file, and a folder where a file should be, both count as unreadable.
    std::ofstream(carpeta_ / archivo_de_icono("ext:txt")).flush();
    auto t = icono("file", "/a.txt", carpeta_, escritorio());
    ASSERT_TRUE(t);
    EXPECT_EQ(pedidos_["/a.txt"], 1);
    std::ifstream f(carpeta_ / archivo_de_icono("ext:txt"), std::ios::binary);
    // The file holds the raw bytes; the base64 text is made only for the answer.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "/a.txt");

    fs::create_directories(carpeta_ / archivo_de_icono("/carpeta"));
    EXPECT_TRUE(icono("folder", "/carpeta", carpeta_, escritorio()));
    EXPECT_TRUE(icono("folder", "/carpeta", carpeta_, escritorio()));
    // The folder occupying the file's name keeps the icon from being stored, so both calls are
    // answered by the desktop.
    EXPECT_EQ(pedidos_["/carpeta"], 2);
}

TEST_F(IconosCache, SinCarpetaElIconoSeContestaIgual) {
    // The cache folder cannot exist under a plain file.
    std::ofstream(raiz_ / "datos").flush();
    auto r = icono("file", "/a.png", carpeta_, escritorio());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "data:image/png;base64,L2EucG5n");
}

}  // namespace
}  // namespace kuvo::paneles
