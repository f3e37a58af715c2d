/*
 * Starts the built program as a child process on a throwaway data folder and checks what that
 * leaves on disk, on its error stream and in its exit code. correr launches it, collects both
 * streams and stops it once a condition holds, and the fixture supplies the folder and those
 * conditions, most of them read from the log. Hook mode must leave no folder behind, a normal
 * start must set the previous log aside, and a damaged database must be announced and left as it
 * was. The last test calls the rotation directly, without a child.
 */
#include "app/main/arranque.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace kuvo::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, so callers for whom that matters check that
// it exists.
std::string leer(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The built program beside the test binary: build/tests/kuvo_pruebas → build/kuvo.
fs::path programa() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "kuvo";
}

// The code stays -1 when the program could not be launched and when a signal ended it, including
// the SIGKILL sent by correr.
struct Salida {
    int codigo = -1;
    std::string out, err;
};

// Runs the program with KUVO_HOME set to `casa` until it ends (bounded). Should it run on, as the
// assistant does once it has windows, it is stopped when `listo` holds or after 10 s.
Salida correr(const fs::path& casa, std::vector<std::string> args, std::function<bool()> listo = {}) {
    // An inherited KUVO_HOME is left out so that the child finds a single value, the test's own.
    std::vector<std::string> entorno;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("KUVO_HOME=")) entorno.emplace_back(*e);
    entorno.push_back("KUVO_HOME=" + casa.string());
    // These arrays point into entorno, ruta and args. They are filled once entorno is complete,
    // because its growth would move the strings, and both must end in a null pointer.
    std::vector<char*> envp, argv;
    for (auto& e : entorno) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string ruta = programa().string();
    argv.push_back(ruta.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    // O_CLOEXEC closes the pipe ends in the child when the program starts. The copies made on 1
    // and 2 do not inherit the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid;
    int r = posix_spawn(&pid, ruta.c_str(), &fa, nullptr, argv.data(), envp.data());
    // The parent's write ends are closed next. While one stayed open, drenar would never reach the
    // end of the stream and the joins below would hang.
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    Salida s;
    if (r != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return s;
    }
    auto drenar = [](int fd, std::string& destino) {
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) destino.append(buf, n);
        ::close(fd);
    };
    // Both pipes are drained while the child runs: a full pipe would block it, and reading one
    // after the other could wait forever.
    std::thread a(drenar, out[0], std::ref(s.out)), b(drenar, err[0], std::ref(s.err));
    int estado = 0;
    auto limite = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        // Asked before listo, so a program that ended by itself keeps its own exit code even when
        // the condition holds as well.
        if (::waitpid(pid, &estado, WNOHANG) == pid) break;
        if ((listo && listo()) || std::chrono::steady_clock::now() > limite) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &estado, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // The threads write into s, so they must finish before it is returned.
    a.join();
    b.join();
    s.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    return s;
}

class Arranque : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(programa())) GTEST_SKIP() << "the program is not built beside the tests: " << programa();
        // The folder is removed but not created, so a test can tell whether the program made it.
        // The process id and the test name keep runs apart.
        casa = fs::temp_directory_path() / ("kuvo-arranque-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(casa);
    }
    void TearDown() override { fs::remove_all(casa); }
    fs::path casa;
    fs::path log() const { return casa / "registro.log"; }
    fs::path anterior() const { return casa / "registro-anterior.log"; }
    // correr calls this repeatedly while the program runs. With no text it is enough that the log
    // exists.
    std::function<bool()> con_registro(std::string texto = {}) {
        return [this, texto] { return fs::exists(log()) && leer(log()).find(texto) != std::string::npos; };
    }
};

TEST_F(Arranque, ElModoGanchoNoTocaNadaDelAsistente) {
    // No condition is given: the program must end by itself within 10 s, since being killed would
    // give -1 and not 0.
    auto s = correr(casa, {"--claude-hook"});
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(s.out, "");
    EXPECT_FALSE(fs::exists(casa)) << "no data folder, no log, no database";

    s = correr(casa, {"--claude-hook", "Stop"});
    EXPECT_EQ(s.codigo, 0);
    EXPECT_FALSE(fs::exists(casa));
}

TEST_F(Arranque, ElGanchoComoSegundoArgumentoArrancaElAsistente) {
    // The flag counts only as the first argument. In second place the assistant starts normally
    // and opens its log.
    correr(casa, {"otro", "--claude-hook"}, con_registro());
    EXPECT_TRUE(fs::exists(log()));
}

TEST_F(Arranque, LosRegistrosRotanDeUnaEjecucionALaSiguiente) {
    correr(casa, {}, con_registro());
    ASSERT_TRUE(fs::exists(log())) << "first start ever: a new log";
    EXPECT_FALSE(fs::exists(anterior())) << "nothing to rotate on the first start";
    EXPECT_EQ(fs::status(log()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The first round has no registro-anterior.log to replace and the second does.
    for (int vuelta = 0; vuelta < 2; ++vuelta) {
        struct stat antes {};
        ASSERT_EQ(::stat(log().c_str(), &antes), 0);
        std::string contenido = leer(log());
        // Waits until both halves are done: the old log under its new name and a new log in place.
        // Inodes tell a rename from a copy, and the new log cannot reuse the old number while the
        // moved file still holds it.
        auto rotado = [&] {
            struct stat a {}, n {};
            return ::stat(anterior().c_str(), &a) == 0 && a.st_ino == antes.st_ino && ::stat(log().c_str(), &n) == 0 &&
                   n.st_ino != antes.st_ino;
        };
        correr(casa, {}, rotado);
        struct stat ahora {}, movido {};
        ASSERT_EQ(::stat(anterior().c_str(), &movido), 0);
        ASSERT_EQ(::stat(log().c_str(), &ahora), 0);
        EXPECT_EQ(movido.st_ino, antes.st_ino) << "the previous run's log became registro-anterior.log";
        EXPECT_NE(ahora.st_ino, antes.st_ino) << "and this run has a log of its own";
        EXPECT_EQ(leer(anterior()), contenido);
    }
}

TEST_F(Arranque, UnaBaseDeDatosDanadaAvisaYSeSigueEnMemoria) {
    fs::create_directories(casa);
    // 4096 letters are not a database, so opening it must fail.
    const std::string basura(4096, 'z');
    std::ofstream(casa / "kuvo.db", std::ios::binary) << basura;
    const std::string aviso = "No pude abrir los datos de Kuvo (";
    auto s = correr(casa, {}, con_registro(aviso));
    EXPECT_NE(s.codigo, 101) << "the in-memory store opened";

    std::string registro = leer(log());
    auto pos = registro.find(aviso);
    ASSERT_NE(pos, std::string::npos) << registro;
    auto fin = registro.find('\n', pos);
    std::string linea = registro.substr(pos, fin - pos);
    EXPECT_TRUE(linea.ends_with("); esta vez no se guardará nada.")) << linea;
    // The line starts with its stamp in the file and reaches the inherited stream as written.
    ASSERT_GE(pos, 13u);
    // The 13 characters before the notice are the stamp: it ends in a space, with a dot and three
    // more characters ahead of that.
    EXPECT_EQ(registro[pos - 1], ' ');
    EXPECT_EQ(registro[pos - 5], '.');
    EXPECT_NE(s.err.find(linea + "\n"), std::string::npos) << s.err;
    EXPECT_EQ(s.err.find(registro.substr(pos - 13, 13) + aviso), std::string::npos) << "no stamps outside the file";

    EXPECT_EQ(leer(casa / "kuvo.db"), basura) << "nothing is saved into the damaged file";
}

TEST(Rotacion, SinRegistroPrevioNoPasaNada) {
    auto casa = fs::temp_directory_path() / ("kuvo-rotar-" + std::to_string(::getpid()));
    fs::remove_all(casa);
    fs::create_directories(casa);
    rotar_registros(casa);
    EXPECT_FALSE(fs::exists(casa / "registro-anterior.log"));
    // Each temporary stream closes at the end of its statement, so the text is on disk before the
    // rotation. The old "cero" is replaced, and rotating creates no new registro.log.
    std::ofstream(casa / "registro.log") << "uno";
    std::ofstream(casa / "registro-anterior.log") << "cero";
    rotar_registros(casa);
    EXPECT_EQ(leer(casa / "registro-anterior.log"), "uno");
    EXPECT_FALSE(fs::exists(casa / "registro.log"));
    fs::remove_all(casa);
}

}  // namespace
}  // namespace kuvo::main
