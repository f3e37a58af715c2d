/*
 * Both ends share one heap-allocated state: a mutex, a condition variable, a queue and a liveness
 * flag for each end. enviar appends under the mutex and wakes the receiver, which takes from the
 * front, so messages arrive in the order they were sent. An end clears its own flag when it is
 * closed, destroyed or assigned over, and the state is freed with the last end that holds it.
 * Messages queued before the sender closed can still be received.
 */
#pragma once
// Unbounded channels with one sender and one receiver, for the audio threads' start-up answers and
// stop signals. Dropping the sender closes the channel; once the receiver is gone, sends fail.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kuvo::audio::canal {

namespace detalle {
template <class T>
struct Estado {
    // Guards the queue and both flags; a wait on `cambio` releases it while asleep.
    std::mutex cerrojo;
    std::condition_variable cambio;
    std::deque<T> mensajes;
    bool emisor = true;
    bool receptor = true;
};
}  // namespace detalle

template <class T>
class Emisor {
public:
    Emisor() = default;
    explicit Emisor(std::shared_ptr<detalle::Estado<T>> estado) : estado_(std::move(estado)) {}
    Emisor(Emisor&& otro) noexcept : estado_(std::move(otro.estado_)) {}
    Emisor& operator=(Emisor&& otro) noexcept {
        if (this != &otro) {
            // Closes the channel held until now, so a receiver waiting on it wakes instead of
            // waiting for good.
            cerrar();
            estado_ = std::move(otro.estado_);
        }
        return *this;
    }
    Emisor(const Emisor&) = delete;
    Emisor& operator=(const Emisor&) = delete;
    ~Emisor() { cerrar(); }

    // False when the receiver is gone (the value is dropped) or this end is empty.
    bool enviar(T valor) {
        if (!estado_) return false;
        {
            std::lock_guard cerrojo(estado_->cerrojo);
            if (!estado_->receptor) return false;
            estado_->mensajes.push_back(std::move(valor));
        }
        estado_->cambio.notify_all();
        return true;
    }

    void cerrar() {
        if (!estado_) return;
        {
            std::lock_guard cerrojo(estado_->cerrojo);
            // Changed under the mutex, so a receiver cannot miss it between checking its predicate
            // and falling asleep.
            estado_->emisor = false;
        }
        estado_->cambio.notify_all();
        estado_.reset();
    }

private:
    std::shared_ptr<detalle::Estado<T>> estado_;
};

// After Cerrado no message can come any more; after Vencido one still may, so waiting again makes
// sense.
enum class SinMensaje { Cerrado, Vencido };

template <class T>
class Receptor {
public:
    Receptor() = default;
    explicit Receptor(std::shared_ptr<detalle::Estado<T>> estado) : estado_(std::move(estado)) {}
    Receptor(Receptor&& otro) noexcept : estado_(std::move(otro.estado_)) {}
    Receptor& operator=(Receptor&& otro) noexcept {
        if (this != &otro) {
            soltar();
            estado_ = std::move(otro.estado_);
        }
        return *this;
    }
    Receptor(const Receptor&) = delete;
    Receptor& operator=(const Receptor&) = delete;
    ~Receptor() { soltar(); }

    // Waits for the next message; none once the channel is closed and empty.
    std::optional<T> recibir() {
        if (!estado_) return std::nullopt;
        std::unique_lock cerrojo(estado_->cerrojo);
        estado_->cambio.wait(cerrojo, [&] { return !estado_->mensajes.empty() || !estado_->emisor; });
        return sacar();
    }

    // As recibir, giving up at the time limit.
    std::expected<T, SinMensaje> recibir_hasta(std::chrono::steady_clock::time_point limite) {
        if (!estado_) return std::unexpected(SinMensaje::Cerrado);
        std::unique_lock cerrojo(estado_->cerrojo);
        // The predicate is checked once more at the limit, so a message already queued is
        // delivered even when the limit has passed.
        if (!estado_->cambio.wait_until(cerrojo, limite,
                                        [&] { return !estado_->mensajes.empty() || !estado_->emisor; }))
            return std::unexpected(SinMensaje::Vencido);
        if (auto valor = sacar()) return std::move(*valor);
        return std::unexpected(SinMensaje::Cerrado);
    }

private:
    // Needs the mutex held and a non-null estado_; both callers see to that first.
    std::optional<T> sacar() {
        if (estado_->mensajes.empty()) return std::nullopt;
        std::optional<T> valor(std::move(estado_->mensajes.front()));
        estado_->mensajes.pop_front();
        return valor;
    }

    void soltar() {
        if (!estado_) return;
        // Takes the unread messages out, so their destructors run at the end of the function,
        // after the mutex is released.
        std::deque<T> restos;
        {
            std::lock_guard cerrojo(estado_->cerrojo);
            estado_->receptor = false;
            restos.swap(estado_->mensajes);
        }
        estado_.reset();
    }

    std::shared_ptr<detalle::Estado<T>> estado_;
};

template <class T>
std::pair<Emisor<T>, Receptor<T>> nuevo() {
    auto estado = std::make_shared<detalle::Estado<T>>();
    return {Emisor<T>(estado), Receptor<T>(estado)};
}

}  // namespace kuvo::audio::canal
