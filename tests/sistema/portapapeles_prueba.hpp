#pragma once
// The clipboard history over a database and a data folder of the test's own (the clean-up finds the
// pictures through KUVO_HOME), and what it holds read back.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "comun/json.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/datos/portapapeles.hpp"
#include "sistema/portapapeles.hpp"
#include "tests/sistema/datos/temporal.hpp"

namespace kuvo::prueba {

class ConHistorial : public datos::prueba::ConCarpetaDeDatos {
protected:
    std::vector<std::string> contenidos() {
        std::vector<std::string> r;
        for (auto& e : datos::listar_portapapeles(*d, -1).value_or(std::vector<datos::EntradaPortapapeles>{}))
            r.push_back(e.contenido);
        return r;
    }
    // The names in the pictures' folder.
    std::set<std::string> archivos() {
        std::set<std::string> r;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(portapapeles::carpeta_imagenes(), ec))
            r.insert(e.path().filename().string());
        return r;
    }
    void ajustes(const std::string& texto) {
        ASSERT_TRUE(datos::guardar_valor(*d, portapapeles::CLAVE_AJUSTES, *json::leer(texto)));
    }
};

}  // namespace kuvo::prueba
