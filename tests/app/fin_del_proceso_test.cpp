// The end of a test process: a voice test leaves its live connection closing on the runtime when
// it returns. Run again as a child with OpenSSL's memory watched (tests/principal.cpp), the end
// must not let OpenSSL's clean-up run under that teardown: that race corrupted the heap at exit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

TEST(FinDelProceso, NingunHiloUsaOpenSslMientrasSeLimpia) {
    for (int vez = 0; vez < 5; ++vez) {
        SCOPED_TRACE("vez " + std::to_string(vez));
        int tubo[2];
        ASSERT_EQ(::pipe(tubo), 0);
        posix_spawn_file_actions_t acciones;
        posix_spawn_file_actions_init(&acciones);
        posix_spawn_file_actions_adddup2(&acciones, tubo[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&acciones, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&acciones, tubo[0]);
        std::string filtro = "--gtest_filter=VozLlamadas.LaMismaLlamadaDosVecesUnaSolaRespuesta";
        std::string programa = "/proc/self/exe";
        char* argv[] = {programa.data(), filtro.data(), nullptr};
        std::vector<std::string> env{"KUVO_SONDA_OPENSSL=1"};
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t hijo = -1;
        const int r = posix_spawn(&hijo, "/proc/self/exe", &acciones, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&acciones);
        ::close(tubo[1]);
        ASSERT_EQ(r, 0);
        // The child's standard error, until it closes; a child stuck for two minutes is killed.
        std::string errores;
        char buf[4096];
        const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (;;) {
            const auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
            pollfd f{tubo[0], POLLIN, 0};
            const int listo = queda.count() > 0 ? ::poll(&f, 1, static_cast<int>(queda.count())) : 0;
            if (listo < 0 && errno == EINTR) continue;
            if (listo <= 0) {
                ::kill(hijo, SIGKILL);
                ADD_FAILURE() << "el proceso hijo no terminó";
                break;
            }
            const ssize_t n = ::read(tubo[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            errores.append(buf, static_cast<std::size_t>(n));
        }
        ::close(tubo[0]);
        int estado = 0;
        ::waitpid(hijo, &estado, 0);
        EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << errores;
        EXPECT_EQ(errores.find("sonda:"), std::string::npos) << errores;
    }
}

}  // namespace
