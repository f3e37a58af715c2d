#pragma once
// A picture in memory, as every layer passes it around.

#include <cstdint>
#include <vector>

namespace kuvo::imagen {

// 8-bit RGBA, rows top to bottom.
struct Imagen {
    std::uint32_t ancho = 0;
    std::uint32_t alto = 0;
    std::vector<std::uint8_t> rgba;
};

// Pictures above this many pixels are refused before they are decoded.
inline constexpr std::uint64_t MAXIMO_DE_PIXELES = 100'000'000;

}  // namespace kuvo::imagen
