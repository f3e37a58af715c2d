#pragma once
// Scripted global shortcuts for tests: `vincular` records what it was given and answers what the
// test set; the test then plays presses and releases, or the desktop closing the session.

#include <mutex>
#include <optional>

#include "plataforma/atajos_globales.hpp"

namespace kuvo::plataforma::atajos_globales {

class AtajosGlobalesFalsos final : public AtajosGlobales {
public:
    Resultado<std::vector<std::string>> vincular(const std::vector<Atajo>& atajos, Oyentes oyentes) override;

    // What `vincular` answers: every id it was given unless an error is set.
    std::optional<Error> error;

    void pulsar(std::string_view id);
    void soltar(std::string_view id);
    void cerrar();

    std::vector<Atajo> vinculados() const;
    int vinculaciones() const;

private:
    mutable std::mutex cerrojo_;
    std::vector<Atajo> atajos_;
    Oyentes oyentes_;
    int vinculaciones_ = 0;
};

}  // namespace kuvo::plataforma::atajos_globales
