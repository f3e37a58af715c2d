#pragma once
// The word tests of the confirmation rule over already folded text.

#include <cstdint>
#include <string_view>

#include "comun/tiempo.hpp"

namespace kuvo::acciones {

// Some word says yes and none says no.
bool es_confirmacion(std::string_view plegado);

// The folded text names the power action by one of its stems.
bool menciona_energia(std::string_view accion, std::string_view plegado);

// Any word of the folded text is a refusal.
bool tiene_negativa(std::string_view plegado);

// The first gate of a power action; the caller holds ACCION_PREGUNTADA's lock.
bool permitir_energia(std::string_view accion, std::string_view dicho, std::uint32_t turno,
                      const Reloj& reloj = reloj_del_sistema());

}  // namespace kuvo::acciones
