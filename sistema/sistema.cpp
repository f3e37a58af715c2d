/*
 * Picks the data folder from the environment, asking for its creation before returning it, and
 * separately encodes bytes as a base64 data URL. The two share no state, and the environment is
 * read again on each call.
 */
#include "sistema/sistema.hpp"

#include "comun/carpetas.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace kuvo::sistema {

namespace {

std::filesystem::path carpeta_de_aplicaciones() {
    // A relative XDG_DATA_HOME is passed over, as if it were not set, and HOME is tried.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".local" / "share";
    return {};
}

}  // namespace

std::filesystem::path carpeta_de_datos() {
    std::filesystem::path carpeta;
    if (const char* propia = std::getenv("KUVO_HOME")) {
        carpeta = propia;
    } else if (auto base = carpeta_de_aplicaciones(); !base.empty()) {
        carpeta = base / "Kuvo";
    } else {
        carpeta = std::filesystem::path(".") / "Kuvo";
    }
    crear_carpeta_privada(carpeta);
    return carpeta;
}

std::string url_de_datos(std::string_view mime, std::span<const std::uint8_t> bytes) {
    std::string url = "data:";
    url.append(mime).append(";base64,");
    size_t inicio = url.size();
    // Four characters for each started group of 3 bytes, so 4 bytes take 4 * ((4 + 2) / 3) = 8.
    // The extra one is for the NUL that EVP_EncodeBlock writes after its output.
    url.resize(inicio + 4 * ((bytes.size() + 2) / 3) + 1);
    // EVP_EncodeBlock takes an int length: encode in slices that fit and stay on 3-byte boundaries.
    size_t escrito = 0;
    // 805,306,368 bytes become 1,073,741,824 characters, and both counts fit an int. As a multiple
    // of 3, a full slice gets no padding, so "=" can appear only at the very end.
    constexpr size_t trozo = 3u << 28;
    for (size_t i = 0; i < bytes.size(); i += trozo) {
        size_t n = std::min(trozo, bytes.size() - i);
        escrito += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(url.data() + inicio + escrito),
                                                       bytes.data() + i, static_cast<int>(n)));
    }
    // Drops the last NUL; those of earlier slices were overwritten by the slice that followed.
    url.resize(inicio + escrito);
    return url;
}

}  // namespace kuvo::sistema
