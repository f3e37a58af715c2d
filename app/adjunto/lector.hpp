#pragma once
// Turns the paths of one drop into content parts the model can read: a summary line per file and
// its content (folder listing, picture as JPEG, PDF bytes, document or file text), all text sharing
// one character budget. Nothing fails as a whole: what cannot be read becomes a Spanish text part.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comun/json.hpp"

namespace kuvo::adjunto {

inline constexpr std::size_t PRESUPUESTO = 60000;            // characters of text per drop
inline constexpr std::size_t ABIERTOS_POR_SUELTA = 5;
inline constexpr std::size_t MAXIMO_DE_TEXTO = 2u << 20;       // bytes read of a text file
inline constexpr std::uint64_t MAXIMO_DE_PDF = 12u << 20;      // bytes of the largest PDF sent
inline constexpr std::size_t ENTRADAS_LISTADAS = 60;
inline constexpr std::string_view MARCA_DE_CORTE = "\n[…sigue, pero aquí lo corto: es muy largo]";

struct Lectura {
    std::vector<std::string> nombres;  // one per path
    std::vector<Json> partes;          // the parts of all paths, in order
};

// The name shown for a path: its last component (the whole path without one), made safe to quote.
std::string nombre_visible(const std::filesystem::path& ruta);

// "Archivo «nombre» (tipo, 1,5 MB):"
std::string cabecera_archivo(std::uint64_t tamano, std::string_view nombre, std::string_view tipo);

// "Carpeta «nombre» con N elementos: a, b/, …."
std::string listado_de_carpeta(const std::filesystem::path& ruta, std::string_view nombre);

// The text of a text file's first bytes, or nothing when it does not look like text.
std::optional<std::string> decodificar_texto(std::string_view bytes);

// Standard base64 with its padding.
std::string base64(std::span<const std::uint8_t> bytes);

Json parte_de_texto(std::string texto);
Json parte_de_datos(std::string_view mime, std::span<const std::uint8_t> bytes);

// The parts of one path; `presupuesto` is lowered by the characters taken.
std::vector<Json> leer(const std::filesystem::path& ruta, std::string_view nombre, std::size_t& presupuesto);

// Every path of one drop, in order, the first five opened.
Lectura leer_todos(std::span<const std::filesystem::path> rutas);

}  // namespace kuvo::adjunto
