/*
 * Serves HTTP on Boost.Asio coroutines, all run by one thread. The constructor starts the accept
 * loop, which gives each connection a coroutine that reads a request, calls the handler, waits out
 * any delay and writes the answer. With one thread, handler calls never overlap: a handler that
 * blocks holds up every connection, while a `demora` holds up just its own.
 */
#include "tests/app/servidor_http.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <thread>

namespace kuvo::prueba {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct ServidorHttp::Interno {
    Manejador manejador;
    asio::io_context contexto;
    // Port 0 lets the system pick a free port. The acceptor uses `contexto`, so it must stay
    // declared after it.
    tcp::acceptor aceptor{contexto, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread hilo;

    asio::awaitable<void> atender(tcp::socket s) {
        // Kept across requests, since a read may also take in the first bytes of the next one.
        boost::beast::flat_buffer bufer;
        for (;;) {
            http::request<http::string_body> req;
            auto [ec, n] = co_await http::async_read(s, bufer, req, asio::as_tuple(asio::use_awaitable));
            // A client that hangs up and a request that can't be parsed both end here, with no
            // answer.
            if (ec) co_return;
            PedidoHttp pedido{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
            for (const auto& campo : req) pedido.cabeceras[std::string(campo.name_string())] = std::string(campo.value());
            RespuestaHttp r = manejador(pedido);
            if (r.demora.count() > 0) {
                asio::steady_timer t(contexto, r.demora);
                co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            http::response<http::string_body> res{static_cast<http::status>(r.estado), req.version()};
            if (!r.tipo.empty()) res.set(http::field::content_type, r.tipo);
            res.body() = std::move(r.cuerpo);
            res.keep_alive(!r.cerrar && req.keep_alive());
            // Sets Content-Length from the body, so it must come after the body is in place.
            res.prepare_payload();
            auto [ec_w, n_w] = co_await http::async_write(s, res, asio::as_tuple(asio::use_awaitable));
            if (ec_w || !res.keep_alive()) {
                boost::system::error_code ignorado;
                s.shutdown(tcp::socket::shutdown_both, ignorado);
                co_return;
            }
        }
    }

    asio::awaitable<void> aceptar() {
        for (;;) {
            auto [ec, s] = co_await aceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(contexto, atender(std::move(s)), asio::detached);
        }
    }
};

ServidorHttp::ServidorHttp(Manejador manejador) : interno_(std::make_unique<Interno>()) {
    // Set before the thread starts, so the handler needs no lock.
    interno_->manejador = std::move(manejador);
    asio::co_spawn(interno_->contexto, interno_->aceptar(), asio::detached);
    interno_->hilo = std::thread([i = interno_.get()] { i->contexto.run(); });
}

ServidorHttp::~ServidorHttp() {
    // Answers still waiting on their delay are dropped. The join must end before `interno_` is
    // freed, as the thread uses it.
    interno_->contexto.stop();
    interno_->hilo.join();
}

unsigned short ServidorHttp::puerto() const { return interno_->aceptor.local_endpoint().port(); }

std::string ServidorHttp::base() const { return "http://127.0.0.1:" + std::to_string(puerto()); }

}  // namespace kuvo::prueba
