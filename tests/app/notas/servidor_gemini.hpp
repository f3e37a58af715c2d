#pragma once
// A loopback HTTP server for the model's REST interface: records each request and answers the
// scripted replies in order (the last one again once the script runs out).

#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/gemini.hpp"
#include "tests/app/servidor_http.hpp"

namespace kuvo::prueba {

struct RespuestaGemini {
    int estado = 200;
    std::string cuerpo = "{}";
    std::string tipo = "application/json";
    std::chrono::milliseconds demora{0};
};

struct PeticionGemini {
    std::string metodo;
    std::string ruta;
    std::map<std::string, std::string> cabeceras;  // names in lower case
    std::string cuerpo;
};

// A reply whose first candidate says `texto`.
inline RespuestaGemini con_texto(const std::string& texto) {
    Json parte = Json::object();
    parte["text"] = texto;
    Json r;
    r["candidates"] = Json::array({Json{{"content", Json{{"parts", Json::array({parte})}}}}});
    return {200, json::escribir(r)};
}

class ServidorGemini {
public:
    ServidorGemini()
        : servidor_([this](const PedidoHttp& p) {
              PeticionGemini recibida{p.metodo, p.destino, {}, p.cuerpo};
              for (const auto& [nombre, valor] : p.cabeceras) {
                  std::string minusculas = nombre;
                  for (auto& ch : minusculas) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                  recibida.cabeceras[minusculas] = valor;
              }
              std::lock_guard l(m_);
              recibidas_.push_back(std::move(recibida));
              RespuestaGemini r;
              if (!guion_.empty()) {
                  r = guion_.front();
                  if (guion_.size() > 1) guion_.pop_front();
              }
              return RespuestaHttp{r.estado, r.cuerpo, r.tipo, r.demora};
          }) {}

    gemini::Destino destino() const { return {servidor_.base()}; }
    void guion(std::deque<RespuestaGemini> respuestas) {
        std::lock_guard l(m_);
        guion_ = std::move(respuestas);
    }
    // The same reply to every request from now on.
    void responder(RespuestaGemini r) { guion({std::move(r)}); }
    std::vector<PeticionGemini> recibidas() const {
        std::lock_guard l(m_);
        return recibidas_;
    }
    std::vector<std::string> cuerpos() const {
        std::lock_guard l(m_);
        std::vector<std::string> c;
        for (const auto& p : recibidas_) c.push_back(p.cuerpo);
        return c;
    }

private:
    mutable std::mutex m_;
    std::deque<RespuestaGemini> guion_;
    std::vector<PeticionGemini> recibidas_;
    ServidorHttp servidor_;  // last: stops before the state its handler uses goes
};

}  // namespace kuvo::prueba
