#pragma once
// A scripted keyboard for tests: the keys and buttons down are fields the test sets, events are
// queued by the test, and what the program asks of it is recorded.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "plataforma/teclado.hpp"

namespace kuvo::plataforma::teclado {

class TecladoFalso final : public Teclado {
public:
    Teclas teclas() override;
    Teclas botones() override;
    void tecla_muda() override;
    void despertar() override;
    std::vector<Agarre> agarrar(const std::vector<Agarre>& agarres) override;
    std::optional<Evento> esperar(std::chrono::milliseconds como_mucho) override;
    void decidir(bool tragar) override;

    // Scripted state.
    void poner_teclas(Teclas t);
    void poner_botones(Teclas b);
    void poner_ocupados(std::vector<Agarre> ocupados);  // held by another program
    void meter(Evento e);                                 // an event for `esperar`

    // What happened.
    int mudas() const;
    int lecturas_de_botones() const;
    std::vector<Agarre> agarrados() const;
    std::vector<bool> decisiones() const;

private:
    mutable std::mutex cerrojo_;
    std::condition_variable cambio_;
    Teclas teclas_, botones_;
    std::vector<Agarre> ocupados_, agarrados_;
    std::deque<Evento> eventos_;
    bool despierto_ = false;
    int mudas_ = 0;
    int lecturas_botones_ = 0;
    std::vector<bool> decisiones_;
};

}  // namespace kuvo::plataforma::teclado
