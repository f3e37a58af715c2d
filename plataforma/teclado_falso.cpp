/*
 * Plays the keyboard for tests from plain fields under one mutex. The test sets the keys, buttons
 * and occupied grabs, and the program's calls read them or leave counts and lists behind for the
 * test to check. meter queues an event and wakes esperar, which hands events out in the order they
 * came.
 */
#include "plataforma/teclado_falso.hpp"

#include <algorithm>

namespace kuvo::plataforma::teclado {

Teclas TecladoFalso::teclas() {
    std::lock_guard g(cerrojo_);
    return teclas_;
}

Teclas TecladoFalso::botones() {
    std::lock_guard g(cerrojo_);
    ++lecturas_botones_;
    return botones_;
}

void TecladoFalso::tecla_muda() {
    std::lock_guard g(cerrojo_);
    ++mudas_;
}

void TecladoFalso::despertar() {
    {
        std::lock_guard g(cerrojo_);
        despierto_ = true;
    }
    cambio_.notify_all();
}

std::vector<Agarre> TecladoFalso::agarrar(const std::vector<Agarre>& agarres) {
    std::lock_guard g(cerrojo_);
    // Each call starts from nothing, so earlier grabs do not add up. Asked for A and B with B in
    // ocupados_, it keeps A in agarrados_ and returns B.
    agarrados_.clear();
    std::vector<Agarre> rechazados;
    for (const auto& a : agarres) {
        if (std::find(ocupados_.begin(), ocupados_.end(), a) != ocupados_.end()) rechazados.push_back(a);
        else agarrados_.push_back(a);
    }
    return rechazados;
}

std::optional<Evento> TecladoFalso::esperar(std::chrono::milliseconds como_mucho) {
    std::unique_lock g(cerrojo_);
    cambio_.wait_for(g, como_mucho, [&] { return despierto_ || !eventos_.empty(); });
    // An event wins over a wake: if both are there, despierto_ stays set, and the next call with
    // an empty queue returns none at once instead of waiting.
    if (!eventos_.empty()) {
        Evento e = eventos_.front();
        eventos_.pop_front();
        return e;
    }
    despierto_ = false;
    return std::nullopt;
}

void TecladoFalso::decidir(bool tragar) {
    std::lock_guard g(cerrojo_);
    decisiones_.push_back(tragar);
}

void TecladoFalso::poner_teclas(Teclas t) {
    std::lock_guard g(cerrojo_);
    teclas_ = t;
}

void TecladoFalso::poner_botones(Teclas b) {
    std::lock_guard g(cerrojo_);
    botones_ = b;
}

void TecladoFalso::poner_ocupados(std::vector<Agarre> ocupados) {
    std::lock_guard g(cerrojo_);
    ocupados_ = std::move(ocupados);
}

void TecladoFalso::meter(Evento e) {
    {
        std::lock_guard g(cerrojo_);
        eventos_.push_back(e);
    }
    cambio_.notify_all();
}

int TecladoFalso::mudas() const {
    std::lock_guard g(cerrojo_);
    return mudas_;
}

int TecladoFalso::lecturas_de_botones() const {
    std::lock_guard g(cerrojo_);
    return lecturas_botones_;
}

std::vector<Agarre> TecladoFalso::agarrados() const {
    std::lock_guard g(cerrojo_);
    return agarrados_;
}

std::vector<bool> TecladoFalso::decisiones() const {
    std::lock_guard g(cerrojo_);
    return decisiones_;
}

}  // namespace kuvo::plataforma::teclado
