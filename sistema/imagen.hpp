#pragma once
// Pictures in memory: decoding files, resizing, and encoding as JPEG or PNG.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "comun/error.hpp"
#include "comun/imagen.hpp"

namespace kuvo::imagen {

enum class Filtro { triangulo, lanczos3 };

// Resamples to exactly ancho × alto (both ≥ 1); when reducing, the filter widens with the ratio.
Imagen redimensionar(const Imagen& origen, std::uint32_t ancho, std::uint32_t alto, Filtro filtro);

// JPEG of the colour channels (alpha dropped, not blended), quality 1 to 100.
Resultado<std::vector<std::uint8_t>> a_jpeg(const Imagen& imagen, int calidad);
Resultado<std::vector<std::uint8_t>> a_png(const Imagen& imagen);

// Decodes by the file name's extension: png, jpg/jpeg/jfif/jpe, webp, gif (first frame), bmp.
Resultado<Imagen> leer_archivo(const std::filesystem::path& ruta);
// Decodes bytes of a known kind ("png", "jpeg", "webp", "gif", "bmp").
Resultado<Imagen> decodificar(const std::vector<std::uint8_t>& bytes, std::string_view tipo);

}  // namespace kuvo::imagen
