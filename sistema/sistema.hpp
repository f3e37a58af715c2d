#pragma once
// The system library's own helpers: where the program keeps its files, and data URLs.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kuvo::sistema {

// The data folder: KUVO_HOME exactly as set, else $XDG_DATA_HOME/Kuvo (~/.local/share/Kuvo), else ./Kuvo.
// Created with its missing parents, for the user only, on every call; a failure to create it is
// ignored, so the caller finds out when it writes its own file.
std::filesystem::path carpeta_de_datos();

// "data:<mime>;base64,<bytes in standard Base64>".
std::string url_de_datos(std::string_view mime, std::span<const std::uint8_t> bytes);

}  // namespace kuvo::sistema
