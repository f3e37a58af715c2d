// Where the API keys are looked for, how they are stored and removed, over the fake credential store.

#include "app/claves.hpp"
#include "comun/texto.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/main/despacho.hpp"
#include "plataforma/credenciales_falsas.hpp"

namespace kuvo::claves {
namespace {

namespace cred = plataforma::credenciales;

constexpr const char* VARIABLES[] = {"KUVO_GEMINI_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY", "KUVO_TAVILY_KEY",
                                     "TAVILY_API_KEY"};

// The fake store in use and the key variables cleared; both put back afterwards.
class ConAlmacenFalso : public ::testing::Test {
protected:
    void SetUp() override {
        anterior_ = cred::almacen();
        cred::usar_almacen(almacen);
        for (const char* v : VARIABLES) {
            if (const char* valor = std::getenv(v)) entorno_[v] = valor;
            ::unsetenv(v);
        }
    }
    void TearDown() override {
        cred::usar_almacen(anterior_);
        for (const char* v : VARIABLES) {
            auto it = entorno_.find(v);
            if (it != entorno_.end()) ::setenv(v, it->second.c_str(), 1);
            else ::unsetenv(v);
        }
    }

    std::shared_ptr<cred::AlmacenFalso> almacen = std::make_shared<cred::AlmacenFalso>();

private:
    std::shared_ptr<cred::Almacen> anterior_;
    std::map<std::string, std::string> entorno_;
};

TEST(Recortar, QuitaLosBlancosUnicodeDeLosExtremos) {
    EXPECT_EQ(texto::recortar(" \t\n clave \r\n"), "clave");
    EXPECT_EQ(texto::recortar("\u00A0\u3000a b\u2003"), "a b");
    EXPECT_EQ(texto::recortar(" \t "), "");
    EXPECT_EQ(texto::recortar(""), "");
    // Bytes that are not UTF-8 are characters, not white space, at either end.
    EXPECT_EQ(texto::recortar(" \xff a \xe2\x80 "), "\xff a \xe2\x80");
    EXPECT_EQ(texto::recortar("\x80\u3000"), "\x80");
}

TEST_F(ConAlmacenFalso, ClaveGeminiBuscaEnElAlmacenLuegoLaAnteriorLuegoElEntorno) {
    ::setenv("GOOGLE_API_KEY", "del-entorno", 1);

    // The current entry wins, trimmed.
    almacen->poner("kuvo", "gemini", "  actual \n");
    almacen->poner("tarvines-agent", "gemini", "vieja");
    EXPECT_EQ(clave_gemini(), "actual");

    // A blank current entry counts as none: the older one is copied over, and stays.
    almacen->poner("kuvo", "gemini", " \t ");
    EXPECT_EQ(clave_gemini(), "vieja");
    EXPECT_EQ(almacen->secreto("kuvo", "gemini"), "vieja");
    EXPECT_EQ(almacen->secreto("tarvines-agent", "gemini"), "vieja");

    // When the copy cannot be stored the older key still serves, and is tried again next time.
    almacen->borrar("kuvo", "gemini");
    almacen->rechazar_escritura(true);
    EXPECT_EQ(clave_gemini(), "vieja");
    EXPECT_EQ(clave_gemini(), "vieja");
    EXPECT_EQ(almacen->secreto("kuvo", "gemini"), std::nullopt);
    almacen->rechazar_escritura(false);

    // No entry at all, or no store at all: the environment.
    almacen->borrar("tarvines-agent", "gemini");
    EXPECT_EQ(clave_gemini(), "del-entorno");
    almacen->poner("kuvo", "gemini", "inalcanzable");
    almacen->sin_servicio(true);
    EXPECT_EQ(clave_gemini(), "del-entorno");
}

TEST_F(ConAlmacenFalso, ConSoloLaEntradaAnteriorHayClaveYQuedaCopiada) {
    almacen->poner("tarvines-agent", "gemini", "antigua");
    EXPECT_EQ(voz_hay_clave(main::Entrada{})->dump(), "true");
    EXPECT_EQ(almacen->secreto("kuvo", "gemini"), "antigua");
    EXPECT_EQ(almacen->secreto("tarvines-agent", "gemini"), "antigua");
}

TEST_F(ConAlmacenFalso, VariablesDelEntornoEnOrdenSaltandoVaciasEInvalidas) {
    struct Caso {
        std::map<std::string, std::string> variables;
        std::optional<std::string> gemini;
        std::optional<std::string> web;
    };
    const Caso casos[] = {
        {{}, std::nullopt, std::nullopt},
        {{{"KUVO_GEMINI_KEY", "uno"}, {"GEMINI_API_KEY", "dos"}, {"GOOGLE_API_KEY", "tres"}}, "uno", std::nullopt},
        // Blanks only are skipped; a value is used exactly as set, its trailing blank included.
        {{{"KUVO_GEMINI_KEY", "  \t"}, {"GEMINI_API_KEY", "dos "}}, "dos ", std::nullopt},
        {{{"KUVO_GEMINI_KEY", "\xff\xfe"}, {"GOOGLE_API_KEY", "tres"}}, "tres", std::nullopt},
        {{{"KUVO_TAVILY_KEY", " "}, {"TAVILY_API_KEY", "tv"}}, std::nullopt, "tv"},
        {{{"KUVO_TAVILY_KEY", "primera"}, {"TAVILY_API_KEY", "segunda"}}, std::nullopt, "primera"},
        // The Gemini variables are not the web-search key's, nor the other way round.
        {{{"GEMINI_API_KEY", "g"}, {"TAVILY_API_KEY", "t"}}, "g", "t"},
    };
    for (const auto& c : casos) {
        for (const char* v : VARIABLES) ::unsetenv(v);
        std::string traza;
        for (const auto& [n, v] : c.variables) {
            ::setenv(n.c_str(), v.c_str(), 1);
            traza += n + "=" + v + " ";
        }
        SCOPED_TRACE(traza);
        EXPECT_EQ(clave_gemini(), c.gemini);
        EXPECT_EQ(clave_web(), c.web);
        EXPECT_EQ(voz_hay_clave(main::Entrada{})->dump(), c.gemini ? "true" : "false");
        EXPECT_EQ(web_hay_clave(main::Entrada{})->dump(), c.web ? "true" : "false");
    }
}

TEST_F(ConAlmacenFalso, ClaveWebPrefiereElAlmacenYNoTieneEntradaAnterior) {
    ::setenv("TAVILY_API_KEY", "del-entorno", 1);
    almacen->poner("tarvines-agent", "tavily", "vieja");
    EXPECT_EQ(clave_web(), "del-entorno");
    almacen->poner("kuvo", "tavily", " guardada ");
    EXPECT_EQ(clave_web(), "guardada");
    EXPECT_EQ(almacen->llamadas().back(), "leer kuvo/tavily");
}

TEST_F(ConAlmacenFalso, GuardarRecortaYUnaClaveVaciaBorraLaEntrada) {
    ASSERT_TRUE(guardar_clave("gemini", "  nueva \n"));
    EXPECT_EQ(almacen->secreto("kuvo", "gemini"), "nueva");

    ASSERT_TRUE(guardar_clave("gemini", "   "));
    EXPECT_EQ(almacen->secreto("kuvo", "gemini"), std::nullopt);
    // Removing an entry that is not there, even in a store that refuses, is still a success.
    almacen->rechazar_escritura(true);
    EXPECT_TRUE(guardar_clave("gemini", ""));

    auto r = guardar_clave("tavily", "clave");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "no se pudo guardar la clave en el almacén de credenciales");
}

TEST_F(ConAlmacenFalso, BorrarClavesQuitaLasTresEntradasAunqueAlgunaFalle) {
    almacen->poner("kuvo", "gemini", "g");
    almacen->poner("kuvo", "tavily", "t");
    almacen->poner("tarvines-agent", "gemini", "v");
    almacen->poner("otro", "gemini", "ajena");
    borrar_claves();
    EXPECT_EQ(almacen->llamadas(),
              (std::vector<std::string>{"borrar kuvo/gemini", "borrar kuvo/tavily", "borrar tarvines-agent/gemini"}));
    EXPECT_EQ(almacen->entradas().size(), 1u);

    almacen->sin_servicio(true);
    borrar_claves();  // nothing to report, nothing thrown
    EXPECT_EQ(almacen->llamadas().size(), 6u);
}

}  // namespace
}  // namespace kuvo::claves
