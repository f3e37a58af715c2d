/*
 * Stores settings as JSON text, one row for each key. Reads turn a missing row, a failed query and
 * malformed JSON alike into none, while writes report their errors. The helpers take an open
 * Conexion, so that cambiar_valor can read and write under one hold of the lock.
 */
#include "sistema/datos/valores.hpp"

#include <string>

namespace kuvo::datos {

namespace {

// The stored text, or none for a missing row, a failed query or a value that is not text.
std::optional<std::string> texto_guardado(const Conexion& c, std::string_view clave) {
    auto st = Sentencia::preparar(c, "SELECT valor FROM valores WHERE clave=?1");
    if (!st || !st->enlazar(1, clave)) return std::nullopt;
    auto fila = st->paso();
    if (!fila || !*fila) return std::nullopt;
    auto texto = st->texto(0);
    if (!texto) return std::nullopt;
    return std::move(*texto);
}

// Passes none through, so the result of texto_guardado can be given to it unchecked.
std::optional<Json> analizar(const std::optional<std::string>& texto) {
    if (!texto) return std::nullopt;
    auto valor = json::leer(*texto);
    if (!valor) return std::nullopt;
    return std::move(*valor);
}

}  // namespace

std::optional<Json> leer_valor(Datos& d, std::string_view clave) {
    std::optional<std::string> texto;
    {
        // The block returns the connection before the JSON is parsed, which needs no lock.
        Conexion c(d);
        texto = texto_guardado(c, clave);
    }
    return analizar(texto);
}

Resultado<std::int64_t> escribir_valor(const Conexion& c, std::string_view clave, std::string_view texto) {
    auto st = Sentencia::preparar(
        c, "INSERT INTO valores(clave, valor) VALUES (?1, ?2) ON CONFLICT(clave) DO UPDATE SET valor=excluded.valor");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->enlazar_todo(clave, texto); !r) return std::unexpected(r.error());
    return st->ejecutar();
}

Resultado<void> guardar_valor(Datos& d, std::string_view clave, const Json& valor) {
    Conexion c(d);
    auto r = escribir_valor(c, clave, json::escribir(valor));
    if (!r) return std::unexpected(r.error());
    return {};
}

Resultado<void> cambiar_valor(Datos& d, std::string_view clave,
                              const std::function<Resultado<Json>(std::optional<Json>)>& cambio) {
    Conexion c(d);
    // `cambio` runs while the connection is held. Stored text that does not parse reaches it as
    // none, so the value it returns then replaces that text.
    auto nuevo = cambio(analizar(texto_guardado(c, clave)));
    if (!nuevo) return std::unexpected(nuevo.error());
    auto r = escribir_valor(c, clave, json::escribir(*nuevo));
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace kuvo::datos
