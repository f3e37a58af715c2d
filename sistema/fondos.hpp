#pragma once
// Desktop wallpapers: the default folder, the pictures of a folder in natural order, the recent
// ones, changing the wallpaper of the desktop in use (GNOME, Cinnamon and MATE through their
// background settings, Xfce through xfconf, KDE Plasma through its shell's scripting) with our own
// history of the last five, and cached JPEG thumbnails answered as data URLs. Everything blocks:
// call it from the blocking pool.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "comun/error.hpp"

namespace kuvo::pantalla {

// The Pictures folder's "Fondos", "Wallpapers" or "Fondos de pantalla", the first that exists;
// else the Pictures folder itself ("." when it is unknown).
std::filesystem::path carpeta_fondos();
// The same below a Pictures folder of the caller's choosing.
std::filesystem::path carpeta_fondos_en(const std::filesystem::path& imagenes);

// The pictures in the folder and below it (four levels, no links followed), at most 2000, in
// natural order of their file names.
std::vector<std::string> fondos_de_carpeta(const std::filesystem::path& carpeta);

// The current wallpaper, then the history, each an existing file and listed once.
std::vector<std::string> fondos_recientes();

// Our wallpaper history, newest first (at most five).
std::vector<std::string> historial_fondos();

// The current wallpaper's path (GNOME's dark variant while dark is preferred); none when the
// desktop in use is unknown, has no such setting, or it names no local file.
std::optional<std::string> fondo_actual();

// Sets the wallpaper (GNOME's light and dark variants alike), reads it back, and puts it first in
// the history. Errors: "no existe {ruta}" when the path is missing or relative; "este escritorio no
// deja cambiar el fondo" on an unknown desktop or one without its setting; "el sistema no dejó
// cambiar el fondo" when the desktop refused it or the value did not stick.
Resultado<void> poner_fondo(std::string_view ruta);

// "data:image/jpeg;base64,…" of a thumbnail fitted into ancho × 2·ancho, cached as JPEG in the
// data folder's "thumbs"; none when the picture is missing or cannot be decoded. The panel asks 520.
std::optional<std::string> miniatura_fondo(std::string_view ruta, std::uint32_t ancho);

// The cache key: SipHash-1-3 over the path's components, the box width and the file's
// modification time (100 ns units since 1601).
std::uint64_t clave_miniatura(std::string_view ruta, std::uint32_t ancho, std::uint64_t filetime);

// The thumbnail's size for a picture of w × h and a box width n.
std::pair<std::uint32_t, std::uint32_t> tamano_miniatura(std::uint32_t w, std::uint32_t h, std::uint32_t n);

// Natural order of file names: digit runs compare as numbers, other runs as lower-case text.
struct ClaveNatural {
    std::vector<std::variant<std::string, std::uint64_t>> partes;
    std::strong_ordering operator<=>(const ClaveNatural& otra) const;
    bool operator==(const ClaveNatural& otra) const = default;
};
ClaveNatural clave_natural(std::string_view nombre);

}  // namespace kuvo::pantalla
