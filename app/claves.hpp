#pragma once
// The two API keys: the Gemini key and the web-search key, kept in the credential store and looked
// up afresh at every use, with environment variables as the fallback.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "comun/error.hpp"
#include "comun/json.hpp"

namespace kuvo::main {
struct Entrada;
}

namespace kuvo::claves {

inline constexpr std::string_view SERVICIO = "kuvo";
// Where an earlier release kept the Gemini key; only read, copied and deleted.
inline constexpr std::string_view SERVICIO_ANTERIOR = "tarvines-agent";
inline constexpr std::string_view GEMINI = "gemini";
inline constexpr std::string_view TAVILY = "tavily";


// The stored secret without outer white space; none when the entry is missing, unreadable or blank.
std::optional<std::string> leer_clave(std::string_view servicio, std::string_view cuenta);

// The value of the first variable that is set, valid UTF-8 and not blank, exactly as set.
std::optional<std::string> clave_del_entorno(std::initializer_list<const char*> nombres);

// Store, then the older entry (copied over to the current one), then KUVO_GEMINI_KEY,
// GEMINI_API_KEY, GOOGLE_API_KEY.
std::optional<std::string> clave_gemini();

// Store, then KUVO_TAVILY_KEY, TAVILY_API_KEY.
std::optional<std::string> clave_web();

// Stores the trimmed key under the service "kuvo"; a blank key removes the entry instead (a failure
// to remove is ignored).
Resultado<void> guardar_clave(std::string_view cuenta, std::string_view clave);

// Removes both keys and the older Gemini entry; failures are ignored.
void borrar_claves();

// Command bodies: whether a key is available, as true or false.
Resultado<Json> voz_hay_clave(const main::Entrada& entrada);
Resultado<Json> web_hay_clave(const main::Entrada& entrada);

}  // namespace kuvo::claves
