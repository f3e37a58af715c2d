#pragma once
// A loopback HTTP server for the model's REST interface: records each request and answers the
// scripted replies in order (the last one again once the script runs out).

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/gemini.hpp"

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
    ServidorGemini() {
        namespace asio = boost::asio;
        using tcp = asio::ip::tcp;
        tcp::endpoint punto(asio::ip::make_address("127.0.0.1"), 0);
        aceptor_.open(punto.protocol());
        aceptor_.bind(punto);
        aceptor_.listen();
        asio::co_spawn(ioc_, aceptar(), asio::detached);
        hilo_ = std::thread([this] { ioc_.run(); });
    }
    ~ServidorGemini() {
        ioc_.stop();
        hilo_.join();
    }

    gemini::Destino destino() const { return {"http://127.0.0.1:" + std::to_string(aceptor_.local_endpoint().port())}; }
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
    boost::asio::awaitable<void> atender(boost::asio::ip::tcp::socket s) {
        namespace asio = boost::asio;
        namespace bhttp = boost::beast::http;
        boost::beast::flat_buffer buffer;
        for (;;) {
            bhttp::request<bhttp::string_body> p;
            auto [ec, n] = co_await bhttp::async_read(s, buffer, p, asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            PeticionGemini recibida{std::string(p.method_string()), std::string(p.target()), {}, p.body()};
            for (const auto& campo : p) {
                std::string nombre(campo.name_string());
                for (auto& ch : nombre) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                recibida.cabeceras[nombre] = std::string(campo.value());
            }
            RespuestaGemini r;
            {
                std::lock_guard l(m_);
                recibidas_.push_back(std::move(recibida));
                if (!guion_.empty()) {
                    r = guion_.front();
                    if (guion_.size() > 1) guion_.pop_front();
                }
            }
            if (r.demora.count() > 0) {
                asio::steady_timer t(ioc_, r.demora);
                co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.estado), p.version()};
            res.set(bhttp::field::content_type, r.tipo);
            res.body() = r.cuerpo;
            res.prepare_payload();
            auto [ec_w, n_w] = co_await bhttp::async_write(s, res, asio::as_tuple(asio::use_awaitable));
            if (ec_w) co_return;
        }
    }

    boost::asio::awaitable<void> aceptar() {
        namespace asio = boost::asio;
        for (;;) {
            auto [ec, s] = co_await aceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(ioc_, atender(std::move(s)), asio::detached);
        }
    }

    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor aceptor_{ioc_};
    std::thread hilo_;
    mutable std::mutex m_;
    std::deque<RespuestaGemini> guion_;
    std::vector<PeticionGemini> recibidas_;
};

}  // namespace kuvo::prueba
