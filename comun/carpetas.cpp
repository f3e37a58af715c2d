/*
 * Creates a folder after recursively creating its parents, giving each new one mode 0700 and
 * leaving existing folders with the mode they have.
 */
#include "comun/carpetas.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace kuvo {

bool crear_carpeta_privada(const std::filesystem::path& carpeta) {
    if (carpeta.empty()) return false;
    std::error_code ec;
    if (std::filesystem::is_directory(carpeta, ec)) return true;
    auto padre = carpeta.parent_path();
    if (!padre.empty() && padre != carpeta && !crear_carpeta_privada(padre)) return false;
    // EEXIST means something else created the name since the check above; the second look accepts
    // it only if it is a folder.
    if (::mkdir(carpeta.c_str(), 0700) == 0 || errno == EEXIST) return std::filesystem::is_directory(carpeta, ec);
    return false;
}

}  // namespace kuvo
