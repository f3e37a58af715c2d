#pragma once
// The credential store in the program's terms: one secret text per (service, account) entry. The
// Secret Service over D-Bus (libsecret) implements it; tests use the fake of credenciales_falsas.hpp.
//
// Secrets never go to a file of ours, a log line or an error text. Every call is bounded in time:
// a store that does not answer counts as unreachable.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comun/error.hpp"

namespace kuvo::plataforma::credenciales {

class Almacen {
public:
    virtual ~Almacen() = default;
    // The secret of the entry; none when there is no such entry. An error when the store cannot be
    // reached or the secret cannot be read.
    virtual Resultado<std::optional<std::string>> leer(std::string_view servicio, std::string_view cuenta) = 0;
    // Creates or replaces the entry.
    virtual Resultado<void> guardar(std::string_view servicio, std::string_view cuenta, std::string_view secreto) = 0;
    // Removes the entry; removing one that is not there succeeds.
    virtual Resultado<void> borrar(std::string_view servicio, std::string_view cuenta) = 0;
};

// The Secret Service of the session bus (gnome-keyring, KWallet...). Entries carry the attributes
// "service" and "account" and go to the default collection.
std::shared_ptr<Almacen> secret_service();

// The implementation in use: the Secret Service unless another one was set (tests set the fake).
std::shared_ptr<Almacen> almacen();
void usar_almacen(std::shared_ptr<Almacen> otro);

}  // namespace kuvo::plataforma::credenciales
