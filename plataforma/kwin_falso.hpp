#pragma once
// A scripted KWin for tests: lists the windows the test put in `lista` and records every action as
// "cerrar {id}", "minimizar {id}", "escritorio"…; acting on an id it does not list fails.

#include <algorithm>
#include <mutex>

#include "plataforma/kwin.hpp"

namespace kuvo::plataforma::kwin {

class KwinFalso final : public Kwin {
public:
    Resultado<std::vector<Ventana>> ventanas() override {
        std::lock_guard g(cerrojo_);
        if (error) return std::unexpected(*error);
        return lista;
    }

    Resultado<void> actuar(std::string_view id, Accion accion) override {
        static constexpr std::string_view NOMBRES[] = {"activar", "cerrar", "minimizar", "maximizar", "restaurar"};
        std::lock_guard g(cerrojo_);
        if (std::none_of(lista.begin(), lista.end(), [&](const Ventana& v) { return v.id == id; }))
            return fallo("KWin no pudo hacerlo");
        hechos_.push_back(std::string(NOMBRES[static_cast<int>(accion)]) + " " + std::string(id));
        return {};
    }

    Resultado<void> mostrar_escritorio() override {
        std::lock_guard g(cerrojo_);
        hechos_.push_back("escritorio");
        return {};
    }

    std::vector<std::string> hechos() const {
        std::lock_guard g(cerrojo_);
        return hechos_;
    }

    std::vector<Ventana> lista;  // top of the stack first
    std::optional<Error> error;

private:
    mutable std::mutex cerrojo_;
    std::vector<std::string> hechos_;
};

}  // namespace kuvo::plataforma::kwin
