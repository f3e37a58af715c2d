#pragma once
// A loopback HTTP server for the tests of the outside services. Its connections are served on a
// thread of its own; every request goes to the test's handler, whose answer may wait before it is
// sent. Beast stays in the .cpp, so the tests that use it compile fast.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kuvo::prueba {

struct PedidoHttp {
    std::string metodo;
    std::string destino;
    std::map<std::string, std::string> cabeceras;  // names as the client wrote them
    std::string cuerpo;
};

struct RespuestaHttp {
    int estado = 200;
    std::string cuerpo;
    std::string tipo;                  // Content-Type; none when empty
    std::chrono::milliseconds demora{0};  // before the answer is written
    bool cerrar = false;               // close the connection after this answer
};

class ServidorHttp {
public:
    using Manejador = std::function<RespuestaHttp(const PedidoHttp&)>;

    explicit ServidorHttp(Manejador manejador);
    ~ServidorHttp();
    ServidorHttp(const ServidorHttp&) = delete;
    ServidorHttp& operator=(const ServidorHttp&) = delete;

    unsigned short puerto() const;
    // "http://127.0.0.1:<port>"
    std::string base() const;

private:
    struct Interno;
    std::unique_ptr<Interno> interno_;
};

}  // namespace kuvo::prueba
