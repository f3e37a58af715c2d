#pragma once
// Internal: Asio and the runtime's coroutine API, for .cpp files only; no header may include this.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "app/estado/estado.hpp"

namespace kuvo {
namespace asio = boost::asio;
}

namespace kuvo::estado {

template <class T = void>
using Tarea = asio::awaitable<T>;

// The runtime's io_context (run by several worker threads) and the separate blocking pool.
asio::io_context& runtime();
asio::thread_pool& pool();

// Starts the coroutine detached on the runtime; an exception that escapes it is logged.
void lanzar(Tarea<void> tarea);

namespace detalle {
// al_pool on a given pool, so that a pool that drops its jobs can be shown.
void al_pool_en(asio::thread_pool& pool, std::move_only_function<void()> trabajo,
                std::move_only_function<void(std::optional<std::string>)> fin);
}

// Awaits the job on the blocking pool without holding a runtime worker; the outcome is that of the
// callback form in estado.hpp.
template <class F>
Tarea<ResultadoDe<F>> bloqueante(F trabajo) {
    using R = ResultadoDe<F>;
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        [](auto manejador, F trabajo) {
            bloqueante(std::move(trabajo), [m = std::move(manejador)](R r) mutable {
                auto ex = asio::get_associated_executor(m);
                asio::dispatch(ex, [m = std::move(m), r = std::move(r)]() mutable { std::move(m)(std::move(r)); });
            });
        },
        asio::use_awaitable, std::move(trabajo));
}

// An unbounded queue from any thread to coroutines; used once it is a one-shot reply. Sending never
// waits; what was sent before the queue closed is still received; receiving gives none once the
// queue is closed and empty.
template <class T>
struct Cola {
    using Canal = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;
    struct Estado {
        std::mutex cerrojo;
        bool cerrada = false;
        Canal canal{runtime(), std::numeric_limits<std::size_t>::max()};
    };
    std::shared_ptr<Estado> estado = std::make_shared<Estado>();

    // False once the queue is closed.
    bool enviar(T valor) const {
        std::lock_guard g(estado->cerrojo);
        if (estado->cerrada) return false;
        return estado->canal.try_send(boost::system::error_code{}, std::optional<T>(std::move(valor)));
    }
    // The end goes behind what is already queued, as a mark of its own.
    void cerrar() const {
        std::lock_guard g(estado->cerrojo);
        if (estado->cerrada) return;
        estado->cerrada = true;
        estado->canal.try_send(boost::system::error_code{}, std::nullopt);
    }
    bool abierta() const {
        std::lock_guard g(estado->cerrojo);
        return !estado->cerrada;
    }
    // The callback form of recibir: `listo` gets the value, or none once closed and empty.
    template <class F>
    void al_recibir(F listo) const {
        auto e = estado;
        e->canal.async_receive(
            [e, listo = std::move(listo)](boost::system::error_code ec, std::optional<T> valor) mutable {
                if (ec) return listo(std::optional<T>());
                if (!valor) e->canal.try_send(boost::system::error_code{}, std::nullopt);
                listo(std::move(valor));
            });
    }
    Tarea<std::optional<T>> recibir() const {
        auto e = estado;  // the frame keeps the queue alive even if this handle goes away
        auto [ec, valor] = co_await e->canal.async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return std::nullopt;
        // The end mark stays for every later receiver.
        if (!valor) e->canal.try_send(boost::system::error_code{}, std::nullopt);
        co_return valor;
    }
};

// A mutex for coroutines: waiting for it suspends the task instead of blocking its thread.
struct CerrojoAsincrono {
    using Canal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    std::shared_ptr<Canal> canal = std::make_shared<Canal>(runtime(), 1);

    // Releases the lock when it goes out of scope.
    struct Guarda {
        std::shared_ptr<Canal> canal;
        Guarda(std::shared_ptr<Canal> c) : canal(std::move(c)) {}
        Guarda(Guarda&&) = default;
        Guarda& operator=(Guarda&&) = delete;
        ~Guarda() {
            if (canal) canal->try_receive([](boost::system::error_code) {});
        }
    };

    Tarea<Guarda> bloquear() const {
        auto c = canal;
        co_await c->async_send(boost::system::error_code{}, asio::use_awaitable);
        co_return Guarda(std::move(c));
    }
};

}  // namespace kuvo::estado
