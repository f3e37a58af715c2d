#pragma once
// The native side of the island's panels.

#include <cstddef>
#include <string>
#include <string_view>

namespace kuvo::paneles {

// Appends the first n characters of a picture's title as a file name: letters and numbers kept,
// every other character "_".
void titulo_a_nombre_de_archivo(std::string_view titulo, std::size_t n, std::string& destino);

}  // namespace kuvo::paneles
