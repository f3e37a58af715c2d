/*
 * Serves model files over loopback HTTP in the shape the downloader expects, with faults that each
 * test can choose. An accept thread hands every connection to a thread of its own, which reads one
 * request, records it, looks up the resource by path and answers. The table of resources and the
 * list of requests are shared with the test's thread and guarded by one mutex, held only for the
 * lookup and never while sending. Destruction stops the accept thread first and then waits for the
 * connections still being served.
 */
#include "tests/app/hub_de_prueba.hpp"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <mutex>
#include <thread>

namespace kuvo::parakeet::prueba {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The key is the request target exactly as it arrives, so it must begin with the same "/cuenta"
// that direccion() puts at the end of the base address. If either changes alone, every lookup
// answers 404.
std::string clave(const ArchivoDeModelo& a) {
    return "/cuenta/" + std::string(a.repositorio) + "/resolve/" + std::string(a.revision) + "/" +
           std::string(a.en_repositorio);
}

}  // namespace

// io is declared before aceptor, whose initializer uses it. The list of connection threads needs
// no lock: only the accept thread adds to it, and the destructor walks it after joining that
// thread.
struct Hub::Interno {
    asio::io_context io;
    tcp::acceptor aceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::thread hilo;
    std::vector<std::thread> conexiones;
    std::atomic<bool> detenido{false};
    std::mutex cerrojo;
    std::map<std::string, Recurso> recursos;
    std::vector<Peticion> peticiones;

    void aceptar() {
        for (;;) {
            tcp::socket s(io);
            boost::system::error_code ec;
            aceptor.accept(s, ec);
            if (detenido || ec) return;
            conexiones.emplace_back([this, s = std::move(s)]() mutable { atender(std::move(s)); });
        }
    }

    void atender(tcp::socket s);
};

Hub::Hub() : interno_(std::make_unique<Interno>()) {
    interno_->hilo = std::thread([i = interno_.get()] { i->aceptar(); });
}

Hub::~Hub() {
    interno_->detenido = true;
    boost::system::error_code ec;
    // Wake the blocking accept with one last connection.
    tcp::socket s(interno_->io);
    s.connect(interno_->aceptor.local_endpoint(), ec);
    interno_->hilo.join();
    for (auto& t : interno_->conexiones) t.join();
}

std::string Hub::direccion() const {
    return "http://127.0.0.1:" + std::to_string(interno_->aceptor.local_endpoint().port()) + "/cuenta";
}

void Hub::servir(const ArchivoDeModelo& a, Recurso r) {
    std::lock_guard b(interno_->cerrojo);
    interno_->recursos[clave(a)] = std::move(r);
}

void Hub::servir_todo(std::span<const Modelo> modelos) {
    for (const auto& m : modelos)
        for (const auto& a : m.archivos) {
            Recurso r;
            r.contenido = contenido_de(a.nombre, a.bytes);
            servir(a, std::move(r));
        }
}

// Throws std::out_of_range for a file that was never served. Adding other files later does not
// move the entry, since std::map keeps its nodes in place.
Recurso& Hub::recurso(const ArchivoDeModelo& a) {
    std::lock_guard b(interno_->cerrojo);
    return interno_->recursos.at(clave(a));
}

std::vector<Peticion> Hub::peticiones() {
    std::lock_guard b(interno_->cerrojo);
    return interno_->peticiones;
}

std::vector<Peticion> Hub::peticiones_de(const ArchivoDeModelo& a) {
    std::vector<Peticion> r;
    for (auto& p : peticiones())
        if (p.ruta.ends_with("/" + std::string(a.en_repositorio))) r.push_back(p);
    return r;
}

void Hub::Interno::atender(tcp::socket s) {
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
        // The request is recorded before any answer goes out, so a client that has its reply will
        // find the request listed. The resource is copied, which lets the hooks below call back
        // into the hub without blocking on this mutex.
        std::lock_guard b(cerrojo);
        peticiones.push_back({std::string(pet.method_string()), ruta, rango});
        auto it = recursos.find(ruta);
        existe = it != recursos.end();
        if (existe) r = it->second;
    }
    auto escribir = [&](const std::string& texto) { asio::write(s, asio::buffer(texto), ec); };
    if (!existe) {
        escribir("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
        return;
    }
    if (pet.method() == http::verb::head) {
        // The .invalid domain is reserved and never resolves, so a client that followed the
        // redirect would fail instead of reading the digest and size from this very reply.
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
    // HEAD announces the digest and size of contenido even when enviado replaces the body, which
    // is how a test serves bytes that do not match their digest.
    std::string cuerpo = r.enviado.value_or(r.contenido);
    int estado = 200;
    std::string extra;
    if (rango.starts_with("bytes=") && !r.ignora_rango) {
        // Only the start is read; stoull stops at the dash. For "bytes=10-" on a body of 100 bytes
        // the reply is 206 with Content-Range 10-99/100 and a Content-Length of 90.
        std::size_t desde = std::stoull(rango.substr(6));
        estado = 206;
        extra = "Content-Range: bytes " + std::to_string(desde) + "-" + std::to_string(cuerpo.size() - 1) + "/" +
                std::to_string(cuerpo.size()) + "\r\n";
        cuerpo = cuerpo.substr(std::min(desde, cuerpo.size()));
    }
    escribir("HTTP/1.1 " + std::to_string(estado) + " X\r\n" + extra +
             "Content-Length: " + std::to_string(cuerpo.size()) + "\r\nConnection: close\r\n\r\n");
    if (r.antes_del_cuerpo) r.antes_del_cuerpo();
    // Content-Length has already promised the whole body, so a smaller cortar_en leaves the client
    // with a partial file. With 100 bytes, cortar_en 50 and trozo 20, the pieces are 20, 20 and
    // 10, and tras_trozo gets 20, 40 and 50.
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

}  // namespace kuvo::parakeet::prueba
