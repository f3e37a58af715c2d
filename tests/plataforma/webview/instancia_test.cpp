/*
 * Checks how copies of the program settle on one socket path: tomar either makes the caller
 * Primera, whose socket escuchar then serves, or delivers its arguments to the copy already
 * listening and returns Segunda. Both copies live in this one process, as two calls on the same
 * path. The tests that take a socket each work in a temporary Carpeta of their own.
 */
#include "plataforma/webview/instancia.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kuvo {
namespace {

namespace instancia = plataforma::instancia;

struct Carpeta {
    std::filesystem::path ruta;
    Carpeta() {
        // mkdtemp writes the chosen name over the XXXXXX, so it needs a writable string.
        std::string plantilla = (std::filesystem::temp_directory_path() / "kuvo-instancia.XXXXXX").string();
        ruta = ::mkdtemp(plantilla.data());
    }
    ~Carpeta() {
        // With an error_code, a failed removal is not thrown out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(ruta, ec);
    }
};

TEST(Instancia, LaSegundaEntregaSusArgumentosALaPrimera) {
    Carpeta c;
    auto socket = c.ruta / "run" / "instancia";
    auto primera = instancia::tomar(socket, {});
    ASSERT_TRUE(primera) << primera.error().mensaje;
    ASSERT_TRUE(std::holds_alternative<instancia::Primera>(*primera));
    struct stat st {};
    ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The handler fills llegados under m while the test waits, so both sides take the lock.
    std::mutex m;
    std::condition_variable cv;
    std::vector<instancia::Mensaje> llegados;
    instancia::escuchar(std::get<instancia::Primera>(*primera), [&](instancia::Mensaje msg) {
        std::lock_guard g(m);
        llegados.push_back(std::move(msg));
        cv.notify_all();
    });

    // "dos tres" must arrive as one argument, its space intact.
    auto segunda = instancia::tomar(socket, {{"--uno", "dos tres"}, "/tmp/aquí"});
    ASSERT_TRUE(segunda) << segunda.error().mensaje;
    EXPECT_TRUE(std::holds_alternative<instancia::Segunda>(*segunda));
    std::unique_lock g(m);
    // The predicate is tested before sleeping, so a message that arrived earlier is not missed.
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return !llegados.empty(); }));
    EXPECT_EQ(llegados[0].argumentos, (std::vector<std::string>{"--uno", "dos tres"}));
    EXPECT_EQ(llegados[0].carpeta, "/tmp/aquí");
}

TEST(Instancia, UnSocketAbandonadoSeReemplazaYUnaCarpetaAbiertaSeCierra) {
    Carpeta c;
    auto carpeta = c.ruta / "run";
    std::filesystem::create_directory(carpeta);
    ::chmod(carpeta.c_str(), 0755);
    auto socket = carpeta / "instancia";
    auto vieja = instancia::tomar(socket, {});
    ASSERT_TRUE(vieja);
    ::close(std::get<instancia::Primera>(*vieja).socket);  // the copy that owned it ended

    // Closing the descriptor leaves the socket's name on disk with nobody listening; tomar must
    // take it over and not count as Segunda.
    auto nueva = instancia::tomar(socket, {});
    ASSERT_TRUE(nueva) << nueva.error().mensaje;
    EXPECT_TRUE(std::holds_alternative<instancia::Primera>(*nueva));
    ::close(std::get<instancia::Primera>(*nueva).socket);
    struct stat st {};
    ASSERT_EQ(::stat(carpeta.c_str(), &st), 0);
    // The folder already existed with 0755, so tomar has to tighten it, not just create it with
    // the right mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Instancia, RechazaUnaCarpetaQueNoEsUnaCarpeta) {
    Carpeta c;
    auto enlace = c.ruta / "run";
    // The link leads to a real folder, so a check that followed links would accept it.
    std::filesystem::create_directory_symlink("/tmp", enlace);
    EXPECT_FALSE(instancia::tomar(enlace / "instancia", {}));
}

TEST(Instancia, RutaPorUsuario) {
    auto r = instancia::ruta_por_defecto();
    EXPECT_EQ(r.filename(), "instancia");
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) EXPECT_EQ(r.parent_path(), std::filesystem::path(xdg) / "dev.kuvo.app");
    else EXPECT_NE(r.parent_path().filename().string().find(std::to_string(::getuid())), std::string::npos);
}

}  // namespace
}  // namespace kuvo
