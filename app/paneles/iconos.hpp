#pragma once
// Icons of apps, files and folders as small PNG data URLs, with a file cache in the data folder
// so the desktop is asked only once per cache key.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"

namespace kuvo::paneles {

inline constexpr std::uint32_t LADO_DE_ICONO = 64;
// An application's target is this prefix and its id.
inline constexpr std::string_view CARPETA_DE_APPS = "shell:AppsFolder\\";

// What the icon is taken from and the text its cache file is named by.
struct ClaveIcono {
    std::string destino;
    std::string clave;
};

// "app": the Apps-folder target of the id; "file": one key per ordinary extension, one per path
// for executables, shortcuts, icon files and names without extension; anything else: the id.
ClaveIcono clave_de_icono(std::string_view tipo, std::string_view id);

// The text after the last "." of the path's last component; none for a name whose only "." is
// its first character, a path ending in "..", or a path without a name.
std::optional<std::string_view> extension(std::string_view ruta);

// "<16 lower-case hex digits>.png", from the SipHash of the key.
std::string archivo_de_icono(std::string_view clave);

// The desktop's PNG of a target at a square size.
using PedirIcono = std::function<Resultado<std::vector<std::uint8_t>>(std::string_view destino, std::uint32_t lado)>;

// The icon as "data:image/png;base64,…", served from `carpeta` when cached; none when the desktop
// has none (nothing is written then). Runs on the caller's thread.
std::optional<std::string> icono(std::string_view tipo, std::string_view id, const std::filesystem::path& carpeta,
                                 const PedirIcono& pedir);

// The program's cache: "iconos" in the data folder, icons from the desktop's theme.
std::optional<std::string> icono(std::string_view tipo, std::string_view id);

}  // namespace kuvo::paneles
