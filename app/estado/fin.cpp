// The end of the run: loops and runtime workers leave in order before the process exits, so none
// of them runs into state that the exit tears down.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "app/estado/asio.hpp"

namespace kuvo::estado {

namespace {

struct Fin {
    std::mutex cerrojo;
    std::condition_variable cambio;
    bool terminando = false;
    int vivas = 0;
    std::vector<std::function<void()>> despertadores;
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

void al_terminar(std::function<void()> despertar) {
    Fin& f = fin();
    {
        std::lock_guard g(f.cerrojo);
        if (!f.terminando) {
            f.despertadores.push_back(std::move(despertar));
            return;
        }
    }
    despertar();
}

bool terminar(std::chrono::milliseconds plazo) {
    Fin& f = fin();
    std::vector<std::function<void()>> despertadores;
    {
        std::lock_guard g(f.cerrojo);
        f.terminando = true;
        TERMINANDO.store(true);
        despertadores.swap(f.despertadores);
    }
    f.cambio.notify_all();
    for (auto& d : despertadores) d();
    // Tasks still queued are dropped; the workers' run() returns and they leave.
    runtime().stop();
    pool().stop();
    std::unique_lock g(f.cerrojo);
    return f.cambio.wait_for(g, plazo, [&] { return f.vivas == 0; });
}

}  // namespace kuvo::estado
