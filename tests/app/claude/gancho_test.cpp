#include "app/claude/gancho.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "app/claude/canal.hpp"

extern char** environ;

namespace kuvo::claude {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This test binary doubles as a hook process: started again with KUVO_PRUEBA_HIJO_GANCHO set, it runs
// the real hook process against the socket and deadline the test gives, before any test starts.
const bool ES_HIJO = [] {
    const char* evento = std::getenv("KUVO_PRUEBA_HIJO_GANCHO");
    if (!evento) return false;
    OpcionesGancho o;
    if (const char* c = std::getenv("KUVO_PRUEBA_CANAL")) o.canal = c;
    if (const char* p = std::getenv("KUVO_PRUEBA_PLAZO_MS")) o.plazo_permiso = std::chrono::milliseconds(std::atoi(p));
    ::_exit(ejecutar_gancho(evento, o));
}();

// A server on a real socket in a private folder: takes connections, keeps each received line and
// answers with `respuesta` (none: closes without writing).
struct Servidor {
    fs::path carpeta;
    fs::path ruta;
    int fd = -1;
    std::thread hilo;
    std::mutex cerrojo;
    std::vector<std::string> lineas;
    std::optional<std::string> respuesta;
    std::atomic<bool> aceptar{true};

    explicit Servidor(int cola = 8) {
        carpeta = fs::temp_directory_path() / ("kuvo-canal-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(carpeta);
        ruta = carpeta / "kuvo-claude-prueba";
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, ruta.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, cola), 0);
    }
    void empezar() {
        hilo = std::thread([this] {
            for (;;) {
                int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::string s;
                char b[4096];
                ssize_t n;
                while (s.find('\n') == std::string::npos && (n = ::recv(c, b, sizeof b, 0)) > 0) s.append(b, n);
                {
                    std::lock_guard g(cerrojo);
                    lineas.push_back(s);
                }
                if (respuesta) ::send(c, respuesta->data(), respuesta->size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    // The lines received so far, after waiting (bounded) until there are at least `n`.
    std::vector<std::string> recibidas(std::size_t n = 0) {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard g(cerrojo);
                if (lineas.size() >= n) return lineas;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard g(cerrojo);
        return lineas;
    }
    ~Servidor() {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        if (hilo.joinable()) hilo.join();
        fs::remove_all(carpeta);
    }
};

// A file in memory holding `texto`, as the hook's input.
int entrada(std::string_view texto) {
    int fd = ::memfd_create("entrada", MFD_CLOEXEC);
    if (fd < 0) return -1;
    for (std::string_view t = texto; !t.empty();) {
        ssize_t n = ::write(fd, t.data(), t.size());
        if (n <= 0) break;
        t.remove_prefix(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

OpcionesGancho opciones(const Servidor& s, std::string_view texto) {
    OpcionesGancho o;
    o.entrada = entrada(texto);
    o.canal = s.ruta;
    return o;
}

const Json PREGUNTAS = Json::parse(R"({"questions": [
    {"question": "¿Color?", "options": [{"label": "Rojo"}, {"label": "Azul"}, {"nolabel": 1}]},
    {"question": "¿Extras?", "multiSelect": true, "options": [{"label": "A"}, {"label": "B"}]}
  ], "answers": {"viejo": 1}, "otro": true})");

TEST(GanchoRespuesta, LineasDeRespuesta) {
    const std::string permitir = R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})";
    const std::string denegar =
        R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"Denegado desde Kuvo"}}})";
    EXPECT_EQ(respuesta_permiso("permitir", nullptr), permitir);
    EXPECT_EQ(respuesta_permiso("denegar", nullptr), denegar);

    // The answers keep the old member's place; labels and questions compare byte for byte.
    auto r = respuesta_permiso(R"({"answers":{"¿Color?":"Azul","¿Extras?":["B","A"]}})", PREGUNTAS);
    ASSERT_TRUE(r);
    EXPECT_EQ(json::escribir(Json::parse(*r)["hookSpecificOutput"]["decision"]),
              R"({"behavior":"allow","updatedInput":{"questions":[{"question":"¿Color?","options":[{"label":"Rojo"},{"label":"Azul"},{"nolabel":1}]},{"question":"¿Extras?","multiSelect":true,"options":[{"label":"A"},{"label":"B"}]}],"answers":{"¿Color?":"Azul","¿Extras?":["B","A"]},"otro":true}})");

    const std::vector<std::string> nada = {
        "Permitir", "", "permitir.", "si",
        R"({"answers":{"¿Color?":"azul","¿Extras?":["A"]}})",           // case counts
        R"({"answers":{"¿Color?":["Azul"],"¿Extras?":["A"]}})",         // array without multiSelect
        R"({"answers":{"¿Color?":"Azul","¿Extras?":"A"}})",             // string for a multiSelect
        R"({"answers":{"¿Color?":"Azul","¿Extras?":["A","A"]}})",       // repeated label
        R"({"answers":{"¿Color?":"Azul","¿Extras?":[]}})",              // empty array
        R"({"answers":{"¿Color?":"Azul"}})",                            // one answer too few
        R"({"answers":{"¿Color?":"Azul","¿Extras?":["A"],"x":"y"}})",   // one too many
        R"({"answers":{"¿Color?":"Azul","¿Extras?":[1]}})",
        R"({"answers":["Azul"]})", R"({"respuestas":{}})", R"({"answers":)",
    };
    for (const auto& n : nada) EXPECT_EQ(respuesta_permiso(n, PREGUNTAS), std::nullopt) << n;

    // Two questions with one text can never be answered; a tool_input that is not an object neither.
    const Json dobles = Json::parse(R"({"questions":[{"question":"q","options":[{"label":"a"}]},
                                                    {"question":"q","options":[{"label":"a"}]}]})");
    EXPECT_EQ(respuesta_permiso(R"({"answers":{"q":"a"}})", dobles), std::nullopt);
    EXPECT_EQ(respuesta_permiso(R"({"answers":{"q":"a"}})", Json::array()), std::nullopt);
    // Without an "answers" member the new one goes last.
    const Json sin = Json::parse(R"({"questions":[{"question":"q","options":[{"label":"a"}]}],"z":1})");
    auto s = respuesta_permiso(R"({"answers":{"q":"a"}})", sin);
    ASSERT_TRUE(s);
    EXPECT_NE(s->find(R"("z":1,"answers":{"q":"a"})"), std::string::npos) << *s;
}

TEST(GanchoMensaje, DatosCompactosEnSuOrdenYNuloSiNoEsJson) {
    EXPECT_EQ(mensaje_gancho("Stop", leer_datos(" {\"z\": 1, \"a\": \"ñ\\n\"}\n")), R"({"evento":"Stop","datos":{"z":1,"a":"ñ\n"}})");
    EXPECT_EQ(mensaje_gancho("", leer_datos("")), R"({"evento":"","datos":null})");
    EXPECT_EQ(leer_datos("{} {}"), Json(nullptr));
    EXPECT_EQ(leer_datos(std::string(100000, '[') + std::string(100000, ']')), Json(nullptr));
    EXPECT_EQ(leer_datos(R"(["[[[[[[", "]"])"), Json::parse(R"(["[[[[[[", "]"])"));
}

TEST(GanchoCanal, PermisoContestadoYOtrosEventosSinSalida) {
    Servidor s;
    s.respuesta = "  permitir \r\n";
    s.empezar();
    auto r = enviar_al_canal("PermissionRequest", opciones(s, R"({"tool_name":"Bash","tool_input":{"command":"ls"}})"));
    ASSERT_TRUE(r);
    EXPECT_NE(r->find(R"("behavior":"allow")"), std::string::npos);

    EXPECT_EQ(enviar_al_canal("Stop", opciones(s, "")), std::nullopt);
    auto l = s.recibidas(2);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], R"({"evento":"PermissionRequest","datos":{"tool_name":"Bash","tool_input":{"command":"ls"}}})"
                    "\n");
    EXPECT_EQ(l[1], "{\"evento\":\"Stop\",\"datos\":null}\n") << "empty input: the line still goes";
}

TEST(GanchoCanal, SinRespuestaOEntradaMalaNoImprimeNada) {
    Servidor s;  // closes without answering
    s.empezar();
    EXPECT_EQ(enviar_al_canal("PermissionRequest", opciones(s, "{}")), std::nullopt);
    EXPECT_EQ(enviar_al_canal("Stop", opciones(s, "\xff\xfe")), std::nullopt);
    // Cut inside a character by the 1 MiB limit: not UTF-8, nothing sent.
    EXPECT_EQ(enviar_al_canal("Stop", opciones(s, std::string(MAXIMO_ENTRADA - 1, ' ') + "ñ")), std::nullopt);
    // Over the limit but cut cleanly: sent with null.
    EXPECT_EQ(enviar_al_canal("Stop", opciones(s, std::string(MAXIMO_ENTRADA, ' ') + "{}")), std::nullopt);
    auto l = s.recibidas(2);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1], "{\"evento\":\"Stop\",\"datos\":null}\n");
}

TEST(GanchoCanal, NadieEscuchandoOtroUsuarioYColaLlena) {
    Servidor s(0);
    // No socket at all: nothing, at once.
    auto o = opciones(s, "{}");
    o.canal = s.carpeta / "no-existe";
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(enviar_al_canal("Stop", o), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);

    // A server of another user counts as no pipe: our own uid stands in for another's.
    {
        Servidor ajeno;
        ajeno.empezar();
        EXPECT_FALSE(usuario_del_otro(-1));
        auto otro = opciones(ajeno, "{}");
        otro.usuario = ::getuid() + 1;
        EXPECT_EQ(enviar_al_canal("Stop", otro), std::nullopt);
        std::this_thread::sleep_for(50ms);
        for (const auto& l : ajeno.recibidas()) EXPECT_EQ(l, "") << "connected, checked, left without a word";
    }

    // A queue that stays full: retried for 300 ms, then nothing.
    int primero = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, s.ruta.c_str());
    ASSERT_EQ(::connect(primero, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(conectar_al_canal(s.ruta, ::getuid()).fd, -1);
    auto tardo = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(tardo, 300ms);
    EXPECT_LT(tardo, 1s);

    // Freed within the window: the retry gets in.
    std::thread libera([&] {
        std::this_thread::sleep_for(100ms);
        ::close(::accept4(s.fd, nullptr, nullptr, SOCK_CLOEXEC));
    });
    auto c = conectar_al_canal(s.ruta, ::getuid());
    libera.join();
    EXPECT_GE(c.fd, 0);
    ::close(c.fd);
    ::close(primero);
}

TEST(GanchoCanal, NombreDelCanal) {
    struct Caso {
        const char* user;
        const char* logname;
        std::string fin;
    };
    const char* user = std::getenv("USER");
    const char* logname = std::getenv("LOGNAME");
    for (const Caso& c : {Caso{"Oficina Nº2_b", "x", "kuvo-claude-OficinaN2_b"}, Caso{nullptr, "ana.m", "kuvo-claude-anam"}}) {
        if (c.user) ::setenv("USER", c.user, 1);
        else ::unsetenv("USER");
        ::setenv("LOGNAME", c.logname, 1);
        EXPECT_EQ(nombre_canal(), c.fin);
    }
    user ? ::setenv("USER", user, 1) : ::unsetenv("USER");
    logname ? ::setenv("LOGNAME", logname, 1) : ::unsetenv("LOGNAME");
}

// ---- The hook as a process of its own ----

struct Proceso {
    int codigo = -1;
    std::string salida;
    std::chrono::steady_clock::duration duracion{};
};

// Runs this binary as a hook process with the environment given; `entrada` is its standard input
// (kept open by the caller when it must never end).
Proceso correr_gancho(std::vector<std::string> entorno, int entrada) {
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (!v.starts_with("CLAUDE_CODE_ENTRYPOINT=") && !v.starts_with("KUVO_PRUEBA_")) entorno.emplace_back(v);
    }
    std::vector<char*> envp, argv;
    for (auto& e : entorno) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string yo = fs::read_symlink("/proc/self/exe").string();
    argv = {yo.data(), nullptr};
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, entrada, 0);
    pid_t pid;
    auto t0 = std::chrono::steady_clock::now();
    int r = posix_spawn(&pid, yo.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    Proceso p;
    if (r != 0) return p;
    char b[4096];
    for (ssize_t n; (n = ::read(out[0], b, sizeof b)) > 0;) p.salida.append(b, n);
    ::close(out[0]);
    int estado = 0;
    ::waitpid(pid, &estado, 0);
    p.duracion = std::chrono::steady_clock::now() - t0;
    p.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    return p;
}

TEST(GanchoProceso, SoloDentroDeLaAppDeEscritorio) {
    Servidor s;
    s.respuesta = "permitir\n";
    s.empezar();
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);  // input that never ends: a hook that read it would wait
    for (const char* valor : {"", "CLAUDE-DESKTOP", "cli"}) {
        // A long deadline: a hook that read the input would still be waiting well past the bound.
        std::vector<std::string> e = {"KUVO_PRUEBA_HIJO_GANCHO=PermissionRequest", "KUVO_PRUEBA_CANAL=" + s.ruta.string(),
                                      "KUVO_PRUEBA_PLAZO_MS=60000"};
        if (*valor) e.push_back(std::string("CLAUDE_CODE_ENTRYPOINT=") + valor);
        auto r = correr_gancho(e, p[0]);
        EXPECT_EQ(r.codigo, 0);
        EXPECT_EQ(r.salida, "");
        EXPECT_LT(r.duracion, 30s) << valor;
    }
    EXPECT_TRUE(s.recibidas().empty());
    ::close(p[0]);
    ::close(p[1]);
}

TEST(GanchoProceso, ImprimeLaDecisionYRespetaLosPlazos) {
    Servidor s;
    s.respuesta = "denegar\n";
    s.empezar();
    const std::vector<std::string> base = {"CLAUDE_CODE_ENTRYPOINT=claude-desktop", "KUVO_PRUEBA_CANAL=" + s.ruta.string()};
    auto con = [&](std::string evento, std::string plazo = "") {
        auto e = base;
        e.push_back("KUVO_PRUEBA_HIJO_GANCHO=" + evento);
        if (!plazo.empty()) e.push_back("KUVO_PRUEBA_PLAZO_MS=" + plazo);
        return e;
    };
    auto r = correr_gancho(con("PermissionRequest"), entrada("{}"));
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.salida, R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"Denegado desde Kuvo"}}})");

    // Input that never ends: the real 2 s deadline of an ordinary event.
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    r = correr_gancho(con("Stop"), p[0]);
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.salida, "");
    EXPECT_GE(r.duracion, 2s);
    EXPECT_LT(r.duracion, 10s);  // ends at its deadline, however loaded the machine

    // The permission deadline (110 s in the product) shortened: ends without output.
    r = correr_gancho(con("PermissionRequest", "300"), p[0]);
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.salida, "");
    EXPECT_LT(r.duracion, 10s);  // far from the 110 s it would otherwise wait
    ::close(p[0]);
    ::close(p[1]);

    // The assistant not running: nothing, at once.
    auto e = con("PermissionRequest");
    e[1] = "KUVO_PRUEBA_CANAL=" + (s.carpeta / "nadie").string();
    r = correr_gancho(e, entrada("{}"));
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.salida, "");
    EXPECT_LT(r.duracion, 10s);  // far from the 110 s a waiting request would take
}

}  // namespace
}  // namespace kuvo::claude
