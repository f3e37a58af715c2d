#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/estado/asio.hpp"
#include "comun/diag.hpp"

namespace kuvo::estado {

namespace {

// Jobs that wait on devices or on the user can hold a thread for long; keep room for many.
constexpr unsigned HILOS_DEL_POOL = 32;

struct Runtime {
    asio::io_context contexto;
    asio::executor_work_guard<asio::io_context::executor_type> guarda{contexto.get_executor()};
    unsigned hilos = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    // No thread of its own: one joins it (attach) each time a job finds every thread taken, up to
    // HILOS_DEL_POOL, and stays. A resting program holds only the threads it has needed at once.
    asio::thread_pool pool{0};
    std::atomic<unsigned> hilos_del_pool{0};
    std::atomic<unsigned> trabajos{0};  // queued or running
};

void trabajar(asio::io_context& contexto) {
    Vuelta vuelta;
    // A task that throws ends only itself: the worker logs it and goes on.
    for (;;) {
        try {
            contexto.run();
            return;
        } catch (...) {
            diag::linea("estado", descripcion_de_fallo(0, std::current_exception()));
        }
    }
}

Runtime& rt() {
    // Never destroyed: detached tasks may still run while the process ends.
    static Runtime* r = [] {
        auto* nuevo = new Runtime;
        for (unsigned i = 0; i < nuevo->hilos; ++i) std::thread([nuevo] { trabajar(nuevo->contexto); }).detach();
        return nuevo;
    }();
    return *r;
}

std::atomic<std::uint64_t> SIGUIENTE_TAREA{1};

void avisar(std::move_only_function<void(std::optional<std::string>)> fin, std::optional<std::string> fallido) {
    asio::post(rt().contexto, [fin = std::move(fin), fallido = std::move(fallido)]() mutable { fin(std::move(fallido)); });
}

struct Trabajo {
    std::uint64_t numero;
    std::move_only_function<void()> cuerpo;
    std::move_only_function<void(std::optional<std::string>)> fin;
    bool hecho = false;

    Trabajo(std::move_only_function<void()> c, std::move_only_function<void(std::optional<std::string>)> f)
        : numero(SIGUIENTE_TAREA.fetch_add(1)), cuerpo(std::move(c)), fin(std::move(f)) {}
    Trabajo(const Trabajo&) = delete;
    Trabajo& operator=(const Trabajo&) = delete;
    // A pool that shuts down drops its queued jobs: their callers still get an answer.
    ~Trabajo() {
        if (!hecho && fin) avisar(std::move(fin), "la tarea " + std::to_string(numero) + " se canceló");
    }
};

}  // namespace

asio::io_context& runtime() { return rt().contexto; }
asio::thread_pool& pool() { return rt().pool; }

unsigned hilos_del_runtime() { return rt().hilos; }
unsigned hilos_del_pool() { return HILOS_DEL_POOL; }

void lanzar(std::function<void()> tarea) { asio::post(rt().contexto, std::move(tarea)); }

void lanzar(Tarea<void> tarea) {
    asio::co_spawn(rt().contexto, std::move(tarea), [](std::exception_ptr e) {
        if (e) diag::linea("estado", descripcion_de_fallo(0, e));
    });
}

std::string descripcion_de_fallo(std::uint64_t tarea, std::exception_ptr e) {
    std::string quien = tarea ? "la tarea " + std::to_string(tarea) : std::string("una tarea");
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return quien + " falló: " + x.what();
    } catch (...) {
        return quien + " falló";
    }
}

namespace detalle {

void al_pool_en(asio::thread_pool& pool, std::move_only_function<void()> trabajo,
                std::move_only_function<void(std::optional<std::string>)> fin) {
    auto t = std::make_unique<Trabajo>(std::move(trabajo), std::move(fin));
    asio::post(pool, [t = std::move(t)]() mutable {
        std::optional<std::string> fallido;
        try {
            t->cuerpo();
        } catch (...) {
            fallido = descripcion_de_fallo(t->numero, std::current_exception());
        }
        t->hecho = true;
        // The job and what it captured are gone before its caller goes on: a caller resumed on
        // another thread never races the destruction of its own job.
        t->cuerpo = nullptr;
        // Straight from the pool thread: one hand-over less than going back through the runtime.
        auto fin = std::move(t->fin);
        fin(std::move(fallido));
    });
}

void al_pool(std::move_only_function<void()> trabajo, std::move_only_function<void(std::optional<std::string>)> fin) {
    Runtime& r = rt();
    const unsigned n = r.trabajos.fetch_add(1) + 1;
    // As many threads as jobs at once, up to the bound: a job never waits behind another that
    // waits on it.
    for (unsigned h = r.hilos_del_pool.load(); n > h && h < HILOS_DEL_POOL;) {
        if (!r.hilos_del_pool.compare_exchange_weak(h, h + 1)) continue;
        try {
            std::thread([&r] { r.pool.attach(); }).detach();
        } catch (const std::system_error& e) {
            // The queued job waits for a thread already there; with none, nothing would run it.
            diag::linea("estado", std::string("no se pudo iniciar un hilo del pool: ") + e.what());
            if (r.hilos_del_pool.fetch_sub(1) == 1) std::abort();
        }
        break;
    }
    al_pool_en(r.pool, std::move(trabajo),
               [&r, fin = std::move(fin)](std::optional<std::string> fallido) mutable {
                   // The thread counts as taken until the caller's continuation is done with it.
                   fin(std::move(fallido));
                   r.trabajos.fetch_sub(1);
               });
}

}  // namespace detalle

}  // namespace kuvo::estado
