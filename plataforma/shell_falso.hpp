#pragma once
// An application handle for tests: windows that exist by label with a scripted position and scale,
// a scripted primary monitor, and a record of every event and window operation.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plataforma/shell.hpp"

namespace kuvo::plataforma::shell {

class AplicacionFalsa final : public Aplicacion {
public:
    struct Evento {
        std::string ventana;  // empty: every window
        std::string nombre;
        std::string carga;
    };
    struct VentanaFalsa {
        unsigned long nativa = 0;
        std::optional<Posicion> posicion = Posicion{};
        std::optional<double> escala = 1.0;
        double ancho = 0, alto = 0;
        bool ignora_raton = false;
        bool visible = false;
        bool enfocada = false;
    };

    void emitir(std::string_view evento, std::string carga) override;
    void emitir_a(std::string_view ventana, std::string_view evento, std::string carga) override;
    std::optional<Monitor> monitor_principal() override;
    std::vector<Monitor> monitores() override;
    bool existe(std::string_view ventana) override;
    std::optional<unsigned long> nativa(std::string_view ventana) override;
    std::optional<Posicion> posicion(std::string_view ventana) override;
    std::optional<double> escala(std::string_view ventana) override;
    bool poner_tamano(std::string_view ventana, double ancho, double alto) override;
    bool poner_posicion(std::string_view ventana, double x, double y) override;
    bool ignorar_raton(std::string_view ventana, bool ignorar) override;
    bool mostrar(std::string_view ventana) override;
    bool ocultar(std::string_view ventana) override;
    bool enfocar(std::string_view ventana) override;
    void paginas_visibles(bool visibles) override;
    bool borrar_datos_de_paginas() override;
    void salir(int codigo) override;

    // Scripted and recorded state. Lock with `cerrojo` when threads run.
    std::recursive_mutex cerrojo;
    std::optional<Monitor> monitor;
    std::vector<Monitor> otros_monitores;  // after the primary one
    std::map<std::string, VentanaFalsa, std::less<>> ventanas;
    std::vector<Evento> eventos;
    std::vector<std::string> operaciones;  // "tamano isla 1120x700", "posicion isla 80,0", "raton isla 1"...
    std::optional<int> salida;
    bool paginas_a_la_vista = true;

    std::vector<Evento> tomar_eventos();
};

}  // namespace kuvo::plataforma::shell
