// The tool runner: the two network roads with injected outcomes, every other name on the blocking
// pool through the dispatcher, and every failure turned into a response.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/herramientas/interno.hpp"
#include "app/herramientas/tarea.hpp"
#include "app/main/despacho.hpp"
#include "comun/json_prueba.hpp"

namespace kuvo::herramientas {
namespace {

using namespace std::chrono_literals;

using kuvo::prueba::leer;
// The notes are spliced into the expected answers through the same JSON writer that prints the
// answers, so escapes agree on both sides. The result already carries its outer quotes, which is
// why callers add only the closing brace.
std::string con_comillas(std::string_view t) { return json::escribir(Json(std::string(t))); }

// A value-initialized App carries no HTTP client. The tests that use the real network roads count
// on that to get "no hay cliente HTTP" instead of going out to the network.
const App APP{};

// The trailing underscore keeps this pair apart from Salida, the outcome type that the dispatcher
// and its arms return.
struct Salida_ {
    RespuestaHerramienta r;
    std::string log;
};

// Runs one call and waits for its answer, with the log lines written meanwhile.
Salida_ correr(const Caminos& c, std::string_view nombre, Json args, std::optional<std::string> dicho = std::nullopt,
               std::uint32_t turno = 0) {
    // The promise and the counter are shared with the callback, which holds its own copies. If the
    // wait below runs out and this function returns, a late answer still writes to live objects.
    auto promesa = std::make_shared<std::promise<RespuestaHerramienta>>();
    auto futuro = promesa->get_future();
    auto veces = std::make_shared<std::atomic<int>>(0);
    testing::internal::CaptureStderr();
    ejecutar_con(c, APP, nombre, std::move(args), std::move(dicho), turno, [promesa, veces](RespuestaHerramienta r) {
        // Only the first answer fulfils the promise, because a second set_value would throw on
        // whatever thread delivered it. The counter still rises, so a repeated answer shows up as
        // a failed expectation further down.
        if (veces->fetch_add(1) == 0) promesa->set_value(std::move(r));
    });
    // The wait is bounded so that a lost answer becomes a test failure after five seconds instead
    // of hanging the whole run.
    const bool a_tiempo = futuro.wait_for(5s) == std::future_status::ready;
    std::this_thread::sleep_for(5ms);  // a second answer would show here
    // The capture is closed before the timeout branch returns. googletest allows one stderr
    // capture at a time, so leaving it open would break the next call.
    std::string log = testing::internal::GetCapturedStderr();
    if (!a_tiempo) {
        ADD_FAILURE() << "sin respuesta: " << nombre;
        return {};
    }
    EXPECT_EQ(veces->load(), 1) << "answered more than once: " << nombre;
    auto r = futuro.get();
    // Never an answer without ok first and nota last.
    const auto& o = r.respuesta;
    EXPECT_TRUE(o.is_object());
    EXPECT_GE(o.size(), 2u);
    // This holds only if the JSON object keeps insertion order. With sorted keys "nota" would come
    // before "ok", and the exact string comparisons in the tests would fail too.
    EXPECT_EQ(o.begin().key(), "ok");
    EXPECT_TRUE(o.begin().value().is_boolean());
    EXPECT_EQ((--o.end()).key(), "nota");
    EXPECT_TRUE((--o.end()).value().is_string());
    // The reference o points into r, so every check of the answer's shape has to come before this
    // move.
    return {std::move(r), std::move(log)};
}

// Roads that record what they were given and answer as the test says.
struct Registro {
    // The dispatcher road records from a pool thread while the test reads from its own, so both
    // sides take this lock.
    std::mutex m;
    std::vector<std::string> llamadas;
    void anotar(std::string s) {
        std::lock_guard g(m);
        llamadas.push_back(std::move(s));
    }
    // Hands back a copy made under the lock, so a test can compare it at leisure while no lock is
    // held.
    std::vector<std::string> leer() {
        std::lock_guard g(m);
        return llamadas;
    }
};

// The roads keep a reference to reg, so the Registro must outlive the returned Caminos and any
// call in progress. The two outcomes are copied into the roads, and each call answers with a fresh
// copy, so one Caminos can serve several calls.
Caminos caminos_de_prueba(Registro& reg, Resultado<Json> busqueda, Resultado<std::string> video) {
    Caminos c;
    c.buscar_web = [&reg, busqueda](const App&, std::string consulta, std::function<void(Resultado<Json>)> listo) {
        // The marks around the text make an empty or badly trimmed query visible in the record, as
        // in "buscar_web «»".
        reg.anotar("buscar_web «" + consulta + "»");
        listo(busqueda);
    };
    c.poner_video = [&reg, video](const App&, std::string que, std::function<void(Resultado<std::string>)> listo) {
        reg.anotar("poner_video «" + que + "»");
        listo(video);
    };
    c.abrir_panel = [&reg](const App&, std::string_view panel) { reg.anotar("panel " + std::string(panel)); };
    c.despachar = [&reg](const App& app, std::string_view nombre, const Json& args, std::uint32_t turno,
                         const std::optional<std::string>& dicho) -> Resultado<Salida> {
        // Records name, compact arguments, turn and spoken phrase. A missing phrase is written as
        // "-", which keeps it distinct from an empty one, written as «».
        reg.anotar("despachar " + std::string(nombre) + " " + json::escribir(args) + " " + std::to_string(turno) +
                   " " + (dicho ? "«" + *dicho + "»" : std::string("-")));
        // After recording, the call goes on to the real dispatcher, so error texts such as the one
        // for an unknown name are the program's own.
        return despachar(app, nombre, args, turno, dicho);
    };
    return c;
}

TEST(EjecutarHerramienta, BuscarWebConOtraMayusculaVaAlDespachador) {
    Registro reg;
    const auto c = caminos_de_prueba(reg, Json("nunca"), std::string("nunca"));
    // Names are matched exactly, so the capital letter keeps this call off the network road. Had
    // it gone there, the "nunca" outcome would appear in the answer.
    const auto s = correr(c, "Buscar_web", leer(R"({"consulta":"x"})"));
    EXPECT_EQ(json::escribir(s.r.respuesta),
              R"({"ok":false,"error":"herramienta desconocida: Buscar_web","nota":)" + con_comillas(NOTA_FALLO) + "}");
    EXPECT_TRUE(s.r.fallo);
    EXPECT_FALSE(s.r.hecho);
    EXPECT_EQ(s.log, "herramienta Buscar_web: herramienta desconocida: Buscar_web\n");
    EXPECT_EQ(reg.leer(), (std::vector<std::string>{R"(despachar Buscar_web {"consulta":"x"} 0 -)"}));
}

TEST(EjecutarHerramienta, BuscarWebSinClaveAbreElPanelYNoEscribeNada) {
    Registro reg;
    const auto c = caminos_de_prueba(reg, std::unexpected(Error::sin_clave()), std::string(""));
    // Blank, missing and non-object arguments all reach the road as an empty query. The runner
    // does not reject them itself, so the road decides which failure comes first, here the missing
    // key.
    for (auto args : {R"({"consulta":"   "})", "{}", "null"}) {
        const auto s = correr(c, "buscar_web", leer(args), "qué tiempo hace", 3);
        // The missing key is the one failure here whose answer has no "error" member and which
        // leaves no log line, although fallo is set. The user is sent to the "clave" panel
        // instead, once per call.
        EXPECT_EQ(json::escribir(s.r.respuesta), R"({"ok":false,"nota":)" + con_comillas(NOTA_SIN_CLAVE) + "}");
        EXPECT_TRUE(s.r.fallo);
        EXPECT_FALSE(s.r.hecho);
        EXPECT_EQ(s.log, "");
    }
    EXPECT_EQ(reg.leer(), (std::vector<std::string>{"buscar_web «»", "panel clave", "buscar_web «»", "panel clave",
                                                     "buscar_web «»", "panel clave"}));
}

TEST(EjecutarHerramienta, BuscarWebConClaveYConsultaVacia) {
    Registro reg;
    // The same blank query, now refused by the road with an ordinary error. It gets an "error"
    // member and a log line, and the single recorded entry shows that no panel was opened.
    const auto c = caminos_de_prueba(reg, fallo("no hay nada que buscar"), std::string(""));
    const auto s = correr(c, "buscar_web", leer(R"({"consulta":" "})"));
    EXPECT_EQ(json::escribir(s.r.respuesta),
              R"({"ok":false,"error":"no hay nada que buscar","nota":)" + con_comillas(NOTA_FALLO) + "}");
    EXPECT_TRUE(s.r.fallo);
    EXPECT_EQ(s.log, "herramienta buscar_web: no hay nada que buscar\n");
    EXPECT_EQ(reg.leer(), (std::vector<std::string>{"buscar_web «»"}));
}

TEST(EjecutarHerramienta, BuscarWebOtrosFallosConCausas) {
    Registro reg;
    Error e("no se pudo conectar");
    // Causes are appended to the message with ": ", giving "no se pudo conectar: tiempo agotado".
    // The answer and the log line carry the same joined text.
    e.causas = {"tiempo agotado"};
    const auto c = caminos_de_prueba(reg, std::unexpected(e), std::string(""));
    const auto s = correr(c, "buscar_web", leer(R"({"consulta":" precio del oro "})"));
    EXPECT_EQ(json::escribir(s.r.respuesta), R"({"ok":false,"error":"no se pudo conectar: tiempo agotado","nota":)" +
                                                 con_comillas(NOTA_FALLO) + "}");
    EXPECT_EQ(s.log, "herramienta buscar_web: no se pudo conectar: tiempo agotado\n");
    // The query loses its outer blanks only; the spaces between the words stay.
    EXPECT_EQ(reg.leer(), (std::vector<std::string>{"buscar_web «precio del oro»"}));
}

TEST(EjecutarHerramienta, BuscarWebConResultado) {
    Registro reg;
    const Json valor = leer(R"({"resumen":"Sube.","fuentes":[{"titulo":"T","sitio":"a.es","fecha":null,"extracto":"e"}]})");
    const auto c = caminos_de_prueba(reg, valor, std::string(""));
    const auto s = correr(c, "buscar_web", leer(R"({"consulta":"oro"})"));
    EXPECT_EQ(json::escribir(s.r.respuesta),
              R"({"ok":true,"resultado":)" + json::escribir(valor) + R"(,"nota":)" + con_comillas(NOTA_FUENTES) + "}");
    // A search that succeeds is still only a read, so hecho stays false.
    EXPECT_FALSE(s.r.hecho);
    EXPECT_FALSE(s.r.fallo);
    EXPECT_EQ(s.log, "");
    // A plain string result gets the same NOTA_FUENTES as an object with sources, so the note does
    // not depend on the shape of the result.
    const auto nada = caminos_de_prueba(reg, Json("No se encontró nada sobre eso."), std::string(""));
    const auto s2 = correr(nada, "buscar_web", leer(R"({"consulta":"oro"})"));
    EXPECT_EQ(json::escribir(s2.r.respuesta),
              R"({"ok":true,"resultado":"No se encontró nada sobre eso.","nota":)" + con_comillas(NOTA_FUENTES) + "}");
}

TEST(EjecutarHerramienta, PonerVideo) {
    Registro reg;
    const auto c = caminos_de_prueba(reg, Json(), std::string("Puse «Queen» en YouTube"));
    const auto s = correr(c, "poner_video", leer(R"({"que":"  Queen "})"));
    EXPECT_EQ(json::escribir(s.r.respuesta),
              R"({"ok":true,"resultado":"Puse «Queen» en YouTube","nota":)" + con_comillas(NOTA_HECHO) + "}");
    // Playing a video changes something for the user, so success sets hecho, unlike a search.
    EXPECT_TRUE(s.r.hecho);
    EXPECT_FALSE(s.r.fallo);
    const auto f = caminos_de_prueba(reg, Json(), fallo("no sé qué vídeo poner"));
    // Null arguments become an empty «» for the road, which is the one to refuse them.
    const auto s2 = correr(f, "poner_video", leer("null"));
    EXPECT_EQ(json::escribir(s2.r.respuesta),
              R"({"ok":false,"error":"no sé qué vídeo poner","nota":)" + con_comillas(NOTA_FALLO) + "}");
    EXPECT_TRUE(s2.r.fallo);
    EXPECT_EQ(s2.log, "herramienta poner_video: no sé qué vídeo poner\n");
    // Both Caminos share reg, so it lists the two calls in order, the first with its blanks
    // trimmed.
    EXPECT_EQ(reg.leer(), (std::vector<std::string>{"poner_video «Queen»", "poner_video «»"}));
}

TEST(EjecutarHerramienta, LosCaminosDeRedSinElEstadoCompartidoFallan) {
    // Spelling out std::pair turns both elements into pairs of const char*, whatever the length of
    // each literal. The braced list needs a single element type.
    for (auto [nombre, args] : {std::pair{"buscar_web", R"({"consulta":"x"})"}, std::pair{"poner_video", R"({"que":"x"})"}}) {
        const auto s = correr(caminos(), nombre, leer(args));
        EXPECT_EQ(json::escribir(s.r.respuesta),
                  R"({"ok":false,"error":"no hay cliente HTTP","nota":)" + con_comillas(NOTA_FALLO) + "}")
            << nombre;
        EXPECT_TRUE(s.r.fallo);
        EXPECT_EQ(s.log, "herramienta " + std::string(nombre) + ": no hay cliente HTTP\n");
    }
}

TEST(EjecutarHerramienta, UnBrazoQueLanzaEsUnFalloYLaSiguienteLlamadaFunciona) {
    // Atomic because the arm increments it on a pool thread. The first call throws and later ones
    // succeed, which shows that an exception does not disable the pool.
    std::atomic<int> llamadas{0};
    Caminos c = caminos();
    c.despachar = [&](const App&, std::string_view nombre, const Json&, std::uint32_t,
                      const std::optional<std::string>&) -> Resultado<Salida> {
        if (llamadas.fetch_add(1) == 0) throw std::runtime_error("se rompió");
        return Salida::Texto{"Abierto " + std::string(nombre)};
    };
    const auto s = correr(c, "abrir", leer(R"({"que":"x"})"));
    EXPECT_FALSE(s.r.respuesta["ok"].get<bool>());
    const auto error = s.r.respuesta["error"].get<std::string>();
    // The text between "la tarea " and " falló" is not fixed, so only the two ends are compared,
    // and the expected log line is built from the error actually received.
    EXPECT_TRUE(error.starts_with("la tarea ")) << error;
    EXPECT_TRUE(error.ends_with(" falló: se rompió")) << error;
    EXPECT_TRUE(s.r.fallo);
    EXPECT_EQ(s.log, "herramienta abrir: " + error + "\n");
    const auto s2 = correr(c, "abrir", leer(R"({"que":"x"})"));
    EXPECT_EQ(json::escribir(s2.r.respuesta),
              R"({"ok":true,"resultado":"Abierto abrir","nota":)" + con_comillas(NOTA_HECHO) + "}");
    EXPECT_TRUE(s2.r.hecho);
    // Something thrown that is not an exception class.
    c.despachar = [](const App&, std::string_view, const Json&, std::uint32_t,
                     const std::optional<std::string>&) -> Resultado<Salida> { throw 7; };
    const auto s3 = correr(c, "abrir", Json::object());
    // A thrown int has no what(), so the message stops at "falló" with no colon or reason after
    // it.
    EXPECT_TRUE(s3.r.respuesta["error"].get<std::string>().ends_with(" falló"));
}

TEST(EjecutarHerramienta, UnCaminoDeRedQueLanzaEsUnFallo) {
    Caminos c = caminos();
    c.buscar_web = [](const App&, std::string, std::function<void(Resultado<Json>)>) {
        // This road throws without ever calling its callback, so the runner has to produce the
        // answer itself or the caller would wait forever.
        throw std::runtime_error("sin red");
    };
    const auto s = correr(c, "buscar_web", Json::object());
    EXPECT_EQ(s.r.respuesta["error"], "una tarea falló: sin red");
    EXPECT_TRUE(s.r.fallo);
    c.poner_video = [](const App&, std::string, std::function<void(Resultado<std::string>)> listo) {
        // The road answers first and throws afterwards. The answer already given must stand, and
        // correr fails the test if the exception leads to a second one.
        listo(std::string("Puse «x» en YouTube"));
        throw std::runtime_error("después");
    };
    const auto s2 = correr(c, "poner_video", leer(R"({"que":"x"})"));
    EXPECT_TRUE(s2.r.hecho);
}

TEST(EjecutarHerramienta, VolumenConsultarEsUnaConsulta) {
    Caminos c = caminos();
    Brazos b;
    b.volumen = [](const Llamada&, const args::Volumen& a) -> Resultado<Salida> {
        // Both calls return the same kind of outcome, a Texto. The differing note and hecho below
        // therefore come from the arguments, "consultar" against "subir", and not from the arm.
        return Salida::Texto{a.accion == "consultar" ? "El volumen está al 40%" : "Volumen al 50%"};
    };
    c.despachar = [b](const App& app, std::string_view n, const Json& a, std::uint32_t t,
                      const std::optional<std::string>& d) { return despachar_con(b, app, n, a, t, d); };
    const auto s = correr(c, "volumen", leer(R"({"accion":"consultar"})"));
    EXPECT_EQ(json::escribir(s.r.respuesta),
              R"({"ok":true,"resultado":"El volumen está al 40%","nota":)" + con_comillas(NOTA_CONSULTA) + "}");
    EXPECT_FALSE(s.r.hecho);
    const auto s2 = correr(c, "volumen", leer(R"({"accion":"subir","valor":10})"));
    EXPECT_EQ(json::escribir(s2.r.respuesta),
              R"({"ok":true,"resultado":"Volumen al 50%","nota":)" + con_comillas(NOTA_HECHO) + "}");
    EXPECT_TRUE(s2.r.hecho);
    EXPECT_EQ(s2.log, "");
}

TEST(EjecutarHerramienta, ElDespachadorCorreEnElPoolConLoQueLlego) {
    Registro reg;
    Caminos c = caminos_de_prueba(reg, Json(), std::string(""));
    std::atomic<std::thread::id> hilo{};
    // The recording road is copied before c.despachar is replaced. Calling c.despachar from inside
    // its own replacement would recurse without end.
    auto antes = c.despachar;
    c.despachar = [&, antes](const App& app, std::string_view n, const Json& a, std::uint32_t t,
                             const std::optional<std::string>& d) {
        hilo = std::this_thread::get_id();
        return antes(app, n, a, t, d);
    };
    const auto s = correr(c, "energia", leer(R"({"accion":"apagar","confirmado":true})"), "apaga el equipo", 12);
    EXPECT_NE(hilo.load(), std::this_thread::get_id());
    EXPECT_EQ(reg.leer(),
              (std::vector<std::string>{R"(despachar energia {"accion":"apagar","confirmado":true} 12 «apaga el equipo»)"}));
    // Arguments that are not an object arrive unchanged.
    correr(c, "interruptor", leer(R"(["wifi"])"));
    // reg still holds the "energia" call, so only the last entry is compared.
    EXPECT_EQ(reg.leer().back(), R"(despachar interruptor ["wifi"] 0 -)");
}

TEST(EjecutarHerramienta, UnArgumentoDeUnMega) {
    Caminos c = caminos();
    Brazos b;
    b.abrir = [](const Llamada&, const args::Abrir& a) -> Resultado<Salida> {
        return Salida::Texto{std::to_string(a.que.size())};
    };
    c.despachar = [b](const App& app, std::string_view n, const Json& a, std::uint32_t t,
                      const std::optional<std::string>& d) { return despachar_con(b, app, n, a, t, d); };
    Json args = Json::object();
    // The arm reports a size instead of echoing the text. Four blanks are trimmed, so 1,048,580
    // characters go in and 1,048,576 are counted.
    args["que"] = "  " + std::string(1 << 20, 'x') + "  ";
    const auto s = correr(c, "abrir", std::move(args));
    EXPECT_EQ(s.r.respuesta["resultado"], std::to_string(1 << 20));
    // The network road takes a query of the same size and still ends in the ordinary failure for a
    // missing client.
    const auto s2 = correr(c, "buscar_web", leer(R"({"consulta":")" + std::string(1 << 20, 'y') + R"("})"));
    EXPECT_EQ(s2.r.respuesta["error"], "no hay cliente HTTP");
}

TEST(EjecutarHerramienta, ElDeLaAppEsElDelPrograma) {
    auto promesa = std::make_shared<std::promise<RespuestaHerramienta>>();
    auto futuro = promesa->get_future();
    testing::internal::CaptureStderr();
    // This overload takes no Caminos and uses the program's own roads, so the unknown name travels
    // the whole real path to the dispatcher and back.
    ejecutar(APP, "Ventana", Json::object(), std::nullopt, 0, [promesa](RespuestaHerramienta r) { promesa->set_value(r); });
    ASSERT_EQ(futuro.wait_for(5s), std::future_status::ready);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(futuro.get().respuesta["error"], "herramienta desconocida: Ventana");
    EXPECT_EQ(log, "herramienta Ventana: herramienta desconocida: Ventana\n");
}

TEST(EjecutarHerramienta, ComoTareaDelRuntime) {
    auto promesa = std::make_shared<std::promise<RespuestaHerramienta>>();
    auto futuro = promesa->get_future();
    testing::internal::CaptureStderr();
    // The promise goes in as a parameter: a coroutine's frame keeps its parameters, not a lambda's captures.
    estado::lanzar([](std::shared_ptr<std::promise<RespuestaHerramienta>> p) -> estado::Tarea<void> {
        // The form without a callback is awaited and yields the answer as a value, which is then
        // passed to the waiting test through the promise.
        auto r = co_await ejecutar(App{}, "abrir_panel", Json::object(), std::nullopt, 0);
        p->set_value(std::move(r));
    }(promesa));
    ASSERT_EQ(futuro.wait_for(5s), std::future_status::ready);
    // The log text is not checked here, but the capture must still be closed before another test
    // opens one.
    testing::internal::GetCapturedStderr();
    // The missing panel name is treated as empty, hence the empty marks in the message.
    EXPECT_EQ(futuro.get().respuesta["error"], "no hay un panel «»");
}

}  // namespace
}  // namespace kuvo::herramientas
