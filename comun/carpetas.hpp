#pragma once
// Folders that hold the user's data.

#include <filesystem>

namespace kuvo {

// Creates a folder and its missing parents for the user only (0700). Returns false on failure.
bool crear_carpeta_privada(const std::filesystem::path& carpeta);

}  // namespace kuvo
