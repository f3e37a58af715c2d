/*
 * Pins the exact JSON text of the control and resource records. Records built by hand go through
 * a_json, which gives a Json tree, and json::escribir turns that tree into text to compare with a
 * literal. Because nearly every check compares whole strings, key names, key order, escaping and
 * number format are fixed together, and a renamed or reordered field fails here. Absent or
 * non-finite values must keep their key and read as null.
 */
#include <gtest/gtest.h>

#include <limits>

#include "sistema/controles.hpp"
#include "sistema/recursos.hpp"

namespace kuvo {
namespace {

// JSON has no literal for NaN or infinity, so these feed double fields that must come out as null.
// Inside the namespace, this name hides the C library function nan.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Enumerators must be written as bare JSON strings, so the quotes are part of the expected text; a
// number or a wrapping object would fail.
TEST(RegistrosDeControles, EnumeracionesSonCadenasSueltas) {
    using controles::EstadoMusica;
    using controles::ResultadoWifi;
    // The conversion runs while the table is built, with the a_json overload picked by argument
    // type, so values of both enumerations fit in one table.
    struct Caso {
        Json valor;
        const char* texto;
    };
    const Caso casos[] = {
        {controles::a_json(EstadoMusica::nada), R"("nada")"},
        {controles::a_json(EstadoMusica::musica), R"("musica")"},
        {controles::a_json(EstadoMusica::video), R"("video")"},
        {controles::a_json(ResultadoWifi::ok), R"("ok")"},
        {controles::a_json(ResultadoWifi::needs_password), R"("needs_password")"},
        {controles::a_json(ResultadoWifi::wrong_password), R"("wrong_password")"},
        {controles::a_json(ResultadoWifi::not_found), R"("not_found")"},
        {controles::a_json(ResultadoWifi::enterprise), R"("enterprise")"},
        {controles::a_json(ResultadoWifi::failed), R"("failed")"},
    };
    for (const auto& c : casos) EXPECT_EQ(json::escribir(c.valor), c.texto);
}

// Empty strings, zeros, false flags and empty lists are still written, so a reader can count on
// each key being present. The last two initialisers of RedWifi, an empty string and 0, have no key
// in the expected text.
TEST(RegistrosDeControles, ObjetosConSusClavesEnOrden) {
    using namespace controles;
    struct Caso {
        Json valor;
        const char* texto;
    };
    const Caso casos[] = {
        {a_json(RedWifi{}), R"({"ssid":"","signal":0,"secure":false,"auth":"","known":false,"connected":false})"},
        {a_json(RedWifi{"Café \"Luna\"\\ñ", 100, true, "WPA2", true, true, "", 0}),
         R"({"ssid":"Café \"Luna\"\\ñ","signal":100,"secure":true,"auth":"WPA2","known":true,"connected":true})"},
        {a_json(RedWifi{"a\x1f\tb", std::numeric_limits<std::uint32_t>::max(), false, "", false, false, "", 0}),
         R"({"ssid":"a\u001f\tb","signal":4294967295,"secure":false,"auth":"","known":false,"connected":false})"},
        {a_json(DispositivoBluetooth{"bluez/hci0/dev_00_11", "Auriculares", true, "audio"}),
         R"({"id":"bluez/hci0/dev_00_11","name":"Auriculares","connected":true,"kind":"audio"})"},
        {a_json(DispositivoEncontrado{"x", ""}), R"({"id":"x","name":""})"},
        {a_json(DispositivosAudio{}), R"({"outputs":[],"inputs":[]})"},
        {a_json(DispositivosAudio{{{"alsa.1", "Altavoces", true}, {"alsa.2", "HDMI", false}}, {{"mic", "Micrófono", true}}}),
         R"({"outputs":[{"id":"alsa.1","name":"Altavoces","default":true},{"id":"alsa.2","name":"HDMI","default":false}],)"
         R"("inputs":[{"id":"mic","name":"Micrófono","default":true}]})"},
        {a_json(SesionMultimedia{"firefox", "Canción", "", true, 93.5, 200.0, std::nullopt}),
         R"({"app":"firefox","title":"Canción","artist":"","playing":true,"position":93.5,"duration":200.0,"cover":null})"},
        {a_json(SesionMultimedia{"", "t", "a", false, nan, inf, "data:image/png;base64,AA=="}),
         R"({"app":"","title":"t","artist":"a","playing":false,"position":null,"duration":null,"cover":"data:image/png;base64,AA=="})"},
    };
    for (const auto& c : casos) EXPECT_EQ(json::escribir(c.valor), c.texto);
}

TEST(RegistrosDeRecursos, InstantaneaCompleta) {
    // Each group gets distinct values, so two swapped fields would show up in the text.
    recursos::Recursos r;
    // A non-finite core load becomes null in place instead of being dropped, so {10.0, nan, 0.0,
    // inf} still yields four entries and each position keeps its core.
    r.cpu = {"Procesador 8 núcleos", 12.5, 3.2, 4, {10.0, nan, 0.0, inf}};
    // 16000000000 does not fit in 32 bits and must print as a plain integer, while the double 50.0
    // keeps its decimal part.
    r.ram = {16000000000ull, 8000000000ull, 50.0};
    r.gpus = {{"Gráfica", 3.0, 536870912ull, 4294967296ull, true}};
    r.red = {"wlan0", 1024.0, 0.5};
    // A unit whose total is 0 is listed like the others, not filtered out.
    r.disco = {1.0, 2.0, 3.0, {{"/", 100, 40}, {"/home", 0, 0}}};
    // A battery at 0 percent is still a battery: it gives an object with porcentaje 0, and only
    // the unknown minutes become null.
    r.bateria = recursos::Bateria{0, true, false, std::nullopt};
    r.encendido = 3600;
    EXPECT_EQ(json::escribir(recursos::a_json(r)),
              R"({"cpu":{"nombre":"Procesador 8 núcleos","uso":12.5,"ghz":3.2,"hilos":4,"nucleos":[10.0,null,0.0,null]},)"
              R"("ram":{"total":16000000000,"usada":8000000000,"uso":50.0},)"
              R"("gpus":[{"nombre":"Gráfica","uso":3.0,"memoria_usada":536870912,"memoria_total":4294967296,"dedicada":true}],)"
              R"("red":{"nombre":"wlan0","bajada":1024.0,"subida":0.5},)"
              R"("disco":{"activo":1.0,"lectura":2.0,"escritura":3.0,"unidades":[{"letra":"/","total":100,"libre":40},{"letra":"/home","total":0,"libre":0}]},)"
              R"("bateria":{"porcentaje":0,"enchufado":true,"cargando":false,"minutos":null},"encendido":3600})");
}

TEST(RegistrosDeRecursos, MaquinaSinBateriaNiGraficaNiUnidades) {
    // Only two fields are set below, so the rest of the text shows the defaults: ghz already reads
    // null, while the other untouched doubles read 0.0.
    recursos::Recursos r;
    r.cpu.uso = nan;
    r.red.bajada = -inf;
    const Json arbol = recursos::a_json(r);
    // Null in the tree as well, so a reply that embeds it reads the same as the text.
    EXPECT_TRUE(arbol["cpu"]["uso"].is_null());
    // Tells a null battery apart from a missing key; the key has to be there.
    EXPECT_TRUE(arbol.contains("bateria"));
    EXPECT_EQ(json::escribir(arbol),
              R"({"cpu":{"nombre":"","uso":null,"ghz":null,"hilos":0,"nucleos":[]},)"
              R"("ram":{"total":0,"usada":0,"uso":0.0},"gpus":[],)"
              R"("red":{"nombre":"","bajada":null,"subida":0.0},)"
              R"("disco":{"activo":0.0,"lectura":0.0,"escritura":0.0,"unidades":[]},)"
              R"("bateria":null,"encendido":0})");
}

// Covers a battery converted on its own and the upper limits of the integer fields.
TEST(RegistrosDeRecursos, BateriaConEstimacionYValoresExtremos) {
    struct Caso {
        recursos::Bateria bateria;
        const char* texto;
    };
    // 255 percent comes out unchanged, so the conversion does not clamp to 100. An estimate of 0
    // minutes is written as 0 and must not be confused with the null of an unknown one.
    const Caso casos[] = {
        {{100, false, false, 95u}, R"({"porcentaje":100,"enchufado":false,"cargando":false,"minutos":95})"},
        {{255, true, true, std::numeric_limits<std::uint32_t>::max()},
         R"({"porcentaje":255,"enchufado":true,"cargando":true,"minutos":4294967295})"},
        {{0, false, false, 0u}, R"({"porcentaje":0,"enchufado":false,"cargando":false,"minutos":0})"},
    };
    for (const auto& c : casos) EXPECT_EQ(json::escribir(recursos::a_json(c.bateria)), c.texto);

    recursos::Recursos r;
    // 18446744073709551615 has more digits than a double can hold and would be rounded if it went
    // through one.
    r.encendido = std::numeric_limits<std::uint64_t>::max();
    r.cpu.ghz = nan;
    const auto texto = json::escribir(recursos::a_json(r));
    // The closing brace in the searched text also proves that encendido is the last key and that
    // no digit follows.
    EXPECT_NE(texto.find(R"("encendido":18446744073709551615})"), std::string::npos);
    EXPECT_NE(texto.find(R"("ghz":null)"), std::string::npos);
}

}  // namespace
}  // namespace kuvo
