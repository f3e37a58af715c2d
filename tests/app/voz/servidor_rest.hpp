#pragma once
// A loopback HTTP server for the REST requests of the voice: it records each request body and
// answers every one with the scripted status, body and delay.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kuvo::pruebas {

class ServidorRest {
public:
    struct Guion {
        int estado = 200;
        std::string cuerpo = "{}";
        std::chrono::milliseconds demora{0};
    };

    ServidorRest() {
        using tcp = boost::asio::ip::tcp;
        tcp::endpoint punto(boost::asio::ip::make_address("127.0.0.1"), 0);
        aceptor_.open(punto.protocol());
        aceptor_.bind(punto);
        aceptor_.listen();
        boost::asio::co_spawn(ioc_, aceptar(), boost::asio::detached);
        hilo_ = std::thread([this] { ioc_.run(); });
    }
    ~ServidorRest() {
        ioc_.stop();
        hilo_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(aceptor_.local_endpoint().port()); }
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
    boost::asio::awaitable<void> atender(boost::asio::ip::tcp::socket s) {
        namespace http = boost::beast::http;
        using boost::asio::as_tuple;
        using boost::asio::use_awaitable;
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> p;
            auto [ec, n] = co_await http::async_read(s, buffer, p, as_tuple(use_awaitable));
            if (ec) co_return;
            Guion g;
            {
                std::lock_guard l(m_);
                recibidas_.emplace_back(std::string(p.target()), p.body());
                g = guion_;
            }
            if (g.demora.count() > 0) {
                boost::asio::steady_timer t(ioc_, g.demora);
                co_await t.async_wait(as_tuple(use_awaitable));
            }
            http::response<http::string_body> res{static_cast<http::status>(g.estado), p.version()};
            res.set(http::field::content_type, "application/json");
            res.body() = g.cuerpo;
            res.prepare_payload();
            auto [ec_w, n_w] = co_await http::async_write(s, res, as_tuple(use_awaitable));
            if (ec_w) co_return;
        }
    }

    boost::asio::awaitable<void> aceptar() {
        for (;;) {
            auto [ec, s] = co_await aceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (ec) co_return;
            boost::asio::co_spawn(ioc_, atender(std::move(s)), boost::asio::detached);
        }
    }

    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor aceptor_{ioc_};
    std::thread hilo_;
    mutable std::mutex m_;
    Guion guion_;
    std::vector<std::pair<std::string, std::string>> recibidas_;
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
