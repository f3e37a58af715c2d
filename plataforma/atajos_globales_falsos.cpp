/*
 * Plays the desktop's part for tests: binding stores the listeners, and the play methods copy them
 * out under the lock and call them after releasing it, so a listener may call back into this
 * object without deadlock.
 */
#include "plataforma/atajos_globales_falsos.hpp"

namespace kuvo::plataforma::atajos_globales {

Resultado<std::vector<std::string>> AtajosGlobalesFalsos::vincular(const std::vector<Atajo>& atajos, Oyentes oyentes) {
    std::lock_guard g(cerrojo_);
    ++vinculaciones_;
    // Recorded before the error check, so a refused bind still shows up in the counts, while the
    // earlier listeners stay in place.
    atajos_ = atajos;
    if (error) return std::unexpected(*error);
    oyentes_ = std::move(oyentes);
    std::vector<std::string> ids;
    for (const auto& a : atajos) ids.push_back(a.id);
    return ids;
}

void AtajosGlobalesFalsos::pulsar(std::string_view id) {
    Oyentes o;
    {
        std::lock_guard g(cerrojo_);
        o = oyentes_;
    }
    if (o.al_cambiar) o.al_cambiar(id, true);
}

void AtajosGlobalesFalsos::soltar(std::string_view id) {
    Oyentes o;
    {
        std::lock_guard g(cerrojo_);
        o = oyentes_;
    }
    if (o.al_cambiar) o.al_cambiar(id, false);
}

void AtajosGlobalesFalsos::cerrar() {
    Oyentes o;
    {
        std::lock_guard g(cerrojo_);
        // Taking the listeners out makes a second `cerrar` call nothing, and later presses go
        // nowhere until the next bind.
        o = std::exchange(oyentes_, {});
    }
    if (o.al_cerrar) o.al_cerrar();
}

std::vector<Atajo> AtajosGlobalesFalsos::vinculados() const {
    std::lock_guard g(cerrojo_);
    return atajos_;
}

int AtajosGlobalesFalsos::vinculaciones() const {
    std::lock_guard g(cerrojo_);
    return vinculaciones_;
}

}  // namespace kuvo::plataforma::atajos_globales
