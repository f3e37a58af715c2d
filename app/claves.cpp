/*
 * Looks up each API key in a fixed order, where a stored key wins over the environment. Nothing is
 * cached here, so a saved or removed key counts from the next lookup. The Gemini lookup can also
 * write: a key found only under the older service name is copied to the current one on the way.
 * The two commands run the same full lookups and report only whether a key came out.
 */
#include "app/claves.hpp"

#include <unicode/uchar.h>

#include <cstdlib>

#include "comun/texto.hpp"
#include "plataforma/credenciales.hpp"

namespace kuvo::claves {

namespace cred = plataforma::credenciales;

std::optional<std::string> leer_clave(std::string_view servicio, std::string_view cuenta) {
    auto leida = cred::almacen()->leer(servicio, cuenta);
    // An unreachable store counts as no key: the caller tries the environment.
    if (!leida || !*leida) return std::nullopt;
    const std::string_view clave = texto::recortar(**leida);
    if (clave.empty()) return std::nullopt;
    return std::string(clave);
}

std::optional<std::string> clave_del_entorno(std::initializer_list<const char*> nombres) {
    for (const char* nombre : nombres) {
        const char* valor = std::getenv(nombre);
        if (!valor) continue;
        const std::string_view v(valor);
        // Repair changes only text that is not valid UTF-8, so a difference means a broken value,
        // and the next variable gets its turn.
        if (texto::reparar_utf8(v) != v) continue;
        if (texto::recortar(v).empty()) continue;
        return std::string(v);
    }
    return std::nullopt;
}

std::optional<std::string> clave_gemini() {
    if (auto clave = leer_clave(SERVICIO, GEMINI)) return clave;
    if (auto anterior = leer_clave(SERVICIO_ANTERIOR, GEMINI)) {
        // The older entry stays: while the copy is missing it is found and copied again.
        (void)guardar_clave(GEMINI, *anterior);
        return anterior;
    }
    return clave_del_entorno({"KUVO_GEMINI_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY"});
}

std::optional<std::string> clave_web() {
    if (auto clave = leer_clave(SERVICIO, TAVILY)) return clave;
    // Unlike the Gemini key, this one has no older entry to fall back on.
    return clave_del_entorno({"KUVO_TAVILY_KEY", "TAVILY_API_KEY"});
}

Resultado<void> guardar_clave(std::string_view cuenta, std::string_view clave) {
    auto almacen = cred::almacen();
    const std::string_view recortada = texto::recortar(clave);
    // Only this path reports failure: the caller gets the store's own result, while the blank-key
    // path ends in success.
    if (!recortada.empty()) return almacen->guardar(SERVICIO, cuenta, recortada);
    (void)almacen->borrar(SERVICIO, cuenta);
    return {};
}

void borrar_claves() {
    auto almacen = cred::almacen();
    (void)almacen->borrar(SERVICIO, GEMINI);
    (void)almacen->borrar(SERVICIO, TAVILY);
    (void)almacen->borrar(SERVICIO_ANTERIOR, GEMINI);
}

Resultado<Json> voz_hay_clave(const main::Entrada&) { return Json(clave_gemini().has_value()); }

Resultado<Json> web_hay_clave(const main::Entrada&) { return Json(clave_web().has_value()); }

}  // namespace kuvo::claves
