/*
 * Runs the text reducers of the common library, the actions, the panels, the orders and the Claude
 * module through one table, so that their different rules for accents, signs and length can be
 * compared. Lengths count characters, not bytes, and malformed UTF-8 is read as U+FFFD before a
 * rule is applied. Later tests cover appending, lowercase before folding, and building UTF-8 from
 * code points.
 */
#include "comun/texto.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/acciones/acciones.hpp"
#include "app/claude/claude.hpp"
#include "app/ordenes/ordenes.hpp"
#include "app/paneles/paneles.hpp"

namespace kuvo {
namespace {

// Wraps the appending form so that it starts from an empty string and fits the table's signature.
std::string titulo(std::string_view t, std::size_t n) {
    std::string s;
    paneles::titulo_a_nombre_de_archivo(t, n, s);
    return s;
}

std::string signos(std::string_view t) {
    std::string s;
    ordenes::limpiar_signos(t, s);
    return s;
}

TEST(Texto, ReduccionesDeCadaAyudante) {
    using F = std::function<std::string(std::string_view)>;
    // Folds lowercase accents and ñ, and swaps each sign for one space, so a comma followed by a
    // space leaves two. Capitals keep their accents: "ÉL" comes back unchanged.
    const F simplificar = [](std::string_view t) { return texto::simplificar(t); };
    // Narrower than simplificar: ñ, the circumflex and punctuation stay, so "àáâä" gives "aaâa".
    const F quitar = [](std::string_view t) { return texto::quitar_tildes(t); };
    const F cortar4 = [](std::string_view t) { return texto::cortar(t, 4); };
    // Forbidden and control characters go before the length is measured: a hundred "?" and an "a"
    // leave "a", not an empty name.
    const F nombre80 = [](std::string_view t) { return acciones::limpiar_nombre_de_archivo(t, 80); };
    // Replaces instead of removing: each character that is not a letter or number becomes one
    // underscore, so " (" gives two.
    const F titulo40 = [](std::string_view t) { return titulo(t, 40); };
    // Keeps ASCII only, so accented letters vanish instead of being folded: "José" gives "Jos".
    const F usuario = [](std::string_view t) { return claude::filtrar_usuario(t); };
    struct Caso {
        const char* ayudante;
        const F& f;
        std::string entrada;
        std::string salida;
    };
    const Caso casos[] = {
        {"simplificar", simplificar, "¿Qué tal, Ñandú?", " Que tal  Ñandu "},
        {"simplificar", simplificar, "àáâä èéêë ìíîï ñ òóôö ùúûü", "aaaa eeee iiii n oooo uuuu"},
        {"simplificar", simplificar, "ãåæçõø", "ãåæçõø"},
        {"simplificar", simplificar, "ÉL", "ÉL"},
        {"simplificar", simplificar, "½²·÷ªµ", "½²  ªµ"},
        {"simplificar", simplificar, "", ""},
        {"quitar_tildes", quitar, "Canción ñoña, ¡sí!", "Cancion ñoña, ¡si!"},
        {"quitar_tildes", quitar, "àáâä èéêë ìíîï ñ òóôö ùúûü", "aaâa eeêe iiîi ñ ooôo uuûu"},
        {"quitar_tildes", quitar, "ÉL", "ÉL"},
        {"quitar_tildes", quitar, "", ""},
        {"cortar", cortar4, "canción", "canc"},
        {"cortar", cortar4, "añoñ", "añoñ"},
        {"cortar", cortar4, "año", "año"},
        {"cortar", cortar4, "", ""},
        {"limpiar_nombre", nombre80, "Notas: ¿qué? <borrador>/final*.txt", "Notas ¿qué borradorfinal.txt"},
        {"limpiar_nombre", nombre80, std::string(100, '?') + "a", "a"},
        {"limpiar_nombre", nombre80, "a\tb\x7f" "c\u0085d\\e|f\"g", "abcdefg"},
        {"limpiar_nombre", nombre80, std::string(85, 'x') + "ñ", std::string(80, 'x')},
        {"limpiar_nombre", nombre80, "", ""},
        {"titulo", titulo40, "Río y montañas (2024)", "Río_y_montañas__2024_"},
        {"titulo", titulo40, std::string(41, 'a'), std::string(40, 'a')},
        {"titulo", titulo40, "", ""},
        {"filtrar_usuario", usuario, "José Pérez-2_x.y", "JosPrez-2_xy"},
        {"filtrar_usuario", usuario, "Ñúñé Ó", ""},
        {"filtrar_usuario", usuario, "", ""},
        {"limpiar_signos", signos, "¿Pon el 50% ya? 3.5", " Pon el 50% ya  3.5"},
        {"limpiar_signos", signos, "Ñandú·½", "Ñandú ½"},
        {"limpiar_signos", signos, "", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(c.f(c.entrada), c.salida) << c.ayudante << " «" << c.entrada << "»";
}

TEST(Texto, CortarACeroYAMasQueElLargo) {
    EXPECT_EQ(texto::cortar("canción", 0), "");
    EXPECT_EQ(texto::cortar("canción", 100), "canción");
    EXPECT_EQ(titulo("canción", 0), "");
}

TEST(Texto, LasFormasQueAnadenNoBorranLoQueHabia) {
    std::string s = "ya: ";
    texto::simplificar_en("¿Sí?", s);
    texto::quitar_tildes_en("¿Sí?", s);
    paneles::titulo_a_nombre_de_archivo("a b", 10, s);
    ordenes::limpiar_signos("c!", s);
    // The pieces in order are "ya: ", " Si ", "¿Si?", "a_b" and "c ".
    EXPECT_EQ(s, "ya:  Si ¿Si?a_bc ");
}

TEST(Texto, LetraONumero) {
    for (char32_t c : {U'a', U'Z', U'7', U'ñ', U'ª', U'µ', U'²', U'½', U'Ⅻ', U'٣', U'漢'})
        EXPECT_TRUE(texto::es_letra_o_numero(c)) << static_cast<unsigned>(c);
    // A combining accent (U+0301) is not a letter by itself, so a decomposed "é" is one letter and
    // one non-letter.
    for (char32_t c : {U' ', U'_', U'.', U'¿', U'·', U'÷', U'\u0301', U'€', char32_t{0xFFFD}})
        EXPECT_FALSE(texto::es_letra_o_numero(c)) << static_cast<unsigned>(c);
}

TEST(Texto, MinusculasCompletasAntesDePlegar) {
    EXPECT_EQ(texto::minusculas("¿Qué tal, Ñandú?"), "¿qué tal, ñandú?");
    // Lowercase has to come first, because simplificar leaves "Ñ" alone and the result would keep
    // it.
    EXPECT_EQ(texto::simplificar(texto::minusculas("¿Qué tal, Ñandú?")), " que tal  nandu ");
    EXPECT_EQ(texto::quitar_tildes(texto::minusculas("Pingüino ÑOÑO")), "pinguino ñoño");
    EXPECT_EQ(texto::minusculas("HOLA Mundo 123"), "hola mundo 123");
    // Full mapping, root locale: one character can become two, and the final sigma is told apart.
    EXPECT_EQ(texto::minusculas("İ"), "i\u0307");
    EXPECT_EQ(texto::minusculas("ΟΔΟΣ"), "\u03bf\u03b4\u03bf\u03c2");
    EXPECT_EQ(texto::minusculas(""), "");
}

TEST(Texto, UtfMalformadoSeLeeComoCaracterDeReemplazo) {
    const std::string roto = "a\xff" "b\xc3";  // a stray byte and a cut-off "é"
    EXPECT_EQ(texto::quitar_tildes(roto), "a\uFFFDb\uFFFD");
    EXPECT_EQ(texto::simplificar(roto), "a b ");
    EXPECT_EQ(texto::cortar(roto, 2), "a\uFFFD");
    EXPECT_EQ(texto::minusculas("Á\xff"), "á\uFFFD");
    EXPECT_EQ(texto::reparar_utf8("ok ñ"), "ok ñ");
    // ED may only be followed by 80 to 9F, so A0 breaks the sequence and each of the three bytes
    // is replaced separately.
    EXPECT_EQ(texto::reparar_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
    EXPECT_EQ(acciones::limpiar_nombre_de_archivo(roto, 80), "a\uFFFDb\uFFFD");
    EXPECT_EQ(claude::filtrar_usuario(roto), "ab");
}

TEST(Texto, DeCaracteres) {
    EXPECT_EQ(texto::de_caracteres(U"añ€😀"), "añ€😀");
    EXPECT_EQ(texto::de_caracteres(U""), "");
    // A surrogate and the first value past the Unicode range; neither has a UTF-8 form.
    const char32_t invalidos[] = {0xD800, 0x110000};
    EXPECT_EQ(texto::de_caracteres({invalidos, 2}), "\uFFFD\uFFFD");
}

}  // namespace
}  // namespace kuvo
