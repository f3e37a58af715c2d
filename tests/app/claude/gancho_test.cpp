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

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/claude/canal.hpp"
#include "comun/texto.hpp"

namespace kuvo::claude {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This test binary doubles as a hook process: started again with KUVO_PRUEBA_HIJO_GANCHO set, it runs
// the real hook process with the permission deadline the test gives, before any test starts.
const bool ES_HIJO = [] {
    const char* evento = std::getenv("KUVO_PRUEBA_HIJO_GANCHO");
    if (!evento) return false;
    OpcionesGancho o;
    if (const char* p = std::getenv("KUVO_PRUEBA_PLAZO_MS")) o.plazo_permiso = std::chrono::milliseconds(std::atoi(p));
    ::_exit(ejecutar_gancho(evento, o));
}();

// A server on a real socket where the hook looks for it under entorno(): takes connections, keeps
// each received line and answers with `respuesta` (none: closes without writing). A deaf one takes
// connections and holds them without reading.
struct Servidor {
    fs::path carpeta;
    fs::path ruta;
    int fd = -1;
    std::thread hilo;
    std::mutex cerrojo;
    std::vector<std::string> lineas;
    std::vector<int> retenidas;
    std::optional<std::string> respuesta;
    bool sordo = false;

    explicit Servidor(int cola = 8) {
        carpeta = fs::temp_directory_path() / ("kuvo-canal-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(carpeta / "dev.kuvo.app");
        ruta = carpeta / "dev.kuvo.app" / "kuvo-claude-prueba";
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, ruta.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, cola), 0);
    }
    // What a hook process needs to find this socket: ruta == carpeta_del_canal() / nombre_canal().
    std::vector<std::string> entorno() const {
        return {"XDG_RUNTIME_DIR=" + carpeta.string(), "USER=prueba", "LOGNAME=prueba"};
    }
    void empezar() {
        hilo = std::thread([this] {
            for (;;) {
                int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                if (sordo) {
                    retenidas.push_back(c);
                    continue;
                }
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
        for (int c : retenidas) ::close(c);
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
    EXPECT_EQ(mensaje_gancho("Stop", *leer_datos(" {\"z\": 1, \"a\": \"ñ\\n\"}\n")), R"({"evento":"Stop","datos":{"z":1,"a":"ñ\n"}})");
    EXPECT_EQ(mensaje_gancho("", *leer_datos("")), R"({"evento":"","datos":null})");
    EXPECT_EQ(mensaje_gancho("\xff\"", nullptr), "{\"evento\":\"\xEF\xBF\xBD\\\"\",\"datos\":null}");
    EXPECT_EQ(leer_datos("{} {}"), Json(nullptr));
    EXPECT_EQ(leer_datos("{\"a\": \"\xff\"}"), std::nullopt) << "not UTF-8: nothing to send";
    EXPECT_EQ(leer_datos("[1] \xC3"), std::nullopt);
    EXPECT_EQ(leer_datos(std::string(100000, '[') + std::string(100000, ']')), Json(nullptr));
    EXPECT_EQ(leer_datos(std::string(512, '[') + std::string(512, ']'))->dump().size(), 1024u) << "as deep as it may be";
    EXPECT_EQ(leer_datos(std::string(513, '{') + std::string(513, '}')), Json(nullptr));
    EXPECT_EQ(leer_datos(R"(["[[[[[[", "]"])"), Json::parse(R"(["[[[[[[", "]"])"));

    // The hook's reader builds what the library's own reader builds, written back the same.
    for (std::string_view t : {R"({"b": 1, "a": {"x": [1, {"y": null}], "x": 2}, "b": [true, false]})",
                               R"([[], {}, [[]], [{"": ""}], -0, 1e2, 0.1, -12345678901234567890, 18446744073709551615])",
                               R"("\u00e9\ud83d\ude00\/\"\u0001")", "  3  ", R"([1, [2, [3, [4]], 5], {"k": [6, {"l": 7}]}, 8])"}) {
        auto r = leer_datos(t);
        ASSERT_TRUE(r) << t;
        EXPECT_EQ(json::escribir(*r), json::escribir(Json::parse(t))) << t;
    }
}

// Read from a descriptor, the input passes in blocks: what a block boundary splits is still checked
// whole, and what comes after the value is still read and checked.
TEST(GanchoMensaje, LaEntradaSeLeeYSeCompruebaPorBloques) {
    auto de = [](const std::string& texto) {
        int fd = entrada(texto);
        auto r = leer_datos_de(fd);
        ::close(fd);
        return r;
    };
    for (std::size_t corte = 65530; corte < 65540; ++corte) {
        // A four-byte character across every position of the first boundary.
        std::string t = "[\"" + std::string(corte - 2, 'a') + "\xF0\x9F\x98\x80\"]";
        auto r = de(t);
        ASSERT_TRUE(r) << corte;
        EXPECT_EQ((*r)[0].get<std::string>().size(), corte + 2) << corte;
    }
    const std::string lejos(200000, ' ');
    EXPECT_EQ(de("{}" + lejos + "\xC3"), std::nullopt) << "a bad byte well past the value";
    EXPECT_EQ(de("{}" + lejos + "x"), Json(nullptr));
    EXPECT_EQ(de(lejos + std::string(600, '[')), Json(nullptr)) << "too deep, found in a later block";
    // The cap: bytes past 1 MiB are not read, so the value they would close is cut short.
    EXPECT_EQ(de("[" + std::string(MAXIMO_ENTRADA - 2, ' ') + "]"), Json::array());
    EXPECT_EQ(de("[" + std::string(MAXIMO_ENTRADA - 1, ' ') + "]"), Json(nullptr));
    EXPECT_EQ(de(std::string(MAXIMO_ENTRADA - 1, ' ') + "ñ"), std::nullopt) << "cut inside a character";
    EXPECT_EQ(leer_datos_de(-1), std::nullopt) << "unreadable";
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

TEST(GanchoArgumentos, SoloElPrimerArgumentoEligeElGancho) {
    struct Caso {
        std::vector<std::string> args;
        std::optional<std::string> evento;
    };
    const std::vector<Caso> casos = {
        {{"kuvo"}, std::nullopt},
        {{"kuvo", "--claude-hook"}, ""},
        {{"kuvo-gancho", "--claude-hook", "PermissionRequest", "sobra"}, "PermissionRequest"},
        {{"kuvo", "otro", "--claude-hook", "Stop"}, std::nullopt},
        {{"kuvo", "--CLAUDE-HOOK", "Stop"}, std::nullopt},
        {{"kuvo", "--claude-hook "}, std::nullopt},
    };
    for (const auto& c : casos) {
        std::vector<char*> argv;
        for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        EXPECT_EQ(evento_de_argumentos(argv), c.evento) << c.args.size() << " " << c.args.back();
    }
}

// The hook links no Unicode library: its own UTF-8 check and trim must agree with the program's.
TEST(GanchoTexto, Utf8YBlancosComoElRestoDelPrograma) {
    auto codificar = [](char32_t c) {
        std::string s;
        texto::anadir_caracter(s, c);
        return s;
    };
    // Every character: a blank alone trims to nothing, anything else stays.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string s = codificar(c);
        ASSERT_TRUE(es_utf8(s)) << static_cast<unsigned>(c);
        ASSERT_EQ(recortar_blancos(s).empty(), texto::recortar(s).empty()) << static_cast<unsigned>(c);
    }
    // Every two-byte sequence, and the lead bytes against the edges of the continuation range.
    const auto igual_que_icu = [](std::string_view s) { return es_utf8(s) == (texto::reparar_utf8(s) == s); };
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            const char dos[] = {static_cast<char>(a), static_cast<char>(b)};
            ASSERT_TRUE(igual_que_icu({dos, 2})) << a << " " << b;
            for (unsigned c : {0x00u, 0x7Fu, 0x80u, 0x8Fu, 0x90u, 0x9Fu, 0xA0u, 0xBFu, 0xC0u, 0xFFu}) {
                const char tres[] = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
                ASSERT_TRUE(igual_que_icu({tres, 3})) << a << " " << b << " " << c;
                const char cuatro[] = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), '\x80'};
                ASSERT_TRUE(igual_que_icu({cuatro, 4})) << a << " " << b << " " << c;
            }
        }
    }
    for (std::string_view s : {"\xF4\x90\x80\x80", "\xED\xA0\x80", "\xC0\xAF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "a\xF0\x9F\x98"})
        EXPECT_FALSE(es_utf8(s)) << s;
    EXPECT_TRUE(es_utf8("ñ€\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"));

    // Blanks of every width at both ends go; inner ones, and bytes that are not UTF-8, stay.
    const std::vector<std::string> lineas = {
        " \t permitir \r\n", "\xC2\xA0\xE3\x80\x80permitir\xE2\x80\xA8\xC2\x85", "\xE2\x80\x8Bpermitir",  // U+200B is no blank
        "per mitir", "\n\n", "", "\xA0permitir\xE3\x80", "permitir \x80", "{\"answers\":{}}\r\n",
    };
    for (const auto& l : lineas) EXPECT_EQ(recortar_blancos(l), texto::recortar(l)) << l;
}

// ---- The hook as a process of its own ----

struct Proceso {
    int codigo = -1;
    std::string salida;
    std::chrono::steady_clock::duration duracion{};
};

// The executables that run the hook: the small one and the whole program.
const std::string GANCHO = KUVO_GANCHO;
const std::string PROGRAMA = KUVO_PROGRAMA;

// Runs `programa --claude-hook evento` (empty `programa`: this binary, as a hook with the deadline in
// `entorno`) with only the environment given; `entrada` is its standard input (kept open by the
// caller when it must never end).
Proceso correr_gancho(const std::string& programa, const std::string& evento, std::vector<std::string> entorno, int entrada) {
    entorno.push_back("PATH=/usr/bin:/bin");
    const std::string yo = fs::read_symlink("/proc/self/exe").string();
    std::string ruta = programa.empty() ? yo : programa, bandera = "--claude-hook", ev = evento;
    std::vector<char*> argv = {ruta.data()};
    if (programa.empty()) entorno.push_back("KUVO_PRUEBA_HIJO_GANCHO=" + evento);
    else argv.insert(argv.end(), {bandera.data(), ev.data()});
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : entorno) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, entrada, 0);
    pid_t pid;
    auto t0 = std::chrono::steady_clock::now();
    int r = posix_spawn(&pid, ruta.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    Proceso p;
    if (r != 0) {
        ::close(out[0]);
        return p;
    }
    char b[4096];
    for (ssize_t n; (n = ::read(out[0], b, sizeof b)) > 0;) p.salida.append(b, n);
    ::close(out[0]);
    int estado = 0;
    ::waitpid(pid, &estado, 0);
    p.duracion = std::chrono::steady_clock::now() - t0;
    p.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    return p;
}

// The variables of `a`, with those of `b` added or put in their place.
std::vector<std::string> mas(std::vector<std::string> a, const std::vector<std::string>& b) {
    for (const auto& v : b) {
        const auto clave = v.substr(0, v.find('=') + 1);
        std::erase_if(a, [&](const std::string& x) { return x.starts_with(clave); });
        a.push_back(v);
    }
    return a;
}

const std::string DESDE_ESCRITORIO = "CLAUDE_CODE_ENTRYPOINT=claude-desktop";

// The same outcomes from both executables.
class GanchoProceso : public ::testing::TestWithParam<std::string> {
protected:
    const std::string& programa() const { return GetParam(); }
    Proceso correr(const Servidor& s, const std::string& evento, int entrada, std::vector<std::string> extra = {DESDE_ESCRITORIO}) {
        return correr_gancho(programa(), evento, mas(s.entorno(), extra), entrada);
    }
};

TEST_P(GanchoProceso, SoloDentroDeLaAppDeEscritorio) {
    Servidor s;
    s.respuesta = "permitir\n";
    s.empezar();
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);  // input that never ends: a hook that read it would wait
    for (const char* valor : {"", "CLAUDE-DESKTOP", "cli", "claude-desktop "}) {
        std::vector<std::string> e;
        if (*valor) e.push_back(std::string("CLAUDE_CODE_ENTRYPOINT=") + valor);
        auto r = correr(s, "PermissionRequest", p[0], e);
        EXPECT_EQ(r.codigo, 0);
        EXPECT_EQ(r.salida, "");
        EXPECT_LT(r.duracion, 30s) << valor;  // far from the 110 s of a request that went out
    }
    EXPECT_TRUE(s.recibidas().empty());
    ::close(p[0]);
    ::close(p[1]);
}

TEST_P(GanchoProceso, ElMensajeLlegaYLaDecisionSeImprime) {
    Servidor s;
    s.respuesta = " denegar\r\n";
    s.empezar();
    auto r = correr(s, "PermissionRequest", entrada(R"( {"tool_name": "Bash", "tool_input": {"command": "ls ñ"}, "a": [1.50, -0]} )"));
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.salida, R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"Denegado desde Kuvo"}}})");

    // Bad input: garbage and empty input go as null, input cut at 1 MiB too when the cut falls between
    // characters; bytes that are not UTF-8, or a cut inside a character, send nothing.
    struct Caso {
        std::string entrada;
        bool enviado;
    };
    const std::vector<Caso> casos = {
        {"{\"a\": ", true}, {"", true}, {"\xff\xfe{}", false},
        {std::string(MAXIMO_ENTRADA, ' ') + "{}", true},
        {"[\"" + std::string(MAXIMO_ENTRADA - 3, 'x') + "ñ\"]", false},
    };
    for (const auto& c : casos) {
        auto q = correr(s, "Stop", entrada(c.entrada));
        EXPECT_EQ(q.codigo, 0);
        EXPECT_EQ(q.salida, "");
    }
    auto l = s.recibidas(4);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], R"({"evento":"PermissionRequest","datos":{"tool_name":"Bash","tool_input":{"command":"ls ñ"},"a":[1.5,0]}})"
                    "\n");
    for (std::size_t i = 1; i < l.size(); ++i) EXPECT_EQ(l[i], "{\"evento\":\"Stop\",\"datos\":null}\n") << i;
}

TEST_P(GanchoProceso, LosPlazosSeCumplen) {
    Servidor s;
    s.sordo = true;  // takes the connection and never reads a byte
    s.empezar();
    // Input that never ends, and a message larger than the socket holds that nobody reads: each ends
    // at the 2 s deadline of an ordinary event.
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    for (int fd : {p[0], entrada("{\"contenido\": \"" + std::string(MAXIMO_ENTRADA - 20, 'x') + "\"}")}) {
        auto r = correr(s, "PreToolUse", fd);
        EXPECT_EQ(r.codigo, 0);
        EXPECT_EQ(r.salida, "");
        EXPECT_GE(r.duracion, 2s);
        EXPECT_LT(r.duracion, 30s);  // ends at its deadline (a bound for loaded machines)
    }
    ::close(p[0]);
    ::close(p[1]);
}

TEST_P(GanchoProceso, SinServidorPropioNoEsperaNiImprime) {
    Servidor s(0);
    // Nothing at the path; a socket file left behind by a copy that ended; and a queue that stays full
    // (retried for 300 ms). A request that went out would wait 110 s.
    auto r = correr(s, "PermissionRequest", entrada("{}"), {DESDE_ESCRITORIO, "USER=nadie", "LOGNAME=nadie"});
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.salida, "");
    EXPECT_LT(r.duracion, 30s);

    const fs::path viejo = s.carpeta / "dev.kuvo.app" / "kuvo-claude-viejo";
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, viejo.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    ASSERT_TRUE(fs::is_socket(viejo));
    r = correr(s, "PermissionRequest", entrada("{}"), {DESDE_ESCRITORIO, "USER=viejo", "LOGNAME=viejo"});
    EXPECT_EQ(r.salida, "");
    EXPECT_LT(r.duracion, 30s);

    int primero = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, s.ruta.c_str());
    ASSERT_EQ(::connect(primero, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    r = correr(s, "PermissionRequest", entrada("{}"));
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.salida, "");
    EXPECT_GE(r.duracion, 300ms);
    EXPECT_LT(r.duracion, 30s);
    ::close(primero);
}

// A server that runs as another user: a child process that drops to `nobody` before it listens, so
// that the peer credentials say so. Only root can start one.
TEST_P(GanchoProceso, UnServidorDeOtroUsuarioNoOyeNada) {
    if (::getuid() != 0) GTEST_SKIP() << "only root can run a server as another user";
    Servidor s;  // its folder, and its socket to stand aside
    const std::string ruta = (s.carpeta / "dev.kuvo.app" / "kuvo-claude-ajeno").string();
    int aviso[2];
    ASSERT_EQ(::pipe2(aviso, O_CLOEXEC), 0);
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        // Only async-signal-safe calls: this is a copy of a threaded process.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, ruta.c_str(), ruta.size() + 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 ||
            ::listen(fd, 8) != 0)
            ::_exit(1);
        (void)!::write(aviso[1], "l", 1);
        for (;;) {
            int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) ::_exit(0);
            char b[256];
            ssize_t n = ::recv(c, b, sizeof b, 0);
            if (n > 0) (void)!::write(aviso[1], "!", 1);  // a byte reached another user
            ::close(c);
        }
    }
    ::close(aviso[1]);
    char b = 0;
    ASSERT_EQ(::read(aviso[0], &b, 1), 1);
    auto r = correr(s, "PermissionRequest", entrada("{}"), {DESDE_ESCRITORIO, "USER=ajeno", "LOGNAME=ajeno"});
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.salida, "");
    EXPECT_LT(r.duracion, 30s);
    ::kill(hijo, SIGKILL);
    ::waitpid(hijo, nullptr, 0);
    EXPECT_EQ(::read(aviso[0], &b, 1), 0) << "the hook sent something to another user's server";
    ::close(aviso[0]);
}

INSTANTIATE_TEST_SUITE_P(Ejecutables, GanchoProceso, ::testing::Values(GANCHO, PROGRAMA),
                         [](const auto& i) { return fs::path(i.param).filename() == "kuvo" ? "kuvo" : "kuvo_gancho"; });

// The permission deadline (110 s in the product) shortened, on this binary as the hook.
TEST(GanchoPlazo, UnPermisoSinRespuestaTerminaSinSalida) {
    Servidor s;
    s.sordo = true;
    s.empezar();
    auto r = correr_gancho("", "PermissionRequest", mas(s.entorno(), {DESDE_ESCRITORIO, "KUVO_PRUEBA_PLAZO_MS=300"}), entrada("{}"));
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.salida, "");
    EXPECT_GE(r.duracion, 300ms);
    EXPECT_LT(r.duracion, 30s);
}

// The small hook maps no Unicode library: that one, and the shared C++ runtime it needs, cost every
// hook process about 2 MB of its peak and most of its start.
TEST(GanchoEjecutable, NoCargaLaBibliotecaDeUnicode) {
    // The loader lists what it maps, then ends without running the program.
    auto r = correr_gancho(GANCHO, "PreToolUse", {"LD_TRACE_LOADED_OBJECTS=1"}, entrada("{}"));
    EXPECT_EQ(r.codigo, 0);
    EXPECT_NE(r.salida.find("libc.so"), std::string::npos) << r.salida;
    EXPECT_EQ(r.salida.find("libicu"), std::string::npos) << r.salida;
}

}  // namespace
}  // namespace kuvo::claude
