#pragma once
// Reading files that come from outside: regular files only, and never more than asked.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "comun/error.hpp"

namespace kuvo::archivo {

inline constexpr std::string_view NO_ES_REGULAR = "no es un archivo normal";

// A regular file open for reading, closed with this value; its size when it was opened.
struct Abierto {
    int fd = -1;
    std::uint64_t tamano = 0;

    Abierto() = default;
    Abierto(int f, std::uint64_t t) : fd(f), tamano(t) {}
    Abierto(Abierto&& otro) noexcept : fd(otro.fd), tamano(otro.tamano) { otro.fd = -1; }
    Abierto& operator=(Abierto&& otro) noexcept;
    ~Abierto();
};

// FIFOs, sockets and devices are refused before anything could block on them (NO_ES_REGULAR);
// other failures carry the system's message.
Resultado<Abierto> abrir_regular(const std::filesystem::path& ruta);

// At most `limite` bytes of a regular file.
Resultado<std::string> leer_regular(const std::filesystem::path& ruta, std::size_t limite);

}  // namespace kuvo::archivo
