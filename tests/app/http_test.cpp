/*
 * Drives the HTTP client against servers on the loopback interface and checks replies, limits,
 * error texts and the moment libcurl gets loaded. Several tests start a Servidor on a free port,
 * address it through url(), send a request and compare the body that /eco reflects. The tests for
 * an untrusted certificate and for cut connections run small servers of their own, each taking one
 * connection in a thread that is joined before the first assertion that could leave the test. The
 * last test needs no network: it maps libcurl codes straight to the texts shown to people.
 */
#include "app/http.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

#include "app/estado/estado.hpp"
#include "tests/app/parakeet_prueba.hpp"

namespace kuvo::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A loopback HTTP server, one thread per connection:
//   /eco       200, body "<User-Agent>|<method>|<X-Prueba>|<body>"
//   /redirige  302 to /eco
//   /lento     promises 100 bytes, sends 10, then stalls
//   /grande    2000 bytes
class Servidor {
public:
    // Port 0 lets the system pick a free port, which url() reads back, so servers running at once
    // cannot collide. The accept thread starts in the constructor's body, when the members it uses
    // already exist.
    Servidor() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        aceptar_ = std::thread([this] {
            for (;;) {
                auto s = std::make_shared<tcp::socket>(io_);
                boost::system::error_code ec;
                acceptor_.accept(*s, ec);
                // The flag is looked at after accept returns because the destructor's wake-up
                // connection is accepted like any other; it must not get a serving thread.
                if (ec || parado_) return;
                std::lock_guard g(cerrojo_);
                // The socket is shared between its serving thread and this list, so the destructor
                // can shut it down while that thread is still blocked reading from it.
                conexiones_.push_back(s);
                hilos_.emplace_back([this, s] { atender(*s); });
            }
        });
    }
    ~Servidor() {
        parado_ = true;
        boost::system::error_code ec;
        // Wake the blocked accept with one last connection, and the readers by shutting down.
        tcp::socket s(io_);
        s.connect(acceptor_.local_endpoint(), ec);
        // Joining the accept thread first guarantees that no connection or thread is added
        // afterwards. Only then are the sockets shut down, which makes pending reads fail, and the
        // serving threads joined.
        aceptar_.join();
        std::lock_guard g(cerrojo_);
        for (auto& c : conexiones_) c->shutdown(tcp::socket::shutdown_both, ec);
        for (auto& h : hilos_) h.join();
    }
    std::string url(std::string_view ruta) const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(ruta);
    }

private:
    void atender(tcp::socket& s) {
        // The buffer lives outside the loop because a read may take in bytes of the next request
        // on the same connection; they must be kept for the next turn.
        beast::flat_buffer buf;
        boost::system::error_code ec;
        for (;;) {
            bh::request<bh::string_body> pet;
            bh::read(s, buf, pet, ec);
            if (ec) return;
            bh::response<bh::string_body> r{bh::status::ok, pet.version()};
            std::string ruta(pet.target());
            if (ruta == "/eco") {
                // A header the request lacks reads as empty, so its field stays empty between the
                // bars and the positions of the others do not move.
                r.body() = std::string(pet[bh::field::user_agent]) + "|" + std::string(pet.method_string()) + "|" +
                           std::string(pet["X-Prueba"]) + "|" + pet.body();
            } else if (ruta == "/redirige") {
                r.result(bh::status::found);
                r.set(bh::field::location, "/eco");
            } else if (ruta == "/lento") {
                std::string cabeza = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
                asio::write(s, asio::buffer(cabeza), ec);
                // Stalls for up to 100 x 50 ms = 5 s, well beyond the client limits tested against
                // it. Looking at the flag on each turn keeps the destructor's join from waiting
                // out the rest.
                for (int i = 0; i < 100 && !parado_; ++i) std::this_thread::sleep_for(50ms);
                return;
            } else if (ruta == "/grande") {
                r.body() = std::string(2000, 'g');
            } else {
                r.result(bh::status::not_found);
            }
            // Sets Content-Length from the body, without which a client on a connection that stays
            // open could not tell where the reply ends.
            r.prepare_payload();
            bh::write(s, r, ec);
            if (ec) return;
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::atomic<bool> parado_{false};
    std::mutex cerrojo_;
    std::vector<std::shared_ptr<tcp::socket>> conexiones_;
    std::vector<std::thread> hilos_;
    std::thread aceptar_;
};

// Takes the client out of a newly built AppState, so the tests meet the agent name and limits the
// program itself configures and not a second set written here.
Cliente del_programa() {
    auto s = estado::AppState::nuevo(nullptr);
    EXPECT_TRUE(s);
    return (*s)->cliente;
}

TEST(Http, ElClienteDelProgramaSePresentaComoKuvoYSigueRedirecciones) {
    Servidor srv;
    Cliente c = del_programa();
    auto r = get(c, srv.url("/redirige"));
    ASSERT_TRUE(r) << r.error().mensaje;
    EXPECT_EQ(r->estado, 200);
    // Agent, method, then an empty X-Prueba and an empty body: 4 + 1 + 3 + 1 + 1 = 10 characters,
    // the length the next check expects from the final reply's header.
    EXPECT_EQ(r->cuerpo, "Kuvo|GET||");
    EXPECT_EQ(cabecera(*r, "content-length"), "10") << "headers are those of the final reply";

    EXPECT_EQ(opciones(c).tiempo_total, std::chrono::milliseconds(10000));

    auto falta = get(c, srv.url("/no-existe"));
    ASSERT_TRUE(falta) << "any status is a reply";
    EXPECT_EQ(falta->estado, 404);
}

// Looks for the name in the memory map Linux keeps for this process, which also lists libraries
// opened at run time and not just those linked.
bool mapeada(std::string_view biblioteca) {
    std::ifstream f("/proc/self/maps");
    std::stringstream s;
    s << f.rdbuf();
    return s.str().find(biblioteca) != std::string::npos;
}

// libcurl brings a TLS stack, LDAP and SSH with it, megabytes in every process that maps them, so
// the program does not link it: the first request opens it.
TEST(Http, LaBibliotecaSeAbreConLaPrimeraPeticion) {
    std::string cargadas;
    {
        // With this variable set, glibc's loader lists the libraries the program would load and
        // exits without running it, so the check sees the link-time dependencies only.
        std::unique_ptr<FILE, decltype(&pclose)> p(popen("LD_TRACE_LOADED_OBJECTS=1 " KUVO_PROGRAMA, "r"), pclose);
        ASSERT_TRUE(p);
        char bloque[4096];
        while (std::size_t n = std::fread(bloque, 1, sizeof bloque, p.get())) cargadas.append(bloque, n);
    }
    // Shows that the listing really was produced. With an empty one, the two checks for absent
    // libraries would pass without proving anything.
    EXPECT_NE(cargadas.find("libc.so"), std::string::npos) << cargadas;
    EXPECT_EQ(cargadas.find("libcurl"), std::string::npos) << cargadas;
    EXPECT_EQ(cargadas.find("libgnutls"), std::string::npos) << cargadas;

    Servidor srv;
    auto r = get(del_programa(), srv.url("/eco"));
    ASSERT_TRUE(r) << r.error().mensaje;
    EXPECT_EQ(r->estado, 200);
    EXPECT_TRUE(mapeada("libcurl"));
}

TEST(Http, EnviaMetodoCabecerasYCuerpo) {
    Servidor srv;
    Peticion p;
    p.metodo = "POST";
    p.url = srv.url("/eco");
    p.cabeceras = {{"X-Prueba", "sí"}, {"Content-Type", "application/json"}};
    p.cuerpo = std::string(5000, 'b');  // large enough that the client would otherwise expect 100-continue
    auto inicio = std::chrono::steady_clock::now();
    auto r = enviar(del_programa(), p);
    ASSERT_TRUE(r) << r.error().mensaje;
    EXPECT_EQ(r->cuerpo, "Kuvo|POST|sí|" + std::string(5000, 'b'));
    // libcurl by default waits about one second for a 100 Continue reply, and Servidor sends none,
    // so finishing within 900 ms shows that the client did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 900ms);
}

TEST(Http, UnCuerpoQueNoAcabaAgotaElTiempoTotal) {
    Servidor srv;
    auto c = nuevo({.agente = "Kuvo", .tiempo_total = 1000ms});
    ASSERT_TRUE(c);
    auto inicio = std::chrono::steady_clock::now();
    auto r = get(*c, srv.url("/lento"));
    auto tardado = std::chrono::steady_clock::now() - inicio;
    ASSERT_FALSE(r);
    // The lower bound shows that the client's 1000 ms limit ended the request and not an early
    // failure; the upper one lies below the server's 5 s stall.
    EXPECT_GE(tardado, 900ms);
    EXPECT_LT(tardado, 3s);
    EXPECT_EQ(r.error().mensaje, "el servidor tardó demasiado en responder");

    // A request may carry a bound of its own.
    Peticion p;
    p.url = srv.url("/lento");
    p.tiempo_total = 300ms;
    inicio = std::chrono::steady_clock::now();
    EXPECT_FALSE(enviar(*c, p));
    // The client's own limit is 1000 ms, so failing in under 900 ms can only come from the 300 ms
    // carried by the request.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 900ms);
}

TEST(Http, UnaRespuestaDemasiadoGrandeFalla) {
    Servidor srv;
    Peticion p;
    p.url = srv.url("/grande");
    p.maximo = 1000;
    auto r = enviar(del_programa(), p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "la respuesta es demasiado grande");
    // The limit is inclusive: a body of exactly 2000 bytes passes with a maximum of 2000.
    p.maximo = 2000;
    EXPECT_TRUE(enviar(del_programa(), p));
}

TEST(Http, SoloHablaHttpYHttps) {
    auto r = get(del_programa(), "file:///etc/passwd");
    EXPECT_FALSE(r);
}

TEST(Http, MuchosHilosALaVezConElMismoCliente) {
    Servidor srv;
    Cliente c = del_programa();
    std::atomic<int> bien{0};
    std::vector<std::thread> hilos;
    for (int h = 0; h < 8; ++h)
        hilos.emplace_back([&, h] {
            for (int i = 0; i < 10; ++i) {
                Peticion p;
                p.metodo = "POST";
                p.url = srv.url("/eco");
                p.cuerpo = std::to_string(h) + "-" + std::to_string(i);
                auto r = enviar(c, p);
                // A reply counts only if it carries this thread's own number and turn, so replies
                // swapped between threads would lower the total. The full count is 8 threads x 10
                // requests = 80.
                if (r && r->cuerpo == "Kuvo|POST||" + *p.cuerpo) ++bien;
            }
        });
    for (auto& t : hilos) t.join();
    EXPECT_EQ(bien.load(), 80);
}

// A TLS server whose certificate no system authority signed.
TEST(Http, UnServidorHttpsSinCertificadoDeConfianzaSeRechaza) {
    EVP_PKEY* clave = EVP_EC_gen("P-256");
    ASSERT_TRUE(clave);
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, clave);
    X509_NAME* nombre = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(nombre, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name and the certificate is signed with its own key, so no
    // chain leads from it to an authority the system knows.
    X509_set_issuer_name(cert, nombre);
    X509_sign(cert, clave, EVP_sha256());

    asio::ssl::context ctx(asio::ssl::context::tls_server);
    SSL_CTX_use_certificate(ctx.native_handle(), cert);
    SSL_CTX_use_PrivateKey(ctx.native_handle(), clave);
    asio::io_context io;
    tcp::acceptor acc(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::atomic<bool> cifrado_ok{false};
    std::thread srv([&] {
        asio::ssl::stream<tcp::socket> s(io, ctx);
        boost::system::error_code ec;
        acc.accept(s.next_layer(), ec);
        if (ec) return;
        s.handshake(asio::ssl::stream_base::server, ec);
        cifrado_ok = !ec;
    });
    auto r = get(del_programa(), "https://127.0.0.1:" + std::to_string(acc.local_endpoint().port()) + "/");
    // Joined before any ASSERT, because leaving the test with a joinable std::thread would end the
    // whole process.
    srv.join();
    X509_free(cert);
    EVP_PKEY_free(clave);
    ASSERT_FALSE(r);
    EXPECT_FALSE(cifrado_ok.load()) << "the client must not finish the handshake";
    EXPECT_EQ(r.error().mensaje, "no se pudo establecer una conexión segura con el servidor");
}

// What a person reads of a failed request is Spanish; the library's own words go to the log.
TEST(Http, LosFallosDeRedSeDicenEnEspanolYElRegistroGuardaLosDeLaBiblioteca) {
    asio::io_context io;
    // A port nobody listens on any more: the connection is refused.
    tcp::acceptor cerrado(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // The number must be read while the acceptor is open; once closed it has no local endpoint to
    // ask.
    const auto puerto_cerrado = cerrado.local_endpoint().port();
    cerrado.close();
    // A server that reads the request and closes the connection without a word.
    tcp::acceptor mudo(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::thread cortar([&] {
        tcp::socket s(io);
        boost::system::error_code ec;
        mudo.accept(s, ec);
        beast::flat_buffer buf;
        bh::request<bh::empty_body> pet;
        // The request is read before closing because closing a socket with unread bytes can send a
        // reset, which the client would report as a different failure from an empty reply.
        bh::read(s, buf, pet, ec);
        s.shutdown(tcp::socket::shutdown_both, ec);
        s.close(ec);
    });
    parakeet::prueba::CapturaDeErrores errores;
    auto rechazado = get(del_programa(), "http://127.0.0.1:" + std::to_string(puerto_cerrado) + "/");
    auto vacio = get(del_programa(), "http://127.0.0.1:" + std::to_string(mudo.local_endpoint().port()) + "/");
    cortar.join();
    const std::string registro = errores.texto();
    ASSERT_FALSE(rechazado);
    EXPECT_EQ(rechazado.error().mensaje, "el servidor rechazó la conexión");
    EXPECT_TRUE(rechazado.error().causas.empty());
    ASSERT_FALSE(vacio);
    EXPECT_EQ(vacio.error().mensaje, "se cortó la conexión con el servidor");
    EXPECT_NE(registro.find("http: Failed to connect to 127.0.0.1 port " + std::to_string(puerto_cerrado)), std::string::npos)
        << registro;
    EXPECT_NE(registro.find("http: Empty reply from server\n"), std::string::npos) << registro;
}

// One libcurl code can give several texts: for CURLE_COULDNT_CONNECT the system's errno decides,
// and 0 gives the general wording. The redirect case shows the text used for a code without
// wording of its own.
TEST(Http, TextoDeCadaFalloDeRed) {
    struct Caso {
        CURLcode codigo;
        int sistema;
        std::string_view texto;
    } casos[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, "no se encuentra el servidor: ¿hay conexión a internet?"},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, "no se encuentra el servidor: ¿hay conexión a internet?"},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, "el servidor rechazó la conexión"},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, "no hay conexión a internet"},
        {CURLE_COULDNT_CONNECT, EHOSTUNREACH, "no hay conexión a internet"},
        {CURLE_COULDNT_CONNECT, 0, "no se pudo conectar con el servidor"},
        {CURLE_OPERATION_TIMEDOUT, 0, "el servidor tardó demasiado en responder"},
        {CURLE_SSL_CONNECT_ERROR, 0, "no se pudo establecer una conexión segura con el servidor"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "no se pudo establecer una conexión segura con el servidor"},
        {CURLE_SSL_CACERT_BADFILE, 0, "no se pudo establecer una conexión segura con el servidor"},
        {CURLE_RECV_ERROR, ECONNRESET, "se cortó la conexión con el servidor"},
        {CURLE_GOT_NOTHING, 0, "se cortó la conexión con el servidor"},
        {CURLE_PARTIAL_FILE, 0, "se cortó la conexión con el servidor"},
        {CURLE_TOO_MANY_REDIRECTS, 0, "falló la conexión con el servidor"},
    };
    for (const auto& c : casos) EXPECT_EQ(texto_de_fallo_de_red(c.codigo, c.sistema), c.texto) << c.codigo;
}

}  // namespace
}  // namespace kuvo::http
