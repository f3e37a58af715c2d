// Reading, repairing and storing the settings, and the three settings commands.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/ajustes.hpp"
#include "app/estado/estado.hpp"
#include "app/main/despacho.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/datos/valores.hpp"

namespace kuvo::ajustes {
namespace {

// Each test gets a new database in memory and an emitter that logs every event as its name, a
// space and its JSON, so one string comparison checks both.
class ConAjustes : public ::testing::Test {
protected:
    void SetUp() override {
        auto abierta = datos::abrir_en_memoria();
        ASSERT_TRUE(abierta) << abierta.error().mensaje;
        d = *abierta;
    }

    // Writes the raw text under the settings key without going through Ajustes, so tests can store
    // unknown values and broken JSON.
    void guardar_texto(std::string_view texto) {
        datos::Conexion c(*d);
        ASSERT_TRUE(datos::escribir_valor(c, "ajustes", texto));
    }
    // Reads the stored text without the repairs leer makes. A missing row or a query that cannot
    // be prepared gives "(nada)", which no settings text equals.
    std::string texto_guardado() {
        datos::Conexion c(*d);
        auto st = datos::Sentencia::preparar(c, "SELECT valor FROM valores WHERE clave='ajustes'");
        if (!st || !*st->paso()) return "(nada)";
        return *st->texto(0);
    }

    std::shared_ptr<datos::Datos> d;
    std::vector<std::string> eventos;
    Emisor emitir = [this](std::string_view evento, const Json& carga) {
        eventos.push_back(std::string(evento) + " " + json::escribir(carga));
    };
};

// With nothing stored, the command still answers with the defaults and the list of voices.
TEST_F(ConAjustes, AjustesLeerConLaBaseVacia) {
    auto estado = estado::AppState::nuevo(d);
    ASSERT_TRUE(estado);
    main::Entrada e;
    e.estado = *estado;
    auto r = ajustes_leer(e);
    ASSERT_TRUE(r);
    EXPECT_EQ(json::escribir((*r)["ajustes"]), R"({"color":"original","voz":"Charon","lugar":null})");
    const Json& voces = (*r)["voces"];
    // The list holds thirty voices, and the default one comes first.
    ASSERT_EQ(voces.size(), 30u);
    EXPECT_EQ(json::escribir(voces.front()), R"({"nombre":"Charon","tono":"Informativa, grave"})");
    EXPECT_EQ(json::escribir(voces.back()), R"({"nombre":"Sulafat","tono":"Cálida"})");
    // Checks that the reply keeps its keys in the order they were written, with the settings ahead
    // of the voices.
    EXPECT_EQ(r->begin().key(), "ajustes");
}

// Colour and voice are repaired one by one, while text that does not parse as settings falls back
// to the defaults as a whole.
TEST_F(ConAjustes, LeerReparaColorYVozDesconocidosYTextoDanado) {
    struct Caso {
        const char* guardado;
        const char* leido;
    };
    // Names must match exactly: "Oro" with a capital and "Puck " with a trailing space both fall
    // back, yet the place beside them is kept. A repeated key, a missing brace or an array spoils
    // the whole text.
    const Caso casos[] = {
        {R"({"color":"rosa","voz":"charon"})", R"({"color":"original","voz":"Charon","lugar":null})"},
        {R"({"color":"Oro","voz":"Puck ","lugar":{"nombre":"Lima","detalle":"","lat":-12,"lon":-77}})",
         R"({"color":"original","voz":"Charon","lugar":{"nombre":"Lima","detalle":"","lat":-12.0,"lon":-77.0}})"},
        {R"({"voz":"Sulafat"})", R"({"color":"original","voz":"Sulafat","lugar":null})"},
        {R"({"color":"oro","color":"azul-claro"})", R"({"color":"original","voz":"Charon","lugar":null})"},
        {R"({"color":"oro")", R"({"color":"original","voz":"Charon","lugar":null})"},
        {R"(["oro"])", R"({"color":"original","voz":"Charon","lugar":null})"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.guardado);
        guardar_texto(c.guardado);
        EXPECT_EQ(leer(*d).a_texto_json(), c.leido);
    }
    // The repaired values are what the next change stores.
    guardar_texto(R"({"color":"rosa","voz":"kore"})");
    // Changing the place rewrites all the settings, so the repaired colour and voice reach the
    // store too. An empty callback is accepted.
    ASSERT_TRUE(ajustes_lugar(emitir, *d, std::nullopt, {}));
    EXPECT_EQ(texto_guardado(), R"({"color":"original","voz":"Charon","lugar":null})");
}

// A refused colour leaves no event. An accepted one replaces the colour and keeps the voice and
// the place.
TEST_F(ConAjustes, AjustesColor) {
    guardar_texto(R"({"color":"oro","voz":"Kore","lugar":{"nombre":"Quito","detalle":"Pichincha, Ecuador","lat":-0.2,"lon":-78.5}})");
    auto rechazo = ajustes_color(emitir, *d, "Oro");
    ASSERT_FALSE(rechazo);
    EXPECT_EQ(rechazo.error().mensaje, "no hay un color «Oro»");
    EXPECT_TRUE(eventos.empty());

    ASSERT_TRUE(ajustes_color(emitir, *d, "morado-claro"));
    const std::string esperado =
        R"({"color":"morado-claro","voz":"Kore","lugar":{"nombre":"Quito","detalle":"Pichincha, Ecuador","lat":-0.2,"lon":-78.5}})";
    // The event and the store must carry the very same text.
    EXPECT_EQ(eventos, std::vector<std::string>{"ajustes-cambio " + esperado});
    EXPECT_EQ(texto_guardado(), esperado);
}

// The limits themselves are valid: 90 and -180 pass, 90.5 and -180.01 do not.
TEST_F(ConAjustes, AjustesLugarComprueba) {
    struct Caso {
        Lugar lugar;
        bool valido;
    };
    // Every comparison with NaN is false, so a check that merely looks for values beyond the
    // limits would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The blank name includes U+3000, the ideographic space, so the check has to know more than
    // ASCII blanks. An empty detail is no obstacle.
    const Caso casos[] = {
        {{"Polo", "", 90, -180}, true},
        {{"Sur", "", -90, 180}, true},
        {{"Demasiado", "", 90.5, 0}, false},
        {{"Demasiado", "", 0, -180.01}, false},
        {{" \t\u3000", "", 0, 0}, false},
        {{"", "x", 0, 0}, false},
        {{"Nada", "", nan, 0}, false},
        {{"Lejos", "", 0, std::numeric_limits<double>::infinity()}, false},
    };
    int vaciados = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.lugar.nombre + " " + std::to_string(c.lugar.lat) + " " + std::to_string(c.lugar.lon));
        eventos.clear();
        auto r = ajustes_lugar(emitir, *d, c.lugar, [&] { ++vaciados; });
        EXPECT_EQ(r.has_value(), c.valido);
        if (!c.valido) {
            EXPECT_EQ(r.error().mensaje, "ese lugar no es válido");
            EXPECT_TRUE(eventos.empty());
        }
    }
    // One call for each of the two valid places; the six refused ones must not empty the cache.
    EXPECT_EQ(vaciados, 2);
}

// The blanks around the name count only when it is checked; they are stored as they came.
TEST_F(ConAjustes, AjustesLugarGuardaTalCualYNuloEsAutomatico) {
    int vaciados = 0;
    auto vaciar = [&] { ++vaciados; };
    ASSERT_TRUE(ajustes_lugar(emitir, *d, Lugar{" Bilbao ", "País Vasco, España", 43.26, -2.93}, vaciar));
    EXPECT_EQ(leer(*d).lugar->nombre, " Bilbao ");

    // No place means automatic. It is a change like any other: it is stored, announced, and
    // empties the cache a second time.
    ASSERT_TRUE(ajustes_lugar(emitir, *d, std::nullopt, vaciar));
    EXPECT_EQ(eventos.back(), R"(ajustes-cambio {"color":"original","voz":"Charon","lugar":null})");
    EXPECT_EQ(texto_guardado(), R"({"color":"original","voz":"Charon","lugar":null})");
    EXPECT_EQ(vaciados, 2);
}

// Storing comes before the event and the callback, so a failed write must trigger neither.
TEST_F(ConAjustes, UnFalloDelAlmacenRechazaSinEventoNiVaciarLaCache) {
    {
        datos::Conexion c(*d);
        ASSERT_TRUE(datos::ejecutar_lote(c, "DROP TABLE valores;"));
    }
    int vaciados = 0;
    auto r = ajustes_lugar(emitir, *d, Lugar{"Cusco", "", -13.5, -72}, [&] { ++vaciados; });
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().mensaje.find("valores"), std::string::npos) << r.error().mensaje;
    auto color = ajustes_color(emitir, *d, "oro");
    ASSERT_FALSE(color);
    // Both commands run into the same missing table and report it with the same text.
    EXPECT_EQ(color.error().mensaje, r.error().mensaje);
    EXPECT_TRUE(eventos.empty());
    EXPECT_EQ(vaciados, 0);
    // Nothing readable: the defaults.
    EXPECT_EQ(leer(*d).a_texto_json(), R"({"color":"original","voz":"Charon","lugar":null})");
}

}  // namespace
}  // namespace kuvo::ajustes
