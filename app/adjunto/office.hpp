#pragma once
// The text of Word, Excel and PowerPoint files, read from a few fixed entries of their zip archive
// with the tag scanner. Nothing is extracted to disk; entries are only looked up by fixed names.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using zip_t = struct zip;

namespace kuvo::adjunto {

enum class FormatoOffice { Word, PowerPoint, Excel };

inline constexpr std::size_t MAXIMO_DE_ENTRADA = 20u << 20;     // bytes read of one entry
inline constexpr std::uint64_t MAXIMO_INFLADO = 64ull << 20;    // bytes inflated for one document

// Characters (scalar values) of valid UTF-8.
std::size_t caracteres(std::string_view s);

// Bytes of the longest valid UTF-8 prefix.
std::size_t prefijo_utf8_valido(std::string_view s);

// One entry's text: stored or deflated, not encrypted, CRC checked when read whole, at most
// 20 MiB, valid UTF-8. `inflado` adds the bytes read.
std::optional<std::string> leer_entrada_zip(zip_t* zip, std::string_view nombre, std::uint64_t& inflado);

// The document's text, or nothing when it cannot be read. Slides and sheets stop once the text so
// far, trimmed, holds more than `presupuesto` characters, or once 64 MiB have been inflated.
std::optional<std::string> leer_office(const std::filesystem::path& ruta, FormatoOffice formato,
                                       std::size_t presupuesto = SIZE_MAX);

// The rows of one worksheet's XML: kept cells joined by tabs, rows by line feeds.
std::string filas_de_hoja(std::string_view xml, const std::vector<std::string>& compartidas);

}  // namespace kuvo::adjunto
