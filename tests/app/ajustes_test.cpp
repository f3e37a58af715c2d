/*
 * Checks the JSON form of the settings in both directions. Writing keeps a fixed order of keys and
 * spells out a missing place as null. Reading fills absent keys with defaults and skips unknown
 * ones, but refuses repeated keys, wrong types and incomplete places. Neither direction judges
 * whether a colour, voice or coordinate makes sense, so odd values pass through here unchanged.
 */
#include "app/ajustes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kuvo::ajustes {
namespace {

// Compared as text because the order of the keys is part of the format. A whole coordinate keeps
// its decimal: 40.0, not 40.
TEST(AjustesEscribir, ClavesEnOrdenYLugarNuloPresente) {
    EXPECT_EQ(Ajustes{}.a_texto_json(), R"({"color":"original","voz":"Charon","lugar":null})");

    Ajustes a{.color = "océano", .voz = "Kore", .lugar = Lugar{"Madrid", "España", 40.0, -3.7}};
    const char* esperado = R"({"color":"océano","voz":"Kore","lugar":{"nombre":"Madrid","detalle":"España","lat":40.0,"lon":-3.7}})";
    EXPECT_EQ(a.a_texto_json(), esperado);
    // The value tree embedded in a larger reply reads the same as the text.
    EXPECT_EQ(json::escribir(Json{{"ajustes", a.a_valor_json()}}), std::string(R"({"ajustes":)") + esperado + "}");
}

TEST(AjustesEscribir, EscapaComillasBarrasYControlesYDejaElUtf8) {
    Ajustes a{.color = "a\"b\\c\td\ne", .voz = "ñé\x01/", .lugar = std::nullopt};
    EXPECT_EQ(a.a_texto_json(), "{\"color\":\"a\\\"b\\\\c\\td\\ne\",\"voz\":\"ñé\\u0001/\",\"lugar\":null}");
}

// JSON has no NaN or infinity, so null stands in for them. The tree must already hold the null, or
// a place embedded in a larger reply could differ from the text. Such a place does not read back,
// since reading refuses a null coordinate.
TEST(LugarEscribir, CoordenadaNoFinitaEsNulaTambienEnElArbol) {
    Lugar l{"", "", std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    EXPECT_TRUE(l.a_json()["lat"].is_null());
    EXPECT_EQ(json::escribir(l.a_json()), R"({"nombre":"","detalle":"","lat":null,"lon":null})");
}

TEST(AjustesLeer, ValoresLeidos) {
    struct Caso {
        const char* texto;
        const char* color;
        const char* voz;
        std::optional<Lugar> lugar;
    };
    // Blanks around and inside the object are allowed, and "rosa" passes because unknown colours
    // are not refused at this level. Whole numbers become doubles: 1e2 reads as 100.0, and the
    // largest unsigned 64-bit integer as the nearest double.
    const Caso casos[] = {
        {"{}", "original", "Charon", std::nullopt},
        {" \t\r\n{ } \n", "original", "Charon", std::nullopt},
        {R"({"voz":"Puck","otra":{"x":[1,2,{"y":null}]}})", "original", "Puck", std::nullopt},
        {R"({"extra":1,"color":"rosa","voz":"Kore","lugar":null})", "rosa", "Kore", std::nullopt},
        {R"({"lugar":{"lon":-3,"detalle":"España","nombre":"Madrid","lat":40,"zona":"x"}})", "original", "Charon",
         Lugar{"Madrid", "España", 40.0, -3.0}},
        {R"({"lugar":{"nombre":"","detalle":"","lat":1e2,"lon":18446744073709551615}})", "original", "Charon",
         Lugar{"", "", 100.0, 18446744073709551615.0}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        auto r = Ajustes::desde_texto_json(c.texto);
        ASSERT_TRUE(r.has_value()) << r.error().mensaje;
        EXPECT_EQ(r->color, c.color);
        EXPECT_EQ(r->voz, c.voz);
        // Must stop the test on a mismatch, because the lines below dereference both places.
        ASSERT_EQ(r->lugar.has_value(), c.lugar.has_value());
        if (c.lugar) {
            EXPECT_EQ(r->lugar->nombre, c.lugar->nombre);
            EXPECT_EQ(r->lugar->detalle, c.lugar->detalle);
            EXPECT_EQ(r->lugar->lat, c.lugar->lat);
            EXPECT_EQ(r->lugar->lon, c.lugar->lon);
        }
    }
}

// Comparing the written texts covers every field at once, including the escaped quotes and the
// decimals of the coordinates.
TEST(AjustesLeer, VueltaCompleta) {
    Ajustes a{.color = "noche \"azul\"", .voz = "Aoede", .lugar = Lugar{"A Coruña", "Galicia", 43.3623, -8.4115}};
    auto r = Ajustes::desde_texto_json(a.a_texto_json());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->a_texto_json(), a.a_texto_json());
}

// The expected fragment is searched for inside the message. An empty one is found in any text, so
// those cases ask merely for a failure.
TEST(AjustesLeer, Fallos) {
    struct Caso {
        const char* texto;
        const char* en_el_mensaje;
    };
    // A key repeated with an equal value is refused as well. In the last case the colour is fine,
    // but one bad coordinate still fails the whole reading.
    const Caso casos[] = {
        {"[]", "struct Ajustes"},
        {"\"original\"", "struct Ajustes"},
        {"null", "struct Ajustes"},
        {"", ""},
        {"{} x", ""},
        {R"({"color":"a","color":"b"})", "`color`"},
        {R"({"color":"a","voz":"x","color":"a"})", "`color`"},
        {R"({"lugar":{"nombre":"M","nombre":"M","detalle":"","lat":1,"lon":2}})", "`nombre`"},
        {R"({"color":7})", "number"},
        {R"({"voz":null})", "null"},
        {R"({"lugar":"Madrid"})", "struct Lugar"},
        {R"({"lugar":[]})", "struct Lugar"},
        {R"({"lugar":{"nombre":"M","detalle":"","lat":1}})", "`lon`"},
        {R"({"color":"verde","lugar":{"nombre":"M","detalle":"","lat":"40","lon":2}})", "string"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        auto r = Ajustes::desde_texto_json(c.texto);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().mensaje.find(c.en_el_mensaje), std::string::npos) << r.error().mensaje;
    }
}

// The numbers arrive as signed, unsigned and floating JSON values, and each must convert to a
// double.
TEST(LugarLeer, DesdeValor) {
    auto r = Lugar::desde_json(Json{{"nombre", "Quito"}, {"detalle", "Ecuador"}, {"lat", -0}, {"lon", -78.5}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->nombre, "Quito");
    EXPECT_EQ(r->lat, 0.0);
    EXPECT_EQ(r->lon, -78.5);

    // No range check while reading.
    auto fuera = Lugar::desde_json(Json{{"nombre", ""}, {"detalle", ""}, {"lat", 400u}, {"lon", -1000}});
    ASSERT_TRUE(fuera.has_value());
    EXPECT_EQ(fuera->lat, 400.0);
    EXPECT_EQ(fuera->lon, -1000.0);
}

// The field reported is the first one missing in the order nombre, detalle, lat, lon, whatever
// order the object has. With lon, lat and detalle present, the message names nombre.
TEST(LugarLeer, FaltaNombraLaPrimeraClaveEnSuOrden) {
    struct Caso {
        Json valor;
        const char* mensaje;
    };
    // A null lon counts as a wrong type, not as missing. An array with the four values in order is
    // refused too: fields are matched by name.
    const Caso casos[] = {
        {Json::object(), "falta el campo `nombre`"},
        {Json{{"lon", 1}, {"lat", 2}, {"detalle", ""}}, "falta el campo `nombre`"},
        {Json{{"lon", 1}, {"nombre", ""}}, "falta el campo `detalle`"},
        {Json{{"lon", 1}, {"detalle", ""}, {"nombre", ""}}, "falta el campo `lat`"},
        {Json{{"nombre", ""}, {"detalle", ""}, {"lat", 1}, {"lon", nullptr}}, "se esperaba un número"},
        {Json{{"nombre", 3}, {"detalle", ""}, {"lat", 1}, {"lon", 1}}, "se esperaba un texto"},
        {Json::array({"M", "", 1, 2}), "se esperaba struct Lugar"},
        {Json(nullptr), "se esperaba struct Lugar"},
        {Json(true), "se esperaba struct Lugar"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(json::escribir(c.valor));
        auto r = Lugar::desde_json(c.valor);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().mensaje.find(c.mensaje), std::string::npos) << r.error().mensaje;
    }
}

}  // namespace
}  // namespace kuvo::ajustes
