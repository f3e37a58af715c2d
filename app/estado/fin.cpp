// The end of the run: loops and runtime workers leave in order before the process exits, so none
// of them runs into state that the exit tears down.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/estado/asio.hpp"

namespace kuvo::estado {

namespace {

struct Fin {
    std::mutex cerrojo;
    std::condition_variable cambio;
    bool terminando = false;
    int vivas = 0;
};

Fin& fin() {
    // Never destroyed: loops may still look at it while the process ends.
    static Fin* f = new Fin;
    return *f;
}

std::atomic<bool> TERMINANDO{false};

}  // namespace

bool terminando() { return TERMINANDO.load(std::memory_order_relaxed); }

bool dormir(std::chrono::steady_clock::duration d) {
    Fin& f = fin();
    std::unique_lock g(f.cerrojo);
    return !f.cambio.wait_for(g, d, [&] { return f.terminando; });
}

Vuelta::Vuelta() {
    Fin& f = fin();
    std::lock_guard g(f.cerrojo);
    ++f.vivas;
}

Vuelta::~Vuelta() {
    Fin& f = fin();
    std::lock_guard g(f.cerrojo);
    --f.vivas;
    f.cambio.notify_all();
}

bool terminar(std::chrono::milliseconds plazo) {
    Fin& f = fin();
    {
        std::lock_guard g(f.cerrojo);
        f.terminando = true;
        TERMINANDO.store(true);
    }
    f.cambio.notify_all();
    // Tasks still queued are dropped; the workers' run() returns and they leave.
    runtime().stop();
    pool().stop();
    std::unique_lock g(f.cerrojo);
    return f.cambio.wait_for(g, plazo, [&] { return f.vivas == 0; });
}

}  // namespace kuvo::estado
