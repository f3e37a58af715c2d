#pragma once
// The clipboard history: copied texts, and pictures by the name of their file.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sistema/datos/datos.hpp"

namespace kuvo::datos {

struct EntradaPortapapeles {
    std::int64_t id = 0;
    std::string contenido;  // the text, or a picture's file name; unique
    std::string tipo;       // "text", "link", "code" or "image"
    bool fijado = false;    // pinned entries are never trimmed nor purged
    std::int64_t ancho = 0;
    std::int64_t alto = 0;
    std::string creado;  // the latest copy of this content
};

Json a_json(const EntradaPortapapeles& entrada);

// Adds the content, or moves an existing entry to the front (its pin, kind and size kept), then
// keeps only the `maximo` newest unpinned entries. A negative `maximo` trims nothing. The new row's
// id when this call added it; none when the content had an entry already.
Resultado<std::optional<std::int64_t>> guardar_en_portapapeles(
    Datos& d, std::string_view contenido, std::string_view tipo, std::int64_t ancho, std::int64_t alto,
    std::int64_t maximo, std::chrono::system_clock::time_point ahora = std::chrono::system_clock::now());
// Deletes the unpinned entries last copied more than `dias` days ago, every unpinned one with 0.
// Returns how many went.
Resultado<std::int64_t> purgar_portapapeles(
    Datos& d, std::uint32_t dias, std::chrono::system_clock::time_point ahora = std::chrono::system_clock::now());
Resultado<void> fijar_portapapeles(Datos& d, std::int64_t id, bool fijado);
Resultado<void> borrar_de_portapapeles(Datos& d, std::int64_t id);
// The picture file names still named by some entry.
Resultado<std::vector<std::string>> imagenes_del_portapapeles(Datos& d);
Resultado<std::optional<EntradaPortapapeles>> leer_de_portapapeles(Datos& d, std::int64_t id);
// Pinned first, then newest first; a negative `limite` does not limit.
Resultado<std::vector<EntradaPortapapeles>> listar_portapapeles(Datos& d, std::int64_t limite);

}  // namespace kuvo::datos
