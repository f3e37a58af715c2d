// The tool catalogue and the declarations every live session is set up with: the bytes the model
// receives, proven against a fixture written by hand from the live descriptions.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/herramientas/herramientas.hpp"
#include "app/live/live.hpp"
#include "tests/app/live/eventos.hpp"
#include "tests/app/live/servidor_live.hpp"
#include "comun/json_prueba.hpp"

namespace kuvo::herramientas {
namespace {

// Checks the tool list in two shapes: the stored one from catalogo and the live one from
// declaraciones, where descriptions are shortened and tools that act gain a motivo. One test sends
// the live list to a test server and compares the bytes that arrive. Others check order, keys and
// required members, and the last group feeds small entries to declaracion_para_gemini and
// sin_descripciones. The order of this list matters, since entries are compared with it by index.
const std::vector<std::string> NOMBRES = {
    "abrir",           "buscar_en",         "poner_video",      "manejar_navegador",  "ventana",
    "cerrar_app",      "leer_pantalla",     "pulsar",           "escribir_en",        "captura",
    "volumen",         "brillo",            "interruptor",      "musica",             "energia",
    "estado_del_equipo", "abrir_panel",     "buscar_web",       "buscar_notas",       "leer_nota",
    "recordar",        "olvidar",           "poner_recordatorio", "agendar",          "ver_agenda",
    "quitar_de_agenda", "anadir_tarea",     "marcar_tarea",     "redactar_correo",    "grabar_llamada",
    "anotar",          "crear_documento",   "escribir_en_documento", "borrar_archivo", "abrir_archivo",
    "buscar_archivos",
};

// The seven tools whose live form must not carry motivo. With 36 names in all, 36 - 7 = 29 is the
// count the motivo test expects, so moving a tool in or out of this list changes that number too.
const std::vector<std::string> SOLO_LECTURA = {"leer_pantalla", "estado_del_equipo", "buscar_web", "buscar_notas",
                                               "leer_nota",     "ver_agenda",        "buscar_archivos"};

// Must match the live text byte for byte. It holds five accented letters of two bytes each, hence
// the 130 characters and 135 bytes checked below.
const std::string MOTIVO =
    "Una frase corta, como mucho 15 palabras: qué te pidió y por qué esta herramienta. No lo pienses de más: el "
    "usuario está esperando.";

// Unicode scalar values of valid UTF-8: every byte that does not continue a sequence.
std::size_t caracteres(const std::string& s) {
    // A continuation byte has the form 10xxxxxx, so masking it with 0xC0 leaves 0x80 and it is
    // skipped. For "á", bytes C3 A1, C3 counts and A1 does not, giving 1.
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Binary mode keeps line endings as stored. A file that cannot be opened gives an empty string,
// not an error, which the caller has to notice.
std::string leer_archivo(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

using kuvo::prueba::leer;

// Returns a reference into lista, so keep the list in a variable while the result is used. The
// first match wins, and a missing name throws, which fails the test.
const Json& entrada(const Json& lista, std::string_view nombre) {
    for (const auto& e : lista)
        if (e["name"] == nombre) return e;
    throw std::runtime_error("no está: " + std::string(nombre));
}

// Keys come out in iteration order and the tests compare them as sequences, so Json has to keep
// insertion order. With sorted keys, name, description, parameters would come back as description,
// name, parameters and fail.
std::vector<std::string> claves(const Json& o) {
    std::vector<std::string> k;
    for (const auto& [c, v] : o.items()) k.push_back(c);
    return k;
}

// ---- The bytes on the wire ----

TEST(Declaraciones, ElMarcoDeConfiguracionLlevaExactamenteElFixture) {
    // The fixture is parsed and written again before comparing, so its indentation does not
    // matter, while member order and values do.
    const Json fixture = leer(leer_archivo(KUVO_RAIZ "/tests/app/herramientas/fixture/declaraciones.json"));
    ASSERT_EQ(fixture.size(), 36u);
    const std::string esperado = R"([{"functionDeclarations":)" + json::escribir(fixture) + "}]";

    pruebas::ServidorLive servidor;
    live::ConfigSesion c;
    c.modelo = "gemini-live";
    c.voz = "Charon";
    c.instrucciones = "Eres Kuvo.";
    c.herramientas = declaraciones();
    c.silencio_ms = 1100;
    auto conexion = pruebas::conectar("clave", c, servidor.destino());
    ASSERT_TRUE(conexion) << conexion.error().cadena();
    // The first frame can be read only once it has arrived, so this wait must come before
    // marcos()[0].
    ASSERT_TRUE(servidor.esperar_marcos(1));
    const std::string marco = servidor.marcos()[0];

    // The tools member exactly as it crossed the socket, cut out of the frame's own bytes.
    const std::string inicio = R"("tools":)";
    const auto desde = marco.find(inicio);
    ASSERT_NE(desde, std::string::npos);
    // The cut relies on realtimeInputConfig being the member right after tools. Another member
    // placed between them would land in the cut text and fail the comparison.
    const auto hasta = marco.find(R"(,"realtimeInputConfig")", desde);
    ASSERT_NE(hasta, std::string::npos);
    // The start skips the 8 characters of inicio and the length leaves them out too. With desde at
    // 100 and hasta at 150, this takes 42 characters from 108, stopping before the comma at 150.
    const std::string herramientas = marco.substr(desde + inicio.size(), hasta - desde - inicio.size());
    EXPECT_EQ(herramientas, esperado);
    // And the frame read back agrees.
    EXPECT_EQ(json::escribir(leer(marco)["setup"]["tools"]), esperado);
    live::cerrar(conexion->salida);
}

TEST(Declaraciones, TreintaYSeisConMotivoEnVeintinueve) {
    const Json d = declaraciones();
    // Has to stop the test on failure: the loop indexes NOMBRES with i, and equal sizes keep that
    // in range.
    ASSERT_EQ(d.size(), 36u);
    std::size_t con_motivo = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        const Json& e = d[i];
        EXPECT_EQ(e["name"], NOMBRES[i]);
        EXPECT_EQ(claves(e), (std::vector<std::string>{"name", "description", "parameters"}));
        const bool lectura = std::find(SOLO_LECTURA.begin(), SOLO_LECTURA.end(), NOMBRES[i]) != SOLO_LECTURA.end();
        const Json& p = e["parameters"];
        EXPECT_EQ(p["type"], "object");
        if (lectura) {
            EXPECT_FALSE(p["properties"].contains("motivo")) << NOMBRES[i];
            // Skips the checks below, the one for stripped property descriptions included; for
            // read-only tools that is left to the fixture comparison.
            continue;
        }
        ++con_motivo;
        // motivo last in properties, with its description; "motivo" last in required, required last.
        EXPECT_EQ(claves(p["properties"]).back(), "motivo") << NOMBRES[i];
        EXPECT_EQ(json::escribir(p["properties"]["motivo"]),
                  json::escribir(Json{{"type", "string"}, {"description", MOTIVO}}));
        EXPECT_EQ(p["required"].back(), "motivo") << NOMBRES[i];
        EXPECT_EQ(claves(p).back(), "required") << NOMBRES[i];
        // Every other property has lost its description.
        for (const auto& [k, v] : p["properties"].items())
            EXPECT_TRUE(k == "motivo" || !v.contains("description")) << NOMBRES[i] << "." << k;
    }
    EXPECT_EQ(con_motivo, 29u);
    EXPECT_EQ(caracteres(MOTIVO), 130u);
    EXPECT_EQ(MOTIVO.size(), 135u);
}

TEST(Declaraciones, SinRequiredSoloLosDeLecturaQueNoLoTenian) {
    const Json d = declaraciones();
    EXPECT_EQ(json::escribir(entrada(d, "estado_del_equipo")["parameters"]), R"({"type":"object","properties":{}})");
    EXPECT_FALSE(entrada(d, "leer_pantalla")["parameters"].contains("required"));
    EXPECT_FALSE(entrada(d, "buscar_notas")["parameters"].contains("required"));
    EXPECT_FALSE(entrada(d, "ver_agenda")["parameters"].contains("required"));
    // The catalogue test further down shows that these three are stored without required, so the
    // array seen here comes entirely from adding motivo, and it is placed after properties.
    for (auto n : {"pulsar", "brillo", "crear_documento"}) {
        const Json& p = entrada(d, n)["parameters"];
        EXPECT_EQ(json::escribir(p["required"]), R"(["motivo"])") << n;
        EXPECT_EQ(claves(p), (std::vector<std::string>{"type", "properties", "required"})) << n;
    }
    EXPECT_EQ(json::escribir(entrada(d, "buscar_en")),
              R"({"name":"buscar_en","description":"Abre en el navegador una búsqueda en Google, YouTube, Google )"
              R"(Maps, Wikipedia o imágenes","parameters":{"type":"object","properties":{"donde":{"type":"string",)"
              R"("enum":["google","youtube","mapas","wikipedia","imagenes"]},"que":{"type":"string"},"motivo":)"
              R"({"type":"string","description":")" +
                  MOTIVO + R"("}},"required":["donde","que","motivo"]}})");
}

// Live descriptions are limited to 160 characters, not bytes. The cut may fall inside a word or
// leave a trailing space, and nothing is appended to mark it.
TEST(Declaraciones, LosCortesDeLaDescripcionViva) {
    const Json d = declaraciones();
    auto viva = [&](std::string_view n) { return entrada(d, n)["description"].get<std::string>(); };
    for (auto n : {"abrir", "pulsar", "estado_del_equipo", "abrir_panel", "recordar", "grabar_llamada"})
        EXPECT_EQ(caracteres(viva(n)), 160u) << n;
    EXPECT_TRUE(viva("abrir").ends_with("Imág"));
    EXPECT_TRUE(viva("pulsar").ends_with("(«Iniciar sesión», "));
    // The dots in the address do not end the sentence, because none of them is followed by a
    // space; the text runs on until the limit cuts «cumpleaños».
    EXPECT_TRUE(viva("recordar").ends_with("abre https://music.youtube.com»), un dato suyo («su cumpl"));
    EXPECT_TRUE(viva("grabar_llamada").ends_with(", un re"));
    EXPECT_EQ(caracteres(viva("escribir_en_documento")), 158u);
    EXPECT_EQ(viva("volumen"), "Cambia o consulta el volumen del altavoz");
    EXPECT_EQ(viva("crear_documento"), "Crea en el equipo un documento de texto NUEVO (.txt) y lo abre, vacío o con lo que te pida que ponga");
    EXPECT_EQ(viva("musica"), "Controla lo que está sonando en cualquier app (Spotify, YouTube en el navegador…) o dice qué suena");
    EXPECT_EQ(viva("captura"), "Hace una captura de la pantalla (se guarda en Imágenes y se copia) o abre el recorte del sistema para elegir una parte");
}

// ---- The stored catalogue ----

TEST(CatalogoDeHerramientas, OrdenYFormaDeCadaEntrada) {
    const Json c = catalogo();
    ASSERT_TRUE(c.is_array());
    ASSERT_EQ(c.size(), 36u);
    for (std::size_t i = 0; i < c.size(); ++i) {
        const Json& e = c[i];
        EXPECT_EQ(e["name"], NOMBRES[i]);
        EXPECT_EQ(claves(e), (std::vector<std::string>{"name", "description", "parameters"}));
        const Json& p = e["parameters"];
        const auto k = claves(p);
        EXPECT_TRUE(k == (std::vector<std::string>{"type", "properties"}) ||
                    k == (std::vector<std::string>{"type", "properties", "required"}))
            << NOMBRES[i];
        EXPECT_EQ(p["type"], "object");
        for (const auto& [nombre, esquema] : p["properties"].items()) {
            const auto ke = claves(esquema);
            ASSERT_FALSE(ke.empty());
            EXPECT_EQ(ke[0], "type");
            EXPECT_LE(ke.size(), 2u) << NOMBRES[i] << "." << nombre;
            // A property has a description or an enum, not both. The size is tested first so that
            // ke[1] is not read when there is one key.
            EXPECT_TRUE(ke.size() < 2 || ke[1] == "description" || ke[1] == "enum");
            const auto tipo = esquema["type"].get<std::string>();
            EXPECT_TRUE(tipo == "string" || tipo == "integer" || tipo == "number" || tipo == "boolean");
        }
        // required follows the order of properties.
        if (p.contains("required")) {
            // Rebuilds required by walking properties. With properties a, b, c and required [c, a]
            // this gives [a, c], which differs and fails; a required name that is no property is
            // left out here and fails too.
            std::vector<std::string> en_orden;
            for (const auto& [nombre, esquema] : p["properties"].items())
                for (const auto& r : p["required"])
                    if (r == nombre) en_orden.push_back(nombre);
            EXPECT_EQ(json::escribir(Json(en_orden)), json::escribir(p["required"])) << NOMBRES[i];
        }
    }
    EXPECT_EQ(json::escribir(entrada(c, "estado_del_equipo")["parameters"]), R"({"type":"object","properties":{}})");
    for (auto n : {"leer_pantalla", "pulsar", "brillo", "estado_del_equipo", "buscar_notas", "ver_agenda", "crear_documento"})
        EXPECT_FALSE(entrada(c, n)["parameters"].contains("required")) << n;
}

TEST(CatalogoDeHerramientas, TextosGuardados) {
    const Json c = catalogo();
    const auto abrir = entrada(c, "abrir")["description"].get<std::string>();
    // The Part's 473 characters and 490 bytes, plus one of each for "del sistema" in place of "de Windows".
    EXPECT_EQ(caracteres(abrir), 474u);
    EXPECT_EQ(abrir.size(), 491u);
    EXPECT_NE(abrir.find("una página de Configuración del sistema («configuración de bluetooth»)"), std::string::npos);
    EXPECT_EQ(json::escribir(c).find("Windows"), std::string::npos);
    EXPECT_EQ(entrada(c, "captura")["description"],
              "Hace una captura de la pantalla (se guarda en Imágenes y se copia) o abre el recorte del sistema para "
              "elegir una parte.");
    const auto cuerpo = entrada(c, "redactar_correo")["parameters"]["properties"]["cuerpo"]["description"].get<std::string>();
    // The literal ends in a real line break and a period, so the stored text must hold the newline
    // character itself. The backslash check below rules out a two-character escape.
    EXPECT_TRUE(cuerpo.ends_with("Saltos de línea con \n.")) << cuerpo;
    EXPECT_EQ(cuerpo.find('\\'), std::string::npos);
    EXPECT_EQ(entrada(c, "agendar")["parameters"]["properties"]["titulo"]["description"],
              "Qué es, corto («Dentista», «Reunión con Ana»).");
    EXPECT_NE(entrada(c, "recordar")["description"].get<std::string>().find(
                  "(«cuando pida música, abre https://music.youtube.com»), un dato suyo («su cumpleaños es el 3 de mayo»)"),
              std::string::npos);
    // The seven properties that hold no description have the same live form.
    const Json d = declaraciones();
    EXPECT_EQ(entrada(c, "leer_nota")["parameters"]["properties"]["id"], entrada(d, "leer_nota")["parameters"]["properties"]["id"]);
    EXPECT_EQ(json::escribir(entrada(c, "olvidar")["parameters"]["properties"]["texto"]), R"({"type":"string"})");
}

// Both functions must hand back a value of the caller's own: changing or emptying one result may
// not show in the next call.
TEST(CatalogoDeHerramientas, CadaLlamadaDaUnValorNuevo) {
    Json a = catalogo();
    a[0]["name"] = "cambiado";
    EXPECT_EQ(catalogo()[0]["name"], "abrir");
    Json d = declaraciones();
    d.clear();
    EXPECT_EQ(declaraciones().size(), 36u);
}

TEST(CatalogoDeHerramientas, Nombres) {
    EXPECT_EQ(nombres_de_herramientas(), NOMBRES);
}

// ---- The compact form, on entries of its own ----

TEST(Compacta, PrimeraFraseSinPuntosFinales) {
    // descripcion is a piece of JSON source, quotes included, so that a number or null can be
    // tried as well as text.
    struct Caso {
        const char* descripcion;
        const char* esperada;
    };
    // The sentence ends at the first period followed by a space, and periods left at the end are
    // then removed. In "Nada más.. Otra" the second period is the one before the space, which
    // leaves "Nada más." and then "Nada más". The single character … is not a period and stays. A
    // description that is not text gives an empty string.
    const std::vector<Caso> casos = {
        {R"("Cambia o consulta el volumen del altavoz.")", "Cambia o consulta el volumen del altavoz"},
        {R"("Una. Dos. Tres.")", "Una"},
        {R"("Termina así...")", "Termina así"},
        {R"("Termina así…")", "Termina así…"},
        {R"("Termina así… ")", "Termina así… "},
        {R"("(.txt) y sigue. Otra")", "(.txt) y sigue"},
        {R"("Nada más.. Otra")", "Nada más"},
        {R"("Sin punto")", "Sin punto"},
        {R"("")", ""},
        {R"(". Empieza con punto")", ""},
        {"7", ""},
        {"null", ""},
    };
    for (const auto& c : casos) {
        const Json e = leer(std::string(R"({"name":"x","description":)") + c.descripcion + R"(,"parameters":{}})");
        EXPECT_EQ(declaracion_para_gemini(e)["description"], c.esperada) << c.descripcion;
    }
}

TEST(Compacta, CortaA160CaracteresSinRecortar) {
    // 159 two-byte letters and 6 more characters make 165. The 160th is the space, so the result
    // has 160 characters in 2 * 159 + 1 = 319 bytes, and its final space is not trimmed.
    std::string larga;
    for (int i = 0; i < 159; ++i) larga += "á";
    larga += " ñandú";
    const Json d = declaracion_para_gemini(Json{{"name", "x"}, {"description", larga}});
    const auto corta = d["description"].get<std::string>();
    EXPECT_EQ(caracteres(corta), 160u);
    EXPECT_TRUE(corta.ends_with("á ")) << corta;
    EXPECT_EQ(json::escribir(d), R"({"name":"x","description":")" + corta + R"(","parameters":null})");
}

TEST(Compacta, QuitaSoloLasDescripcionesDeTexto) {
    // Removal depends on the value as well as the key: a description that is text goes, inside
    // arrays too, while one that is an object, array or number stays and has its contents
    // searched. That keeps the property that is itself called description.
    const Json p = leer(R"({"type":"object","description":"fuera","properties":{
        "a":{"type":"string","description":"fuera"},
        "description":{"type":"string","description":"fuera","enum":["x"]},
        "b":{"type":"object","description":{"description":"fuera","queda":[{"description":"fuera","n":1}]}},
        "c":{"description":7},
        "d":{"description":[{"description":"fuera"}, "description"]}}})");
    EXPECT_EQ(json::escribir(sin_descripciones(p)),
              R"({"type":"object","properties":{"a":{"type":"string"},"description":{"type":"string","enum":["x"]},)"
              R"("b":{"type":"object","description":{"queda":[{"n":1}]}},"c":{"description":7},)"
              R"("d":{"description":[{},"description"]}}})");
    EXPECT_EQ(sin_descripciones(Json("description")), Json("description"));
    EXPECT_EQ(sin_descripciones(Json()), Json());
    // The keys arrive in reverse order, yet the result is name, description, parameters. No motivo
    // appears, so the compact form does not add it to this entry.
    const Json e = leer(R"({"parameters":{"description":"x"},"description":"Hola. Adiós","name":"n"})");
    EXPECT_EQ(json::escribir(declaracion_para_gemini(e)), R"({"name":"n","description":"Hola","parameters":{}})");
}

}  // namespace
}  // namespace kuvo::herramientas
