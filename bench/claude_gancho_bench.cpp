// The coding agent's hook, whole process from exec to exit, against /bin/true spawned the same way
// (same arguments, environment, input and output) in the same run, one run of each in turn. Each
// figure is the median of its runs; `veces_true` is the median of the pairs' ratios. The program's
// own answer to a PreToolUse is timed apart, in process, over the real pipe server. The peak
// resident size is the hook's own (VmHWM read at its exit, in an untimed run).
//
//   kuvo_bench --benchmark_filter=BM_Gancho

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/claude/canal.hpp"
#include "app/claude/gancho.hpp"
#include "app/claude/sesiones.hpp"
#include "bench/cpu.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kuvo;
using Reloj = std::chrono::steady_clock;
using kuvo::bench::cpu_del_hilo;

const std::string PRE_TOOL_USE =
    R"({"session_id":"b1","transcript_path":"/home/ana/.claude/projects/web/b1.jsonl","cwd":"/home/ana/web",)"
    R"("hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"npm test","description":"Pruebas"}})";

// A Write of a large file: 1 MiB of hook input, as much as the hook reads.
std::string evento_de_un_mib() {
    const std::string cabeza = R"({"session_id":"b1","cwd":"/home/ana/web","hook_event_name":"PreToolUse","tool_name":"Write",)"
                               R"("tool_input":{"file_path":"/home/ana/web/datos.txt","content":")";
    const std::string cola = "\"}}";
    std::string cuerpo;
    const std::string linea = "línea de datos con \\\"comillas\\\" y un tabulador\\t, 0123456789\\n";
    while (cabeza.size() + cuerpo.size() + linea.size() + cola.size() <= kuvo::claude::MAXIMO_ENTRADA) cuerpo += linea;
    cuerpo.append(kuvo::claude::MAXIMO_ENTRADA - cabeza.size() - cuerpo.size() - cola.size(), ' ');
    return cabeza + cuerpo + cola;
}

// A private runtime folder with the real pipe server in it, started once for the whole run.
struct Banco {
    fs::path carpeta;
    std::shared_ptr<claude::Puente> puente;
    bool servido = false;

    Banco() {
        carpeta = fs::temp_directory_path() / ("kuvo-bench-gancho-" + std::to_string(::getpid()));
        fs::create_directories(carpeta);
        puente = std::make_shared<claude::Puente>();
        // What the real emitter does first with every event: its text.
        puente->colaboradores.emitir = [](std::string_view, const Json& carga) { benchmark::DoNotOptimize(json::escribir(carga)); };
        servido = claude::iniciar_en(puente, canal().string());
    }
    // Whether the program has recorded what the session is doing (bounded wait: it handles each
    // message after the hook has left).
    bool recibido(const std::string& sesion, const std::string& haciendo) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard g(puente->cerrojo_sesiones);
                auto s = puente->sesiones.find(sesion);
                if (s != puente->sesiones.end() && s->second.haciendo == haciendo) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Where a hook started with entorno(…, "bench") looks for the program.
    fs::path canal() const { return carpeta / "dev.kuvo.app" / "kuvo-claude-bench"; }
    ~Banco() { fs::remove_all(carpeta); }

    // The hook's environment: only what it reads. `usuario` names the socket it looks for.
    std::vector<std::string> entorno(bool desde_escritorio, const std::string& usuario) const {
        std::vector<std::string> e = {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + carpeta.string(), "USER=" + usuario,
                                      "LOGNAME=" + usuario};
        if (desde_escritorio) e.push_back("CLAUDE_CODE_ENTRYPOINT=claude-desktop");
        return e;
    }
};

Banco& banco() {
    static Banco b;
    return b;
}

int en_memoria(const std::string& texto) {
    int fd = ::memfd_create("entrada", MFD_CLOEXEC);
    for (std::string_view t = texto; !t.empty();) {
        ssize_t n = ::write(fd, t.data(), t.size());
        if (n <= 0) break;
        t.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd;
}

struct Lanzamiento {
    std::vector<std::string> argumentos;
    std::vector<std::string> entorno;
    int entrada = -1;
    int salida = -1;

    struct Tiempos {
        double pared = -1;  // seconds from the spawn to the reaped exit; negative: it failed
        double cpu = 0;     // its user and system seconds
    };

    // One run; failed when it could not start or did not end with 0.
    Tiempos correr(const std::string& programa) const {
        ::lseek(entrada, 0, SEEK_SET);
        auto [argv, envp] = vectores(programa);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, entrada, 0);
        posix_spawn_file_actions_adddup2(&fa, salida, 1);
        pid_t pid;
        const auto t0 = Reloj::now();
        const int r = posix_spawn(&pid, programa.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (r != 0) return {};
        int estado = 0;
        rusage uso{};
        ::wait4(pid, &estado, 0, &uso);
        const double s = std::chrono::duration<double>(Reloj::now() - t0).count();
        if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) return {};
        auto segundos = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        return {s, segundos(uso.ru_utime) + segundos(uso.ru_stime)};
    }

    // The program's own peak resident size in MiB: VmHWM of its address space, read when it exits.
    double pico_mb(const std::string& programa) const {
        ::lseek(entrada, 0, SEEK_SET);
        auto [argv, envp] = vectores(programa);
        const pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            ::dup2(entrada, 0);
            ::dup2(salida, 1);
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            ::execve(programa.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        int estado = 0;
        ::waitpid(pid, &estado, 0);  // stopped after the exec
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
        double mb = -1;
        for (::ptrace(PTRACE_CONT, pid, nullptr, nullptr); ::waitpid(pid, &estado, 0) == pid && !WIFEXITED(estado) &&
                                                            !WIFSIGNALED(estado);) {
            int senal = 0;
            if (estado >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
                std::ifstream f("/proc/" + std::to_string(pid) + "/status");
                for (std::string l; std::getline(f, l);)
                    if (l.starts_with("VmHWM:")) mb = std::stod(l.substr(6)) / 1024.0;
            } else if (WIFSTOPPED(estado) && WSTOPSIG(estado) != SIGTRAP) {
                senal = WSTOPSIG(estado);
            }
            ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(senal)));
        }
        return mb;
    }

private:
    std::pair<std::vector<char*>, std::vector<char*>> vectores(const std::string& programa) const {
        std::vector<char*> argv = {const_cast<char*>(programa.c_str())};
        for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : entorno) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        return {argv, envp};
    }
};

double mediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One in-process PreToolUse exchange over the real server, as a hook makes it: connect, send the
// line, and wait until the server has handled it and closed. Seconds; negative on a failure.
double respuesta_del_programa() {
    // A session of its own, apart from the hook processes' "b1".
    static const std::string linea = [] {
        Json d = Json::parse(PRE_TOOL_USE);
        d["session_id"] = "r1";
        return claude::mensaje_gancho("PreToolUse", d) + "\n";
    }();
    const auto t0 = Reloj::now();
    const claude::Conexion c = claude::conectar_al_canal(banco().canal(), ::getuid());
    if (c.fd < 0) return -1;
    bool ok = ::send(c.fd, linea.data(), linea.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(linea.size());
    char b;
    ok = ok && ::recv(c.fd, &b, 1, 0) == 0;
    const double s = std::chrono::duration<double>(Reloj::now() - t0).count();
    ::close(c.fd);
    return ok ? s : -1;
}

enum class Caso { Casa, Ausente, PreToolUse, UnMiB };

const char* objetivo(Caso c) {
    switch (c) {
        case Caso::Casa: return "objetivo: veces_true <= 3 (la variable envía a casa)";
        case Caso::Ausente: return "objetivo: veces_true <= 3 (Kuvo no está en marcha)";
        case Caso::PreToolUse: return "objetivo: veces_true_sin_respuesta <= 3; respuesta_ms <= 2";
        case Caso::UnMiB: return "objetivo: <= 30 ms, pico <= 5 MB (4.77 MiB)";
    }
    return "";
}

void BM_Gancho(benchmark::State& state, Caso caso, std::string programa) {
    Banco& b = banco();
    if (!b.servido) {
        state.SkipWithError("no se pudo abrir el canal del programa");
        return;
    }
    const bool servidor = caso == Caso::PreToolUse || caso == Caso::UnMiB;
    Lanzamiento l;
    l.argumentos = {"--claude-hook", "PreToolUse"};
    l.entorno = b.entorno(caso != Caso::Casa, servidor ? "bench" : "nadie");
    l.entrada = en_memoria(caso == Caso::UnMiB ? evento_de_un_mib() : PRE_TOOL_USE);
    l.salida = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    {
        std::lock_guard g(b.puente->cerrojo_sesiones);
        b.puente->sesiones.clear();
    }
    std::vector<double> gancho, referencia, veces, respuesta, cpu_gancho, cpu_referencia;
    for (auto _ : state) {
        const auto r = l.correr("/bin/true");
        const auto g = l.correr(programa);
        if (r.pared <= 0 || g.pared <= 0) {
            state.SkipWithError("un proceso no arrancó o no terminó con 0");
            break;
        }
        referencia.push_back(r.pared);
        gancho.push_back(g.pared);
        veces.push_back(g.pared / r.pared);
        cpu_referencia.push_back(r.cpu);
        cpu_gancho.push_back(g.cpu);
        if (caso == Caso::PreToolUse) respuesta.push_back(respuesta_del_programa());
        state.SetIterationTime(g.pared);
    }
    if (servidor && !b.recibido("b1", caso == Caso::UnMiB ? "Escribiendo datos.txt" : "Ejecutando un comando")) {
        state.SkipWithError("el programa no recibió los eventos del gancho");
        return;
    }
    state.counters["gancho_ms"] = 1e3 * mediana(gancho);
    state.counters["true_ms"] = 1e3 * mediana(referencia);
    state.counters["veces_true"] = mediana(veces);
    // Processor time, which a busy machine stretches less than the time on the clock.
    state.counters["cpu_gancho_ms"] = 1e3 * mediana(cpu_gancho);
    state.counters["cpu_true_ms"] = 1e3 * mediana(cpu_referencia);
    if (caso == Caso::PreToolUse) {
        const double resp = mediana(respuesta);
        state.counters["respuesta_ms"] = 1e3 * resp;
        state.counters["veces_true_sin_respuesta"] = (mediana(gancho) - resp) / mediana(referencia);
    }
    state.counters["pico_MiB"] = l.pico_mb(programa);
    // The whole program as the hook is the before of the small hook, not a target of its own.
    state.SetLabel(programa == KUVO_GANCHO ? objetivo(caso) : "referencia de la pequeña: el programa entero");
    ::close(l.entrada);
    ::close(l.salida);
}

// The program's own answer to a PreToolUse that shows no card, timed apart.
void BM_GanchoRespuestaDelPrograma(benchmark::State& state) {
    if (!banco().servido) {
        state.SkipWithError("no se pudo abrir el canal del programa");
        return;
    }
    std::vector<double> v;
    for (auto _ : state) {
        const double s = respuesta_del_programa();
        if (s < 0) {
            state.SkipWithError("el programa no contestó");
            break;
        }
        v.push_back(s);
        state.SetIterationTime(s);
    }
    state.counters["mediana_ms"] = 1e3 * mediana(v);
    state.SetLabel("objetivo: <= 2 ms");
}
BENCHMARK(BM_GanchoRespuestaDelPrograma)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// The hook's own reading and writing of the 1 MiB event, in process (no exec, a warm heap),
// against the JSON library parsing and writing the same text with nothing around it, in turn.
void BM_GanchoUnMiBFrenteAlLector(benchmark::State& state) {
    const std::string texto = evento_de_un_mib();
    std::vector<double> veces, propio, libreria;
    for (auto _ : state) {
        double t0 = cpu_del_hilo();
        auto valor = Json::parse(texto);
        benchmark::DoNotOptimize(valor.dump());
        const double r = cpu_del_hilo() - t0;
        t0 = cpu_del_hilo();
        auto datos = claude::leer_datos(texto);
        if (!datos) {
            state.SkipWithError("el gancho no leyó el evento");
            return;
        }
        benchmark::DoNotOptimize(claude::mensaje_gancho("PreToolUse", *datos));
        const double g = cpu_del_hilo() - t0;
        propio.push_back(g);
        libreria.push_back(r);
        veces.push_back(g / r);
    }
    state.counters["gancho_ms"] = 1e3 * mediana(propio);
    state.counters["libreria_ms"] = 1e3 * mediana(libreria);
    state.counters["veces_libreria"] = mediana(veces);
    state.SetLabel("objetivo: veces_libreria <= 1.5 (lo que el gancho añade a leer y escribir el JSON)");
}
BENCHMARK(BM_GanchoUnMiBFrenteAlLector)->Iterations(30)->Unit(benchmark::kMillisecond);

// The small hook, and the whole program as it ran the hook before it (fewer runs: it is slow).
BENCHMARK_CAPTURE(BM_Gancho, casa_kuvo_gancho, Caso::Casa, KUVO_GANCHO)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Gancho, ausente_kuvo_gancho, Caso::Ausente, KUVO_GANCHO)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Gancho, pretooluse_kuvo_gancho, Caso::PreToolUse, KUVO_GANCHO)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Gancho, un_mib_kuvo_gancho, Caso::UnMiB, KUVO_GANCHO)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Gancho, casa_kuvo, Caso::Casa, KUVO_PROGRAMA)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Gancho, ausente_kuvo, Caso::Ausente, KUVO_PROGRAMA)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Gancho, pretooluse_kuvo, Caso::PreToolUse, KUVO_PROGRAMA)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Gancho, un_mib_kuvo, Caso::UnMiB, KUVO_PROGRAMA)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
