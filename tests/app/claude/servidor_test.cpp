/*
 * Checks the bridge between the coding agent's hooks and the interface, from the wording of a
 * single hook event up to full exchanges over a local channel. Whatever the bridge emits lands in
 * Eventos, under a lock because server threads emit too, and the tests read it back by polling.
 * The description and session tests call the functions directly, the latter with a clock moved by
 * hand. The channel tests start a real server per test and run each hook client in its own thread.
 * A permission request keeps its client waiting until the test answers it or the client hangs up.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "app/claude/canal.hpp"
#include "app/claude/gancho.hpp"
#include "app/claude/sesiones.hpp"

namespace kuvo::claude {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// nuevo_puente stores a reference to this object in the bridge, so it has to outlive whatever may
// still emit. That is why the fixture declares ev before p.
struct Eventos {
    std::mutex cerrojo;
    std::vector<std::pair<std::string, Json>> lista;
    // The events named `nombre` so far, after waiting (bounded) until there are at least `n`.
    std::vector<Json> de(std::string_view nombre, std::size_t n = 0) {
        // At most 300 tries 10 ms apart, about 3 s. On timeout the result is empty rather than
        // partial, so a size check then reports 0 even if some events came. With n = 0 the first
        // pass returns at once, with whatever is there.
        for (int i = 0; i < 300; ++i) {
            std::vector<Json> salida;
            {
                std::lock_guard g(cerrojo);
                for (auto& [e, c] : lista)
                    if (e == nombre) salida.push_back(c);
            }
            if (salida.size() >= n) return salida;
            // The guard's block has already closed, so emitting threads can take the lock during
            // the sleep.
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }
};

std::shared_ptr<Puente> nuevo_puente(Eventos& ev) {
    auto p = std::make_shared<Puente>();
    // The name arrives as a view and the body by reference, so both are copied before the call
    // returns.
    p->colaboradores.emitir = [&ev](std::string_view e, const Json& c) {
        std::lock_guard g(ev.cerrojo);
        ev.lista.emplace_back(std::string(e), c);
    };
    return p;
}

int entrada(std::string_view texto) {
    // An in-memory file plays the hook's standard input. Writing leaves the offset at the end, so
    // without the rewind a reader would meet end of file at once. The caller closes the
    // descriptor.
    int fd = ::memfd_create("entrada", MFD_CLOEXEC);
    ::write(fd, texto.data(), texto.size());
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

TEST(ClaudeDescripcion, HerramientasProyectosYTitulos) {
    struct Caso {
        const char* datos;
        const char* texto;
        const char* detalle;
        const char* titulo;
    };
    // Bash and Read have a title phrase of their own. Other tools reuse the activity text in lower
    // case without "Usando ", which is how AskUserQuestion gives "askuserquestion". An MCP name
    // splits at the first "__" after the prefix: "mcp__a__b__c" is tool "b__c" of server "a", and
    // with no second separator the name stays whole. The detail is the command, path or pattern,
    // or for the MCP tool its whole input as JSON.
    const std::vector<Caso> casos = {
        {R"({"tool_name":"Bash","tool_input":{"command":"ls -l"}})", "Ejecutando un comando", "ls -l", "Claude quiere ejecutar un comando"},
        {R"({"tool_name":"Read","tool_input":{"file_path":"C:\\proyectos\\app\\informe.txt"}})", "Leyendo informe.txt",
         "C:\\proyectos\\app\\informe.txt", "Claude quiere leer un archivo"},
        {R"({"tool_name":"Read"})", "Leyendo ", "", "Claude quiere leer un archivo"},
        {R"({"tool_name":"Grep","tool_input":{"pattern":"x+"}})", "Buscando en el código", "x+", "Claude quiere buscando en el código"},
        {R"({"tool_name":"mcp__github__create_issue","tool_input":{"a":1}})", "Usando create_issue (github)", R"({"a":1})",
         "Claude quiere create_issue (github)"},
        {R"({"tool_name":"mcp__a__b__c"})", "Usando b__c (a)", "", "Claude quiere b__c (a)"},
        {R"({"tool_name":"mcp__solo"})", "Usando mcp__solo", "", "Claude quiere mcp__solo"},
        {R"({"tool_name":"AskUserQuestion"})", "Usando AskUserQuestion", "", "Claude quiere askuserquestion"},
        {R"({"tool_name":5})", "Usando una herramienta", "", "Claude quiere una herramienta"},
    };
    for (const auto& c : casos) {
        const Json d = Json::parse(c.datos);
        auto r = describir_herramienta(d);
        EXPECT_EQ(r.texto, c.texto) << c.datos;
        EXPECT_EQ(r.detalle, c.detalle) << c.datos;
        EXPECT_EQ(que_quiere(d).titulo, c.titulo) << c.datos;
    }
    // The detail is cut at 600: a command of 700 letters loses its last 100.
    EXPECT_EQ(que_quiere(Json{{"tool_name", "Bash"}, {"tool_input", {{"command", std::string(700, 'x')}}}}).detalle.size(), 600u);

    // The project is the last folder of cwd, with either slash accepted and a trailing slash or
    // "." ignored. A bare root or drive, a path ending in "..", an empty string and a non-string
    // all fall back to "Claude".
    for (auto [cwd, proyecto] : std::vector<std::pair<Json, std::string>>{
             {"C:\\", "Claude"}, {"D:\\trabajo\\web\\", "web"}, {"/home/ana/kuvo/.", "kuvo"}, {"/a/..", "Claude"},
             {"/", "Claude"}, {"", "Claude"}, {5, "Claude"}})
        EXPECT_EQ(proyecto_de(Json{{"cwd", cwd}}), proyecto) << cwd;
    EXPECT_EQ(proyecto_de(Json::array()), "Claude");
}

TEST(ClaudeSesiones, TrabajoOrdenYCaducidad) {
    Eventos ev;
    auto p = nuevo_puente(ev);
    Instante ahora{};
    // The clock is captured by reference, so adding to ahora moves the bridge's time with no real
    // waiting.
    p->colaboradores.ahora = [&] { return ahora; };
    p->colaboradores.icono = [] { return std::optional<std::string>("data:image/png;base64,AA=="); };

    despachar_evento(*p, "SessionStart", Json{{"session_id", "a"}, {"cwd", "/x/uno"}});
    ahora += 1s;
    despachar_evento(*p, "UserPromptSubmit", Json{{"session_id", "b"}, {"cwd", "/x/dos"}});
    ahora += 1s;
    despachar_evento(*p, "UserPromptSubmit", Json{{"session_id", "a"}, {"cwd", "/x/uno"}});
    ahora += 1s;
    despachar_evento(*p, "PreToolUse", Json{{"session_id", "b"}, {"cwd", "/x/dos"}, {"tool_name", "WebSearch"}});
    // No count is passed, so nothing waits here: each dispatch must have emitted its state before
    // returning. SessionStart alone lists nobody; work begins with a prompt, at 1 s for "b" and 2
    // s for "a", hence "dos" before "uno".
    auto estados = ev.de("claude-estado");
    ASSERT_EQ(estados.size(), 4u);
    EXPECT_EQ(json::escribir(estados[0]), R"({"trabajando":[],"icono":null})");
    EXPECT_EQ(json::escribir(estados[3]),
              R"({"trabajando":[{"proyecto":"dos","haciendo":"Buscando en internet"},{"proyecto":"uno","haciendo":"Pensando"}],"icono":"data:image/png;base64,AA=="})")
        << "ordered by when the work began, which a tool call does not move";

    despachar_evento(*p, "Stop", Json{{"session_id", "b"}, {"cwd", "/x/dos"}});
    EXPECT_EQ(ev.de("isla-popup", 1).size(), 1u);  // the end card comes from a thread of its own
    despachar_evento(*p, "SessionEnd", Json{{"session_id", "nadie"}});
    estados = ev.de("claude-estado");
    // Four states from before, one from Stop and one from SessionEnd, which emits even for a
    // session never seen.
    ASSERT_EQ(estados.size(), 6u);
    EXPECT_EQ(json::escribir(estados[5]["trabajando"]), R"([{"proyecto":"uno","haciendo":"Pensando"}])");

    // "a" was last heard at t=2 s: listed at 899.9 s of silence, gone at 900 s.
    ahora = Instante{} + 2s + 899900ms;
    // Silence sends no event, so the state is asked for directly; expiry is worked out from the
    // clock when the list is built.
    emitir_estado(*p);
    EXPECT_EQ(ev.de("claude-estado").back()["trabajando"].size(), 1u);
    ahora = Instante{} + 2s + 900s;
    emitir_estado(*p);
    EXPECT_EQ(json::escribir(ev.de("claude-estado").back()), R"({"trabajando":[],"icono":null})");
}

class ServidorClaude : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep simultaneous runs apart. The folder is only removed
        // here, so iniciar_en has to create it.
        carpeta = fs::temp_directory_path() / ("kuvo-servidor-claude-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(carpeta);
        ruta = carpeta / "kuvo-claude-prueba";
        p = nuevo_puente(ev);
        ASSERT_TRUE(iniciar_en(p, ruta.string()));
    }
    void TearDown() override { fs::remove_all(carpeta); }
    // A real hook exchange in a thread of its own.
    std::future<std::optional<std::string>> gancho(std::string evento, std::string datos) {
        // A deferred task would not start until get(), and tests that wait for the permission
        // event first would time out. The strings are copied because the thread outlives this
        // call.
        return std::async(std::launch::async, [this, evento, datos] {
            OpcionesGancho o;
            o.entrada = entrada(datos);
            o.canal = ruta;
            auto r = enviar_al_canal(evento, o);
            ::close(o.entrada);
            return r;
        });
    }
    fs::path carpeta, ruta;
    Eventos ev;
    std::shared_ptr<Puente> p;
};

TEST_F(ServidorClaude, UnaSegundaCopiaNoAbreElCanal) {
    // Masking with perms::all leaves just the nine read, write and execute bits to compare: 0600
    // for the channel, 0700 for its folder.
    EXPECT_EQ(fs::status(ruta).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(carpeta).permissions() & fs::perms::all, fs::perms::owner_all);
    // The refused copy must also leave the existing channel in place, since the exchange below
    // connects through the same path.
    EXPECT_FALSE(iniciar_en(nuevo_puente(ev), ruta.string()));
    // The first copy goes on serving.
    EXPECT_EQ(gancho("SessionStart", R"({"session_id":"s"})").get(), std::nullopt);
    EXPECT_EQ(ev.de("claude-estado", 1).size(), 1u);
}

TEST_F(ServidorClaude, PermisosContestadosEnDesorden) {
    auto primero = gancho("PermissionRequest", R"({"session_id":"a","cwd":"/p/uno","tool_name":"Bash","tool_input":{"command":"rm x"}})");
    auto segundo = gancho("PermissionRequest", R"({"session_id":"b","tool_name":"AskUserQuestion","tool_input":{"questions":[
        {"question":"¿Cuál?","options":[{"label":"A","description":"la a"}]}]}})");
    auto abiertos = ev.de("claude-permiso", 2);
    ASSERT_EQ(abiertos.size(), 2u);
    // The two clients race, so either request may be first; only the question carries an array in
    // "preguntas".
    const Json& pregunta = abiertos[0]["preguntas"].is_array() ? abiertos[0] : abiertos[1];
    const Json& comando = abiertos[0]["preguntas"].is_array() ? abiertos[1] : abiertos[0];
    // The id is assigned at run time, so it is spliced into the expected text. It is also what
    // ties an answer to its waiting client.
    EXPECT_EQ(json::escribir(comando), R"({"id":)" + std::to_string(comando["id"].get<std::uint64_t>()) +
                                           R"(,"titulo":"Claude quiere ejecutar un comando","detalle":"rm x","proyecto":"uno","icono":null,"preguntas":null})");
    // A question without a header gets null, and one that doesn't mention multiple choice gets
    // false.
    EXPECT_EQ(json::escribir(pregunta["preguntas"]), R"([{"pregunta":"¿Cuál?","cabecera":null,"opciones":[{"etiqueta":"A","descripcion":"la a"}],"varias":false}])");
    EXPECT_TRUE(hay_pendientes(*p));

    // Answers are keyed by the question's text. This releases the second client while the first
    // stays blocked, so a reply sent to the wrong one would show.
    claude_responder(*p, pregunta["id"], Json{{"¿Cuál?", "A"}});
    auto r = segundo.get();
    ASSERT_TRUE(r);
    EXPECT_NE(r->find(R"("answers":{"¿Cuál?":"A"})"), std::string::npos) << *r;

    claude_permiso(*p, comando["id"], false);
    r = primero.get();
    ASSERT_TRUE(r);
    EXPECT_NE(r->find(R"("behavior":"deny")"), std::string::npos);
    EXPECT_EQ(ev.de("claude-permiso-fin", 2).size(), 2u);
    EXPECT_FALSE(hay_pendientes(*p));
    claude_permiso(*p, comando["id"], true);  // already ended: ignored
    const Json trabajando = ev.de("claude-estado").back()["trabajando"];
    ASSERT_EQ(trabajando.size(), 2u);
    for (const Json& t : trabajando) EXPECT_EQ(t["haciendo"], "Esperando tu respuesta") << "until the next event";
}

TEST_F(ServidorClaude, ElGanchoQueSeVaTerminaLaPeticion) {
    // A client that sends the request and hangs up at once.
    int fd = -1;
    // fd stays negative while the connection fails, so it is tried up to 50 times.
    for (int i = 0; i < 50 && fd < 0; ++i) fd = conectar_al_canal(ruta, ::getuid()).fd;
    ASSERT_GE(fd, 0);
    const std::string m = mensaje_gancho("PermissionRequest", Json{{"tool_name", "Write"}}) + "\n";
    ASSERT_EQ(::write(fd, m.data(), m.size()), static_cast<ssize_t>(m.size()));
    // The request must be open before the hang-up; closing earlier might end it before it was ever
    // announced.
    ASSERT_EQ(ev.de("claude-permiso", 1).size(), 1u);
    ::close(fd);
    EXPECT_EQ(ev.de("claude-permiso-fin", 1).size(), 1u);
    // There is no wait here, so the request has to leave the pending list before its end event
    // goes out.
    EXPECT_FALSE(hay_pendientes(*p));

    // A client that says nothing changes nothing.
    const auto antes = ev.de("claude-estado").size();
    ::close(conectar_al_canal(ruta, ::getuid()).fd);
    // The absence of an event can't be polled for, so a wrong one gets 100 ms to appear.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ev.de("claude-estado").size(), antes);
}

}  // namespace
}  // namespace kuvo::claude
