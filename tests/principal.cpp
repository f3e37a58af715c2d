// The test program's entry point. It ends as Kuvo does (app/main.cpp): the runtime's workers, the
// blocking pool and detached threads may still be finishing a test's work (a live connection
// closing, a late reply), so the process leaves without running exit handlers and static
// destructors under them: OpenSSL's clean-up, run at exit, would free what a connection's
// teardown is still using.
//
// With KUVO_SONDA_OPENSSL set, OpenSSL's memory is watched: a thread that allocates or frees
// through OpenSSL once its clean-up has begun elsewhere is reported on standard error.

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::atomic<bool> LIMPIANDO{false};
std::atomic<std::thread::id> QUIEN_LIMPIA{};

void vigilar() {
    if (!LIMPIANDO.load() || QUIEN_LIMPIA.load() == std::this_thread::get_id()) return;
    static constexpr char aviso[] = "sonda: OpenSSL usado por otro hilo durante o tras su limpieza\n";
    (void)!::write(STDERR_FILENO, aviso, sizeof aviso - 1);
}

void* reservar(std::size_t n, const char*, int) {
    vigilar();
    return std::malloc(n);
}

void* reasignar(void* p, std::size_t n, const char*, int) {
    vigilar();
    return std::realloc(p, n);
}

void liberar(void* p, const char*, int) {
    if (p) vigilar();
    std::free(p);
}

void instalar_sonda() {
    if (!CRYPTO_set_mem_functions(reservar, reasignar, liberar) || !OPENSSL_atexit([] {
            QUIEN_LIMPIA = std::this_thread::get_id();
            LIMPIANDO = true;
        })) {
        std::fputs("sonda: no se pudo instalar\n", stderr);
        std::_Exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("KUVO_SONDA_OPENSSL")) instalar_sonda();
    testing::InitGoogleTest(&argc, argv);
    const int resultado = RUN_ALL_TESTS();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check that exit would have run.
    __lsan_do_leak_check();
#endif
    std::_Exit(resultado);
}
