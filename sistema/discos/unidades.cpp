#include "sistema/discos/unidades.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

namespace kuvo::discos {

namespace {

namespace fs = std::filesystem;

// File systems that live on a disk of this machine.
constexpr std::array<std::string_view, 17> DE_DISCO = {
    "ext2", "ext3",     "ext4",  "xfs",  "btrfs",   "f2fs",  "jfs",     "reiserfs", "zfs",
    "vfat", "exfat",    "ntfs",  "ntfs3", "fuseblk", "hfsplus", "nilfs2", "bcachefs",
};

// mountinfo writes blanks, tabs, line feeds and backslashes as three octal digits.
std::string sin_escapes(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
            r += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
            i += 3;
            continue;
        }
        r += s[i];
    }
    return r;
}

bool bajo(std::string_view ruta, std::string_view carpeta) {
    return ruta == carpeta || (ruta.starts_with(carpeta) && ruta.size() > carpeta.size() &&
                               ruta[carpeta.size()] == '/');
}

std::string leer_linea(const fs::path& p) {
    std::ifstream f(p);
    std::string s;
    std::getline(f, s);
    return s;
}

// The block device's sysfs folder: by number, or by the source's name for file systems that report
// an anonymous device number (btrfs).
fs::path nodo_de_bloque(const fs::path& raiz, const std::string& dispositivo, const std::string& origen) {
    if (!dispositivo.starts_with("0:")) return raiz / "sys/dev/block" / dispositivo;
    std::error_code ec;
    fs::path real = fs::canonical(raiz / fs::path(origen).relative_path(), ec);
    std::string nombre = ec ? fs::path(origen).filename().string() : real.filename().string();
    return raiz / "sys/class/block" / nombre;
}

// A partition takes the flag of the disk that holds it. Unreadable means fixed.
bool extraible(const fs::path& nodo) {
    std::error_code ec;
    fs::path disco = fs::exists(nodo / "partition", ec) ? nodo / ".." : nodo;
    return leer_linea(disco / "removable") == "1";
}

}  // namespace

std::vector<std::string> unidades_fijas(const fs::path& raiz) {
    std::ifstream f(raiz / "proc/self/mountinfo");
    std::vector<std::string> puntos;
    std::set<std::pair<std::string, std::string>> vistos;  // (device, subtree)
    std::string linea;
    while (std::getline(f, linea)) {
        // id parent major:minor root mount-point options [optional…] - type source super-options
        std::istringstream in(linea);
        std::string id, padre, dispositivo, raiz_montaje, punto, campo;
        if (!(in >> id >> padre >> dispositivo >> raiz_montaje >> punto)) continue;
        while (in >> campo && campo != "-") {
        }
        std::string tipo, origen;
        if (campo != "-" || !(in >> tipo >> origen)) continue;
        if (std::ranges::find(DE_DISCO, tipo) == DE_DISCO.end()) continue;
        if (tipo != "zfs" && !origen.starts_with("/dev/")) continue;
        origen = sin_escapes(origen);
        if (origen.starts_with("/dev/loop")) continue;
        punto = sin_escapes(punto);
        if (bajo(punto, "/boot") || bajo(punto, "/efi")) continue;
        if (tipo != "zfs" && extraible(nodo_de_bloque(raiz, dispositivo, origen))) continue;
        if (!vistos.insert({dispositivo, raiz_montaje}).second) continue;
        // A later mount on the same point hides the earlier one.
        std::erase(puntos, punto);
        puntos.push_back(std::move(punto));
    }
    std::stable_partition(puntos.begin(), puntos.end(), [](const std::string& p) { return p == "/"; });
    return puntos;
}

}  // namespace kuvo::discos
