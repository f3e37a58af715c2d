#pragma once
// A scripted desktop for tests: answers what the test puts in its fields and records every call
// that changes something, as "activar 7", "encima 7", "mostrar 9 10,20 30x40", "ocultar 9",
// "frente 7", "cerrar 7", "clic 10,20", "teclas 162 84", "escribir hola", "minimizar 7",
// "maximizar 7", "restaurar 7", "escritorio".

#include <condition_variable>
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
    std::vector<Ventana> pila() override;
    bool pantalla_completa(Ventana ventana) override;
    std::optional<bool> pantalla_apagada() override;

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
    std::vector<Ventana> en_pila;   // bottom first, as pila() gives it
    std::set<Ventana> completas;    // full screen
    std::optional<bool> apagado = false;
    std::set<Ventana> maximizadas;  // maximizar adds, restaurar takes out
    std::optional<Gestor> gestor_de_ventanas;

    std::vector<std::string> llamadas() const;
    void olvidar();

private:
    void anotar(std::string s);
    mutable std::mutex cerrojo_;
    std::vector<std::string> llamadas_;
};

// Happenings a test makes happen. esperar() records the bound it was given and waits (for real,
// up to that bound) for ocurrir() or despertar().
class SucesosFalsos final : public Sucesos {
public:
    bool con_entrada() const override { return entrada; }
    void seguir(Ventana ventana) override;
    unsigned esperar(std::optional<std::chrono::milliseconds> plazo) override;
    void despertar() override;

    bool entrada = true;
    void ocurrir(unsigned que);
    Ventana seguida() const;
    // Every bound esperar() was given, in order.
    std::vector<std::optional<std::chrono::milliseconds>> plazos() const;
    // Until esperar() has returned n times in all; false after `como_mucho`.
    bool esperar_esperas(std::size_t n, std::chrono::milliseconds como_mucho);

private:
    mutable std::mutex cerrojo_;
    std::condition_variable cambio_;
    unsigned pendientes_ = 0;
    std::size_t esperas_ = 0;
    Ventana seguida_ = 0;
    std::vector<std::optional<std::chrono::milliseconds>> plazos_;
};

}  // namespace kuvo::plataforma::escritorio
