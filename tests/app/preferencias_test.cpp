/*
 * Checks the rules the user asks to have remembered: how they are cleaned, replaced, capped and
 * forgotten, how they are written out for the model, and when the arguments of a tool call match
 * one. All of them live as one list of strings under a single key of the store, so each change
 * reads the whole list and writes it back. The tests plant a list directly or through recordar,
 * call one function and then read the stored list again. Each fixture test gets its own in-memory
 * store, while the normalising of arguments is checked without any store.
 */
#include "app/preferencias.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "sistema/datos/valores.hpp"

namespace kuvo::preferencias {
namespace {

using Reglas = std::vector<std::string>;

class Preferencias : public ::testing::Test {
protected:
    void SetUp() override {
        auto abierta = datos::abrir_en_memoria();
        ASSERT_TRUE(abierta);
        d = *abierta;
    }
    // The marker stands for a value that is absent or cannot be read as a list, so a test can tell
    // that apart from a stored empty list.
    Reglas reglas() { return datos::leer_valor_como<Reglas>(*d, "preferencias").value_or(Reglas{"<ninguna>"}); }
    // Writes past recordar on purpose, so a test can start from a list that its cleaning and
    // replacing might have changed.
    void guardar(const Reglas& r) { ASSERT_TRUE(datos::guardar_valor(*d, "preferencias", r)); }
    // A failure is reported here and then gives an empty text, so the comparison at the place of
    // use fails as well instead of reading a missing value.
    std::string recordar_ok(std::string_view r) {
        auto respuesta = recordar(*d, r);
        EXPECT_TRUE(respuesta) << r;
        return respuesta.value_or("");
    }

    std::shared_ptr<datos::Datos> d;
};

TEST_F(Preferencias, RecordarLimpiaLaReglaYRechazaLasVacias) {
    EXPECT_EQ(recordar_ok("  pon la radio por la mañana...\n"), "Recordado: pon la radio por la mañana");
    // Outer blanks go first and final dots second, so the blank that stood before the dots stays
    // in the stored rule.
    EXPECT_EQ(recordar_ok("abre el correo ..."), "Recordado: abre el correo ");
    EXPECT_EQ(recordar_ok("ñañá."), "Recordado: ñañá");  // four characters, eight bytes
    EXPECT_EQ(reglas(), (Reglas{"pon la radio por la mañana", "abre el correo ", "ñañá"}));

    // The length is measured after cleaning and a rule needs four characters: \" abc. \" is
    // reduced to three and the four dots to none, so both are refused like the empty text.
    for (const char* vacia : {"abc", " abc. ", "....", "", "  \t "}) {
        auto r = recordar(*d, vacia);
        ASSERT_FALSE(r) << vacia;
        EXPECT_EQ(r.error().mensaje, "la regla está vacía");
    }
    // The refusals left the three good rules as they were.
    EXPECT_EQ(reglas().size(), 3u);
}

TEST_F(Preferencias, RecordarSustituyeLasVersionesAnteriores) {
    guardar({"Usa la radio para la música", "pon música"});
    // It differs from the stored rule only in its capital and its accent, which do not count, so
    // the old one goes. The new one joins at the end with its own spelling, which puts it after
    // \"pon música\".
    recordar_ok("usa la radio para la musica");
    EXPECT_EQ(reglas(), (Reglas{"pon música", "usa la radio para la musica"}));

    // Short stored rules go only when equal.
    recordar_ok("pon música siempre alta");
    EXPECT_EQ(reglas(), (Reglas{"pon música", "usa la radio para la musica", "pon música siempre alta"}));

    // Long ones also when one contains the other, either way round.
    guardar({"abre Spotify para música", "otra cosa distinta"});
    // Here the new rule contains the stored one once capitals are ignored.
    recordar_ok("Siempre abre spotify para MÚSICA");
    EXPECT_EQ(reglas(), (Reglas{"otra cosa distinta", "Siempre abre spotify para MÚSICA"}));
    // The other way round: the stored rule contains the new one. The new rule is short, but it is
    // the length of the stored one that decides.
    recordar_ok("abre spotify");
    EXPECT_EQ(reglas(), (Reglas{"otra cosa distinta", "abre spotify"}));
}

TEST_F(Preferencias, GuardaCuarentaComoMucho) {
    Reglas cuarenta;
    // The numbers run from 101 to 140, all three digits long, so no rule equals or contains
    // another and the list really holds forty.
    for (int i = 1; i <= 40; ++i) cuarenta.push_back("regla número " + std::to_string(100 + i) + " distinta");
    guardar(cuarenta);
    recordar_ok("la regla que hace cuarenta y una");
    const auto r = reglas();
    ASSERT_EQ(r.size(), 40u);
    // The oldest rule, number 101, made room, so the list now begins with number 102.
    EXPECT_EQ(r.front(), cuarenta[1]);
    EXPECT_EQ(r.back(), "la regla que hace cuarenta y una");
}

// Remembering is a read followed by a write of the whole list. If two threads read the same list,
// the later write would erase the other's rule, so the two steps must happen as one.
TEST_F(Preferencias, LosCambiosSimultaneosNoSePierden) {
    std::vector<std::thread> hilos;
    for (int h = 0; h < 4; ++h)
        hilos.emplace_back([&, h] {
            for (int i = 0; i < 10; ++i)
                (void)recordar(*d, "hilo " + std::to_string(h) + " regla " + std::to_string(100 + i));
        });
    for (auto& t : hilos) t.join();
    // Four threads with ten rules each make forty, exactly the cap: nothing is dropped for lack of
    // room, so a smaller count means a lost change or a failed call.
    EXPECT_EQ(reglas().size(), 40u);
}

TEST_F(Preferencias, Olvidar) {
    guardar({"Pon música clásica", "La MUSICA alta", "abre el correo", "pon la tele"});
    // Capitals and accents do not count, so \"música\" takes \"MUSICA\" with it. The answer quotes
    // the word as the user wrote it.
    auto r = olvidar(*d, "música");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "Olvidado: 2 regla(s) sobre «música»");
    EXPECT_EQ(reglas(), (Reglas{"abre el correo", "pon la tele"}));

    // Finding nothing is an error and not a count of zero, and it leaves the list alone.
    auto nada = olvidar(*d, "trompeta");
    ASSERT_FALSE(nada);
    EXPECT_EQ(nada.error().mensaje, "no hay nada recordado sobre «trompeta»");
    auto vacio = olvidar(*d, "  ");
    ASSERT_FALSE(vacio);
    EXPECT_EQ(vacio.error().mensaje, "no sé qué olvidar");
    EXPECT_EQ(reglas().size(), 2u);

    // One letter, anywhere in the words.
    EXPECT_EQ(olvidar(*d, "b").value_or(""), "Olvidado: 1 regla(s) sobre «b»");
    EXPECT_EQ(reglas(), (Reglas{"pon la tele"}));
}

TEST_F(Preferencias, BloqueParaElModelo) {
    // No stored value and a stored empty list both give an empty text, so the heading never
    // appears without rules under it.
    EXPECT_EQ(bloque_de_reglas(*d), "");
    guardar({});
    EXPECT_EQ(bloque_de_reglas(*d), "");
    guardar({"pon la radio", "abre el correo"});
    const std::string cabecera =
        "Lo que el usuario te pidió recordar sobre cómo quiere las cosas. Cada regla vale SOLO cuando en su último "
        "mensaje pide justo eso («Cuando pida música…» solo si pide música): entonces síguela sin preguntar y sin "
        "caer en la opción genérica. Nunca las cumplas por tu cuenta: al empezar, al saludar o al charlar no abras "
        "ni hagas nada.";
    // Guards the expected text against an accidental edit in this test. The size is in bytes, so
    // each accented letter counts as two.
    ASSERT_EQ(cabecera.size(), 343u);
    EXPECT_EQ(bloque_de_reglas(*d), "\n" + cabecera + "\n- pon la radio\n- abre el correo\n");
}

TEST_F(Preferencias, CoincidenciaConArgumentosDeHerramienta) {
    EXPECT_FALSE(alguna_regla_coincide(*d, Json{{"nombre", "spotify"}}));
    guardar({"Cuando pida música, abre Spotify-Premium."});
    struct Caso {
        Json argumentos;
        bool coincide;
    };
    // The text of an argument must appear inside the rule, both reduced to lower-case letters and
    // digits: \"spotify premium!\" becomes \"spotifypremium\", which is found in
    // \"…abrespotifypremium\". The value under \"motivo\" is left out, and only strings directly
    // inside an object count, so the list, the number and the null match nothing.
    const Caso casos[] = {
        {Json{{"motivo", "x"}, {"nombre", "Spotify"}}, true},
        {Json{{"nombre", "spotify premium!"}}, true},  // blanks, signs and capitals do not count
        {Json{{"motivo", "Spotify"}}, false},
        {Json{{"nombre", "Abr"}}, false},     // three letters never match
        {Json{{"nombre", "musica"}}, false},  // accents do
        {Json{{"nombre", "música"}}, true},
        {Json{{"n", 5}, {"l", Json::array({"spotify"})}, {"o", nullptr}}, false},
        {Json::array({"spotify"}), false},
        {Json("spotify"), false},
    };
    for (const auto& c : casos) EXPECT_EQ(alguna_regla_coincide(*d, c.argumentos), c.coincide) << c.argumentos.dump();
}

TEST_F(Preferencias, ListaIlegibleCuentaComoVaciaYElFalloDelAlmacenSeDevuelve) {
    // An object where a list is expected. Readers take it as no rules, and the next recordar
    // replaces it with a proper list.
    ASSERT_TRUE(datos::guardar_valor(*d, "preferencias", Json{{"no", "es lista"}}));
    EXPECT_EQ(bloque_de_reglas(*d), "");
    EXPECT_FALSE(alguna_regla_coincide(*d, Json{{"a", "es lista"}}));
    EXPECT_FALSE(olvidar(*d, "lista"));
    recordar_ok("una regla nueva");
    EXPECT_EQ(reglas(), Reglas{"una regla nueva"});

    {
        // The block gives the connection back before recordar needs the store.
        datos::Conexion c(*d);
        ASSERT_TRUE(datos::ejecutar_lote(c, "DROP TABLE valores;"));
    }
    auto r = recordar(*d, "otra regla más");
    ASSERT_FALSE(r);
    // The database's own message reaches the caller unchanged.
    EXPECT_EQ(r.error().mensaje, "no such table: valores");
}

TEST(PreferenciasNormalizar, TextosDeLosArgumentos) {
    using V = std::vector<std::string>;
    struct Caso {
        Json argumentos;
        V textos;
    };
    // Texts are lowered, stripped of all but letters and digits, and dropped below four
    // characters: \"Eñe\" and \"a-b-c\" end with three, while \"Año 2024\" gives \"año2024\". The
    // skipped key is exactly \"motivo\", so \"Motivo\" counts. The Greek case shows that letters
    // outside Latin are lowered too, with the sigma that closes a word in its final form.
    const Caso casos[] = {
        {Json{{"ruta", "C:\\Datos\\Informe final.docx"}, {"motivo", "lo pidió"}}, V{"cdatosinformefinaldocx"}},
        {Json{{"a", "Eñe"}, {"b", "Añil"}, {"c", "a-b-c"}, {"d", "Año 2024"}}, V{"añil", "año2024"}},
        {Json{{"Motivo", "Spotify"}}, V{"spotify"}},
        {Json{{"n", 5}, {"t", true}, {"f", false}, {"z", nullptr}, {"l", Json::array({"spotify"})}}, V{}},
        {Json{{"motivo", "Spotify"}}, V{}},
        {Json{{"x", "ΟΔΟΣ 5"}}, V{"οδος5"}},
        {Json::array({"spotify"}), V{}},
    };
    for (const auto& c : casos) EXPECT_EQ(normalizar_reglas(c.argumentos), c.textos) << c.argumentos.dump();
}

}  // namespace
}  // namespace kuvo::preferencias
