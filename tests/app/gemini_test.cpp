// The REST client against a loopback HTTP server that records each request and answers as scripted.

#include <gtest/gtest.h>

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
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "app/gemini.hpp"
#include "plataforma/credenciales_falsas.hpp"

namespace kuvo::gemini {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct Recibida {
    std::string metodo;
    std::string ruta;
    std::map<std::string, std::string> cabeceras;  // names in lower case
    std::string cuerpo;
};

struct Guion {
    int estado = 200;
    std::string tipo = "application/json";
    std::string cuerpo = "{}";
    std::chrono::milliseconds demora{0};
};

class ServidorHttp {
public:
    ServidorHttp() {
        tcp::endpoint punto(asio::ip::make_address("127.0.0.1"), 0);
        aceptor_.open(punto.protocol());
        aceptor_.bind(punto);
        aceptor_.listen();
        asio::co_spawn(ioc_, aceptar(), asio::detached);
        hilo_ = std::thread([this] { ioc_.run(); });
    }
    ~ServidorHttp() {
        ioc_.stop();
        hilo_.join();
    }

    Destino destino() const { return {"http://127.0.0.1:" + std::to_string(aceptor_.local_endpoint().port())}; }
    void responder(Guion g) {
        std::lock_guard l(m_);
        guion_ = std::move(g);
    }
    std::vector<Recibida> recibidas() const {
        std::lock_guard l(m_);
        return recibidas_;
    }

private:
    asio::awaitable<void> atender(tcp::socket s) {
        beast::flat_buffer buffer;
        for (;;) {
            bhttp::request<bhttp::string_body> p;
            auto [ec, n] = co_await bhttp::async_read(s, buffer, p, asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            Recibida r{std::string(p.method_string()), std::string(p.target()), {}, p.body()};
            for (const auto& campo : p) {
                std::string nombre(campo.name_string());
                for (auto& ch : nombre) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                r.cabeceras[nombre] = std::string(campo.value());
            }
            Guion g;
            {
                std::lock_guard l(m_);
                recibidas_.push_back(std::move(r));
                g = guion_;
            }
            if (g.demora.count() > 0) {
                asio::steady_timer t(ioc_, g.demora);
                co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(g.estado), p.version()};
            res.set(bhttp::field::content_type, g.tipo);
            res.body() = g.cuerpo;
            res.prepare_payload();
            auto [ec_w, n_w] = co_await bhttp::async_write(s, res, asio::as_tuple(asio::use_awaitable));
            if (ec_w) co_return;
        }
    }

    asio::awaitable<void> aceptar() {
        for (;;) {
            auto [ec, s] = co_await aceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(ioc_, atender(std::move(s)), asio::detached);
        }
    }

    asio::io_context ioc_;
    tcp::acceptor aceptor_{ioc_};
    std::thread hilo_;
    mutable std::mutex m_;
    Guion guion_;
    std::vector<Recibida> recibidas_;
};

namespace cred = plataforma::credenciales;

const char* const VARIABLES[] = {"KUVO_GEMINI_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY"};
const std::string CLAVE = "clave-rest-de-prueba";

class Gemini : public ::testing::Test {
protected:
    void SetUp() override {
        anterior_ = cred::almacen();
        for (const char* v : VARIABLES) {
            if (const char* valor = std::getenv(v)) entorno_[v] = valor;
            ::unsetenv(v);
        }
        almacen_ = std::make_shared<cred::AlmacenFalso>();
        almacen_->poner("kuvo", "gemini", CLAVE);
        cred::usar_almacen(almacen_);
        cliente_ = http::nuevo({.agente = "Kuvo", .tiempo_total = 10000ms}).value();
    }
    void TearDown() override {
        cred::usar_almacen(anterior_);
        for (const auto& [v, valor] : entorno_) ::setenv(v.c_str(), valor.c_str(), 1);
    }

    std::shared_ptr<cred::Almacen> anterior_;
    std::shared_ptr<cred::AlmacenFalso> almacen_;
    std::map<std::string, std::string> entorno_;
    http::Cliente cliente_;
    ServidorHttp servidor_;
};

const Json CUERPO = json::leer(R"({"contents":[{"role":"user","parts":[{"text":"Transcribe."},
    {"inlineData":{"mimeType":"audio/wav","data":"UklGRg=="}}]}],
    "generationConfig":{"temperature":0,"thinkingConfig":{"thinkingLevel":"minimal"}}})")
                        .value();

TEST_F(Gemini, EnviaLaPeticionYDevuelveLaRespuesta) {
    const std::string respuesta = R"({"candidates":[{"content":{"parts":[{"text":" Hola "}]}}]})";
    servidor_.responder({200, "application/json", respuesta});
    auto r = generar(cliente_, CUERPO, 5s, servidor_.destino());
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_EQ(json::escribir(*r), respuesta);
    EXPECT_EQ(texto_de_respuesta(*r), "Hola");

    const auto recibidas = servidor_.recibidas();
    ASSERT_EQ(recibidas.size(), 1u);
    const auto& p = recibidas[0];
    EXPECT_EQ(p.metodo, "POST");
    EXPECT_EQ(p.ruta, "/v1beta/models/gemini-3.5-flash-lite:generateContent");
    EXPECT_TRUE(p.cabeceras.count("x-goog-api-key") && p.cabeceras.at("x-goog-api-key") == CLAVE);
    EXPECT_EQ(p.cabeceras.count("content-type") ? p.cabeceras.at("content-type") : "", "application/json");
    EXPECT_EQ(p.cuerpo, json::escribir(CUERPO));
}

TEST_F(Gemini, TextosDeError) {
    struct Caso {
        Guion guion;
        std::string esperado;
    };
    const Caso casos[] = {
        {{503, "text/html", "<html><body>Service Unavailable</body></html>"},
         "Gemini respondió 503 Service Unavailable: sin detalle"},
        {{400, "application/json", R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})"},
         "Gemini respondió 400 Bad Request: API key not valid."},
        {{429, "application/json", R"({"error":{"message":7}})"}, "Gemini respondió 429 Too Many Requests: sin detalle"},
        {{404, "application/json", R"({"error":"no"})"}, "Gemini respondió 404 Not Found: sin detalle"},
        {{599, "text/plain", ""}, "Gemini respondió 599 <unknown status code>: sin detalle"},
    };
    for (const auto& caso : casos) {
        servidor_.responder(caso.guion);
        auto r = generar(cliente_, CUERPO, 5s, servidor_.destino());
        ASSERT_FALSE(r) << caso.esperado;
        EXPECT_EQ(r.error().cadena(), caso.esperado);
    }
}

TEST_F(Gemini, UnCuerpoQueNoEsJsonEsNulo) {
    servidor_.responder({200, "text/plain", "esto no es JSON"});
    auto r = generar(cliente_, CUERPO, 5s, servidor_.destino());
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(texto_de_respuesta(*r), "");
}

TEST_F(Gemini, ElLimiteCortaLaPeticionEntera) {
    servidor_.responder({200, "application/json", R"({"candidates":[]})", 2000ms});
    const auto inicio = std::chrono::steady_clock::now();
    auto r = generar(cliente_, CUERPO, 300ms, servidor_.destino());
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 1500ms);
    EXPECT_NE(r.error().cadena().find("timed out"), std::string::npos) << r.error().cadena();

    // The shared client's own limit does not cut a longer one short.
    servidor_.responder({200, "application/json", R"({"candidates":[]})", 400ms});
    auto corto = http::nuevo({.agente = "Kuvo", .tiempo_total = 100ms}).value();
    auto largo = generar(corto, CUERPO, 3s, servidor_.destino());
    EXPECT_TRUE(largo) << largo.error().cadena();
}

TEST_F(Gemini, SinClaveNoSaleNada) {
    almacen_->borrar("kuvo", "gemini");
    auto r = generar(cliente_, CUERPO, 5s, servidor_.destino());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().cadena(), "sin clave de Gemini");
    EXPECT_TRUE(servidor_.recibidas().empty());

    // A key from the environment serves as well.
    ::setenv("GEMINI_API_KEY", "de-entorno", 1);
    EXPECT_TRUE(generar(cliente_, CUERPO, 5s, servidor_.destino()));
    ::unsetenv("GEMINI_API_KEY");
    ASSERT_EQ(servidor_.recibidas().size(), 1u);
    EXPECT_TRUE(servidor_.recibidas()[0].cabeceras.at("x-goog-api-key") == "de-entorno");
}

TEST(GeminiTexto, TextoDeLaRespuesta) {
    struct Caso {
        const char* respuesta;
        std::string esperado;
    };
    const Caso casos[] = {
        {R"({"candidates":[{"content":{"parts":[{"text":"pienso...","thought":true},{"text":" Hola "},{"text":"mundo"}]}}]})",
         "Hola mundo"},
        {R"({"candidates":[{"content":{"parts":[{"text":"a","thought":false},{"inlineData":{}},{"text":5},{"text":"b"}]}},
            {"content":{"parts":[{"text":"segundo"}]}}]})",
         "ab"},
        {R"({"candidates":[{"content":{"parts":[{"text":"\u00a0\u3000 Hola\n\u2003"}]}}]})", "Hola"},
        {R"({"candidates":[]})", ""},
        {R"({"candidates":[{"content":{"parts":{"text":"no es lista"}}}]})", ""},
        {R"({"candidates":[{"finishReason":"SAFETY"}]})", ""},
        {R"({"candidates":{"0":{}}})", ""},
        {R"(null)", ""},
    };
    for (const auto& caso : casos) EXPECT_EQ(texto_de_respuesta(json::leer(caso.respuesta).value()), caso.esperado);
}

}  // namespace
}  // namespace kuvo::gemini
