/*
 * Runs a scripted WebSocket server over TLS on the loopback address, in its own thread, for tests
 * of the live session. Each connection takes one scripted reply, goes through the TLS handshake
 * and the HTTP upgrade, and then has its incoming messages recorded; the reply goes out after the
 * first message. A second coroutine per connection does the WebSocket writing, fed by a channel,
 * so scripted replies and the test's commands never overlap. What the test configures or inspects
 * is guarded by a mutex, with a condition variable for waiting, while commands are posted to the
 * server's thread.
 */
#include "tests/app/live/servidor_live.hpp"

#include <deque>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <netinet/in.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <variant>

namespace kuvo::pruebas {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

void exigir(bool condicion, const char* que) {
    if (!condicion) throw std::runtime_error(std::string("certificado de prueba: ") + que);
}

// The callback gets the open file and returns whether it wrote everything. Its result is checked
// only after fclose, so a failed write does not leave the file open.
void escribir_pem(const std::string& ruta, auto escribir) {
    FILE* f = std::fopen(ruta.c_str(), "w");
    exigir(f != nullptr, "no se pudo crear el archivo");
    bool ok = escribir(f);
    std::fclose(f);
    exigir(ok, "no se pudo escribir el PEM");
}

}  // namespace

// Builds a self-signed certificate and its key in a new temporary folder, which is left to the
// caller to remove. The list needs at least one name: the first becomes the common name, and at(0)
// throws if there is none.
Certificado certificado_de_prueba(const std::vector<std::string>& nombres) {
    char plantilla[] = "/tmp/kuvo-live-XXXXXX";
    exigir(::mkdtemp(plantilla) != nullptr, "sin carpeta temporal");
    Certificado c{plantilla, std::string(plantilla) + "/certificado.pem", std::string(plantilla) + "/clave.pem"};

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> clave(EVP_EC_gen("P-256"), EVP_PKEY_free);
    exigir(clave != nullptr, "sin clave");
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    exigir(x != nullptr, "sin X509");
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions
    // such as the alternative names.
    X509_set_version(x.get(), 2);
    // The mask keeps 31 bits, so the serial number is not negative even where long has 32 bits.
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), static_cast<long>(std::random_device{}() & 0x7FFFFFFF));
    // Starting a minute in the past makes the certificate valid at once despite rounding to whole
    // seconds; it ends a day from now.
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 24 * 3600);
    X509_set_pubkey(x.get(), clave.get());
    X509_NAME* nombre = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(nombre, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(nombres.at(0).c_str()),
                               -1, -1, 0);
    // Issuer and subject are the same, so a client that loads this certificate as an authority can
    // verify it.
    X509_set_issuer_name(x.get(), nombre);

    std::string alternativos;
    for (const auto& n : nombres) {
        error_code ec;
        asio::ip::make_address(n, ec);
        if (!alternativos.empty()) alternativos += ",";
        alternativos += (ec ? "DNS:" : "IP:") + n;
    }
    X509V3_CTX contexto;
    X509V3_set_ctx_nodb(&contexto);
    X509V3_set_ctx(&contexto, x.get(), x.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &contexto, NID_subject_alt_name, alternativos.c_str());
    exigir(ext != nullptr, "sin nombres alternativos");
    X509_add_ext(x.get(), ext, -1);
    // X509_add_ext stores a copy, so this one still has to be freed here.
    X509_EXTENSION_free(ext);
    // Signing comes last because the signature covers the names, dates, key and extension set
    // above. The call returns the signature's size, or zero on failure.
    exigir(X509_sign(x.get(), clave.get(), EVP_sha256()) > 0, "no se pudo firmar");

    escribir_pem(c.certificado, [&](FILE* f) { return PEM_write_X509(f, x.get()) == 1; });
    escribir_pem(c.clave, [&](FILE* f) {
        // With no cipher given the key is written unencrypted, so it loads without a password.
        return PEM_write_PrivateKey(f, clave.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    return c;
}

namespace {

// One step for the writing coroutine. The payload is the message for texto and binario and the
// close reason for cerrar; the other kinds leave it empty.
struct Accion {
    enum class Tipo { texto, binario, ping, cerrar, cortar, nada };
    Tipo tipo;
    std::string carga;
};

Accion accion_de(const AlConfigurar& a) {
    switch (a.tipo) {
        case AlConfigurar::Tipo::texto: return {Accion::Tipo::texto, a.carga};
        case AlConfigurar::Tipo::binario: return {Accion::Tipo::binario, a.carga};
        case AlConfigurar::Tipo::cerrar: return {Accion::Tipo::cerrar, a.carga};
        case AlConfigurar::Tipo::ping: return {Accion::Tipo::ping, {}};
        case AlConfigurar::Tipo::cortar: return {Accion::Tipo::cortar, {}};
        case AlConfigurar::Tipo::callar: break;
    }
    return {Accion::Tipo::nada, {}};
}

using Flujo = websocket::stream<ssl::stream<tcp::socket>>;
using Canal = asio::experimental::channel<void(error_code, Accion)>;

// The channel is built from the stream's executor, so ws must be declared first. It buffers 64
// actions, and try_send does not wait for room.
struct Sesion {
    Flujo ws;
    Canal acciones;
    Sesion(tcp::socket s, ssl::context& tls) : ws(std::move(s), tls), acciones(ws.get_executor(), 64) {}
};

}  // namespace

struct ServidorLive::Impl {
    Certificado cert;
    ssl::context tls{ssl::context::tls_server};
    asio::io_context ioc;
    tcp::acceptor aceptor{ioc};
    unsigned short puerto = 0;
    // Only touched on the server's thread.
    std::shared_ptr<Sesion> actual;
    // Connections accepted while mudo is set. Holding the sockets keeps them open, so the client
    // sees a TCP connection whose TLS handshake gets no answer.
    std::vector<tcp::socket> mudos;

    // Guards the settings and records below, which both the test's threads and the server's thread
    // use.
    mutable std::mutex m;
    mutable std::condition_variable cv;
    AlConfigurar primera;
    std::deque<AlConfigurar> en_cola;  // one per connection, before `primera`
    int rechazo = 0;
    bool mudo = false;
    std::vector<std::string> marcos;
    std::vector<std::string> rutas;
    std::optional<std::string> agente;
    bool cierre_del_cliente = false;

    std::thread hilo;

    // Applies the change under the lock and notifies after releasing it, so that the waiting
    // methods check their conditions again.
    void anotar(auto cambio) {
        {
            std::lock_guard g(m);
            cambio();
        }
        cv.notify_all();
    }

    // Sends the actions one at a time in channel order, and ends when the channel closes, a write
    // fails, or the action was cerrar or cortar. Its shared pointer keeps the session alive even
    // after atender has returned.
    asio::awaitable<void> escribir(std::shared_ptr<Sesion> s) {
        for (;;) {
            auto [ec, a] = co_await s->acciones.async_receive(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            error_code e;
            switch (a.tipo) {
                case Accion::Tipo::texto:
                case Accion::Tipo::binario:
                    s->ws.text(a.tipo == Accion::Tipo::texto);
                    std::tie(e, std::ignore) =
                        co_await s->ws.async_write(asio::buffer(a.carga), asio::as_tuple(asio::use_awaitable));
                    break;
                case Accion::Tipo::ping:
                    std::tie(e) = co_await s->ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
                    break;
                case Accion::Tipo::cerrar:
                    std::tie(e) = co_await s->ws.async_close(websocket::close_reason(websocket::close_code::normal, a.carga),
                                                             asio::as_tuple(asio::use_awaitable));
                    co_return;
                case Accion::Tipo::cortar:
                    // Closes the TCP socket directly, with neither a WebSocket close frame nor a
                    // TLS shutdown, so the client sees a dropped connection.
                    beast::get_lowest_layer(s->ws).close(e);
                    co_return;
                case Accion::Tipo::nada:
                    break;
            }
            if (e) co_return;
        }
    }

    // The settings are copied under the lock before the first co_await, so the mutex is not held
    // while suspended and later changes affect only later connections. A queued reply is used up
    // even if this connection is then muted, rejected or fails its handshake.
    asio::awaitable<void> atender(tcp::socket socket) {
        bool callado;
        int estado;
        AlConfigurar respuesta;
        {
            std::lock_guard g(m);
            callado = mudo;
            estado = rechazo;
            if (!en_cola.empty()) {
                respuesta = std::move(en_cola.front());
                en_cola.pop_front();
            } else {
                respuesta = primera;
            }
        }
        if (callado) {
            mudos.push_back(std::move(socket));
            co_return;
        }
        auto s = std::make_shared<Sesion>(std::move(socket), tls);
        auto [ec_t] = co_await s->ws.next_layer().async_handshake(ssl::stream_base::server,
                                                                  asio::as_tuple(asio::use_awaitable));
        if (ec_t) co_return;
        beast::flat_buffer buffer;
        http::request<http::string_body> peticion;
        // The upgrade request is read here rather than by the WebSocket stream, so its path and
        // user agent can be recorded and a plain HTTP status returned. async_accept then receives
        // the request already read.
        auto [ec_p, n_p] = co_await http::async_read(s->ws.next_layer(), buffer, peticion,
                                                     asio::as_tuple(asio::use_awaitable));
        if (ec_p) co_return;
        anotar([&] {
            rutas.emplace_back(peticion.target());
            auto ua = peticion.find(http::field::user_agent);
            agente = ua == peticion.end() ? std::nullopt : std::optional<std::string>(std::string(ua->value()));
        });
        if (estado != 0) {
            http::response<http::string_body> r{static_cast<http::status>(estado), peticion.version()};
            r.body() = "rechazada";
            r.prepare_payload();
            r.keep_alive(false);
            co_await http::async_write(s->ws.next_layer(), r, asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        auto [ec_a] = co_await s->ws.async_accept(peticion, asio::as_tuple(asio::use_awaitable));
        if (ec_a) co_return;
        // Commands from the test go to the connection accepted last, replacing any earlier one as
        // their target.
        actual = s;
        anotar([&] { cierre_del_cliente = false; });
        asio::co_spawn(ioc, escribir(s), asio::detached);

        bool primera_leida = false;
        // With congelar set, reading stops after the first message; otherwise it goes on until a
        // read fails.
        while (!(primera_leida && respuesta.congelar)) {
            beast::flat_buffer b;
            auto [ec, n] = co_await s->ws.async_read(b, asio::as_tuple(asio::use_awaitable));
            if (ec) {
                // This error means a closing handshake took place; a connection that is merely cut
                // ends the loop without setting the flag.
                if (ec == websocket::error::closed) anotar([&] { cierre_del_cliente = true; });
                break;
            }
            anotar([&] { marcos.push_back(beast::buffers_to_string(b.data())); });
            if (!primera_leida) {
                primera_leida = true;
                s->acciones.try_send(error_code{}, accion_de(respuesta));
            }
        }
        // A frozen connection keeps its socket but reads nothing more, so pings go unanswered.
        if (!respuesta.congelar) s->acciones.close();
    }

    asio::awaitable<void> aceptar() {
        for (;;) {
            auto [ec, socket] = co_await aceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(ioc, atender(std::move(socket)), asio::detached);
        }
    }

    // Posting moves the work to the server's thread, the only one that may touch actual. The call
    // returns before anything is sent, and with no connection yet the action is dropped.
    void hacer(Accion a) {
        asio::post(ioc, [this, a = std::move(a)]() mutable {
            if (actual) actual->acciones.try_send(error_code{}, std::move(a));
        });
    }
};

ServidorLive::ServidorLive(std::vector<std::string> nombres) : impl_(std::make_unique<Impl>()) {
    auto& i = *impl_;
    i.cert = certificado_de_prueba(nombres);
    i.tls.use_certificate_chain_file(i.cert.certificado);
    i.tls.use_private_key_file(i.cert.clave, ssl::context::pem);
    // Port 0 lets the system pick a free port, which is read back after bind.
    tcp::endpoint punto(asio::ip::make_address("127.0.0.1"), 0);
    i.aceptor.open(punto.protocol());
    i.aceptor.bind(punto);
    i.aceptor.listen();
    i.puerto = i.aceptor.local_endpoint().port();
    // The accept loop is queued before the thread starts, because run would return at once with no
    // work. The socket is already listening, so clients may connect as soon as the constructor
    // returns.
    asio::co_spawn(i.ioc, i.aceptar(), asio::detached);
    i.hilo = std::thread([&i] { i.ioc.run(); });
}

ServidorLive::~ServidorLive() {
    // The thread must have ended before the session and muted sockets are released here, since
    // until then they belong to it.
    impl_->ioc.stop();
    impl_->hilo.join();
    impl_->actual.reset();
    impl_->mudos.clear();
    std::error_code ec;
    std::filesystem::remove_all(impl_->cert.carpeta, ec);
}

live::Destino ServidorLive::destino() const {
    live::Destino d;
    d.host = "127.0.0.1";
    d.puerto = std::to_string(impl_->puerto);
    d.autoridades = impl_->cert.certificado;
    d.limite_conexion = std::chrono::seconds(5);
    d.limite_configuracion = std::chrono::seconds(5);
    d.limite_cierre = std::chrono::seconds(2);
    return d;
}

unsigned short ServidorLive::puerto() const { return impl_->puerto; }

void ServidorLive::al_configurar(AlConfigurar respuesta) {
    std::lock_guard g(impl_->m);
    impl_->primera = std::move(respuesta);
}

// Binds to port 0, reads the number the system chose and closes the socket, so nothing is left
// listening there.
std::string puerto_libre() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return std::to_string(ntohs(a.sin_port));
}

// Replaces whatever was still queued. The replies go to the next connections in order, and once
// they run out the one from al_configurar applies again.
void ServidorLive::al_configurar_cada(std::vector<AlConfigurar> respuestas) {
    std::lock_guard g(impl_->m);
    impl_->en_cola.assign(std::make_move_iterator(respuestas.begin()), std::make_move_iterator(respuestas.end()));
}

// Zero turns rejection off again.
void ServidorLive::rechazar_con(int estado_http) {
    std::lock_guard g(impl_->m);
    impl_->rechazo = estado_http;
}

void ServidorLive::mudo(bool si) {
    std::lock_guard g(impl_->m);
    impl_->mudo = si;
}

std::vector<std::string> ServidorLive::marcos() const {
    std::lock_guard g(impl_->m);
    return impl_->marcos;
}

// The count covers all connections since construction, as the records are never cleared. Returns
// false if fewer than n arrive in time.
bool ServidorLive::esperar_marcos(std::size_t n, std::chrono::milliseconds espera) const {
    std::unique_lock g(impl_->m);
    return impl_->cv.wait_for(g, espera, [&] { return impl_->marcos.size() >= n; });
}

std::vector<std::string> ServidorLive::rutas() const {
    std::lock_guard g(impl_->m);
    return impl_->rutas;
}

std::optional<std::string> ServidorLive::agente() const {
    std::lock_guard g(impl_->m);
    return impl_->agente;
}

bool ServidorLive::esperar_cierre_del_cliente(std::chrono::milliseconds espera) const {
    std::unique_lock g(impl_->m);
    return impl_->cv.wait_for(g, espera, [&] { return impl_->cierre_del_cliente; });
}

void ServidorLive::enviar_texto(std::string carga) { impl_->hacer({Accion::Tipo::texto, std::move(carga)}); }
void ServidorLive::enviar_binario(std::string carga) { impl_->hacer({Accion::Tipo::binario, std::move(carga)}); }
void ServidorLive::enviar_ping() { impl_->hacer({Accion::Tipo::ping, {}}); }
void ServidorLive::cerrar(std::string motivo) { impl_->hacer({Accion::Tipo::cerrar, std::move(motivo)}); }
void ServidorLive::cortar() { impl_->hacer({Accion::Tipo::cortar, {}}); }

}  // namespace kuvo::pruebas
