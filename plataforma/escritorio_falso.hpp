#pragma once
// A scripted desktop for tests: answers what the test puts in its fields and records every call
// that changes something, as "activar 7", "encima 7", "mostrar 9 10,20 30x40", "ocultar 9",
// "frente 7", "cerrar 7", "clic 10,20", "teclas 162 84", "escribir hola", "minimizar 7",
// "maximizar 7", "restaurar 7", "escritorio".

#include <map>
#include <mutex>
#include <set>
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
    bool existe(Ventana ventana) override;
    std::optional<int> pid(Ventana ventana) override;
    std::string titulo(Ventana ventana) override;
    std::string clase(Ventana ventana) override;
    std::optional<Rect> geometria(Ventana ventana) override;
    std::vector<Ventana> ventanas_apiladas() override;
    bool traer_al_frente(Ventana ventana) override;
    bool cerrar(Ventana ventana) override;
    bool clic(int x, int y) override;
    bool teclas(const std::vector<std::uint32_t>& codigos) override;
    bool escribir(std::u32string_view texto) override;
    bool minimizar(Ventana ventana) override;
    bool maximizar(Ventana ventana) override;
    bool restaurar(Ventana ventana) override;
    bool maximizada(Ventana ventana) override;
    bool mostrar_escritorio() override;
    std::optional<Gestor> gestor() override;

    // Scripted state; set between calls.
    Ventana delante = 0;
    std::optional<Puntero> raton = Puntero{};
    std::optional<std::uint64_t> inactivo = 0;
    // Windows that exist, with what they say of themselves.
    struct Datos {
        std::optional<int> pid;
        std::string titulo;
        std::string clase;
        std::optional<Rect> geometria;
    };
    std::map<Ventana, Datos> ventanas;
    std::vector<Ventana> apiladas;  // top first
    std::set<Ventana> maximizadas;  // maximizar adds, restaurar takes out
    std::optional<Gestor> gestor_de_ventanas;

    std::vector<std::string> llamadas() const;
    void olvidar();

private:
    void anotar(std::string s);
    mutable std::mutex cerrojo_;
    std::vector<std::string> llamadas_;
};

}  // namespace kuvo::plataforma::escritorio
