#include "plataforma/escritorio_falso.hpp"

namespace kuvo::plataforma::escritorio {

Ventana EscritorioFalso::ventana_delante() { return delante; }

bool EscritorioFalso::activar(Ventana ventana) {
    anotar("activar " + std::to_string(ventana));
    return true;
}

bool EscritorioFalso::poner_encima(Ventana ventana) {
    anotar("encima " + std::to_string(ventana));
    return true;
}

std::optional<Puntero> EscritorioFalso::puntero() { return raton; }

std::optional<std::uint64_t> EscritorioFalso::inactivo_ms() { return inactivo; }

bool EscritorioFalso::mostrar_en(Ventana ventana, Rect r) {
    anotar("mostrar " + std::to_string(ventana) + " " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
           std::to_string(r.w) + "x" + std::to_string(r.h));
    return true;
}

bool EscritorioFalso::ocultar(Ventana ventana) {
    anotar("ocultar " + std::to_string(ventana));
    return true;
}

std::vector<std::string> EscritorioFalso::llamadas() const {
    std::lock_guard g(cerrojo_);
    return llamadas_;
}

void EscritorioFalso::olvidar() {
    std::lock_guard g(cerrojo_);
    llamadas_.clear();
}

void EscritorioFalso::anotar(std::string s) {
    std::lock_guard g(cerrojo_);
    llamadas_.push_back(std::move(s));
}

}  // namespace kuvo::plataforma::escritorio
