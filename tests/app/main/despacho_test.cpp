/*
 * Exercises the command dispatcher from outside: the catalogue, the reading of arguments, the
 * exact rejection texts and the running of bodies in the three modes. Tests come in by name,
 * through invoke_handler or llamar, which look the command up, or hand ejecutar a Comando built on
 * the spot so that the body can be made to fail, forget or repeat its answer. Most calls wait in
 * esperar_respuesta, whose five seconds turn silence into a failed Respuesta instead of a hang.
 * Tests that need stored data use ConDatos; the others pass an empty Gestionados or one holding
 * just a fake application.
 */
#include "app/main/despacho.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/estado/estado.hpp"
#include "plataforma/shell_falso.hpp"
#include "sistema/datos/agenda.hpp"
#include "tests/app/main/despacho_fixture.hpp"

namespace kuvo::main {
namespace {

using namespace std::chrono_literals;
using prueba::ConDatos;
using prueba::esperar_respuesta;
using prueba::llamar;

// Overload for calls with no managed state. A command that declares a state is refused here before
// its body runs, which some tests below count on.
Respuesta llamar(std::string_view nombre, Json args) { return llamar(Gestionados{}, nombre, std::move(args)); }

// Runs a Comando that need not be in the catalogue, skipping the lookup by name. The lambda moves
// args out, so it works for one call only, which is all esperar_respuesta makes.
Respuesta ejecutar_y_esperar(const Comando& c, Json args) {
    return esperar_respuesta([&](Responder r) { ejecutar(c, Gestionados{}, std::move(args), std::move(r)); });
}

// Sets or clears KUVO_PRUEBA for one scope.
struct ModoPrueba {
    // Empty means the variable was not set at all, which the destructor must tell apart from a
    // variable set to some value.
    std::optional<std::string> antes;
    explicit ModoPrueba(bool activo) {
        // The text is copied before the environment changes, because a later setenv or unsetenv
        // may invalidate the pointer getenv gave.
        if (const char* v = std::getenv("KUVO_PRUEBA")) antes = v;
        if (activo) ::setenv("KUVO_PRUEBA", "", 1);
        else ::unsetenv("KUVO_PRUEBA");
    }
    // The environment belongs to the whole process, so without this the chosen mode would leak
    // into the tests that run afterwards.
    ~ModoPrueba() {
        if (antes) ::setenv("KUVO_PRUEBA", antes->c_str(), 1);
        else ::unsetenv("KUVO_PRUEBA");
    }
};

// Results and rejection texts travel in the same field, so ok is checked apart from the text. The
// comparison is exact: a changed accent or space in a message fails the test.
void esperar_rechazo(const Respuesta& r, std::string_view texto) {
    EXPECT_FALSE(r.ok) << r.valor;
    EXPECT_EQ(r.valor, texto);
}

// Pins the catalogue as a whole. Adding, removing or changing the mode of a command means updating
// these figures together: 39 + 11 + 40 = 90.
TEST(Catalogo, NoventaComandosConSusModos) {
    const auto& cat = catalogo();
    std::set<std::string_view> nombres;
    std::map<Modo, int> modos;
    // The starting values lie outside the expected lengths, so the first name replaces both. The
    // comparisons are strict, so on a tie the earlier row stays; the expected ends are 7 and 21
    // characters long.
    std::size_t corto = 100, largo = 0;
    std::string_view el_corto, el_largo;
    for (const auto& c : cat) {
        EXPECT_TRUE(nombres.insert(c.nombre).second) << "repeated " << c.nombre;
        // A mode seen for the first time starts at zero, and so does one with no commands when the
        // expectations below ask for it.
        ++modos[c.modo];
        if (c.nombre.size() < corto) corto = c.nombre.size(), el_corto = c.nombre;
        if (c.nombre.size() > largo) largo = c.nombre.size(), el_largo = c.nombre;
        // A body has the shape of its mode.
        if (c.modo == Modo::asincrono) EXPECT_FALSE(c.directo) << c.nombre;
        else EXPECT_FALSE(c.asincrono) << c.nombre;
    }
    EXPECT_EQ(cat.size(), 90u);
    EXPECT_EQ(modos[Modo::sincrono], 39);
    EXPECT_EQ(modos[Modo::asincrono], 11);
    EXPECT_EQ(modos[Modo::bloqueante], 40);
    EXPECT_EQ(el_corto, "bt_list");
    EXPECT_EQ(el_largo, "voz_activar_microfono");
}

// Lookup must be exact in both directions: each listed name is accepted and answered, and near
// misses are turned down without touching their responder.
TEST(Catalogo, CadaNombreTalCualYNingunOtro) {
    // Commands without arguments really run: every answer is awaited, so none is still at work in
    // the sound server or on the bus when the process ends.
    auto contestadas = std::make_shared<std::atomic<std::size_t>>(0);
    for (const auto& c : catalogo()) {
        EXPECT_TRUE(c.modo == Modo::asincrono ? bool(c.asincrono) : bool(c.directo)) << c.nombre << " sin cuerpo";
        // The responder owns a share of the counter, so an answer that arrives after the deadline,
        // when the test may have returned, still has a live object to increment.
        EXPECT_TRUE(invoke_handler({}, c.nombre, Json::object(), [contestadas](Respuesta) { ++*contestadas; }))
            << c.nombre;
        std::string nombre(c.nombre);
        // Three near misses per name. For "bt_list" they are "Bt_list", "bt_lis" and "bt_list "
        // with a trailing space, so folding case, matching prefixes or trimming would each be
        // caught.
        for (std::string otro : {std::string(1, static_cast<char>(std::toupper(nombre[0]))) + nombre.substr(1),
                                 nombre.substr(0, nombre.size() - 1), nombre + " "}) {
            EXPECT_FALSE(invoke_handler({}, otro, Json::object(), [](Respuesta) { ADD_FAILURE() << "answered"; }))
                << otro;
        }
    }
    // One deadline covers all the commands together. The loop leaves on the full count or on time,
    // and the equality after it turns a missing answer into a failure.
    const auto plazo = std::chrono::steady_clock::now() + 20s;
    while (*contestadas < catalogo().size() && std::chrono::steady_clock::now() < plazo)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(*contestadas, catalogo().size());
    // Where invoke_handler returns false for an unknown name, this road answers with a text. The
    // name goes in just as it came, hence the two spaces for an empty one.
    esperar_rechazo(llamar("BT_list", Json::object()), "Command BT_list not found");
    esperar_rechazo(llamar("bt_lis", Json::object()), "Command bt_lis not found");
    esperar_rechazo(llamar("", Json::object()), "Command  not found");
}

// One value per row: how the kind reads it, "!" when it is refused.
TEST(Argumentos, CadaTipoLeeLoSuyoYRechazaLoDemas) {
    struct Caso {
        Tipo tipo;
        const char* valor;  // JSON text, nullptr for an absent key
        const char* leido;  // the value read, as JSON; "none"; or "!" for a refusal
    };
    // Limits come in pairs, the last value accepted and the first refused: 4294967295 and
    // 4294967296 for cuenta_o_nada, and likewise at the top of entero. Integers are judged by how
    // they are written, so 1.0 and 1e2 are refused although whole, while numero takes 40 and turns
    // it into 40.0.
    const std::vector<Caso> casos = {
        {Tipo::texto, R"("hola")", R"("hola")"},
        {Tipo::texto, "5", "!"},
        {Tipo::texto, "null", "!"},
        {Tipo::texto_o_nada, nullptr, "none"},
        {Tipo::texto_o_nada, "null", "none"},
        {Tipo::texto_o_nada, R"("")", R"("")"},
        {Tipo::texto_o_nada, "[]", "!"},
        {Tipo::bandera, "true", "true"},
        {Tipo::bandera, R"("true")", "!"},
        {Tipo::bandera, "1", "!"},
        {Tipo::bandera_o_nada, nullptr, "none"},
        {Tipo::bandera_o_nada, "false", "false"},
        {Tipo::entero, "-5", "-5"},
        {Tipo::entero, "9223372036854775807", "9223372036854775807"},
        {Tipo::entero, "-9223372036854775808", "-9223372036854775808"},
        {Tipo::entero, "9223372036854775808", "!"},
        {Tipo::entero, "1.5", "!"},
        {Tipo::entero, "1.0", "!"},
        {Tipo::entero, "1e2", "!"},
        {Tipo::entero, R"("3")", "!"},
        {Tipo::sin_signo, "18446744073709551615", "18446744073709551615"},
        {Tipo::sin_signo, "-1", "!"},
        {Tipo::sin_signo, "2.5", "!"},
        {Tipo::cuenta_o_nada, nullptr, "none"},
        {Tipo::cuenta_o_nada, "4294967295", "4294967295"},
        {Tipo::cuenta_o_nada, "4294967296", "!"},
        {Tipo::cuenta_o_nada, "-1", "!"},
        {Tipo::cuenta_o_nada, "0.5", "!"},
        {Tipo::numero, "40", "40.0"},
        {Tipo::numero, "-1.5e1", "-15.0"},
        {Tipo::numero, R"("1")", "!"},
        {Tipo::numero, "null", "!"},
        {Tipo::numero_o_nada, nullptr, "none"},
        {Tipo::numero_o_nada, "0.25", "0.25"},
        {Tipo::enteros, "[]", "[]"},
        {Tipo::enteros, "[1,-2]", "[1,-2]"},
        {Tipo::enteros, R"([1,"2"])", "!"},
        {Tipo::enteros, "[1.5]", "!"},
        {Tipo::enteros, "5", "!"},
        {Tipo::textos, R"(["a","b"])", R"(["a","b"])"},
        {Tipo::textos, R"(["a",1])", "!"},
        {Tipo::puntos, "[[1,2],[3.5,-4]]", "[[1.0,2.0],[3.5,-4.0]]"},
        {Tipo::puntos, "[[1,2,3]]", "!"},
        {Tipo::puntos, "[[1]]", "!"},
        {Tipo::puntos, R"([["1",2]])", "!"},
        {Tipo::puntos, "[1,2]", "!"},
        {Tipo::items, R"([{"id":"x","kind":"app","otra":1},["file","/a b"]])", R"([["app","x"],["file","/a b"]])"},
        {Tipo::items, R"([{"kind":"app"}])", "!"},
        {Tipo::items, R"([{"kind":1,"id":"x"}])", "!"},
        {Tipo::items, R"([["app"]])", "!"},
        {Tipo::items, R"([["app","x","y"]])", "!"},
        {Tipo::items, "[5]", "!"},
        {Tipo::respuestas, R"({"¿Cuál?":["a","b"],"n":1})", R"({"¿Cuál?":["a","b"],"n":1})"},
        {Tipo::respuestas, "[]", "!"},
        {Tipo::respuestas, "null", "!"},
        {Tipo::lugar_o_nada, nullptr, "none"},
        {Tipo::lugar_o_nada, "null", "none"},
        {Tipo::lugar_o_nada, R"({"nombre":"Madrid","detalle":"España","lat":40,"lon":-3.7})",
         R"({"nombre":"Madrid","detalle":"España","lat":40.0,"lon":-3.7})"},
        {Tipo::lugar_o_nada, R"({"nombre":"Madrid","detalle":"España","lat":40})", "!"},
        {Tipo::lugar_o_nada, R"("Madrid")", "!"},
    };
    // Brings every kind of read value to one text form that the table can hold. Doubles print with
    // a fraction, so "40.0" shows that the integer 40 was really converted and not passed through.
    auto forma = [](const Valor& v) -> std::string {
        return std::visit(
            [](const auto& x) -> std::string {
                using T = std::decay_t<decltype(x)>;
                // An absent value gets a word that is not JSON, so it can't be confused with a
                // null that was read. A new alternative in Valor must be convertible to Json or
                // get its own branch here.
                if constexpr (std::is_same_v<T, std::monostate>) return "none";
                else if constexpr (std::is_same_v<T, ajustes::Lugar>) return x.a_json().dump();
                else return Json(x).dump();
            },
            v);
    };
    for (const auto& c : casos) {
        // Keeps two cases apart: an absent key reaches leer_argumento as a null pointer, a JSON
        // null as a pointer to a null value. The optional kinds read both as "none".
        std::optional<Json> valor;
        if (c.valor) valor = Json::parse(c.valor);
        auto r = leer_argumento(c.tipo, valor ? &*valor : nullptr);
        std::string dicho = c.valor ? c.valor : "(absent)";
        if (std::string_view(c.leido) == "!") {
            // Must be an ASSERT, since the next line takes the error, which exists only on
            // refusal. The streamed forma(*r) is evaluated only when the assertion fails, that is,
            // when there is a value.
            ASSERT_FALSE(r) << dicho << " read as " << forma(*r);
            EXPECT_FALSE(r.error().mensaje.empty()) << dicho;
        } else {
            ASSERT_TRUE(r) << dicho << ": " << r.error().mensaje;
            EXPECT_EQ(forma(*r), c.leido) << dicho;
        }
    }
}

TEST_F(ConDatos, TextosDeRechazoExactos) {
    // A real row gives the refused calls something to damage, so one that got through to its body
    // would show in the check at the end.
    auto tarea = datos::crear_tarea(db(), "comprar pan");
    ASSERT_TRUE(tarea);
    struct Caso {
        const char* comando;
        Cuerpo args;
        const char* rechazo;
    };
    // Each text names the parameter and the command, then the reason: missing key, wrong type,
    // value out of range or wrong length. Keys match by exact case, so "Id" leaves id missing. In
    // lists the blame falls on the element: [1,"2"] reports a string, not a list.
    const std::vector<Caso> casos = {
        {"tarea_marcar", Json{{"id", *tarea}},
         "invalid args `hecha` for command `tarea_marcar`: command tarea_marcar missing required key hecha"},
        {"tarea_borrar", Json{{"Id", *tarea}},
         "invalid args `id` for command `tarea_borrar`: command tarea_borrar missing required key id"},
        {"tarea_borrar", Json{{"id", "3"}},
         "invalid args `id` for command `tarea_borrar`: tipo no válido: string, se esperaba un entero de 64 bits"},
        {"cita_marcar", Json{{"id", 1.5}, {"hecha", true}},
         "invalid args `id` for command `cita_marcar`: valor no válido: 1.5, se esperaba un entero de 64 bits"},
        {"tarea_marcar", Json{{"id", *tarea}, {"hecha", nullptr}},
         "invalid args `hecha` for command `tarea_marcar`: tipo no válido: null, se esperaba un booleano"},
        {"tarea_borrar", Bytes{1, 2, 3},
         "invalid args `id` for command `tarea_borrar`: command tarea_borrar expected a value for key id but the "
         "IPC call used a bytes payload"},
        {"clip_remove", Json{{"ids", Json::array({1, "2"})}},
         "invalid args `ids` for command `clip_remove`: tipo no válido: string, se esperaba un entero de 64 bits"},
        {"clip_copy", Json{{"ids", 7}},
         "invalid args `ids` for command `clip_copy`: tipo no válido: number, se esperaba una lista"},
        {"rodear_prueba", Json{{"imagen", "a.png"}, {"puntos", Json::array({Json::array({1, 2, 3})})}},
         "invalid args `puntos` for command `rodear_prueba`: longitud no válida: 3, se esperaba un punto [x, y]"},
        {"claude_permiso", Json{{"id", -1}, {"permitir", true}},
         "invalid args `id` for command `claude_permiso`: valor no válido: -1, se esperaba un entero sin signo de "
         "64 bits"},
        {"clip_settings", Json{{"keep", 4294967296}},
         "invalid args `keep` for command `clip_settings`: valor no válido: 4294967296, se esperaba un entero sin "
         "signo de 32 bits"},
        {"app_icons", Json{{"items", Json::array({Json{{"kind", "app"}}})}},
         "invalid args `items` for command `app_icons`: falta el campo `id`"},
        {"app_icons", Json{{"items", Json::array({Json::array({"app"})})}},
         "invalid args `items` for command `app_icons`: longitud no válida: 1, se esperaba struct PideIcono with 2 "
         "elements"},
        // The first failing parameter ends the call.
        {"launcher_open", Json{{"id", 5}},
         "invalid args `kind` for command `launcher_open`: command launcher_open missing required key kind"},
        {"open_external", Json::array(),
         "invalid args `target` for command `open_external`: command open_external missing required key target"},
    };
    for (const auto& c : casos) esperar_rechazo(llamar(g, c.comando, c.args), c.rechazo);

    auto hoy = datos::tareas_de_hoy(db());
    ASSERT_TRUE(hoy);
    // The size covers the refused tarea_borrar rows, and done being false below covers the refused
    // tarea_marcar ones.
    ASSERT_EQ(hoy->size(), 1u) << "no rejected call reached its body";
    EXPECT_FALSE((*hoy)[0].done);
}

TEST_F(ConDatos, LasTareasSeMarcanYSeBorran) {
    auto tarea = datos::crear_tarea(db(), "llamar");
    ASSERT_TRUE(tarea);
    // Written from the responder by reference and without a lock, which holds only because a
    // synchronous command answers on this thread before invoke_handler returns. The test calls
    // invoke_handler directly because llamar would wait and hide a late answer.
    bool antes_de_volver = false;
    std::thread::id hilo;
    ASSERT_TRUE(invoke_handler(g, "tarea_marcar", Json{{"id", *tarea}, {"hecha", true}}, [&](Respuesta r) {
        antes_de_volver = true;
        hilo = std::this_thread::get_id();
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.valor, "null");
    }));
    EXPECT_TRUE(antes_de_volver) << "a sync command answers before the dispatcher returns";
    EXPECT_EQ(hilo, std::this_thread::get_id());
    auto hoy = datos::tareas_de_hoy(db());
    // The size is asserted before the first element is read, so an empty list stops the test
    // instead of being indexed.
    ASSERT_TRUE(hoy && hoy->size() == 1);
    EXPECT_TRUE((*hoy)[0].done);

    auto r = llamar(g, "tarea_borrar", Json{{"id", *tarea}});
    EXPECT_TRUE(r.ok) << r.valor;
    EXPECT_EQ(r.valor, "null");
    hoy = datos::tareas_de_hoy(db());
    ASSERT_TRUE(hoy);
    EXPECT_TRUE(hoy->empty());
}

// Checks that commands reach both the store and the application held in g. The replies that carry
// more data, such as the list of voices, are compared by their beginning only.
TEST_F(ConDatos, LosCuerposDeOtrosModulosLleganConSusEstados) {
    auto leidos = llamar(g, "ajustes_leer", Json::object());
    ASSERT_TRUE(leidos.ok) << leidos.valor;
    EXPECT_TRUE(leidos.valor.starts_with(R"({"ajustes":{"color":"original","voz":"Charon","lugar":null},"voces":[)"))
        << leidos.valor;

    esperar_rechazo(llamar(g, "ajustes_color", Json{{"color", "rosa chicle"}}), "no hay un color «rosa chicle»");
    // The downcast is valid because the fixture's SetUp puts an AplicacionFalsa in g.app.
    auto app = std::static_pointer_cast<plataforma::shell::AplicacionFalsa>(g.app);
    // The refused colour must not have announced anything. Checking before the valid change ties
    // the single event below to that change alone.
    EXPECT_TRUE(app->tomar_eventos().empty());
    auto oro = llamar(g, "ajustes_color", Json{{"color", "oro"}});
    EXPECT_EQ(oro.valor, "null");
    auto eventos = app->tomar_eventos();
    ASSERT_EQ(eventos.size(), 1u);
    EXPECT_EQ(eventos[0].nombre, "ajustes-cambio");
    // The event carries the whole settings object, not just the colour that changed.
    EXPECT_EQ(eventos[0].carga, R"({"color":"oro","voz":"Charon","lugar":null})");

    auto estado = llamar(g, "modelos_estado", Json::object());
    ASSERT_TRUE(estado.ok);
    EXPECT_TRUE(estado.valor.starts_with(R"({"estado":)")) << estado.valor;
}

TEST(Despacho, UnEstadoSinRegistrarRechazaConElTextoDelShell) {
    // The arguments are valid on purpose: with a bad one the refusal would be about the argument
    // and the missing state would go untested.
    esperar_rechazo(llamar("tarea_marcar", Json{{"id", 1}, {"hecha", true}}),
                    "state not managed for field `state` on command `tarea_marcar`");
}

TEST(Despacho, UnaFilaSinCuerpoLoDiceTrasLeerLosArgumentos) {
    // Arguments are read first; a row of the test's own stands in, since every row of the catalogue
    // has its body.
    for (Modo modo : {Modo::sincrono, Modo::asincrono, Modo::bloqueante}) {
        // Neither kind of body is given. The optional keep can be left out, so value decides the
        // outcome: 40 reads well and gets as far as the missing body, while "40" stops earlier.
        // The declared state is missing too, yet the answer speaks of the body.
        const Comando futuro{"futuro", modo, {Declara::estado}, {{"keep", Tipo::cuenta_o_nada}, {"value", Tipo::numero}}};
        esperar_rechazo(ejecutar_y_esperar(futuro, Json{{"value", 40}}), "el comando futuro no tiene cuerpo");
        esperar_rechazo(ejecutar_y_esperar(futuro, Json{{"value", "40"}}),
                        "invalid args `value` for command `futuro`: tipo no válido: string, se esperaba un número");
    }
}

TEST(Despacho, LasOrdenesDePruebaSoloEnModoPrueba) {
    // notas_prueba and voz_prueba_audio need the voice and notes states, which come later.
    struct Prueba {
        const char* nombre;
        Json args;
        const char* en_pruebas;  // what the body answers once it runs
    };
    // In test mode these bodies still end in a refusal, of their own, because there are no files
    // and no image to open. The different text is what shows that the mode check was passed.
    const std::vector<Prueba> pruebas = {
        {"soltar_prueba", Json{{"rutas", Json::array()}}, "sin archivos"},
        {"rodear_prueba", Json{{"imagen", "a.png"}, {"puntos", Json::array()}}, "no se pudo abrir la imagen"},
    };
    Gestionados g;
    g.app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    {
        // The mode is cleared explicitly, so the result doesn't depend on the environment the
        // tests were started with.
        ModoPrueba no(false);
        for (const auto& p : pruebas) esperar_rechazo(llamar(g, p.nombre, p.args), "solo en pruebas");
        // Arguments are read before the body looks at the mode.
        esperar_rechazo(llamar(g, "soltar_prueba", Json::object()),
                        "invalid args `rutas` for command `soltar_prueba`: command soltar_prueba missing required key "
                        "rutas");
        esperar_rechazo(llamar(g, "isla_foco", Json::object()), SIN_PROGRAMA);
    }
    {
        ModoPrueba si(true);
        for (const auto& p : pruebas) esperar_rechazo(llamar(g, p.nombre, p.args), p.en_pruebas);
        auto foco = llamar(g, "isla_foco", Json::object());
        EXPECT_TRUE(foco.ok);
        EXPECT_EQ(foco.valor, "null") << "in test mode the island never takes the focus";
        // The missing application is noticed before the body runs, so test mode doesn't get round
        // the state check.
        esperar_rechazo(llamar("isla_foco", Json::object()), "state not managed for field `app` on command `isla_foco`");
    }
}

TEST(Despacho, ElResultadoSeEscribeComoJson) {
    Json valor = Json::object();
    // The body reads valor by reference, so one command serves all the cases. It is synchronous,
    // so no other thread reads valor while the loop changes it.
    Comando c{"eco", Modo::sincrono, {}, {}, [&](const Entrada&) -> Resultado<Json> { return valor; }};
    struct Caso {
        Json valor;
        const char* texto;
    };
    // Object keys keep their insertion order, z before a; 42 and 40.0 stay distinct; letters
    // outside ASCII are written as they are, not as escapes.
    for (const auto& [v, texto] : std::vector<Caso>{
             {Json(), "null"},
             {Json(true), "true"},
             {Json(42), "42"},
             {Json(40.0), "40.0"},
             {Json("a\"b\\c\td\nñé"), R"("a\"b\\c\td\nñé")"},
             {Json{{"z", 1}, {"a", nullptr}}, R"({"z":1,"a":null})"},
         }) {
        valor = v;
        auto r = ejecutar_y_esperar(c, Json::object());
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.valor, texto);
    }
    // A lone 0xFF byte is not valid UTF-8. The body succeeds and the failure comes when its result
    // is written, and it must still reach the caller as a rejection.
    valor = Json("\xff");
    auto r = ejecutar_y_esperar(c, Json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.valor.starts_with("JSON error: ")) << r.valor;
    EXPECT_NE(r.valor.find("UTF-8"), std::string::npos) << r.valor;
}

TEST(Despacho, UnCuerpoQueFallaRechazaSuLlamadaYLaSiguienteFunciona) {
    // Atomic because the body also runs on threads other than the one that changes it.
    std::atomic<bool> romper{true};
    // Three outcomes from one body: it throws while romper is set, returns an error with context
    // for an empty text, and otherwise echoes its argument.
    auto cuerpo = [&](const Entrada& e) -> Resultado<Json> {
        if (romper) throw std::runtime_error("roto");
        if (e.arg<std::string>(0).empty()) return fallo(Error("interno").con_contexto("no se pudo"));
        return Json(e.arg<std::string>(0));
    };
    Comando sincrono{"sinc", Modo::sincrono, {}, {{"t", Tipo::texto}}, cuerpo};
    Comando pool{"pool", Modo::bloqueante, {}, {{"t", Tipo::texto}}, cuerpo};
    Comando tarea{"tarea", Modo::asincrono, {}, {{"t", Tipo::texto}}, {},
                  [&](const Entrada& e, Listo listo) {
                      // Thrown here, in the body proper, where the dispatcher can catch it. An
                      // exception escaping from the detached thread would end the process.
                      if (romper) throw std::runtime_error("roto");
                      // The result is computed in the capture, before the thread starts, so the
                      // thread never touches e or the locals of the test. It works with its own
                      // copies of listo and the result.
                      std::thread([listo, r = cuerpo(e)] { listo(r); }).detach();
                  }};
    const Json args{{"t", "ok"}};

    esperar_rechazo(ejecutar_y_esperar(sincrono, args), "el comando sinc falló: roto");
    esperar_rechazo(ejecutar_y_esperar(tarea, args), "el comando tarea falló: roto");
    auto r = ejecutar_y_esperar(pool, args);
    EXPECT_FALSE(r.ok);
    // The pool's message identifies the task by a number instead of the command's name, so only
    // its form is checked.
    EXPECT_TRUE(std::regex_match(r.valor, std::regex("la tarea [0-9]+ falló: roto"))) << r.valor;

    romper = false;
    // The same three commands run again after failing, which shows that an exception leaves no
    // mode unable to serve the next call.
    for (const Comando* c : {&sincrono, &pool, &tarea}) {
        auto bien = ejecutar_y_esperar(*c, args);
        EXPECT_TRUE(bien.ok) << c->nombre;
        EXPECT_EQ(bien.valor, R"("ok")");
        // An error answers with its outermost message only.
        esperar_rechazo(ejecutar_y_esperar(*c, Json{{"t", ""}}), "no se pudo");
    }
}

TEST(Despacho, UnaTareaRespondeUnaVezAunqueSuCuerpoNoLoHaga) {
    // The body returns without calling listo. The dispatcher has to answer in its place, or the
    // caller would be left waiting.
    Comando olvida{"olvida", Modo::asincrono, {}, {}, {}, [](const Entrada&, Listo) {}};
    esperar_rechazo(ejecutar_y_esperar(olvida, Json::object()), "el comando olvida terminó sin responder");

    std::atomic<int> respuestas{0};
    std::promise<void> segunda;
    // The promise is fulfilled after both calls to listo, so the test knows the second one has
    // been made before it counts.
    Comando dos_veces{"dos", Modo::asincrono, {}, {}, {}, [&](const Entrada&, Listo listo) {
                          listo(Json(1));
                          listo(Json(2));
                          segunda.set_value();
                      }};
    // Calls ejecutar directly because a second answer would make the promise inside
    // esperar_respuesta throw, instead of being counted.
    ejecutar(dos_veces, {}, Json::object(), [&](Respuesta r) {
        ++respuestas;
        EXPECT_EQ(r.valor, "1");
    });
    ASSERT_EQ(segunda.get_future().wait_for(5s), std::future_status::ready);
    // Leaves a moment for a wrongly forwarded second answer to arrive; without it the count could
    // be read too early and pass.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(respuestas.load(), 1);
}

TEST(Despacho, LasTareasLeenSusArgumentosEnElRuntime) {
    // Written by the body before it calls listo and read only after the answer has come through
    // the promise, which orders the two accesses without a lock.
    std::thread::id quien;
    Comando c{"hilo", Modo::asincrono, {}, {{"n", Tipo::entero}}, {}, [&](const Entrada& e, Listo listo) {
                  quien = std::this_thread::get_id();
                  listo(Json(e.arg<std::int64_t>(0) + 1));
              }};
    auto r = ejecutar_y_esperar(c, Json{{"n", 41}});
    EXPECT_EQ(r.valor, "42");
    // A different thread proves that the body of an asynchronous command doesn't run on the
    // caller's.
    EXPECT_NE(quien, std::this_thread::get_id());
    // A reading error in this mode must also come back as the usual rejection.
    esperar_rechazo(ejecutar_y_esperar(c, Json::object()),
                    "invalid args `n` for command `hilo`: command hilo missing required key n");
}

}  // namespace
}  // namespace kuvo::main
