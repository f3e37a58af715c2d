// An arm's outcome as one line of text, its kind first, for comparing against expected tables.
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include "app/herramientas/herramientas.hpp"
#include "comun/json.hpp"

namespace kuvo::herramientas::prueba {

// r->valor is read only after the error case has returned, since a failed result holds no value.
// The prefix keeps kinds apart: a Texto and a Matiz with equal text give different lines.
inline std::string texto_de(const Resultado<Salida>& r) {
    if (!r) return "error: " + r.error().cadena();
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            // Only the branch matching V is compiled, which lets the last one read valor where the
            // others read texto.
            if constexpr (std::is_same_v<V, Salida::Texto>) return "texto: " + v.texto;
            else if constexpr (std::is_same_v<V, Salida::Matiz>) return "matiz: " + v.texto;
            else if constexpr (std::is_same_v<V, Salida::Instruccion>) return "instrucción: " + v.texto;
            else if constexpr (std::is_same_v<V, Salida::SinCambio>) return "sin cambio: " + v.texto;
            else return "json: " + json::escribir(v.valor);
        },
        r->valor);
}

}  // namespace kuvo::herramientas::prueba
