#pragma once
// Key/value settings beyond the two plain accessors of datos.hpp: typed reads, the raw upsert
// for callers that already hold the lock, and read-change-write of one key under one lock hold.

#include <functional>
#include <optional>
#include <string_view>

#include "sistema/datos/datos.hpp"

namespace kuvo::datos {

// The stored value converted to T; a value of another shape gives none, like a missing one.
template <class T>
std::optional<T> leer_valor_como(Datos& d, std::string_view clave) {
    auto valor = leer_valor(d, clave);
    if (!valor) return std::nullopt;
    try {
        return valor->get<T>();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// Upserts the JSON text under the key on a connection whose lock the caller holds. Returns the
// number of rows changed.
Resultado<std::int64_t> escribir_valor(const Conexion& c, std::string_view clave, std::string_view texto);

// Reads the key (none when missing or unreadable), hands it to `cambio` and stores what it
// returns, all under one hold of the lock, so two concurrent changes of one key never lose one.
// An error from `cambio` is returned and nothing is written. `cambio` must not call the store.
Resultado<void> cambiar_valor(Datos& d, std::string_view clave,
                              const std::function<Resultado<Json>(std::optional<Json>)>& cambio);

}  // namespace kuvo::datos
