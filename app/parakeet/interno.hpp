#pragma once
// What the parakeet files share among themselves.

#include <cstdint>
#include <filesystem>

#include "app/parakeet/parakeet.hpp"

namespace kuvo::parakeet::detalle {

std::filesystem::path carpeta_del_modelo(const Entorno& e, const Modelo& modelo);
bool modelo_completo(const Entorno& e, const Modelo& modelo);
std::uint64_t bytes_totales(const Entorno& e);

// Emits "modelos" with the status payload; a failure is ignored.
void emitir_modelos(const Emisor& emitir);

}  // namespace kuvo::parakeet::detalle
