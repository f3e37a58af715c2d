#pragma once
// A loopback HTTP server for the outside services: one request per connection, answered by the
// longest scripted path prefix of its target, every request recorded.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/app/servidor_http.hpp"

namespace kuvo::prueba {

class ServidorRutas {
public:
    ServidorRutas()
        : servidor_([this](const PedidoHttp& p) {
              std::lock_guard g(cerrojo_);
              Ruta ruta{404, "{}", {}};
              std::size_t largo = 0;
              for (const auto& [prefijo, r] : rutas_)
                  if (p.destino.starts_with(prefijo) && prefijo.size() >= largo) {
                      ruta = r;
                      largo = prefijo.size();
                  }
              pedidos_.push_back(p);
              return RespuestaHttp{ruta.estado, ruta.cuerpo, ruta.tipo, {}, true};
          }) {}
    ServidorRutas(const ServidorRutas&) = delete;
    ServidorRutas& operator=(const ServidorRutas&) = delete;

    std::string base() const { return servidor_.base(); }

    // `tipo`: the Content-Type header, none when empty.
    void responder(std::string prefijo, int estado, std::string cuerpo, std::string tipo = {}) {
        std::lock_guard g(cerrojo_);
        rutas_[std::move(prefijo)] = {estado, std::move(cuerpo), std::move(tipo)};
    }
    // The answer for any path that no other scripted prefix matches.
    void responder(int estado, std::string cuerpo) { responder("", estado, std::move(cuerpo)); }
    std::vector<PedidoHttp> pedidos() const {
        std::lock_guard g(cerrojo_);
        return pedidos_;
    }
    void olvidar() {
        std::lock_guard g(cerrojo_);
        pedidos_.clear();
    }

private:
    struct Ruta {
        int estado = 404;
        std::string cuerpo;
        std::string tipo;  // Content-Type; none when empty
    };

    mutable std::mutex cerrojo_;
    std::map<std::string, Ruta> rutas_;
    std::vector<PedidoHttp> pedidos_;
    ServidorHttp servidor_;  // last: stops before the state its handler uses goes
};

}  // namespace kuvo::prueba
