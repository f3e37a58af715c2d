#pragma once
// python3-dbusmock services for the tests (tests/plataforma/dbusmock_proceso.hpp) with the checks
// that need GoogleTest; a bus of the test's own is in tests/sistema/bus_privado.hpp.

#include <gtest/gtest.h>

#include <string>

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
};

}  // namespace kuvo::pruebas
