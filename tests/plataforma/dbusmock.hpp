#pragma once
// python3-dbusmock services for the tests (tests/plataforma/dbusmock_proceso.hpp) with the checks
// that need GoogleTest; a bus of the test's own is in tests/sistema/bus_privado.hpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/plataforma/dbusmock_proceso.hpp"

namespace kuvo::pruebas {

// Refuses (a loud failure, never a skip) when the system bus is the machine's own: a mocked power
// call that reached the real logind would power the machine off.
#define KUVO_EXIGIR_BUS_DE_SISTEMA_PRIVADO()                                                              \
    ASSERT_TRUE(::kuvo::plataforma::dbus::bus_de_sistema_privado())                                        \
        << "these tests need the private system bus: run them under scripts/con-bus-de-sistema"

class Simulacro : public ProcesoDbusmock {
public:
    using ProcesoDbusmock::ProcesoDbusmock;

    // Replaces or adds a method whose body is Python (dbusmock's AddMethod).
    void metodo(const std::string& ruta, const std::string& interfaz, const std::string& nombre, const std::string& entrada,
                const std::string& salida, const std::string& codigo) {
        auto r = mock(ruta, "AddMethod",
                      g_variant_new("(sssss)", interfaz.c_str(), nombre.c_str(), entrada.c_str(), salida.c_str(),
                                    codigo.c_str()));
        ASSERT_TRUE(r) << r.error().nombre << ": " << r.error().mensaje;
    }

    // The calls of one method the mock saw at a path, each as its argument tuple, oldest first.
    std::vector<dbus::Variante> llamadas(const std::string& ruta, const std::string& metodo) {
        std::vector<dbus::Variante> r;
        auto v = mock(ruta, "GetMethodCalls", g_variant_new("(s)", metodo.c_str()));
        if (!v) return r;
        const auto lista = dbus::Variante::tomar(g_variant_get_child_value(v->get(), 0));
        for (gsize i = 0; i < g_variant_n_children(lista.get()); ++i) {
            const auto par = dbus::Variante::tomar(g_variant_get_child_value(lista.get(), i));
            r.push_back(dbus::Variante::tomar(g_variant_get_child_value(par.get(), 1)));
        }
        return r;
    }
};

}  // namespace kuvo::pruebas
