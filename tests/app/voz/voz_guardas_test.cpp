// The turn guards' check on its own: which notice a model turn's words call for.

#include <gtest/gtest.h>

#include "app/voz/voz.hpp"

namespace kuvo::voz {
namespace {

std::string repetir(std::string_view t, std::size_t n) {
    std::string r;
    for (std::size_t i = 0; i < n; ++i) r += t;
    return r;
}

TEST(GuardaDeTurno, CadaCaso) {
    const std::optional<std::string_view> nada;
    const auto promesa = std::optional(AVISO_PROMESA);
    const auto dicha = std::optional(AVISO_HERRAMIENTA_DICHA);
    struct Caso {
        std::string texto;
        std::optional<std::string_view> aviso;
    };
    const std::vector<Caso> casos = {
        {"", nada},
        {" \n\t ", nada},
        {"Te escucho.", nada},
        {"Dame un momento, lo busco.", promesa},
        {"Voy a buscarlo ahora mismo.", promesa},
        {"Déjame mirarlo.", promesa},
        {"Ahora te lo busco.", promesa},
        {"Un momentito.", promesa},
        {"Estoy revisando tu agenda.", promesa},
        {"Let me check that.", promesa},
        // A question is never a promise, whatever it says.
        {"¿Quieres que lo busque? Dame un momento y dime?", nada},
        {"Dame un momento?  ", nada},
        // The promise pattern needs its words whole.
        {"Es un momentazo.", nada},
        // The length is counted in characters: 240 still counts, 241 does not.
        {"Dame un momento " + repetir("ñ", 224), promesa},
        {"Dame un momento " + repetir("ñ", 225), nada},
        // A tool said aloud, in any case, with or without blanks before the bracket.
        {"abrir(", dicha},
        {"Vale: Abrir ({", dicha},
        {"Uso LEER PANTALLA{ ahora", dicha},
        {"leer_pantalla(filtro)", dicha},
        {"Te lo abro {\"app\": \"notas\"}", dicha},
        {"Te lo abro {  \"", dicha},
        // Before the two limits: long replies and questions still count.
        {repetir("bla ", 80) + "abrir(", dicha},
        {"¿Hago abrir(calculadora)?", dicha},
        // A name alone, or inside another word, is not a call.
        {"Abrir", nada},
        {"Puedes reabrir(lo) luego.", nada},
        {"Voy a abrirlo.", promesa},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(guarda_de_turno(c.texto), c.aviso);
    }
}

TEST(GuardaDeTurno, PatronesYNombres) {
    EXPECT_EQ(EXPRESION_PROMESAS.size(), 553u);
    EXPECT_TRUE(EXPRESION_PROMESAS.starts_with("\\b(?:(?:voy a|dejame|deja que)\\s+"));
    EXPECT_TRUE(EXPRESION_PROMESAS.ends_with("|hold on)\\b"));
    const std::vector<std::string> nombres = {"buscar_en", "abrir", "a.b(c)"};
    EXPECT_EQ(nombres_de_herramientas(nombres),
              (std::vector<std::string>{"buscar_en", "buscar en", "abrir", "abrir", "a\\.b\\(c\\)", "a\\.b\\(c\\)"}));
    EXPECT_EQ(patron_de_llamadas({nombres.data(), 2}), "\\b(?:buscar_en|buscar en|abrir|abrir)\\s*[({]|\\{\\s*\"");
}

}  // namespace
}  // namespace kuvo::voz
