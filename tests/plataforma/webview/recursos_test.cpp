/*
 * Covers what the web view's pages depend on: buscar turns a request path into a status, a type
 * and bytes, with tipo_de naming the type, while the bridge functions parse the page's JSON calls,
 * build the replies and event scripts, and decide which addresses count as the program's own
 * pages.
 */
#include "plataforma/webview/recursos.hpp"

#include <gtest/gtest.h>

#include <string>

#include "plataforma/webview/puente.hpp"

namespace kuvo {
namespace {

using namespace plataforma::webview;

// Takes the length from the data, so a zero byte would not cut the text short.
std::string texto(const Recurso& r) { return {reinterpret_cast<const char*>(r.datos.data()), r.datos.size()}; }

TEST(WebviewRecursos, BuscaComoLaRutaPideYSinIndice) {
    auto isla = buscar("/isla.html");
    ASSERT_EQ(isla.estado, 200);
    EXPECT_EQ(isla.tipo, "text/html; charset=utf-8");
    EXPECT_NE(texto(isla).find("<title>Kuvo</title>"), std::string::npos);

    for (const char* ruta : {"/isla", "/isla?x=1", "/isla.html#muesca", "/isla?a#b"}) {
        auto r = buscar(ruta);
        EXPECT_EQ(r.estado, 200) << ruta;
        // Comparing pointers shows that each spelling reaches the very same stored bytes: the
        // query and fragment are dropped and a missing .html is filled in.
        EXPECT_EQ(r.datos.data(), isla.datos.data()) << ruta;
    }
    // A miss answers 500 with a plain-text error. Neither "/" nor the empty path falls back to a
    // default page, and the ".." path is not resolved to the island's page.
    for (const char* ruta : {"/", "", "/nada.js", "/kuvo", "/../ui/isla.html"}) {
        auto r = buscar(ruta);
        EXPECT_EQ(r.estado, 500) << ruta;
        EXPECT_EQ(r.tipo, "text/plain; charset=utf-8");
        EXPECT_FALSE(r.error.empty());
    }
    auto fuente = buscar("/fuentes/OFL-MPLUSRounded1c.txt");
    EXPECT_EQ(fuente.estado, 200);
    EXPECT_EQ(fuente.tipo, "text/plain; charset=utf-8");
}

TEST(WebviewRecursos, TiposPorExtensionYPorContenido) {
    const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
    const unsigned char otro[] = {1, 2, 3};
    struct Caso {
        const char* ruta;
        std::span<const unsigned char> datos;
        const char* tipo;
    };
    // The empty spans leave only the extension to decide, in either case of letters. Without an
    // extension the PNG signature decides, and the dot in "/carpeta.v2/sin" belongs to a folder,
    // so it gives no extension.
    const Caso casos[] = {
        {"/comun.js", {}, "text/javascript; charset=utf-8"},
        {"/tokens.CSS", {}, "text/css; charset=utf-8"},
        {"/kuvo/icono.png", {}, "image/png"},
        {"/fuentes/a.woff2", {}, "font/woff2"},
        {"/sin-extension", png, "image/png"},
        {"/carpeta.v2/sin", otro, "application/octet-stream"},
    };
    for (const auto& c : casos) EXPECT_EQ(tipo_de(c.ruta, c.datos), c.tipo) << c.ruta;
}

TEST(WebviewPuente, LeeLlamadasYRechazaLoDemas) {
    auto l = leer_llamada(R"({"comando":"isla_zona","args":{"x":1,"y":2,"w":3,"h":4}})");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->comando, "isla_zona");
    EXPECT_EQ(l->argumentos["w"], 3);
    // Null arguments become an empty-handed object, so a command can look up keys without checking
    // for null first.
    auto sin = leer_llamada(R"({"comando":"isla_musica","args":null})");
    ASSERT_TRUE(sin);
    EXPECT_TRUE(sin->argumentos.is_object());
    // Arguments of another type, such as [1], are refused, and so is a repeated key.
    for (const char* malo : {"", "[]", R"({"args":{}})", R"({"comando":1})", R"({"comando":"a","args":[1]})",
                             R"({"comando":"a","comando":"b"})"})
        EXPECT_FALSE(leer_llamada(malo)) << malo;
}

TEST(WebviewPuente, RespuestasYEventos) {
    // respuesta_ok inserts its text as JSON already written, whereas respuesta_error takes plain
    // text and must quote and escape it.
    EXPECT_EQ(respuesta_ok("null"), R"({"ok":true,"valor":null})");
    EXPECT_EQ(respuesta_ok(R"({"a":[1]})"), R"({"ok":true,"valor":{"a":[1]}})");
    EXPECT_EQ(respuesta_error("no \"va\"\n"), R"({"ok":false,"error":"no \"va\"\n"})");
    EXPECT_EQ(guion_de_evento("isla-raton", "true"), R"(window.__KUVO_EVENTO__&&window.__KUVO_EVENTO__("isla-raton",true);)");
    // The quote in the event name has to stay escaped, or the rest of the name would run as
    // script.
    EXPECT_EQ(guion_de_evento("a\");alert(1);//", "null"),
              R"(window.__KUVO_EVENTO__&&window.__KUVO_EVENTO__("a\");alert(1);//",null);)");
}

TEST(WebviewPuente, SoloNuestrasPaginas) {
    EXPECT_TRUE(es_nuestra("kuvo://app/isla.html"));
    EXPECT_TRUE(es_nuestra("kuvo://app/rodear.html?x"));
    for (const char* ajena : {"kuvo://app", "kuvo://app.otro/isla.html", "kuvo://otra/isla.html", "https://app/isla.html",
                              "about:blank", "data:text/html,hola", "KUVO://APP/isla.html"})
        EXPECT_FALSE(es_nuestra(ajena)) << ajena;
}

}  // namespace
}  // namespace kuvo
