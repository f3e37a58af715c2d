#include "app/estado/estado.hpp"

namespace kuvo::estado {

Resultado<std::shared_ptr<AppState>> AppState::nuevo(std::shared_ptr<datos::Datos> datos) {
    using namespace std::chrono_literals;
    auto cliente = http::nuevo({.agente = "Kuvo", .tiempo_total = 10000ms});
    // The fallback drops the program's user agent but keeps the bound on every request.
    if (!cliente) cliente = http::nuevo({.agente = std::nullopt, .tiempo_total = 10000ms});
    if (!cliente) return std::unexpected(std::move(cliente.error()));
    auto s = std::make_shared<AppState>();
    s->datos = std::move(datos);
    s->cliente = std::move(*cliente);
    return s;
}

}  // namespace kuvo::estado
