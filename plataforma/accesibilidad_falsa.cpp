/*
 * Answers accessibility calls from state a test has scripted, with no bus involved. Readings and
 * point lookups copy nodes out of the tree stored for the window, while actions add a line to a
 * shared log and answer from sets of object paths. One lock guards all that state.
 */
#include "plataforma/accesibilidad_falsa.hpp"

#include <thread>

namespace kuvo::plataforma::accesibilidad {

Resultado<Arbol> AccesibilidadFalsa::leer(Ventana ventana, std::size_t maximo) {
    std::lock_guard g(cerrojo);
    auto it = arboles.find(ventana);
    // The call number is taken even when the window has no tree, so a failed reading also uses up
    // its entry in `tamanos`.
    int n = lecturas++;
    if (it == arboles.end()) return fallo(std::string(FUERA_DEL_BUS));
    Arbol a = it->second;
    std::size_t tope = maximo;
    // With `tamanos` {2, 5} the first call keeps at most 2 nodes, the second 5 and later ones only
    // `maximo`. Cutting the tail leaves no orphans as long as parents come before children.
    if (static_cast<std::size_t>(n) < tamanos.size()) tope = std::min(tope, tamanos[n]);
    if (a.nodos.size() > tope) a.nodos.resize(tope);
    return a;
}

bool AccesibilidadFalsa::despertar(Ventana ventana) {
    std::lock_guard g(cerrojo);
    llamadas.push_back("despertar " + std::to_string(ventana));
    return navegadores.contains(ventana);
}

std::vector<Nodo> AccesibilidadFalsa::en_punto(Ventana ventana, int x, int y, std::size_t cuantos) {
    std::lock_guard g(cerrojo);
    std::vector<Nodo> cadena;
    auto it = arboles.find(ventana);
    if (it == arboles.end()) return cadena;
    const auto& nodos = it->second.nodos;
    auto contiene = [&](const Nodo& n) {
        return n.visible && n.caja && x >= n.caja->x && x < n.caja->x + n.caja->w && y >= n.caja->y &&
               y < n.caja->y + n.caja->h;
    };
    // Descend from the window: the last child holding the point at each level.
    int actual = -1;
    // -1 is the `padre` of the window's own children, so the first pass looks at the top level. A
    // child that sticks out of its parent's box is not reached there.
    for (;;) {
        int siguiente = -1;
        for (std::size_t i = 0; i < nodos.size(); ++i)
            if (nodos[i].padre == actual && contiene(nodos[i])) siguiente = static_cast<int>(i);
        if (siguiente < 0) break;
        actual = siguiente;
    }
    for (int i = actual; i >= 0 && cadena.size() < cuantos; i = nodos[i].padre) cadena.push_back(nodos[i]);
    return cadena;
}

std::vector<std::string> AccesibilidadFalsa::acciones(const Referencia& objeto) {
    std::lock_guard g(cerrojo);
    auto it = nombres_de_acciones.find(objeto.ruta);
    return it == nombres_de_acciones.end() ? std::vector<std::string>{} : it->second;
}

bool AccesibilidadFalsa::hacer_accion(const Referencia& objeto, int indice) {
    // Waits before taking the lock, so a slow action does not hold up calls from other threads.
    std::this_thread::sleep_for(demora);
    std::lock_guard g(cerrojo);
    llamadas.push_back("accion " + objeto.ruta + " " + std::to_string(indice));
    return !fallan.contains(objeto.ruta);
}

bool AccesibilidadFalsa::seleccionar(const Referencia& objeto) {
    std::lock_guard g(cerrojo);
    // A refusal returns before the log is written, whereas `hacer_accion` and `enfocar` record
    // failing calls too.
    if (!seleccionables.contains(objeto.ruta)) return false;
    llamadas.push_back("seleccionar " + objeto.ruta);
    return true;
}

bool AccesibilidadFalsa::enfocar(const Referencia& objeto) {
    std::this_thread::sleep_for(demora);
    std::lock_guard g(cerrojo);
    llamadas.push_back("enfocar " + objeto.ruta);
    return !fallan.contains(objeto.ruta);
}

}  // namespace kuvo::plataforma::accesibilidad
