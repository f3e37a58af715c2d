#pragma once
// The sound server as the tests see it from outside: pactl and pacmd runs and pactl's JSON lists.

#include <cstdio>
#include <string>

#include "comun/json.hpp"

namespace kuvo::prueba {

// Runs a shell command line made of fixed words and names; its standard output ("" when it fails).
inline std::string ejecutar(const std::string& orden) {
    std::string salida;
    if (FILE* p = popen(orden.c_str(), "r")) {
        char bloque[4096];
        std::size_t n;
        while ((n = fread(bloque, 1, sizeof bloque, p)) > 0) salida.append(bloque, n);
        pclose(p);
    }
    return salida;
}

// "pactl -f json list <tipo>" (sinks, sources, sink-inputs, source-outputs…): the array it prints,
// or an empty one.
inline Json pactl_lista(const std::string& tipo) {
    auto lista = json::leer(ejecutar("pactl -f json list " + tipo));
    if (!lista || !lista->is_array()) return Json::array();
    return *lista;
}

}  // namespace kuvo::prueba
