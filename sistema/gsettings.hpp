#pragma once
// GNOME's settings (GSettings) read and written safely: a schema that is not installed answers
// none instead of aborting the process, as g_settings_new would. Keys are checked for their type
// before use, so a foreign or older schema reads as missing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GSettings GSettings;

namespace kuvo::sistema::gsettings {

class Ajustes {
public:
    explicit Ajustes(GSettings* s) : s_(s) {}  // takes the reference
    ~Ajustes();
    Ajustes(const Ajustes&) = delete;
    Ajustes& operator=(const Ajustes&) = delete;
    Ajustes(Ajustes&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }

    bool tiene(std::string_view clave, std::string_view tipo) const;
    std::optional<bool> booleano(std::string_view clave) const;
    std::optional<std::uint32_t> natural(std::string_view clave) const;
    // Text keys, and enumerations by their nick.
    std::optional<std::string> texto(std::string_view clave) const;

    // False when the key is missing, of another type, or not writable. Written through at once.
    bool poner_booleano(std::string_view clave, bool valor);
    bool poner_natural(std::string_view clave, std::uint32_t valor);
    bool poner_texto(std::string_view clave, std::string_view valor);

private:
    GSettings* s_;
};

// The settings of an installed schema; none when it is missing.
std::unique_ptr<Ajustes> abrir(std::string_view esquema);

// Tests: schemas from this folder (and, when asked, the installed ones behind them) and a
// private in-memory backend shared by every later `abrir`. `restablecer` goes back to the system's.
void usar_para_pruebas(const std::filesystem::path& carpeta, bool con_los_del_sistema);
void restablecer();

}  // namespace kuvo::sistema::gsettings
