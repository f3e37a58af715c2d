// The place search and the web-search key check against a loopback HTTP server that records what
// the program sent and answers what the test scripted.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "app/claves.hpp"
#include "app/clima.hpp"
#include "app/estado/estado.hpp"
#include "app/main/despacho.hpp"
#include "app/paneles/fondos.hpp"
#include "app/web.hpp"
#include "plataforma/credenciales_falsas.hpp"
#include "sistema/datos/datos.hpp"
#include "tests/app/paneles/servidor_rutas.hpp"

namespace kuvo {
namespace {

namespace cred = plataforma::credenciales;
using namespace std::chrono_literals;

// The outside services pointed at the loopback server, the fake credential store, and the shared
// state a command gets.
class ConServidor : public ::testing::Test {
protected:
    // The addresses and the credential store are process-wide, so what was there is saved before
    // anything is replaced. All three swaps come before the first ASSERT: gtest still runs
    // TearDown when SetUp fails, and by then there is something valid to put back.
    void SetUp() override {
        clima_antes_ = clima::direcciones();
        web_antes_ = web::direcciones();
        clima::poner_direcciones({.geocodificacion = servidor.base()});
        web::poner_direcciones({.tavily = servidor.base()});
        almacen_antes_ = cred::almacen();
        cred::usar_almacen(almacen);
        // The reply for a test that scripts none: valid JSON with no results, so a stray request
        // shows up as an empty answer and not as a parse error.
        servidor.responder(200, "{}");
        auto d = datos::abrir_en_memoria();
        ASSERT_TRUE(d);
        auto e = estado::AppState::nuevo(*d);
        ASSERT_TRUE(e);
        app = *e;
    }
    void TearDown() override {
        clima::poner_direcciones(clima_antes_);
        web::poner_direcciones(web_antes_);
        cred::usar_almacen(almacen_antes_);
    }

    using Cuerpo = void (*)(const main::Entrada&, std::function<void(Resultado<Json>)>);
    // Runs a command body as the dispatcher would, with one argument and a reply callback, and
    // turns that callback into a blocking call. The body must call back once: a second reply would
    // make set_value throw.
    Resultado<Json> ejecutar(Cuerpo cuerpo, std::string argumento) {
        main::Entrada e;
        e.estado = app;
        e.argumentos = {std::move(argumento)};
        // The promise is shared for two reasons: std::function needs a copyable callable and
        // std::promise can only be moved, and a reply that comes after the timeout still finds a
        // live promise to write to.
        auto promesa = std::make_shared<std::promise<Resultado<Json>>>();
        auto futuro = promesa->get_future();
        cuerpo(e, [promesa](Resultado<Json> r) { promesa->set_value(std::move(r)); });
        // A body that never replies ends as an ordinary failure and does not hang the run. Callers
        // that expect a failure must tell this message from the command's own.
        if (futuro.wait_for(30s) != std::future_status::ready) return fallo("sin respuesta");
        return futuro.get();
    }

    // Declared before app, so it is destroyed after it: the server is still there while the shared
    // state and its HTTP client are released.
    prueba::ServidorRutas servidor;
    std::shared_ptr<cred::AlmacenFalso> almacen = std::make_shared<cred::AlmacenFalso>();
    std::shared_ptr<estado::AppState> app;

private:
    // What the process had before SetUp, kept only for TearDown to restore.
    clima::Direcciones clima_antes_;
    web::Direcciones web_antes_;
    std::shared_ptr<cred::Almacen> almacen_antes_;
};

// ---- Place search ----

TEST(UrlDeBusqueda, CodificaElNombreComoUnSoloValor) {
    EXPECT_EQ(clima::url_de_busqueda("https://g", "Madrid"),
              "https://g/v1/search?name=Madrid&count=6&language=es&format=json");
    // The name must stay one value whatever it holds. "ã" goes out as its two UTF-8 bytes, %C3%A3,
    // the space as %20 and not "+", and "&", "=", "#", "/" and "?" are escaped, so the typed
    // count=99 is part of the name and the fixed count=6 is the only real one.
    EXPECT_EQ(clima::url_de_busqueda("http://h:1", "São Paulo&count=99#x=1/?"),
              "http://h:1/v1/search?name=S%C3%A3o%20Paulo%26count%3D99%23x%3D1%2F%3F&count=6&language=es&format=json");
}

// Of five candidates four survive. The third is dropped because its latitude is a string, not a
// number. The detail joins admin1 and country with a comma and skips whichever is missing or
// empty, so the last place has an empty detail. Whole-number coordinates come out as decimals: 9
// becomes 9.0.
TEST_F(ConServidor, BuscarLugaresPideYLeeLosCandidatos) {
    servidor.responder(200, R"({"results":[
        {"id":1,"name":"Sevilla","admin1":"Andalucía","country":"España","latitude":37.38,"longitude":-5.97},
        {"name":"Sevilla","admin1":"","country":"Colombia","latitude":4.27,"longitude":-75.93},
        {"name":"Sevilla la Nueva","country":"España","latitude":"40.35","longitude":-4.02},
        {"name":"Sevillita","admin1":"Sucre","latitude":9,"longitude":-75},
        {"name":"Sin más","latitude":1,"longitude":2}],"generationtime_ms":0.5})");
    // The spaces and the line break must be gone from the request checked below, which carries
    // name=Sevilla and nothing more.
    auto r = clima::buscar_lugares(app->cliente, "  Sevilla \n");
    ASSERT_TRUE(r) << r.error().mensaje;
    EXPECT_EQ(json::escribir(*r),
              R"([{"nombre":"Sevilla","detalle":"Andalucía, España","lat":37.38,"lon":-5.97},)"
              R"({"nombre":"Sevilla","detalle":"Colombia","lat":4.27,"lon":-75.93},)"
              R"({"nombre":"Sevillita","detalle":"Sucre","lat":9.0,"lon":-75.0},)"
              R"({"nombre":"Sin más","detalle":"","lat":1.0,"lon":2.0}])");
    auto pedidos = servidor.pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].metodo, "GET");
    EXPECT_EQ(pedidos[0].destino, "/v1/search?name=Sevilla&count=6&language=es&format=json");
    EXPECT_EQ(pedidos[0].cabeceras["User-Agent"], "Kuvo");
}

// What decides is the body, not the status: a 500 with a JSON object counts as no places, while a
// 502 fails only because its empty body does not parse. Any JSON without a results array gives an
// empty list.
TEST_F(ConServidor, BuscarLugaresSegunLaRespuesta) {
    struct Caso {
        int estado;
        std::string cuerpo;
        std::optional<std::string> lugares;  // none: rejected with the JSON reader's message
    };
    const Caso casos[] = {
        {200, "{}", "[]"},
        {200, R"({"results":null})", "[]"},
        {200, R"({"results":{"name":"x"}})", "[]"},
        {200, "[1,2]", "[]"},
        {500, R"({"error":true,"reason":"sin servicio"})", "[]"},
        {200, "<html>no</html>", std::nullopt},
        {502, "", std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::to_string(c.estado) + " " + c.cuerpo);
        servidor.responder(c.estado, c.cuerpo);
        auto r = clima::buscar_lugares(app->cliente, "Lima");
        if (c.lugares) {
            ASSERT_TRUE(r) << r.error().mensaje;
            EXPECT_EQ(json::escribir(*r), *c.lugares);
        } else {
            ASSERT_FALSE(r);
            // The expected message comes from running the same reader on the same body, so the
            // test holds that the error is passed on unchanged without fixing its wording.
            EXPECT_EQ(r.error().mensaje, json::leer(c.cuerpo).error().mensaje);
        }
    }
}

// The minimum is counted in characters after trimming, not in bytes: "ñ" takes two bytes in UTF-8
// and is still too short. Trimming also removes the wide space U+3000, which an ASCII-only trim
// would leave in place.
TEST_F(ConServidor, MenosDeDosCaracteresNoPreguntan) {
    for (const char* texto : {"", "  a  ", "\tñ\n", " \u3000 "}) {
        auto r = clima::buscar_lugares(app->cliente, texto);
        ASSERT_TRUE(r);
        EXPECT_EQ(json::escribir(*r), "[]");
    }
    EXPECT_TRUE(servidor.pedidos().empty());
    servidor.responder(200, "{}");
    // The boundary from the other side: "ñu" is two characters once trimmed, so it does reach the
    // server.
    EXPECT_TRUE(clima::buscar_lugares(app->cliente, " ñu "));
    EXPECT_EQ(servidor.pedidos().size(), 1u);
}

TEST_F(ConServidor, ClimaBuscarComoComando) {
    servidor.responder(200, R"({"results":[{"name":"Oporto","admin1":"Oporto","country":"Portugal","latitude":41.15,"longitude":-8.61}]})");
    auto r = ejecutar(clima::clima_buscar, "Oporto");
    ASSERT_TRUE(r) << r.error().mensaje;
    EXPECT_EQ(json::escribir(*r), R"([{"nombre":"Oporto","detalle":"Oporto, Portugal","lat":41.15,"lon":-8.61}])");

    // Nobody listening: the HTTP client's own message.
    clima::poner_direcciones({.geocodificacion = "http://127.0.0.1:1"});
    auto sin_servidor = ejecutar(clima::clima_buscar, "Oporto");
    ASSERT_FALSE(sin_servidor);
    EXPECT_FALSE(sin_servidor.error().mensaje.empty());
    // The helper's timeout text would also pass the check for a non-empty message, so it is ruled
    // out here: the failure has to come from the request itself.
    EXPECT_NE(sin_servidor.error().mensaje, "sin respuesta");
}

// ---- Web search key ----

TEST_F(ConServidor, BuscarSegunElEstado) {
    // Any status in the table outside the 2xx range fails before the body is read: 403 comes with
    // an empty body and still gives the key message, not a parse error. A redirect is reported by
    // its number like any other status. Only with a 200 or 201 does a bad body surface the
    // reader's message.
    struct Caso {
        int estado;
        std::string cuerpo;
        std::string esperado;  // the reply's JSON, or the failure's message
        bool ok;
    };
    const Caso casos[] = {
        {200, R"({"answer":"sí","results":[]})", R"({"answer":"sí","results":[]})", true},
        {201, "[]", "[]", true},
        {401, "{}", "la clave de búsqueda web no es válida", false},
        {403, "", "la clave de búsqueda web no es válida", false},
        {429, "{}", "demasiadas búsquedas seguidas; hay que esperar un poco", false},
        {432, "{}", "se acabaron las búsquedas gratis de este mes", false},
        {433, "{}", "se acabaron las búsquedas gratis de este mes", false},
        {500, "{}", "el buscador respondió 500", false},
        {302, "{}", "el buscador respondió 302", false},
        {200, "no es json", json::leer("no es json").error().mensaje, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.estado);
        servidor.responder(c.estado, c.cuerpo);
        auto r = web::buscar("clave-1", app->cliente, Json{{"query", "tiempo"}, {"max_results", 5}});
        // An ASSERT, because the next line reads either the value or the error according to c.ok
        // and would touch the wrong one if they disagreed.
        ASSERT_EQ(r.has_value(), c.ok);
        EXPECT_EQ(c.ok ? json::escribir(*r) : r.error().mensaje, c.esperado);
    }
    // Every pass sends the same key and query, so the last request stands for all of them.
    const auto pedido = servidor.pedidos().back();
    EXPECT_EQ(pedido.metodo, "POST");
    EXPECT_EQ(pedido.destino, "/search");
    EXPECT_EQ(pedido.cabeceras.at("Authorization"), "Bearer clave-1");
    EXPECT_EQ(pedido.cabeceras.at("Content-Type"), "application/json");
    // The members keep the order they were given in; sorted by name, max_results would come first.
    EXPECT_EQ(pedido.cuerpo, R"({"query":"tiempo","max_results":5})");
}

// A line break inside a header value would end that header and start another, here X-Otra. The key
// is refused before any connection, with the same message as a key the service rejects.
TEST_F(ConServidor, UnaClaveConSaltosDeLineaNoSaleEnUnaCabecera) {
    auto r = web::buscar("clave\r\nX-Otra: 1", app->cliente, Json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "la clave de búsqueda web no es válida");
    EXPECT_TRUE(servidor.pedidos().empty());
}

// The command works in a fixed order: trim, refuse a blank key, try the key with a one-result
// search, and only then write it. A failure at any step therefore leaves the stored key as it was,
// which is what the seeded "vieja" makes visible.
TEST_F(ConServidor, WebGuardarClavePruebaYGuardaLaClaveRecortada) {
    almacen->poner("kuvo", "tavily", "vieja");

    // Blank: refused before any request.
    auto vacia = ejecutar(web::web_guardar_clave, " \t\n");
    ASSERT_FALSE(vacia);
    EXPECT_EQ(vacia.error().mensaje, "falta la clave");
    EXPECT_TRUE(servidor.pedidos().empty());

    // Refused by the service: the old key stays.
    for (int estado : {401, 432}) {
        servidor.responder(estado, "{}");
        auto rechazada = ejecutar(web::web_guardar_clave, "mala");
        ASSERT_FALSE(rechazada);
        EXPECT_EQ(rechazada.error().mensaje, estado == 401 ? "la clave de búsqueda web no es válida"
                                                           : "se acabaron las búsquedas gratis de este mes");
        EXPECT_EQ(almacen->secreto("kuvo", "tavily"), "vieja");
    }

    servidor.responder(200, R"({"results":[{"title":"Kuvo"}]})");
    auto buena = ejecutar(web::web_guardar_clave, "  tvly-nueva  ");
    ASSERT_TRUE(buena) << buena.error().mensaje;
    // Success carries no data, just a JSON null.
    EXPECT_TRUE(buena->is_null());
    EXPECT_EQ(almacen->secreto("kuvo", "tavily"), "tvly-nueva");
    const auto pedido = servidor.pedidos().back();
    EXPECT_EQ(pedido.cabeceras.at("Authorization"), "Bearer tvly-nueva");
    EXPECT_EQ(pedido.cuerpo, R"({"query":"Kuvo","max_results":1})");
    // Read back through the program's own lookup as well as from the fake, so saving and reading
    // must agree on where the key lives.
    EXPECT_EQ(claves::clave_web(), "tvly-nueva");

    // The search passes but the store refuses: its message.
    almacen->rechazar_escritura(true);
    // The server still answers 200 from the script above, so the trial search passes and only the
    // store can be the cause.
    auto sin_guardar = ejecutar(web::web_guardar_clave, "otra");
    ASSERT_FALSE(sin_guardar);
    EXPECT_EQ(sin_guardar.error().mensaje, "no se pudo guardar la clave en el almacén de credenciales");
    EXPECT_EQ(almacen->secreto("kuvo", "tavily"), "tvly-nueva");
}

// With the service unreachable, every road says so in Spanish: the library's words go to the log,
// never to the person or the model.
TEST_F(ConServidor, SinServidorCadaServicioLoDiceEnEspanol) {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. Closing the acceptor then leaves an address where
    // nobody listens, so connecting is refused at once instead of waiting for a timeout.
    boost::asio::ip::tcp::acceptor cerrado(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // The port has to be read while the acceptor is open; asking a closed one for its endpoint
    // throws.
    const std::string base = "http://127.0.0.1:" + std::to_string(cerrado.local_endpoint().port());
    cerrado.close();
    clima::poner_direcciones({.geocodificacion = base, .ip = base, .pronostico = base});
    web::poner_direcciones({.tavily = base});
    // The process id keeps test processes running at the same time out of each other's folder,
    // which matters because the last check is that it does not exist.
    const auto carpeta = std::filesystem::temp_directory_path() / ("kuvo-sin-red-" + std::to_string(::getpid()));
    const auto cliente = app->cliente;
    // "ok" for an answer, else the whole error as it would reach a person or the model.
    auto texto = [](const auto& r) { return r ? std::string("ok") : r.error().cadena(); };
    const std::pair<const char*, std::function<std::string()>> casos[] = {
        {"lugares", [&] { return texto(clima::buscar_lugares(cliente, "Madrid")); }},
        {"tiempo",
         [&] {
             // New caches for each weather case, so no case can be answered from what another one
             // stored.
             clima::Caches c;
             return texto(clima::tiempo_ahora(cliente, ajustes::Lugar{"Madrid", "", 40.4, -3.7}, c, reloj_del_sistema()));
         }},
        {"tiempo sin lugar",
         [&] {
             clima::Caches c;
             return texto(clima::tiempo_ahora(cliente, std::nullopt, c, reloj_del_sistema()));
         }},
        {"web", [&] { return texto(web::buscar("tvly-x", cliente, Json{{"query", "x"}})); }},
        {"imagen del día",
         [&] {
             // The callback that takes the image always succeeds, so an error can only come from
             // the download.
             return texto(paneles::imagen_del_dia(cliente, base, carpeta, std::chrono::system_clock::now(),
                                                  [](const std::filesystem::path&) -> Resultado<void> { return {}; }));
         }},
    };
    for (const auto& [nombre, camino] : casos) EXPECT_EQ(camino(), "el servidor rechazó la conexión") << nombre;
    // A failed download must not leave even an empty folder behind.
    EXPECT_FALSE(std::filesystem::exists(carpeta));
}

}  // namespace
}  // namespace kuvo
