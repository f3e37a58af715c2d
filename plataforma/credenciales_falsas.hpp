#pragma once
// A credential store in memory for tests: it records every call and answers what the test scripts
// (an unreachable store, a refused write).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plataforma/credenciales.hpp"

namespace kuvo::plataforma::credenciales {

class AlmacenFalso final : public Almacen {
public:
    using Entrada = std::pair<std::string, std::string>;  // service, account

    Resultado<std::optional<std::string>> leer(std::string_view servicio, std::string_view cuenta) override;
    Resultado<void> guardar(std::string_view servicio, std::string_view cuenta, std::string_view secreto) override;
    Resultado<void> borrar(std::string_view servicio, std::string_view cuenta) override;

    // Script and inspect.
    void poner(std::string servicio, std::string cuenta, std::string secreto);
    std::optional<std::string> secreto(const std::string& servicio, const std::string& cuenta) const;
    std::map<Entrada, std::string> entradas() const;
    // "leer kuvo/gemini", "guardar kuvo/tavily", "borrar tarvines-agent/gemini", in call order.
    std::vector<std::string> llamadas() const;
    void sin_servicio(bool si);       // every call fails as an unreachable store does
    void rechazar_escritura(bool si);  // guardar and borrar fail

private:
    mutable std::mutex cerrojo_;
    std::map<Entrada, std::string> entradas_;
    std::vector<std::string> llamadas_;
    bool sin_servicio_ = false;
    bool rechazar_escritura_ = false;
};

}  // namespace kuvo::plataforma::credenciales
