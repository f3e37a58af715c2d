// A picture file's headers and pixels (PNG, JPEG, WebP, GIF, BMP through the libraries the program
// calls): decoded whole from memory, decoded already reduced from a file, and made the model's JPEG.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz.hpp"
#include "sistema/imagen.hpp"
#include "sistema/pantalla.hpp"

using namespace kuvo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    if (auto im = imagen::decodificar(std::span(datos, n)))
        fuzz::exigir(im->rgba.size() == std::size_t(im->ancho) * im->alto * 4, "imagen: píxeles de otro tamaño");

    const auto ruta = fuzz::escribir("imagen.png", fuzz::como_texto(datos, n));
    if (auto l = imagen::leer_reducida(ruta, pantalla::tamano_para_modelo, imagen::Filtro::triangulo)) {
        const auto [w, h] = pantalla::tamano_para_modelo(l->ancho, l->alto);
        fuzz::exigir(l->imagen.ancho == w && l->imagen.alto == h, "imagen: reducida a otro tamaño");
        fuzz::exigir(l->imagen.rgba.size() == std::size_t(w) * h * 4, "imagen: píxeles reducidos de otro tamaño");
    }
    (void)pantalla::preparar_imagen(ruta);
    return 0;
}
