#pragma once
// A loopback model hub for the download tests: HEAD on a file's address gives a redirect carrying
// the file's digest and size, GET gives the file, honouring "Range: bytes=N-", optionally in slow
// pieces or cut short.

#include <openssl/evp.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/message.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/parakeet_prueba.hpp"

namespace kuvo::parakeet::prueba {

namespace asio = boost::asio;
namespace http = boost::beast::http;

inline std::string resumen_hex(const EVP_MD* algoritmo, const std::string& datos) {
    std::uint8_t md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(datos.data(), datos.size(), md, &n, algoritmo, nullptr);
    return a_hex(std::span<const std::uint8_t>(md, n));
}

inline std::string sha256_hex(const std::string& datos) { return resumen_hex(EVP_sha256(), datos); }

// The id git gives these bytes as a blob, over the whole object in one piece.
inline std::string id_de_blob(const std::string& datos) {
    std::string objeto = "blob " + std::to_string(datos.size());
    objeto.push_back('\0');
    return resumen_hex(EVP_sha1(), objeto + datos);
}

// Reproducible bytes that differ from file to file.
inline std::string contenido_de(std::string_view nombre, std::size_t bytes) {
    std::uint32_t x = 2166136261u;
    for (char c : nombre) x = (x ^ static_cast<std::uint8_t>(c)) * 16777619u;
    std::string s(bytes, '\0');
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// One file as the hub serves it.
struct Recurso {
    std::string contenido;
    std::optional<std::string> etag;    // X-Linked-Etag as sent; default the quoted digest
    std::optional<std::string> tamano;  // X-Linked-Size as sent; default the size
    bool sin_metadatos = false;
    std::optional<std::string> etag_git;  // a plain ETag, sent only when set
    int estado_head = 302;
    int estado_get = 0;  // 0: 200, or 206 for a range
    bool ignora_rango = false;
    std::optional<std::string> enviado;  // the body sent instead of the content
    std::size_t cortar_en = std::string::npos;  // closes after these bytes of the promised body
    std::size_t trozo = 0;                      // sends the body in pieces of this size...
    std::chrono::milliseconds pausa{0};         // ...with this pause between them
    std::function<void(std::size_t)> tras_trozo;  // called after each piece, with the bytes sent
    std::function<void()> antes_del_cuerpo;
};

struct Peticion {
    std::string metodo;
    std::string ruta;
    std::string rango;
};

// A loopback HTTP server that answers like the model hub: HEAD on a file's address gives a redirect
// carrying the file's digest and size, GET gives the file, honouring "Range: bytes=N-".
class Hub {
    using tcp = asio::ip::tcp;

public:
    Hub() : aceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        hilo_ = std::thread([this] { aceptar(); });
    }
    ~Hub() {
        detenido_ = true;
        boost::system::error_code ec;
        // Wake the blocking accept with one last connection.
        tcp::socket s(io_);
        s.connect(aceptor_.local_endpoint(), ec);
        hilo_.join();
        for (auto& t : conexiones_) t.join();
    }

    std::string direccion() const {
        return "http://127.0.0.1:" + std::to_string(aceptor_.local_endpoint().port()) + "/cuenta";
    }

    void servir(const ArchivoDeModelo& a, Recurso r) {
        std::lock_guard b(cerrojo_);
        recursos_["/cuenta/" + std::string(a.repositorio) + "/resolve/" + std::string(a.revision) + "/" +
                  std::string(a.en_repositorio)] = std::move(r);
    }

    // Every file of the table with its own reproducible content.
    void servir_todo(std::span<const Modelo> modelos = MODELOS_DE_PRUEBA) {
        for (const auto& m : modelos)
            for (const auto& a : m.archivos) {
                Recurso r;
                r.contenido = contenido_de(a.nombre, a.bytes);
                servir(a, std::move(r));
            }
    }

    Recurso& recurso(const ArchivoDeModelo& a) {
        std::lock_guard b(cerrojo_);
        return recursos_.at("/cuenta/" + std::string(a.repositorio) + "/resolve/" + std::string(a.revision) + "/" +
                            std::string(a.en_repositorio));
    }

    std::vector<Peticion> peticiones() {
        std::lock_guard b(cerrojo_);
        return peticiones_;
    }

    std::vector<Peticion> peticiones_de(const ArchivoDeModelo& a) {
        std::vector<Peticion> r;
        for (auto& p : peticiones())
            if (p.ruta.ends_with("/" + std::string(a.en_repositorio))) r.push_back(p);
        return r;
    }

private:
    void aceptar() {
        for (;;) {
            tcp::socket s(io_);
            boost::system::error_code ec;
            aceptor_.accept(s, ec);
            if (detenido_ || ec) return;
            conexiones_.emplace_back([this, s = std::move(s)]() mutable { atender(std::move(s)); });
        }
    }

    void atender(tcp::socket s) {
        boost::beast::flat_buffer buf;
        http::request<http::empty_body> pet;
        boost::system::error_code ec;
        http::read(s, buf, pet, ec);
        if (ec) return;
        std::string ruta(pet.target());
        std::string rango(pet[http::field::range]);
        Recurso r;
        bool existe;
        {
            std::lock_guard b(cerrojo_);
            peticiones_.push_back({std::string(pet.method_string()), ruta, rango});
            auto it = recursos_.find(ruta);
            existe = it != recursos_.end();
            if (existe) r = it->second;
        }
        auto escribir = [&](const std::string& texto) { asio::write(s, asio::buffer(texto), ec); };
        if (!existe) {
            escribir("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
            return;
        }
        if (pet.method() == http::verb::head) {
            std::string cab = "HTTP/1.1 " + std::to_string(r.estado_head) + " X\r\nLocation: https://cdn.invalid/x\r\n";
            if (!r.sin_metadatos) {
                cab += "X-Linked-Etag: " + r.etag.value_or("\"" + sha256_hex(r.contenido) + "\"") + "\r\n";
                cab += "x-linked-size: " + r.tamano.value_or(std::to_string(r.contenido.size())) + "\r\n";
            }
            if (r.etag_git) cab += "ETag: " + *r.etag_git + "\r\n";
            escribir(cab + "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        if (r.estado_get != 0) {
            escribir("HTTP/1.1 " + std::to_string(r.estado_get) +
                     " X\r\nContent-Length: 5\r\nConnection: close\r\n\r\nerror");
            return;
        }
        std::string cuerpo = r.enviado.value_or(r.contenido);
        int estado = 200;
        std::string extra;
        if (rango.starts_with("bytes=") && !r.ignora_rango) {
            std::size_t desde = std::stoull(rango.substr(6));
            estado = 206;
            extra = "Content-Range: bytes " + std::to_string(desde) + "-" + std::to_string(cuerpo.size() - 1) + "/" +
                    std::to_string(cuerpo.size()) + "\r\n";
            cuerpo = cuerpo.substr(std::min(desde, cuerpo.size()));
        }
        escribir("HTTP/1.1 " + std::to_string(estado) + " X\r\n" + extra +
                 "Content-Length: " + std::to_string(cuerpo.size()) + "\r\nConnection: close\r\n\r\n");
        if (r.antes_del_cuerpo) r.antes_del_cuerpo();
        std::size_t limite = std::min(cuerpo.size(), r.cortar_en);
        std::size_t paso = r.trozo ? r.trozo : limite;
        for (std::size_t enviados = 0; enviados < limite && !ec;) {
            std::size_t n = std::min(paso, limite - enviados);
            asio::write(s, asio::buffer(cuerpo.data() + enviados, n), ec);
            enviados += n;
            if (r.tras_trozo) r.tras_trozo(enviados);
            if (r.pausa.count()) std::this_thread::sleep_for(r.pausa);
        }
    }

    asio::io_context io_;
    tcp::acceptor aceptor_;
    std::thread hilo_;
    std::vector<std::thread> conexiones_;
    std::atomic<bool> detenido_{false};
    std::mutex cerrojo_;
    std::map<std::string, Recurso> recursos_;
    std::vector<Peticion> peticiones_;
};

}  // namespace kuvo::parakeet::prueba
