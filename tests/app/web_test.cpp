// The two network roads against a loopback HTTP server: the web search with its sources and the
// key looked up first, and the video found on a results page of any status and charset.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/acciones/video.hpp"
#include "app/estado/estado.hpp"
#include "app/herramientas/herramientas.hpp"
#include "app/http.hpp"
#include "app/main/despacho.hpp"
#include "app/web.hpp"
#include "plataforma/credenciales_falsas.hpp"
#include "sistema/datos/datos.hpp"
#include "tests/app/paneles/servidor_rutas.hpp"
#include "comun/json_prueba.hpp"

namespace kuvo {
namespace {

namespace cred = plataforma::credenciales;
using namespace std::chrono_literals;

using kuvo::prueba::leer;

// The expected values are compared as serialised text, so the order of the keys and the nulls
// count too, not just the fields' contents.
TEST(FuenteDeResultado, SitioFechaYExtracto) {
    // The extract is cut at 500 characters, not bytes. The ñ is character 500 and takes two bytes
    // in UTF-8, so the expected text keeps it whole (501 bytes) and drops "andú"; a cut at 500
    // bytes would split it.
    const std::string largo = std::string(499, 'x') + "ñandú";
    Json r = leer(
        R"({"title": "Tiempo", "url": "https://www.www.aemet.es/es/portada", "published_date": "2026-01-02"})");
    r["content"] = largo;
    EXPECT_EQ(json::escribir(web::fuente_de_resultado(r)),
              R"({"titulo":"Tiempo","sitio":"aemet.es","fecha":"2026-01-02","extracto":")" + std::string(499, 'x') +
                  "ñ\"}");
    // Fields of the wrong type: the title is passed on as it came, here the number 5, while a
    // content or url that is not a string becomes empty text. A missing date is null.
    EXPECT_EQ(json::escribir(web::fuente_de_resultado(leer(R"({"title": 5, "content": 3, "url": 7})"))),
              R"({"titulo":5,"sitio":"","fecha":null,"extracto":""})");
    // A result that is not an object at all still gives a source with its four keys, so a
    // malformed entry does not stop the search.
    EXPECT_EQ(json::escribir(web::fuente_de_resultado(leer(R"("nada")"))),
              R"({"titulo":null,"sitio":"","fecha":null,"extracto":""})");
    for (auto [url, sitio] : std::map<std::string, std::string>{{"ejemplo.com/a/b", "ejemplo.com"},
                                                               {"https://a.org/ir?u=http://b.net/x", "a.org"},
                                                               {"www.www.c.es", "c.es"},
                                                               {"ftp://x.net", "x.net"}})
        EXPECT_EQ(web::fuente_de_resultado(Json{{"url", url}})["sitio"], sitio) << url;
}

TEST(PrimerVideo, ElPrimeroQueCasaConElPatron) {
    struct Caso {
        std::string pagina;
        std::optional<std::string> id;
        // Rows that leave this out are read with a type that names no charset.
        std::string tipo = "text/html";
    };
    // The text "videoId":"dQw4w9WgXcQ" in UTF-16LE, each ASCII byte followed by a zero. It is
    // built from a list of characters because a plain literal would end at its first zero byte.
    const std::string utf16 = {'"', 0, 'v', 0, 'i', 0, 'd', 0, 'e', 0, 'o', 0, 'I', 0, 'd', 0, '"', 0, ':', 0, '"', 0,
                               'd', 0, 'Q', 0, 'w', 0, '4', 0, 'w', 0, '9', 0, 'W', 0, 'g', 0, 'X', 0, 'c', 0, 'Q', 0, '"', 0};
    // An id is exactly eleven letters, digits, hyphens or underscores between quotes, with no
    // space after the colon. So in the fifth row the first id, which has that space, is passed
    // over and the second is taken. In the last row the UTF-16 bytes are read as UTF-8: the zeros
    // stay between the letters and nothing matches.
    const Caso casos[] = {
        {R"(x"videoId":"dQw4w9WgXcQ" y "videoId":"aaaaaaaaaaa")", "dQw4w9WgXcQ"},
        {R"("videoId":"corto12345")", std::nullopt},            // ten characters
        {R"("videoId":"demasiadolar")", std::nullopt},          // twelve
        {R"("videoId":"a-b_c.d1234")", std::nullopt},           // a dot
        {R"("videoId": "dQw4w9WgXcQ" "videoId":"A-_9zzzzzzz")", "A-_9zzzzzzz"},
        {"", std::nullopt},
        // Bytes that are not UTF-8 before the id, read as UTF-8 and in the charset named.
        {"\xff\xfe\xc3(" R"("videoId":"dQw4w9WgXcQ")", "dQw4w9WgXcQ", "text/html; charset=UTF-8"},
        {"Canci\xf3n " R"("videoId":"dQw4w9WgXcQ")", "dQw4w9WgXcQ", "text/html; charset=ISO-8859-1"},
        {"Canci\xf3n " R"("videoId":"corto12345")", std::nullopt, "text/html; charset=ISO-8859-1"},
        {utf16, "dQw4w9WgXcQ", "text/html; charset=UTF-16LE"},
        {utf16, std::nullopt, "text/html; charset=utf8"},
    };
    for (const auto& c : casos) EXPECT_EQ(acciones::primer_video(c.pagina, c.tipo), c.id) << c.pagina << " " << c.tipo;
}

// The parameter's name matches in any case, with spaces around the equals sign and after other
// parameters. Quotes are removed, the value keeps its own case, and a type without a charset gives
// empty text.
TEST(PrimerVideo, JuegoDeCaracteresDelTipo) {
    EXPECT_EQ(acciones::juego_de_caracteres("text/html; charset=ISO-8859-1"), "ISO-8859-1");
    EXPECT_EQ(acciones::juego_de_caracteres("text/html;CharSet=\"utf-16le\" ; x=1"), "utf-16le");
    EXPECT_EQ(acciones::juego_de_caracteres("text/html; x=y; charset = latin1"), "latin1");
    EXPECT_EQ(acciones::juego_de_caracteres("text/html"), "");
    EXPECT_EQ(acciones::juego_de_caracteres(""), "");
}

// Web search and video pointed at the loopback server, a fake credential store, no key in the
// environment.
class Red : public ::testing::Test {
protected:
    void SetUp() override {
        // Addresses and store are shared by the whole process, so the previous ones are read
        // before they are replaced; TearDown puts them back for the tests that follow.
        antes_ = web::direcciones();
        web::poner_direcciones({.tavily = servidor.base(), .youtube = servidor.base()});
        almacen_antes_ = cred::almacen();
        cred::usar_almacen(almacen);
        for (const char* v : {"KUVO_TAVILY_KEY", "TAVILY_API_KEY"}) {
            // A variable is remembered just when it was set, so TearDown does not create one that
            // the environment never had.
            if (const char* valor = std::getenv(v)) variables_[v] = valor;
            ::unsetenv(v);
        }
        auto c = http::nuevo({});
        ASSERT_TRUE(c);
        cliente = *c;
    }
    void TearDown() override {
        web::poner_direcciones(antes_);
        cred::usar_almacen(almacen_antes_);
        // Both are cleared before restoring, because tests set them too. A key left here would be
        // saved by the next SetUp as if it were the environment's own.
        for (const char* v : {"KUVO_TAVILY_KEY", "TAVILY_API_KEY"}) ::unsetenv(v);
        for (const auto& [v, valor] : variables_) ::setenv(v.c_str(), valor.c_str(), 1);
    }

    // poner_video with an opener that records the address.
    Resultado<std::string> video(std::string_view que, Resultado<void> al_abrir = {}) {
        return acciones::poner_video(cliente, que, [&](std::string_view destino) {
            abiertas.emplace_back(destino);
            return al_abrir;
        });
    }

    prueba::ServidorRutas servidor;
    // The fixture keeps its own pointer to the store it installs, so a test can add a key at any
    // point, even after a search has failed for want of one.
    std::shared_ptr<cred::AlmacenFalso> almacen = std::make_shared<cred::AlmacenFalso>();
    http::Cliente cliente;
    std::vector<std::string> abiertas;

private:
    web::Direcciones antes_;
    std::shared_ptr<cred::Almacen> almacen_antes_;
    std::map<std::string, std::string> variables_;
};

TEST_F(Red, BuscarWebPideCincoResultadosYDaLasFuentes) {
    almacen->poner("kuvo", "tavily", "tvly-almacen");
    // The score and the query of the answer must not reach the result, and the second entry, with
    // neither content nor date, gets the defaults.
    servidor.responder("/search", 200, R"({"answer":"Soleado","results":[
        {"title":"AEMET","url":"https://www.aemet.es/x","content":"Sol","published_date":"2026-01-02","score":1},
        {"title":"Otro","url":"otro.net"}],"query":"x"})");
    auto r = web::buscar_web(cliente, "  tiempo en Madrid \n");
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_EQ(json::escribir(*r),
              R"({"resumen":"Soleado","fuentes":[)"
              R"({"titulo":"AEMET","sitio":"aemet.es","fecha":"2026-01-02","extracto":"Sol"},)"
              R"({"titulo":"Otro","sitio":"otro.net","fecha":null,"extracto":""}]})");
    const auto pedidos = servidor.pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].metodo, "POST");
    EXPECT_EQ(pedidos[0].cabeceras.at("Authorization"), "Bearer tvly-almacen");
    // The text travels trimmed of its outer spaces and newline.
    EXPECT_EQ(pedidos[0].cuerpo,
              R"({"query":"tiempo en Madrid","search_depth":"basic","max_results":5,"include_answer":true})");
}

TEST_F(Red, BuscarWebSegunLaRespuesta) {
    ::setenv("TAVILY_API_KEY", "tvly-entorno", 1);
    struct Caso {
        int estado;
        std::string cuerpo;
        // Finding nothing is a success whose value is a JSON string, so those rows carry inner
        // quotes; a failure's text has none. That is how one comparison tells the two apart.
        std::string resultado;  // the JSON value, or the failure text
    };
    // An empty or null answer with no usable list of results counts as nothing found. Either one
    // alone is enough for a result: sources with a null summary, or a summary with an empty list
    // when "results" is not an array.
    const Caso casos[] = {
        {200, R"({"answer":"","results":[]})", R"("No se encontró nada sobre eso.")"},
        {200, R"({"results":{"title":"x"}})", R"("No se encontró nada sobre eso.")"},
        {200, R"({"answer":null,"results":null})", R"("No se encontró nada sobre eso.")"},
        {200, R"({"results":[{"title":"T","url":"https://t.es/"}]})",
         R"({"resumen":null,"fuentes":[{"titulo":"T","sitio":"t.es","fecha":null,"extracto":""}]})"},
        {200, R"({"answer":"Sí","results":"no"})", R"({"resumen":"Sí","fuentes":[]})"},
        {432, "{}", "se acabaron las búsquedas gratis de este mes"},
        {401, "{}", "la clave de búsqueda web no es válida"},
        {500, "{}", "el buscador respondió 500"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.cuerpo);
        servidor.responder("/search", c.estado, c.cuerpo);
        auto r = web::buscar_web(cliente, "x");
        EXPECT_EQ(r ? json::escribir(*r) : r.error().cadena(), c.resultado);
    }
    // The store is empty here, so the key must have come from the environment.
    EXPECT_EQ(servidor.pedidos().back().cabeceras.at("Authorization"), "Bearer tvly-entorno");
}

// With both faults present, blank text and no key, the missing key is the one reported. It is
// checked by its error type as well as its message, since callers can tell it apart by type.
TEST_F(Red, LaClaveSeMiraAntesQueElTexto) {
    auto sin_clave = web::buscar_web(cliente, "   ");
    ASSERT_FALSE(sin_clave);
    EXPECT_NE(sin_clave.error().como<SinClave>(), nullptr);
    EXPECT_EQ(sin_clave.error().mensaje, "no hay clave de búsqueda web");

    ::setenv("KUVO_TAVILY_KEY", "tvly-k", 1);
    auto vacio = web::buscar_web(cliente, " \t ");
    ASSERT_FALSE(vacio);
    EXPECT_EQ(vacio.error().cadena(), "no hay nada que buscar");
    // Neither failure may cost a request.
    EXPECT_TRUE(servidor.pedidos().empty());
}

TEST_F(Red, PonerVideoAbreElPrimeroAunqueLaPaginaSea404) {
    servidor.responder("/results", 404, R"(<script>var d={"videoId":"dQw4w9WgXcQ","x":1};</script>)");
    auto r = video("  gatos negros ");
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_EQ(*r, "Puse «gatos negros» en YouTube");
    EXPECT_EQ(abiertas, (std::vector<std::string>{servidor.base() + "/watch?v=dQw4w9WgXcQ"}));
    const auto pedidos = servidor.pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].metodo, "GET");
    // The search text is trimmed, and its inner space becomes a plus sign.
    EXPECT_EQ(pedidos[0].destino, "/results?search_query=gatos+negros");
    EXPECT_EQ(pedidos[0].cabeceras.at("Accept-Language"), "es-ES,es;q=0.9");
    EXPECT_EQ(pedidos[0].cabeceras.at("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)");
}

// A page without an id is not a failure: the search itself is opened instead. The address escapes
// the text's UTF-8 bytes, ñ as %C3%B1 and & as %26, as a bare & would start another parameter; the
// message keeps the text as given.
TEST_F(Red, SinVideoAbreLaBusqueda) {
    servidor.responder("/results", 404, "<html>No encontrado</html>");
    auto r = video("canción ñ&1");
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_EQ(*r, "Abrí la búsqueda de «canción ñ&1» en YouTube");
    EXPECT_EQ(abiertas, (std::vector<std::string>{servidor.base() + "/results?search_query=canci%C3%B3n+%C3%B1%261"}));
}

TEST_F(Red, LaPaginaSeLeeEnSuJuegoDeCaracteres) {
    std::string utf16;
    // Adds a zero byte after each ASCII character, which makes it UTF-16LE.
    for (char c : std::string(R"(<p>"videoId":"UTF16abcdef"</p>)")) utf16 += {c, '\0'};
    struct Caso {
        std::string tipo, cuerpo, id;
    };
    // An unknown charset, or bytes that are not valid UTF-8 under a type naming none, must not
    // hide an id written in ASCII.
    const Caso casos[] = {
        {"text/html; charset=ISO-8859-1", "<p>Canci\xf3n espa\xf1ola</p>\"videoId\":\"Latin1abcde\"", "Latin1abcde"},
        {"text/html; charset=UTF-16LE", utf16, "UTF16abcdef"},
        {"text/html; charset=x-nadie-lo-conoce", R"("videoId":"Desconocido")", "Desconocido"},
        {"text/html", "\xff\xfe roto \"videoId\":\"SinJuego123\"", "SinJuego123"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo);
        // The fixture lives through all the cases, so earlier addresses would add up and break the
        // comparison below.
        abiertas.clear();
        servidor.responder("/results", 200, c.cuerpo, c.tipo);
        auto r = video("x");
        ASSERT_TRUE(r) << r.error().cadena();
        EXPECT_EQ(abiertas, (std::vector<std::string>{servidor.base() + "/watch?v=" + c.id}));
    }
}

TEST_F(Red, PonerVideoFalla) {
    auto vacio = video(" \n ");
    ASSERT_FALSE(vacio);
    EXPECT_EQ(vacio.error().cadena(), "no sé qué vídeo poner");
    EXPECT_TRUE(servidor.pedidos().empty());

    // The page has no video, so the search is what gets opened; the opener's own failure comes
    // back unchanged.
    servidor.responder("/results", 200, "nada");
    auto sin_abrir = video("x", fallo("el sistema no pudo abrir la página"));
    ASSERT_FALSE(sin_abrir);
    EXPECT_EQ(sin_abrir.error().cadena(), "el sistema no pudo abrir la página");

    // Nobody listening: the client's failure, nothing opened.
    abiertas.clear();
    web::poner_direcciones({.youtube = "http://127.0.0.1:1"});
    auto sin_red = video("x");
    ASSERT_FALSE(sin_red);
    EXPECT_FALSE(sin_red.error().mensaje.empty());
    // Unlike a page without a video, a failed request does not fall back to opening the search.
    EXPECT_TRUE(abiertas.empty());
}

// The runner's own roads: the search's kind and causes reach the response whole.
TEST_F(Red, ElEjecutorLlevaLasBusquedasPorSusCaminos) {
    auto d = datos::abrir_en_memoria();
    ASSERT_TRUE(d);
    auto estado = estado::AppState::nuevo(*d);
    ASSERT_TRUE(estado);
    main::Gestionados app{.estado = *estado};
    (*estado)->cliente = cliente;

    auto correr = [&](std::string_view nombre, Json args) {
        // The response arrives through a callback, and the promise turns it into something to wait
        // for. It is shared because a promise can't be copied, while a callback that captures a
        // shared pointer can.
        auto p = std::make_shared<std::promise<herramientas::RespuestaHerramienta>>();
        auto f = p->get_future();
        herramientas::ejecutar(app, nombre, std::move(args), std::nullopt, 1,
                               [p](herramientas::RespuestaHerramienta r) { p->set_value(std::move(r)); });
        EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
        return f.get();
    };

    // A missing key reaches the response as a note with "ok" false; the exact comparison rules out
    // any further field.
    auto sin_clave = correr("buscar_web", Json{{"consulta", "x"}});
    EXPECT_EQ(json::escribir(sin_clave.respuesta),
              json::escribir(Json{{"ok", false}, {"nota", herramientas::NOTA_SIN_CLAVE}}));

    // The key is looked up at each search, so one stored after the failure above serves the next
    // call without rebuilding the state.
    almacen->poner("kuvo", "tavily", "tvly-k");
    servidor.responder("/search", 200, R"({"answer":"Azul"})");
    auto hallado = correr("buscar_web", Json{{"consulta", "cielo"}});
    EXPECT_EQ(json::escribir(hallado.respuesta["resultado"]), R"({"resumen":"Azul","fuentes":[]})");
    EXPECT_EQ(hallado.respuesta["nota"], herramientas::NOTA_FUENTES);

    // Empty text fails before any page is requested or opened, so this test needs no opener of its
    // own.
    auto video = correr("poner_video", Json{{"que", ""}});
    EXPECT_EQ(video.respuesta["error"], "no sé qué vídeo poner");
    EXPECT_TRUE(video.fallo);
}

}  // namespace
}  // namespace kuvo
