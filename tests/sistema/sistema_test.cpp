/*
 * Checks where the data folder lies for each mix of environment variables, that it is created with
 * access for its owner only, and how bytes become a data URL. The fixture saves the variables and
 * makes a temporary folder first; the tests then change the environment and call carpeta_de_datos,
 * which reads it again on each call. Teardown puts the variables back, so the order of the tests
 * does not matter.
 */
#include "sistema/sistema.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "comun/carpetas.hpp"

namespace kuvo::sistema {
namespace {

namespace fs = std::filesystem;

// A private temporary folder and the environment variables the data folder depends on,
// put back as they were after each test.
class CarpetaDeDatos : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : {"KUVO_HOME", "XDG_DATA_HOME", "HOME"}) {
            const char* v = std::getenv(n);
            // Copied into a string because a later setenv may invalidate the pointer from getenv.
            // An unset variable is kept apart from an empty one, so that teardown can unset it
            // again.
            guardadas_.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
        }
        // mkdtemp replaces the X's in place, so it needs a writable buffer.
        std::string plantilla = (fs::temp_directory_path() / "kuvo-sistema-XXXXXX").string();
        ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
        tmp_ = plantilla;
    }

    void TearDown() override {
        for (const auto& [n, v] : guardadas_) {
            if (v) ::setenv(n.c_str(), v->c_str(), 1);
            else ::unsetenv(n.c_str());
        }
        // The error_code overload keeps a failed cleanup from throwing out of teardown.
        std::error_code ec;
        fs::remove_all(tmp_, ec);
    }

    // Gives the permission bits, including setuid, setgid and sticky, or 0 if stat fails, so a
    // missing path can never match 0700.
    static unsigned modo(const fs::path& p) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }

    fs::path tmp_;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> guardadas_;
};

TEST_F(CarpetaDeDatos, KuvoHomeSeUsaTalCualYSeCreaConSusPadresParaElUsuario) {
    const fs::path propia = tmp_ / "a" / "b" / "datos";
    ::setenv("KUVO_HOME", propia.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp_ / "xdg").c_str(), 1);

    EXPECT_EQ(carpeta_de_datos(), propia);
    // The parents created on the way must be private too, not just the last folder.
    for (const auto& p : {tmp_ / "a", tmp_ / "a" / "b", propia}) {
        EXPECT_TRUE(fs::is_directory(p)) << p;
        EXPECT_EQ(modo(p), 0700u) << p;
    }
    // KUVO_HOME is the folder itself: no Kuvo is appended and the XDG folder is left untouched.
    EXPECT_FALSE(fs::exists(propia / "Kuvo"));
    EXPECT_FALSE(fs::exists(tmp_ / "xdg"));

    // Nothing is cached: a folder removed during the run comes back on the next call.
    fs::remove_all(tmp_ / "a");
    EXPECT_EQ(carpeta_de_datos(), propia);
    EXPECT_TRUE(fs::is_directory(propia));
}

TEST_F(CarpetaDeDatos, KuvoHomeRelativoNoSeResuelve) {
    const fs::path antes = fs::current_path();
    fs::current_path(tmp_);
    ::setenv("KUVO_HOME", "rel/datos", 1);
    const fs::path p = carpeta_de_datos();
    // Looked up by absolute path, to show that the relative one was created under the current
    // folder.
    const bool creada = fs::is_directory(tmp_ / "rel" / "datos");
    // Restored before the checks, since the working folder is shared by the whole process and tmp_
    // is about to be removed.
    fs::current_path(antes);
    EXPECT_EQ(p, fs::path("rel/datos"));
    EXPECT_TRUE(creada);
}

TEST_F(CarpetaDeDatos, SinKuvoHomeEsKuvoEnLaCarpetaDeDatosXdg) {
    ::unsetenv("KUVO_HOME");
    struct Caso {
        std::optional<std::string> xdg;
        fs::path esperada;
    };
    // An empty XDG_DATA_HOME counts as unset, so it falls back to .local/share under HOME.
    const Caso casos[] = {
        {(tmp_ / "xdg").string(), tmp_ / "xdg" / "Kuvo"},
        {std::nullopt, tmp_ / "casa" / ".local" / "share" / "Kuvo"},
        {"", tmp_ / "casa" / ".local" / "share" / "Kuvo"},
        // A relative XDG_DATA_HOME is not valid and is ignored.
        {"relativa", tmp_ / "casa" / ".local" / "share" / "Kuvo"},
    };
    ::setenv("HOME", (tmp_ / "casa").c_str(), 1);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.xdg.value_or("(sin XDG_DATA_HOME)"));
        if (c.xdg) ::setenv("XDG_DATA_HOME", c.xdg->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(carpeta_de_datos(), c.esperada);
        EXPECT_TRUE(fs::is_directory(c.esperada));
        EXPECT_EQ(modo(c.esperada), 0700u);
    }
}

TEST_F(CarpetaDeDatos, UnArchivoEnElCaminoNoImpideDevolverLaRuta) {
    std::ofstream(tmp_ / "archivo") << "x";
    // Tries a file at the path itself and one in the middle of it. The path is returned in both
    // cases though no folder can be made, so a caller cannot take the result as proof that it
    // exists.
    for (const fs::path& p : {tmp_ / "archivo", tmp_ / "archivo" / "sub" / "datos"}) {
        ::setenv("KUVO_HOME", p.c_str(), 1);
        EXPECT_EQ(carpeta_de_datos(), p);
        EXPECT_FALSE(fs::is_directory(p));
    }
    EXPECT_TRUE(fs::is_regular_file(tmp_ / "archivo"));
    // Here the failure is reported, unlike in carpeta_de_datos.
    EXPECT_FALSE(kuvo::crear_carpeta_privada(tmp_ / "archivo" / "sub"));
}

TEST(UrlDeDatos, Base64EstandarConRelleno) {
    struct Caso {
        const char* mime;
        std::vector<std::uint8_t> bytes;
        const char* url;
    };
    // Two bytes 'a', 'b' split into the six-bit groups 24, 22 and 8, giving YWI plus one = of
    // padding. The bytes fb ff bf give 62, 63, 62, 63, which are + and / only in the standard
    // alphabet; the URL variant would use - and _. No bytes leave just the prefix.
    const Caso casos[] = {
        {"image/png", {}, "data:image/png;base64,"},
        {"image/png", {0x00}, "data:image/png;base64,AA=="},
        {"image/jpeg", {'a', 'b'}, "data:image/jpeg;base64,YWI="},
        {"image/jpeg", {'a', 'b', 'c'}, "data:image/jpeg;base64,YWJj"},
        {"image/png", {0xfb, 0xff, 0xbf}, "data:image/png;base64,+/+/"},
        {"image/png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, "data:image/png;base64,iVBORw0KGgo="},
    };
    for (const auto& c : casos) EXPECT_EQ(url_de_datos(c.mime, c.bytes), c.url);
}

}  // namespace
}  // namespace kuvo::sistema
