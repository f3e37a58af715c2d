#pragma once
// The application state that every command and background task reaches, the asynchronous runtime
// that runs tasks on several worker threads, and its separate pool for blocking work.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/http.hpp"
#include "comun/error.hpp"

namespace kuvo::datos {
struct Datos;
}

namespace kuvo::estado {

// A value behind its own small lock, held only for one read or write.
template <class T>
struct Celda {
    mutable std::mutex cerrojo;
    T valor{};

    T leer() const {
        std::lock_guard g(cerrojo);
        return valor;
    }
    void poner(T v) {
        std::lock_guard g(cerrojo);
        valor = std::move(v);
    }
    // Reads and empties.
    T tomar() {
        std::lock_guard g(cerrojo);
        return std::exchange(valor, T{});
    }
};

// An X11 window id; 0 is none.
using Ventana = unsigned long;
using Instante = std::chrono::steady_clock::time_point;

struct AppState {
    std::shared_ptr<datos::Datos> datos;
    http::Cliente cliente;
    Celda<Ventana> ventana_anterior;
    Celda<std::optional<Instante>> pulsado_voz;
    Celda<std::optional<Instante>> ultimo_dictado;
    Celda<bool> dictado_fijo;

    // Builds the shared HTTP client (user agent "Kuvo", 10 s for a whole request) and empty fields.
    // Fails only when no HTTP client can be built at all.
    static Resultado<std::shared_ptr<AppState>> nuevo(std::shared_ptr<datos::Datos> datos);
};

// ---- Ending the run ----

// Whether the program has started to end. Loops check it on every turn and sleep through
// `dormir`, which wakes as soon as the end begins.
bool terminando();

// Sleeps for `d`, less when the program starts ending meanwhile; false once it is ending.
bool dormir(std::chrono::steady_clock::duration d);

// A loop thread holds one while it runs, so the end can wait for it to leave.
struct Vuelta {
    Vuelta();
    ~Vuelta();
    Vuelta(const Vuelta&) = delete;
    Vuelta& operator=(const Vuelta&) = delete;
};

// Starts the end: every loop is asked to leave, the runtime stops taking tasks and its workers
// return. Waits up to `plazo` for the loops and workers; true when they all left in time.
bool terminar(std::chrono::milliseconds plazo);

// Runs `f` once the end begins (at once when it already has): for loops that sleep on something of
// their own (a descriptor, a condition) instead of `dormir`, so that they are woken to leave.
void al_terminar(std::function<void()> f);

// ---- Runtime ----

// Runs the function as a task on a runtime worker thread. An exception it throws is logged and
// ends only that task.
void lanzar(std::function<void()> tarea);

// How many worker threads run tasks, and how many run blocking jobs.
unsigned hilos_del_runtime();
unsigned hilos_del_pool();

namespace detalle {

// Runs `trabajo` on the blocking pool, then `fin` on that pool thread: with nothing when the job
// returned, with the description of the failed job when it threw. A job the pool drops unrun gets
// `fin` with its cancellation on a runtime worker.
void al_pool(std::move_only_function<void()> trabajo, std::move_only_function<void(std::optional<std::string>)> fin);

template <class R>
struct Salida {
    using Tipo = Resultado<R>;
    template <class V>
    static Tipo de(V&& v) {
        return Tipo(std::forward<V>(v));
    }
};
template <class T>
struct Salida<std::expected<T, Error>> {
    using Tipo = Resultado<T>;
    // Only the outermost message travels on: it is what the command rejects with.
    template <class V>
    static Tipo de(V&& r) {
        if (r) return Tipo(std::forward<V>(r));
        return std::unexpected(Error(r.error().mensaje));
    }
};
template <>
struct Salida<void> {
    using Tipo = Resultado<void>;
};

template <class F>
using SalidaDe = Salida<std::remove_cvref_t<std::invoke_result_t<F&>>>;

template <class F>
typename SalidaDe<F>::Tipo correr(F& trabajo) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        trabajo();
        return {};
    } else {
        return SalidaDe<F>::de(trabajo());
    }
}

}  // namespace detalle

// The job's outcome as a blocking command answers it: a value unchanged, an error as its own
// outermost message, a job that threw or was dropped as the runtime's description of it.
template <class F>
using ResultadoDe = typename detalle::SalidaDe<F>::Tipo;

// Hands the job (returning a value, a Resultado or nothing) to the blocking pool and calls `listo`
// with its outcome, on the pool thread that ran it. No runtime worker waits meanwhile.
template <class F, class L>
void bloqueante(F trabajo, L listo) {
    using R = ResultadoDe<F>;
    auto salida = std::make_shared<std::optional<R>>();
    detalle::al_pool(
        [trabajo = std::move(trabajo), salida]() mutable { salida->emplace(detalle::correr(trabajo)); },
        [salida, listo = std::move(listo)](std::optional<std::string> fallido) mutable {
            if (fallido) listo(R(std::unexpected(Error(std::move(*fallido)))));
            else listo(std::move(**salida));
        });
}

// The runtime's description of a job that threw.
std::string descripcion_de_fallo(std::uint64_t tarea, std::exception_ptr e);

}  // namespace kuvo::estado
