#pragma once
// A loopback HTTP server for the outside services: one request per connection, answered by the
// longest scripted path prefix of its target, every request recorded.

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kuvo::prueba {

struct PedidoHttp {
    std::string metodo;
    std::string destino;
    std::map<std::string, std::string> cabeceras;
    std::string cuerpo;
};

class ServidorRutas {
public:
    ServidorRutas()
        : aceptor_(contexto_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        puerto_ = aceptor_.local_endpoint().port();
        hilo_ = std::thread([this] { servir(); });
    }
    ~ServidorRutas() {
        parar_ = true;
        boost::system::error_code ec;
        boost::asio::io_context otro;
        boost::asio::ip::tcp::socket s(otro);
        // Wakes the blocked accept.
        s.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), puerto_), ec);
        hilo_.join();
    }
    ServidorRutas(const ServidorRutas&) = delete;
    ServidorRutas& operator=(const ServidorRutas&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(puerto_); }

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

    void servir() {
        namespace http = boost::beast::http;
        while (!parar_) {
            boost::asio::ip::tcp::socket s(contexto_);
            boost::system::error_code ec;
            aceptor_.accept(s, ec);
            if (ec || parar_) continue;
            // A client that never finishes its request must not hold the test.
            timeval plazo{5, 0};
            ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &plazo, sizeof plazo);
            boost::beast::flat_buffer bufer;
            http::request<http::string_body> req;
            http::read(s, bufer, req, ec);
            if (ec) continue;
            PedidoHttp p{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
            for (const auto& campo : req) p.cabeceras[std::string(campo.name_string())] = std::string(campo.value());
            http::response<http::string_body> res;
            {
                std::lock_guard g(cerrojo_);
                Ruta ruta{404, "{}", {}};
                std::size_t largo = 0;
                for (const auto& [prefijo, r] : rutas_)
                    if (p.destino.starts_with(prefijo) && prefijo.size() >= largo) {
                        ruta = r;
                        largo = prefijo.size();
                    }
                pedidos_.push_back(std::move(p));
                res.result(static_cast<unsigned>(ruta.estado));
                res.body() = ruta.cuerpo;
                if (!ruta.tipo.empty()) res.set(http::field::content_type, ruta.tipo);
            }
            res.version(11);
            res.keep_alive(false);
            res.prepare_payload();
            http::write(s, res, ec);
            s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        }
    }

    boost::asio::io_context contexto_;
    boost::asio::ip::tcp::acceptor aceptor_;
    unsigned short puerto_ = 0;
    std::atomic<bool> parar_{false};
    std::thread hilo_;
    mutable std::mutex cerrojo_;
    std::map<std::string, Ruta> rutas_;
    std::vector<PedidoHttp> pedidos_;
};

}  // namespace kuvo::prueba
