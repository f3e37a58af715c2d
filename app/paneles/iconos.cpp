/*
 * Turns a kind and an id into a PNG data URL, asking the desktop only when the cache folder has no
 * usable file for them. The pair first becomes a target, which the desktop is asked for, and a
 * key, whose hash names the cache file; the two differ so that files with the same ordinary
 * extension can share one icon. A failed read counts as a miss, and a failed write costs only the
 * caching, since the answer is built from the bytes in memory.
 */
#include "app/paneles/iconos.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "comun/carpetas.hpp"
#include "comun/texto.hpp"
#include "sistema/apps.hpp"
#include "sistema/siphash.hpp"
#include "sistema/sistema.hpp"

namespace kuvo::paneles {

namespace {

// Gives the whole file or nothing, so icono can take each failure as a cache miss and fetch the
// icon again.
std::optional<std::vector<std::uint8_t>> leer_entero(const std::filesystem::path& ruta) {
    int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> r;
    struct stat st {};
    // Icons are small; anything that is not a plain file of a sane size is not one of ours.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < (16 << 20)) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
        std::size_t hecho = 0;
        while (hecho < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + hecho, bytes.size() - hecho);
            if (n < 0 && errno == EINTR) continue;
            // Zero means the file ended before the size fstat gave, because bytes are still
            // missing here; the short count then leaves r empty.
            if (n <= 0) break;
            hecho += static_cast<std::size_t>(n);
        }
        if (hecho == bytes.size()) r = std::move(bytes);
    }
    ::close(fd);
    return r;
}

// A reader never sees half a file and a crash never leaves one: the bytes go to a temporary file
// beside the target, which is renamed over it once complete.
void escribir_entero(const std::filesystem::path& ruta, const std::vector<std::uint8_t>& bytes) {
    // The temporary file shares the target's folder because a rename cannot cross file systems.
    // mkstemp fills in the X's with a unique name, so two writers of one key never share a
    // temporary file.
    std::string plantilla = (ruta.parent_path() / ("." + ruta.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(plantilla.data());
    if (fd < 0) return;
    std::size_t hecho = 0;
    while (hecho < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + hecho, bytes.size() - hecho);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        hecho += static_cast<std::size_t>(n);
    }
    bool bien = hecho == bytes.size();
    // close can report a write error that was held back, so it has its say before the rename.
    if (::close(fd) != 0) bien = false;
    if (!bien || std::rename(plantilla.c_str(), ruta.c_str()) != 0) ::unlink(plantilla.c_str());
}

}  // namespace

// The view returned points into `ruta`. "/a/b.tar.gz/" gives "gz", ".bashrc" gives none, and "a."
// gives an empty extension, which is not the same as none.
std::optional<std::string_view> extension(std::string_view ruta) {
    while (ruta.size() > 1 && ruta.back() == '/') ruta.remove_suffix(1);
    std::string_view nombre = ruta;
    if (auto barra = ruta.rfind('/'); barra != std::string_view::npos) nombre = ruta.substr(barra + 1);
    if (nombre.empty() || nombre == "..") return std::nullopt;
    auto punto = nombre.rfind('.');
    if (punto == std::string_view::npos || punto == 0) return std::nullopt;
    return nombre.substr(punto + 1);
}

ClaveIcono clave_de_icono(std::string_view tipo, std::string_view id) {
    if (tipo == "app") {
        std::string t = std::string(CARPETA_DE_APPS) + std::string(id);
        return {t, t};
    }
    if (tipo == "file") {
        auto ext = extension(id);
        std::string propia = ext ? texto::minusculas(*ext) : std::string();
        // Files of these kinds can carry an icon of their own, so the path stays in the key.
        // "/a/Foto.JPG" gets "ext:jpg" and shares its entry with other jpg files, while "/a/x.exe"
        // gets "ext:/a/x.exe".
        bool por_ruta = !ext || propia == "exe" || propia == "lnk" || propia == "ico" || propia == "url";
        return {std::string(id), "ext:" + (por_ruta ? std::string(id) : propia)};
    }
    return {std::string(id), std::string(id)};
}

std::string archivo_de_icono(std::string_view clave) {
    // Hashed the way a string is: its bytes followed by one 0xFF byte.
    std::string bytes(clave);
    bytes.push_back(static_cast<char>(0xFF));
    char nombre[24];
    // Sixteen digits, ".png" and the closing zero take 21 of the 24 bytes.
    std::snprintf(nombre, sizeof nombre, "%016llx.png", static_cast<unsigned long long>(sistema::siphash13(bytes)));
    return nombre;
}

std::optional<std::string> icono(std::string_view tipo, std::string_view id, const std::filesystem::path& carpeta,
                                 const PedirIcono& pedir) {
    // The folder has to exist before escribir_entero, which creates none.
    crear_carpeta_privada(carpeta);
    const ClaveIcono c = clave_de_icono(tipo, id);
    const std::filesystem::path archivo = carpeta / archivo_de_icono(c.clave);
    auto bytes = leer_entero(archivo);
    if (!bytes) {
        auto png = pedir(c.destino, LADO_DE_ICONO);
        // Neither an error nor an empty picture is cached, so the next call asks the desktop
        // again.
        if (!png || png->empty()) return std::nullopt;
        escribir_entero(archivo, *png);
        bytes = std::move(*png);
    }
    return sistema::url_de_datos("image/png", *bytes);
}

std::optional<std::string> icono(std::string_view tipo, std::string_view id) {
    return icono(tipo, id, sistema::carpeta_de_datos() / "iconos",
                 [](std::string_view destino, std::uint32_t lado) { return apps::icono(destino, lado); });
}

}  // namespace kuvo::paneles
