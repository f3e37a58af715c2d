#pragma once
// Screen capture of a rectangle, and pictures made small enough for the live model.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "comun/error.hpp"
#include "sistema/imagen.hpp"

namespace kuvo::pantalla {

// The JPEG for the model and the size of the picture before it was reduced.
struct ImagenPreparada {
    std::vector<std::uint8_t> jpeg;
    std::uint32_t ancho = 0;
    std::uint32_t alto = 0;
};

// The size a picture is reduced to: at most 1568 px on the long side and about 1.15 million
// pixels; never enlarged, no side below 1.
std::pair<std::uint32_t, std::uint32_t> tamano_para_modelo(std::uint32_t ancho, std::uint32_t alto);

// The RGBA picture of that rectangle of the screen (physical pixels); parts off the screen stay
// black.
Resultado<imagen::Imagen> capturar(std::int32_t x, std::int32_t y, std::int32_t ancho, std::int32_t alto);

// In a Wayland session the picture comes from the desktop (which may ask the user once); without
// the desktop's screenshot the capture fails with "sin acceso a la pantalla".

// The rectangle (in the X11 server's pixels, whose screen measures `raiz`) cut out of a picture of
// the whole screen that may be in other pixels; the result is always ancho × alto.
Resultado<imagen::Imagen> recortar_de(const imagen::Imagen& todo, std::pair<int, int> raiz, std::int32_t x,
                                      std::int32_t y, std::int32_t ancho, std::int32_t alto);

// JPEG (quality 85) of the picture, or of a rectangle of one, reduced for the model.
Resultado<std::vector<std::uint8_t>> reducir_imagen(const imagen::Vista& imagen);

// An image file decoded, reduced and encoded.
Resultado<ImagenPreparada> preparar_imagen(const std::filesystem::path& ruta);

}  // namespace kuvo::pantalla
