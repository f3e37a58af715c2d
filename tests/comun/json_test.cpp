/*
 * Pins the JSON rules the program relies on. The writer turns numbers JSON cannot hold into null
 * and broken UTF-8 into U+FFFD instead of throwing; the reader refuses repeated keys and keeps the
 * order of the rest. The lookup helpers answer with an empty value when a key is missing or holds
 * another type.
 */
#include "comun/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kuvo {
namespace {

TEST(JsonEscribir, SigueLasReglasDeEscritura) {
    struct Caso {
        Json valor;
        const char* texto;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Whole doubles keep their ".0", so they still read back as doubles. f32 must print the
    // shortest form of the float: 0.1f merely widened to double would come out as
    // 0.10000000149011612.
    const Caso casos[] = {
        {Json{{"b", 1}, {"a", nullptr}}, R"({"b":1,"a":null})"},
        {Json("a\"b\\c\x01\x1f\b\t\n\f\r/\x7f"), "\"a\\\"b\\\\c\\u0001\\u001f\\b\\t\\n\\f\\r/\x7f\""},
        {Json("ñandú €"), "\"ñandú €\""},
        {Json(1.0), "1.0"},
        {Json(0.1), "0.1"},
        {Json(-3), "-3"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Json(nan), "null"},
        {Json::array({1.5, inf, -inf}), "[1.5,null,null]"},
        {Json::array(), "[]"},
        {json::f32(0.1f), "0.1"},
        {json::f32(2.5f), "2.5"},
        {json::f32(std::numeric_limits<float>::quiet_NaN()), "null"},
        {json::opcional(std::optional<int>{}), "null"},
        {json::opcional(std::optional<int>{7}), "7"},
    };
    for (const auto& c : casos) EXPECT_EQ(json::escribir(c.valor), c.texto);
}

TEST(JsonEscribir, UtfMalformadoSeReemplazaSinLanzar) {
    // The literals are split because b is a hex digit and would otherwise join the \x escape
    // before it.
    EXPECT_EQ(json::escribir(Json(std::string("a\xff" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonLeer, RechazaClaveRepetidaEnCualquierNivel) {
    // The same key at two depths is fine; a repeat counts only within one object.
    EXPECT_TRUE(json::leer(R"({"a":1,"b":{"a":2}})").has_value());
    auto r = json::leer(R"({"a":1,"b":{"c":2,"c":3}})");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().mensaje.find("`c`"), std::string::npos);
    EXPECT_FALSE(json::leer(R"([{"x":1,"x":1}])").has_value());
    EXPECT_FALSE(json::leer("{").has_value());
}

TEST(JsonLeer, ConservaElOrdenDeLasClaves) {
    auto r = json::leer(R"({"z":1,"a":2,"m":3})");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(json::escribir(*r), R"({"z":1,"a":2,"m":3})");
}

TEST(JsonConvencionDeLectura, TiposEquivocadosDanValoresVacios) {
    const Json obj = {{"t", "hola"}, {"n", 3}, {"b", true}, {"bs", "true"}, {"l", {1, 2}}};
    EXPECT_EQ(json::texto(obj, "t"), "hola");
    EXPECT_EQ(json::texto(obj, "n"), "");
    EXPECT_EQ(json::texto(obj, "falta"), "");
    EXPECT_TRUE(json::bandera(obj, "b"));
    // No coercion: the string "true" is not a boolean.
    EXPECT_FALSE(json::bandera(obj, "bs"));
    EXPECT_EQ(json::lista(obj, "l").size(), 2u);
    EXPECT_TRUE(json::lista(obj, "t").empty());
    EXPECT_TRUE(json::copia(obj, "falta").is_null());
    EXPECT_EQ(json::copia(obj, "n"), 3);
    EXPECT_TRUE(json::campo(Json::array({1}), "t").is_null());
}

}  // namespace
}  // namespace kuvo
