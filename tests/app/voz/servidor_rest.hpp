#pragma once
// A loopback HTTP server for the REST requests of the voice: it records each request body and
// answers every one with the scripted status, body and delay.

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/servidor_http.hpp"

namespace kuvo::pruebas {

class ServidorRest {
public:
    struct Guion {
        int estado = 200;
        std::string cuerpo = "{}";
        std::chrono::milliseconds demora{0};
    };

    ServidorRest()
        : servidor_([this](const prueba::PedidoHttp& p) {
              std::lock_guard l(m_);
              recibidas_.emplace_back(p.destino, p.cuerpo);
              return prueba::RespuestaHttp{guion_.estado, guion_.cuerpo, "application/json", guion_.demora};
          }) {}

    std::string base() const { return servidor_.base(); }
    void responder(Guion g) {
        std::lock_guard l(m_);
        guion_ = std::move(g);
    }
    // Target and body of every request, in arrival order.
    std::vector<std::pair<std::string, std::string>> recibidas() const {
        std::lock_guard l(m_);
        return recibidas_;
    }

private:
    mutable std::mutex m_;
    Guion guion_;
    std::vector<std::pair<std::string, std::string>> recibidas_;
    prueba::ServidorHttp servidor_;  // last: stops before the state its handler uses goes
};

// A generateContent answer whose text is `texto`.
inline std::string respuesta_con_texto(const std::string& texto) {
    std::string escapado;
    for (char c : texto) {
        if (c == '"' || c == '\\') escapado.push_back('\\');
        escapado.push_back(c);
    }
    return R"({"candidates":[{"content":{"parts":[{"text":")" + escapado + R"("}]}}]})";
}

}  // namespace kuvo::pruebas
