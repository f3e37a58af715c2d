// A fuzzer's corpus replayed once without libFuzzer, in the normal build: every file of the
// folders (or the files) named goes through the fuzzer's LLVMFuzzerTestOneInput in name order. An
// input that crashes, aborts or outlasts the bound ends the run with the input's name.
//   <fuzzer> [--plazo=<seconds>] <folder or file>...      (bound: 3 s an input)

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n);

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

namespace {

// The input being read, for the signal handler: written only between inputs.
char ACTUAL[4096] = "";

// Runs inside a signal handler, so it keeps to write and strlen: printf could block on a lock that
// the interrupted code holds.
void escribir_aviso(const char* a, const char* b, const char* c) {
    for (const char* s : {a, b, c}) (void)!::write(STDERR_FILENO, s, std::strlen(s));
}

// Putting the default action back before raising the signal again makes the process die of that
// same signal, so its caller sees a crash and not a normal exit.
void al_caer(int senal) {
    escribir_aviso("fuzz: la entrada ", ACTUAL, " hizo caer el programa\n");
    ::signal(senal, SIG_DFL);
    ::raise(senal);
}

// Ends the process when one input runs past the bound.
class Vigia {
public:
    explicit Vigia(std::chrono::seconds plazo) : plazo_(plazo), hilo_([this] { vigilar(); }) {}
    // Reached when main returns early on an unreadable file; a full run leaves through _Exit. fin_
    // is set under the lock so the watcher cannot miss it between its check and its wait.
    ~Vigia() {
        {
            std::lock_guard l(m_);
            fin_ = true;
        }
        cv_.notify_all();
        hilo_.join();
    }
    void empieza() {
        std::lock_guard l(m_);
        limite_ = Reloj::now() + plazo_;
        // If acaba and the next empieza both run before the watcher wakes, limite_ is set again,
        // and this number alone shows that the deadline being waited for is stale.
        ++vuelta_;
        cv_.notify_all();
    }
    void acaba() {
        std::lock_guard l(m_);
        limite_.reset();
        cv_.notify_all();
    }

private:
    void vigilar() {
        std::unique_lock l(m_);
        while (!fin_) {
            if (!limite_) {
                cv_.wait(l);
                continue;
            }
            const auto vuelta = vuelta_;
            // False means the deadline passed with the same input still running. The lock is held
            // from here on, so main cannot get through acaba and rewrite ACTUAL while it is
            // printed.
            if (cv_.wait_until(l, *limite_, [&] { return fin_ || !limite_ || vuelta_ != vuelta; })) continue;
            std::fprintf(stderr, "fuzz: la entrada %s pasó de %lld s\n", ACTUAL, static_cast<long long>(plazo_.count()));
            std::fflush(stderr);
            // The main thread is still inside the input, so destructors and exit handlers must not
            // run under it.
            std::_Exit(1);
        }
    }

    std::chrono::seconds plazo_;
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<Reloj::time_point> limite_;
    std::uint64_t vuelta_ = 0;
    bool fin_ = false;
    // Must stay last: members are built in this order, and the thread uses the ones above as soon
    // as it starts.
    std::thread hilo_;
};

}  // namespace

int main(int argc, char** argv) {
    long long segundos = 3;
    std::vector<fs::path> entradas;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a.starts_with("--plazo=")) {
            // Skips the 8 characters of the option. Text that is no number gives 0, which the
            // check after the loop answers with the usage message.
            segundos = std::atoll(argv[i] + 8);
            continue;
        }
        std::error_code ec;
        if (fs::is_directory(a, ec)) {
            for (const auto& e : fs::directory_iterator(a, ec))
                if (e.is_regular_file(ec)) entradas.push_back(e.path());
        } else if (fs::is_regular_file(a, ec)) {
            entradas.push_back(a);
        } else {
            std::fprintf(stderr, "fuzz: no existe %s\n", argv[i]);
            return 2;
        }
    }
    if (entradas.empty() || segundos <= 0) {
        std::fprintf(stderr, "fuzz: uso: %s [--plazo=<segundos>] <carpeta o archivo>...\n", argv[0]);
        return 2;
    }
    std::ranges::sort(entradas);

    // Set before the fuzzer's own setup, so a crash there is reported too, with an empty input
    // name.
    for (int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(s, al_caer);
    LLVMFuzzerInitialize(&argc, &argv);

    Vigia vigia{std::chrono::seconds(segundos)};
    Reloj::duration mas_lenta{};
    std::string la_mas_lenta;
    for (const auto& ruta : entradas) {
        std::ifstream f(ruta, std::ios::binary);
        const std::string datos{std::istreambuf_iterator<char>(f), {}};
        if (!f.good() && !f.eof()) {
            std::fprintf(stderr, "fuzz: no se pudo leer %s\n", ruta.c_str());
            return 2;
        }
        // Must come before empieza and the call, since both the handler and the watcher print this
        // name. A longer path is cut to 4095 bytes.
        std::snprintf(ACTUAL, sizeof ACTUAL, "%s", ruta.c_str());
        const auto inicio = Reloj::now();
        vigia.empieza();
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(datos.data()), datos.size());
        vigia.acaba();
        if (const auto t = Reloj::now() - inicio; t > mas_lenta) {
            mas_lenta = t;
            la_mas_lenta = ruta.filename().string();
        }
    }
    std::printf("fuzz: %zu entradas, la más lenta %s en %lld ms\n", entradas.size(), la_mas_lenta.c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(mas_lenta).count()));
    // _Exit does not flush stdio, so without this the summary could be lost when the output is a
    // pipe.
    std::fflush(nullptr);
    // The readers may leave threads behind (the bus's, a pool's): no exit handlers under them.
    std::error_code ec;
    fs::remove_all(kuvo::fuzz::carpeta(), ec);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check normally runs at exit, which _Exit skips, so it is asked for here; a leak
    // found ends the process with an error by default.
    __lsan_do_leak_check();
#endif
    std::_Exit(0);
}
