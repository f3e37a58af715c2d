// The REST client against a loopback HTTP server that records each request and answers as scripted.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "app/gemini.hpp"
#include "plataforma/credenciales_falsas.hpp"
#include "tests/app/notas/servidor_gemini.hpp"

namespace kuvo::gemini {
namespace {

using namespace std::chrono_literals;

using Guion = prueba::RespuestaGemini;

namespace cred = plataforma::credenciales;

// SetUp takes these out of the environment, so a real key on the machine running the tests can
// neither be sent nor hide the case without a key.
const char* const VARIABLES[] = {"KUVO_GEMINI_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY"};
const std::string CLAVE = "clave-rest-de-prueba";

// The credential store and the environment belong to the whole process, so each test borrows them:
// SetUp swaps in a fake store holding CLAVE and TearDown puts the former state back.
class Gemini : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept before usar_almacen replaces it; read any later, it would be the fake and TearDown
        // would reinstall that.
        anterior_ = cred::almacen();
        for (const char* v : VARIABLES) {
            // The value is copied into a string before unsetenv, since the pointer from getenv
            // need not outlive the variable. Variables that were unset get no entry, so TearDown
            // does not create them.
            if (const char* valor = std::getenv(v)) entorno_[v] = valor;
            ::unsetenv(v);
        }
        almacen_ = std::make_shared<cred::AlmacenFalso>();
        almacen_->poner("kuvo", "gemini", CLAVE);
        cred::usar_almacen(almacen_);
        // Ten seconds is longer than any limit the tests pass to generar, so with this client the
        // call's own limit is the one that decides.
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
    prueba::ServidorGemini servidor_;
};

// Compared later through json::escribir, so the line breaks and indentation of this literal have
// no part in the result.
const Json CUERPO = json::leer(R"({"contents":[{"role":"user","parts":[{"text":"Transcribe."},
    {"inlineData":{"mimeType":"audio/wav","data":"UklGRg=="}}]}],
    "generationConfig":{"temperature":0,"thinkingConfig":{"thinkingLevel":"minimal"}}})")
                        .value();

TEST_F(Gemini, EnviaLaPeticionYDevuelveLaRespuesta) {
    const std::string respuesta = R"({"candidates":[{"content":{"parts":[{"text":" Hola "}]}}]})";
    servidor_.responder({200, respuesta});
    auto r = generar(cliente_, CUERPO, 5s, servidor_.destino());
    ASSERT_TRUE(r) << r.error().cadena();
    // The scripted text has no spare whitespace, so parsing and writing it again must give the
    // same bytes.
    EXPECT_EQ(json::escribir(*r), respuesta);
    EXPECT_EQ(texto_de_respuesta(*r), "Hola");

    const auto recibidas = servidor_.recibidas();
    // An ASSERT, because the next line reads element 0.
    ASSERT_EQ(recibidas.size(), 1u);
    const auto& p = recibidas[0];
    EXPECT_EQ(p.metodo, "POST");
    EXPECT_EQ(p.ruta, "/v1beta/models/gemini-3.5-flash-lite:generateContent");
    // Checked as a single boolean, a failure prints the expression and not the header's value. The
    // count comes first so that at() is not reached when the header is missing.
    EXPECT_TRUE(p.cabeceras.count("x-goog-api-key") && p.cabeceras.at("x-goog-api-key") == CLAVE);
    EXPECT_EQ(p.cabeceras.count("content-type") ? p.cabeceras.at("content-type") : "", "application/json");
    EXPECT_EQ(p.cuerpo, json::escribir(CUERPO));
}

TEST_F(Gemini, TextosDeError) {
    struct Caso {
        Guion guion;
        std::string esperado;
    };
    // The detail appears only when "error" is an object whose "message" is a string. HTML, a
    // numeric message, a plain string under "error" and an empty body all end in "sin detalle".
    const Caso casos[] = {
        {{503, "<html><body>Service Unavailable</body></html>", "text/html"},
         "Gemini respondió 503 Service Unavailable: sin detalle"},
        {{400, R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})"},
         "Gemini respondió 400 Bad Request: API key not valid."},
        {{429, R"({"error":{"message":7}})"}, "Gemini respondió 429 Too Many Requests: sin detalle"},
        {{404, R"({"error":"no"})"}, "Gemini respondió 404 Not Found: sin detalle"},
        {{599, "", "text/plain"}, "Gemini respondió 599 <unknown status code>: sin detalle"},
    };
    for (const auto& caso : casos) {
        servidor_.responder(caso.guion);
        auto r = generar(cliente_, CUERPO, 5s, servidor_.destino());
        ASSERT_FALSE(r) << caso.esperado;
        EXPECT_EQ(r.error().cadena(), caso.esperado);
    }
}

TEST_F(Gemini, UnCuerpoQueNoEsJsonEsNulo) {
    // A 200 whose body cannot be parsed is still a success, with null as its value, and reading
    // the text out of that null gives an empty string.
    servidor_.responder({200, "esto no es JSON", "text/plain"});
    auto r = generar(cliente_, CUERPO, 5s, servidor_.destino());
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(texto_de_respuesta(*r), "");
}

TEST_F(Gemini, ElLimiteCortaLaPeticionEntera) {
    // The server holds its answer for 2000 ms and the call may take 300 ms. The 1500 ms bound lies
    // between them, so it holds only if the call gives up without waiting for the answer.
    servidor_.responder({200, R"({"candidates":[]})", "application/json", 2000ms});
    const auto inicio = std::chrono::steady_clock::now();
    auto r = generar(cliente_, CUERPO, 300ms, servidor_.destino());
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 1500ms);
    EXPECT_NE(r.error().cadena().find("el servidor tardó demasiado en responder"), std::string::npos) << r.error().cadena();

    // The shared client's own limit does not cut a longer one short.
    servidor_.responder({200, R"({"candidates":[]})", "application/json", 400ms});
    // The answer takes 400 ms: past this client's 100 ms, within the call's 3 s. It succeeds only
    // if the call's limit takes the place of the client's.
    auto corto = http::nuevo({.agente = "Kuvo", .tiempo_total = 100ms}).value();
    auto largo = generar(corto, CUERPO, 3s, servidor_.destino());
    EXPECT_TRUE(largo) << largo.error().cadena();
}

TEST_F(Gemini, SinClaveNoSaleNada) {
    // With the variables already cleared, this removes the last source of a key, and the call must
    // fail before any request leaves.
    almacen_->borrar("kuvo", "gemini");
    auto r = generar(cliente_, CUERPO, 5s, servidor_.destino());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().cadena(), "sin clave de Gemini");
    EXPECT_TRUE(servidor_.recibidas().empty());

    // A key from the environment serves as well.
    ::setenv("GEMINI_API_KEY", "de-entorno", 1);
    // The same client that just failed now succeeds, so the key is looked up on each call.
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
    // Parts are joined first and trimmed afterwards: " Hola " plus "mundo" keeps its inner space.
    // Thoughts, parts without a string text and later candidates are left out, Unicode spaces are
    // trimmed too, and a shape that does not fit gives an empty string.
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
