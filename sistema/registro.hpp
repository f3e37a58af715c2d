#pragma once
// The registry helpers, answered from Linux's own sources: the processor name from /proc/cpuinfo,
// the wallpaper and the light/dark theme from the desktop in use. Every other value is the program's
// own and lives in the database's key/value table, one settings key per registry key.
// Readers never fail (none or empty); the writer reports its error.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/error.hpp"

namespace kuvo::datos {
struct Datos;
}

namespace kuvo::sistema::registro {

enum class Raiz { usuario, maquina };

// Value types, numbered as the registry numbers them. Texts are kept as UTF-8 bytes.
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;

// The facts answered from the system.
inline constexpr std::string_view CLAVE_PROCESADOR = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
inline constexpr std::string_view VALOR_PROCESADOR = "ProcessorNameString";
inline constexpr std::string_view CLAVE_ESCRITORIO = "Control Panel\\Desktop";
inline constexpr std::string_view VALOR_FONDO = "WallPaper";
inline constexpr std::string_view CLAVE_TEMA = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// The store for the program's own values, set at start-up. Without it those read none and
// writes fail.
void usar_datos(std::shared_ptr<datos::Datos> d);

std::optional<std::string> leer_texto(Raiz raiz, std::string_view ruta, std::string_view nombre);
std::optional<std::uint32_t> leer_dword(std::string_view ruta, std::string_view nombre);
std::optional<std::vector<std::uint8_t>> leer_binario(std::string_view ruta, std::string_view nombre);
Resultado<void> escribir_valor(std::string_view ruta, std::string_view nombre, std::uint32_t tipo,
                               std::span<const std::uint8_t> datos);
Resultado<void> escribir_texto(std::string_view ruta, std::string_view nombre, std::string_view texto);
// (name, raw bytes) of each value of the key; empty when it has none.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> valores(std::string_view ruta);
std::vector<std::string> subclaves(std::string_view ruta);
// Whether the key holds anything.
bool abrir_clave(std::string_view ruta);

// "model name" of the first processor in <raiz>/proc/cpuinfo, trimmed; empty when unknown.
std::string nombre_del_procesador(const std::filesystem::path& raiz = "/");

}  // namespace kuvo::sistema::registro
