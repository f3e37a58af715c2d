#pragma once
// A scripted accessibility bus for tests: each window answers the tree the test put in `arboles`;
// the object at a point is the deepest one whose box holds it. Every action is recorded, as
// "accion /b1 0", "seleccionar /b1", "enfocar /b1", "despertar 7".

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plataforma/accesibilidad.hpp"

namespace kuvo::plataforma::accesibilidad {

class AccesibilidadFalsa final : public Accesibilidad {
public:
    Resultado<Arbol> leer(Ventana ventana, std::size_t maximo) override;
    bool despertar(Ventana ventana) override;
    std::vector<Nodo> en_punto(Ventana ventana, int x, int y, std::size_t cuantos) override;
    std::vector<std::string> acciones(const Referencia& objeto) override;
    bool hacer_accion(const Referencia& objeto, int indice) override;
    bool seleccionar(const Referencia& objeto) override;
    bool enfocar(const Referencia& objeto) override;

    // Scripted state; lock `cerrojo` while threads run.
    std::recursive_mutex cerrojo;
    std::map<Ventana, Arbol> arboles;
    std::set<Ventana> navegadores;                                  // windows that despertar() reports
    std::map<std::string, std::vector<std::string>> nombres_de_acciones;  // by ruta
    std::set<std::string> seleccionables;                           // rutas whose parent can select them
    std::set<std::string> fallan;                                   // rutas whose actions answer false
    std::chrono::milliseconds demora{0};                            // each action waits this long first
    std::vector<std::size_t> tamanos;                               // per call of leer: keep only so many nodes
    std::vector<std::string> llamadas;
    int lecturas = 0;
};

}  // namespace kuvo::plataforma::accesibilidad
