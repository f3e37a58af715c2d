#pragma once
// Pictures in memory: decoding files, resizing, and encoding as JPEG or PNG.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "comun/error.hpp"
#include "comun/imagen.hpp"

namespace kuvo::imagen {

enum class Filtro { triangulo, lanczos3 };

// Picture files above this size are refused before they are read.
inline constexpr std::uint64_t MAXIMO_DE_ARCHIVO = 64ull << 20;
// Neither side of a decoded picture may pass this (the most a JPEG or GIF can hold).
inline constexpr std::uint32_t MAXIMO_DE_LADO = 65535;

// 8-bit RGBA pixels held elsewhere, rows `paso` bytes apart: a whole picture or a rectangle of one.
struct Vista {
    const std::uint8_t* rgba = nullptr;
    std::uint32_t ancho = 0;
    std::uint32_t alto = 0;
    std::size_t paso = 0;

    Vista() = default;
    Vista(const std::uint8_t* p, std::uint32_t w, std::uint32_t h, std::size_t fila)
        : rgba(p), ancho(w), alto(h), paso(fila) {}
    Vista(const Imagen& im) : rgba(im.rgba.data()), ancho(im.ancho), alto(im.alto), paso(std::size_t(im.ancho) * 4) {}
};

// Resamples to exactly ancho × alto (both ≥ 1); when reducing, the filter widens with the ratio.
Imagen redimensionar(const Vista& origen, std::uint32_t ancho, std::uint32_t alto, Filtro filtro);

// JPEG of the colour channels (alpha dropped, not blended), quality 1 to 100.
Resultado<std::vector<std::uint8_t>> a_jpeg(const Vista& imagen, int calidad);
Resultado<std::vector<std::uint8_t>> a_png(const Imagen& imagen);

// The size a stored picture of ancho × alto is brought to; never larger than it.
using Medida = std::pair<std::uint32_t, std::uint32_t> (*)(std::uint32_t ancho, std::uint32_t alto);

// A picture decoded to the size asked, and the size it is stored at.
struct Leida {
    Imagen imagen;
    std::uint32_t ancho = 0;
    std::uint32_t alto = 0;
};

// Pictures are decoded by what their bytes hold: PNG, JPEG, WebP, GIF (first frame) or BMP.
// Refused before decoding: files over MAXIMO_DE_ARCHIVO, sides over MAXIMO_DE_LADO, more than
// MAXIMO_DE_PIXELES, and pictures whose decoding would need more working memory than a fixed
// budget ("imagen demasiado grande").

// A picture file whose name ends in png, jpg/jpeg/jfif/jpe/pjpeg/pjp, webp, gif or bmp/dib.
Resultado<Imagen> leer_archivo(const std::filesystem::path& ruta);
// The same, brought to the size `medida` gives on the way: a JPEG or lossy WebP is decoded already
// scaled down and a PNG's rows are reduced as they arrive, so those never lie whole in memory.
Resultado<Leida> leer_reducida(const std::filesystem::path& ruta, Medida medida, Filtro filtro);
Resultado<Imagen> decodificar(std::span<const std::uint8_t> bytes);

}  // namespace kuvo::imagen
