#pragma once
// A scripted desktop for tests: answers what the test puts in its fields and records every call
// that changes something, as "activar 7", "encima 7", "mostrar 9 10,20 30x40", "ocultar 9".

#include <mutex>
#include <string>
#include <vector>

#include "plataforma/escritorio.hpp"

namespace kuvo::plataforma::escritorio {

class EscritorioFalso final : public Escritorio {
public:
    Ventana ventana_delante() override;
    bool activar(Ventana ventana) override;
    bool poner_encima(Ventana ventana) override;
    std::optional<Puntero> puntero() override;
    std::optional<std::uint64_t> inactivo_ms() override;
    bool mostrar_en(Ventana ventana, Rect rect) override;
    bool ocultar(Ventana ventana) override;

    // Scripted state; set between calls.
    Ventana delante = 0;
    std::optional<Puntero> raton = Puntero{};
    std::optional<std::uint64_t> inactivo = 0;

    std::vector<std::string> llamadas() const;
    void olvidar();

private:
    void anotar(std::string s);
    mutable std::mutex cerrojo_;
    std::vector<std::string> llamadas_;
};

}  // namespace kuvo::plataforma::escritorio
