// The item readers: each is driven to its end, as callers loop over it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/acciones/acciones.hpp"
#include "app/adjunto/adjunto.hpp"
#include "app/claude/claude.hpp"
#include "app/clima.hpp"
#include "app/herramientas/herramientas.hpp"
#include "app/live/live.hpp"
#include "app/llamadas/llamadas.hpp"
#include "comun/json_prueba.hpp"

namespace kuvo {
namespace {

// Every item a reader yields, given one step of it.
template <class Paso>
auto todos(Paso paso) {
    // The item type comes from the optional that `paso` returns. `decltype` doesn't run the call,
    // so no item is lost before the loop starts.
    std::vector<typename decltype(paso())::value_type> items;
    while (auto item = paso()) items.push_back(std::move(*item));
    // An empty optional is the one thing that ends the loop. A reader must therefore step over bad
    // elements inside a single call: returning empty for one would hide whatever follows it, and
    // never returning empty would make the vector grow forever.
    return items;
}

using kuvo::prueba::leer;

// A place needs a text `name` and numeric `latitude` and `longitude`; region and country are
// optional. Of the eight elements four pass: Madrid, Lugo, Nada and "Solo región". The other four
// are passed over without ending the walk, which the last element proves by coming after three bad
// ones in a row.
TEST(Lectores, LugaresDeUnaBusqueda) {
    const Json resultados = leer(R"([
        {"name": "Madrid", "admin1": "Comunidad de Madrid", "country": "España", "latitude": 40.4, "longitude": -3},
        {"name": "Lugo", "admin1": "", "country": "España", "latitude": 43, "longitude": -7.5, "otro": 1},
        {"name": "Nada", "latitude": 1, "longitude": 2, "admin1": 5},
        {"name": "Texto", "latitude": "40.4", "longitude": -3},
        {"name": 3, "latitude": 1, "longitude": 2},
        {"name": "Sin longitud", "latitude": 1},
        "no es un objeto",
        {"name": "Solo región", "admin1": "Galicia", "latitude": 0, "longitude": 0}
    ])");
    // The position belongs to the caller and the reader moves it forward, so one variable has to
    // live across all the calls of a walk.
    std::size_t pos = 0;
    const auto lugares = todos([&] { return clima::siguiente_lugar(resultados, pos); });
    ASSERT_EQ(lugares.size(), 4u);
    EXPECT_EQ(lugares[0].nombre, "Madrid");
    // Region and country are joined with ", " when both have text. An empty region leaves the
    // country alone, with no stray comma, as Lugo shows below.
    EXPECT_EQ(lugares[0].detalle, "Comunidad de Madrid, España");
    EXPECT_DOUBLE_EQ(lugares[0].lat, 40.4);
    EXPECT_DOUBLE_EQ(lugares[0].lon, -3.0);
    EXPECT_EQ(lugares[1].detalle, "España");
    // The JSON holds the integer 43, so integers count as coordinates as well as decimals.
    EXPECT_DOUBLE_EQ(lugares[1].lat, 43.0);
    EXPECT_EQ(lugares[2].nombre, "Nada");
    // `admin1` is the number 5 and there is no country. A wrongly typed optional field is treated
    // as absent, and the place itself is kept.
    EXPECT_EQ(lugares[2].detalle, "");
    // Latitude and longitude are both 0 here: zero is a valid coordinate and mustn't be taken for
    // a missing one.
    EXPECT_EQ(lugares[3].detalle, "Galicia");

    // A value that isn't a list, null or object, is over at the first call instead of raising an
    // error.
    std::size_t otro = 0;
    EXPECT_FALSE(clima::siguiente_lugar(Json(nullptr), otro));
    EXPECT_FALSE(clima::siguiente_lugar(Json::object(), otro));
}

// Elements with no text `name` are skipped: a numeric name, an empty object and a bare number all
// lie between the two names that come out.
TEST(Lectores, NombresDelCatalogo) {
    const Json catalogo = leer(R"([{"name": "abrir"}, {"name": 7}, {}, 3, {"name": "pulsar", "x": 1}])");
    std::size_t pos = 0;
    EXPECT_EQ(todos([&] { return herramientas::siguiente_nombre(catalogo, pos); }),
              (std::vector<std::string>{"abrir", "pulsar"}));
}

// Unlike the place and catalogue readers, this one skips nothing: five elements give five calls,
// even for the bare 42. Fields that can't be read take defaults instead.
TEST(Lectores, LlamadasDeFuncion) {
    const Json llamadas = leer(R"([
        {"id": "a1", "name": "abrir", "args": {"nombre": "notas"}},
        {"id": 7, "name": "cerrar", "args": "texto"},
        {"name": "volumen"},
        {"id": "n", "args": null},
        42
    ])");
    std::size_t pos = 0;
    const auto leidas = todos([&] { return live::leer_llamada(llamadas, pos); });
    ASSERT_EQ(leidas.size(), 5u);
    EXPECT_EQ(leidas[0].id, "a1");
    EXPECT_EQ(leidas[0].name, "abrir");
    EXPECT_EQ(leidas[0].args, leer(R"({"nombre": "notas"})"));
    // An id that isn't text becomes the empty string; the number 7 isn't converted to "7".
    EXPECT_EQ(leidas[1].id, "");
    // `args` is handed over as it came, whatever its type, so code that uses it can't assume an
    // object.
    EXPECT_EQ(leidas[1].args, Json("texto"));
    // Missing `args` become an empty object, while the explicit null checked below stays null. The
    // two cases must remain distinct.
    EXPECT_EQ(leidas[2].args, Json::object());
    EXPECT_EQ(leidas[3].name, "");
    EXPECT_TRUE(leidas[3].args.is_null());
    EXPECT_EQ(leidas[4].id, "");
    EXPECT_EQ(leidas[4].args, Json::object());
}

// Each element gives one question with the same four keys, so whoever reads the result finds all
// of them even when the input was null. `question` passes through with its type, as the number 1
// shows, while `multiSelect` must be a real boolean: the text "true" gives false.
TEST(Lectores, PreguntasYOpciones) {
    const Json preguntas = leer(R"([
        {"question": "¿Qué base de datos?", "header": "BD", "multiSelect": true,
         "options": [{"label": "SQLite", "description": "local"}, {"label": "Otra"}, 4]},
        {"question": "¿Seguro?", "multiSelect": "true"},
        {"question": 1, "options": "ninguna"},
        null
    ])");
    std::size_t pos = 0;
    std::vector<std::string> leidas;
    // Comparing the written text checks key order and number form along with the values.
    for (const Json& p : todos([&] { return claude::leer_pregunta(preguntas, pos); })) leidas.push_back(json::escribir(p));
    EXPECT_EQ(leidas, (std::vector<std::string>{
                          R"({"pregunta":"¿Qué base de datos?","cabecera":"BD","opciones":[)"
                          R"({"etiqueta":"SQLite","descripcion":"local"},{"etiqueta":"Otra","descripcion":null},)"
                          R"({"etiqueta":null,"descripcion":null}],"varias":true})",
                          R"({"pregunta":"¿Seguro?","cabecera":null,"opciones":[],"varias":false})",
                          R"({"pregunta":1,"cabecera":null,"opciones":[],"varias":false})",
                          R"({"pregunta":null,"cabecera":null,"opciones":[],"varias":false})",
                      }));
}

// Only text that opens with a double quote has a first token. It runs to the next quote, or to the
// end of the text when none follows.
TEST(Lectores, PrimerToken) {
    EXPECT_EQ(claude::primer_token(R"("C:/Kuvo/kuvo.exe" --claude-hook Stop)"), "C:/Kuvo/kuvo.exe");
    EXPECT_EQ(claude::primer_token(R"("/opt/kuvo sin cierre)"), "/opt/kuvo sin cierre");
    // An empty pair of quotes is a token of no characters, which differs from the nullopt given
    // below when the text doesn't start with a quote.
    EXPECT_EQ(claude::primer_token(R"("")"), "");
    EXPECT_EQ(claude::primer_token(R"(kuvo --claude-hook "Stop")"), std::nullopt);
    EXPECT_EQ(claude::primer_token(""), std::nullopt);
}

// One hook whose `command` is text containing `--claude-hook` is enough to make the whole group
// count, whatever its neighbours are. The mark is ignored anywhere else: in a list used as
// command, in `hooks` given as an object, or in a group that is itself a list.
TEST(Lectores, GruposNuestros) {
    struct Caso {
        const char* grupo;
        bool nuestro;
    };
    const Caso casos[] = {
        {R"({"hooks": [{"command": "otro"}, {"command": "\"/k\" --claude-hook Stop"}]})", true},
        {R"({"matcher": "*", "hooks": [{"command": "kuvo --claude-hook"}]})", true},
        {R"({"hooks": [{"command": "otro"}]})", false},
        {R"({"hooks": [{"command": ["--claude-hook"]}]})", false},
        {R"({"hooks": []})", false},
        {R"({"hooks": {"command": "--claude-hook"}})", false},
        {R"({})", false},
        {R"(["--claude-hook"])", false},
    };
    for (const auto& c : casos) EXPECT_EQ(claude::es_nuestro_gancho(leer(c.grupo)), c.nuestro) << c.grupo;
}

// The group is the unit of choice: once one hook carries the mark, the quoted commands of its
// neighbours are returned too, which is why "/ajeno/comparte" appears. "/ajeno" sits in a group
// without the mark and is left out. Commands without an opening quote have no first token and are
// skipped.
TEST(Lectores, OrdenesInstaladas) {
    const Json ganchos = leer(R"({
        "Stop": [
            {"hooks": [{"command": "\"/ajeno\" run"}]},
            {"hooks": [{"command": "\"/opt/kuvo\" --claude-hook Stop"}, {"command": "\"/ajeno/comparte\" x"},
                       {"command": 5}, {"command": "sin/comillas --claude-hook Stop"}]}
        ],
        "Raro": {"hooks": [{"command": "\"/no\" --claude-hook"}]},
        "Vacio": [],
        "SessionStart": [
            "no es un grupo",
            {"matcher": "", "hooks": [{"command": "kuvo --claude-hook SessionStart"}]},
            {"hooks": [{"command": "\"/otra/copia\" --claude-hook SessionStart"}]}
        ]
    })");
    claude::PosicionDeGanchos pos;
    // Results follow the order of the document, `Stop` before `SessionStart`, and not the
    // alphabetical order of the event names. The odd and empty events between them don't stop the
    // walk.
    EXPECT_EQ(todos([&] { return claude::orden_instalada(ganchos, pos); }),
              (std::vector<std::string>{"/opt/kuvo", "/ajeno/comparte", "/otra/copia"}));

    claude::PosicionDeGanchos otra;
    EXPECT_FALSE(claude::orden_instalada(Json::array(), otra));
    EXPECT_FALSE(claude::orden_instalada(Json(nullptr), otra));
}

// The length of `time` decides how many days there are. Every other list is read at the same
// index, and a gap gives null: `weather_code` has three values, so d4 has no code. The fifth rain
// value, 50, has no day and is dropped.
TEST(Lectores, DiasDelPronostico) {
    const Json diario = leer(R"({
        "time": ["d1", "d2", "d3", "d4"],
        "weather_code": [1, 2, 3],
        "temperature_2m_max": [20.5, 21, 22, 23],
        "temperature_2m_min": "no es lista",
        "precipitation_probability_max": [10, null, 30, 40, 50]
    })");
    std::size_t dia = 0;
    std::vector<std::string> dias;
    for (const Json& d : todos([&] { return clima::dia_de_pronostico(diario, dia); })) dias.push_back(json::escribir(d));
    EXPECT_EQ(dias, (std::vector<std::string>{
                        R"({"date":"d1","code":1,"max":20.5,"min":null,"rain":10})",
                        R"({"date":"d2","code":2,"max":21,"min":null,"rain":null})",
                        R"({"date":"d3","code":3,"max":22,"min":null,"rain":30})",
                        R"({"date":"d4","code":null,"max":23,"min":null,"rain":40})",
                    }));
    // Without a list in `time` there are no days at all.
    std::size_t otro = 0;
    EXPECT_FALSE(clima::dia_de_pronostico(leer(R"({"time": "hoy"})"), otro));
}

// Two names come out of six candidate tags. The tag with no `name`, the one whose value isn't
// closed before its `>`, and the last one, which never reaches a `>`, give nothing. Both named and
// numeric entities are decoded: `&#x2F;` becomes a slash.
TEST(Lectores, AtributosDeEtiquetas) {
    const std::string libro =
        R"(<workbook><sheets><sheet name="Ventas &amp; gastos" sheetId="1"/><sheet sheetId="2"/>)"
        R"(<sheetView name="no"/><sheet name="Año&#x2F;2" r:id="x"/><sheet name="sin cierre/></sheets>)"
        R"(<sheet name="último")";
    std::size_t pos = 0;
    // The space at the end of `<sheet ` matters: without it the prefix would also match
    // `<sheetView`, and "no" would be listed as a sheet.
    EXPECT_EQ(todos([&] { return adjunto::siguiente_atributo(libro, "<sheet ", "name=\"", pos); }),
              (std::vector<std::string>{"Ventas & gastos", "Año/2"}));
    std::size_t otro = 0;
    EXPECT_FALSE(adjunto::siguiente_atributo("", "<sheet ", "name=\"", otro));
}

// Each `<si>` gives one string, made by joining the `<t>` of all its runs: "ri" and "co " become
// "rico", with the outer space gone. Empty and unclosed entries still give an empty string,
// because spreadsheet cells refer to shared strings by index and a dropped entry would shift the
// later ones. The `count` attribute says 4 and five strings are read, so it isn't the limit.
TEST(Lectores, CadenasCompartidas) {
    const std::string sst =
        R"(<?xml version="1.0"?><sst count="4"><si><t>Hola</t></si><si><r><t>ri</t></r><r><t xml:space="preserve">co </t></r></si>)"
        R"(<si><t>A &amp; B</t></si><si><t/></si><si><t>sin cierre)";
    std::size_t pos = 0;
    EXPECT_EQ(todos([&] { return adjunto::siguiente_cadena_compartida(sst, pos); }),
              (std::vector<std::string>{"Hola", "rico", "A & B", "", ""}));
    // Text outside an `<si>` isn't an entry.
    std::size_t otro = 0;
    EXPECT_FALSE(adjunto::siguiente_cadena_compartida("<sst><t>x</t></sst>", otro));
}

TEST(Lectores, EntradasDeCarpeta) {
    namespace fs = std::filesystem;
    // `mkdtemp` writes the final name over the X characters, so it needs a mutable string, and the
    // path may only be built from it afterwards.
    std::string plantilla = (fs::temp_directory_path() / "kuvo-lectores-XXXXXX").string();
    ASSERT_NE(mkdtemp(plantilla.data()), nullptr);
    const fs::path carpeta = plantilla;
    std::ofstream(carpeta / "nota.txt") << "x";
    fs::create_directory(carpeta / "fotos");
    // The link is followed to decide on the final slash, so a link to a folder is listed like a
    // folder. The broken link made next has no target to ask and keeps its bare name.
    fs::create_directory_symlink(carpeta / "fotos", carpeta / "enlace");
    fs::create_symlink(carpeta / "no-existe", carpeta / "roto");
    // The byte 0xFF can't occur in UTF-8. The reader replaces it with U+FFFD so that the name is
    // valid text, which means the listed name no longer opens this file.
    std::ofstream(carpeta / "mal\xff.txt") << "x";

    fs::directory_iterator listado(carpeta);
    const auto entradas = todos([&] { return adjunto::siguiente_entrada_de_carpeta(listado); });
    // A directory iterator gives its entries in no particular order, hence the comparison as sets.
    EXPECT_EQ(std::set<std::string>(entradas.begin(), entradas.end()),
              (std::set<std::string>{"nota.txt", "fotos/", "enlace/", "roto", "mal\uFFFD.txt"}));
    // A set would hide an entry returned twice; the size of the vector doesn't.
    EXPECT_EQ(entradas.size(), 5u);

    fs::directory_iterator fallido;  // what a listing that could not be opened leaves
    EXPECT_FALSE(adjunto::siguiente_entrada_de_carpeta(fallido));
    // The checks after the folder is created don't abort the test, so this cleanup runs even when
    // one of them fails.
    fs::remove_all(carpeta);
}

TEST(Lectores, ControlesNuevos) {
    auto control = [](std::string tipo, std::string nombre) {
        acciones::ControlLeido c;
        c.tipo = std::move(tipo);
        c.nombre = std::move(nombre);
        return c;
    };
    const std::vector<acciones::ControlLeido> controles = {
        control("botón", "Aceptar"), control("texto", "Título"),    control("campo", "Nombre"),
        control("enlace", "Aceptar"), control("botón", "Cancelar"),
    };
    // A control is known by kind and name together: the button "Aceptar" has been seen, yet the
    // link "Aceptar" is still new. "Título" has no matching pair here and is left out all the
    // same, because its kind is "texto".
    const std::set<acciones::ParDeControl> vistos = {{"botón", "Aceptar"}, {"campo", "Nombre"}, {"texto", "x"}};
    std::size_t pos = 0;
    EXPECT_EQ(todos([&] { return acciones::siguiente_control_nuevo(controles, vistos, pos); }),
              (std::vector<std::string>{"«Aceptar»", "«Cancelar»"}));
}

// Letters and numbers form words, including accented letters, "²" and "½". Punctuation, symbols,
// "·" and bytes that aren't UTF-8 separate them, so text made only of signs has no words.
TEST(Lectores, Palabras) {
    struct Caso {
        std::string texto;
        std::vector<std::string> palabras;
    };
    const Caso casos[] = {
        {"¿Qué tal, amigo? 3 días", {"Qué", "tal", "amigo", "3", "días"}},
        {"", {}},
        {" ¡¿...?! ", {}},
        {"x²+½ año·2", {"x²", "½", "año", "2"}},
        {"a\xff" "b", {"a", "b"}},
    };
    for (const auto& c : casos) {
        // Each text needs its own position starting at 0; a leftover one would begin in the middle
        // of the next text.
        std::size_t pos = 0;
        EXPECT_EQ(todos([&] { return llamadas::siguiente_palabra(c.texto, pos); }), c.palabras) << c.texto;
    }
}

}  // namespace
}  // namespace kuvo
