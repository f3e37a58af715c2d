// Sudden death keeps the data: the writer program (tests/programas/escritor.cpp) writes notes,
// agenda rows, tasks, clipboard entries, rules and settings through the program's own roads, hooks
// the coding agent in and out and downloads the models from a loopback hub, and is killed with
// SIGKILL at a random moment, fifty times over the same folder. After each death the store opens,
// passes SQLite's and the notes index's integrity checks and holds every write answered as done; the
// settings file is whole, as before or after the write in flight; a model file is either complete
// and right or a resumable part. At the end one more run resumes the download to the end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "app/claude/ajustes.hpp"
#include "sistema/datos/datos.hpp"
#include "tests/app/hub_de_prueba.hpp"
#include "tests/programas/escritor.hpp"

extern char** environ;

namespace kuvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int MUERTES = 50;
constexpr std::size_t CLIPS_QUE_SE_MIRAN = 100;  // the history keeps the 300 newest

std::string leer(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// What the writers have said so far, over every run.
struct Registro {
    std::set<std::string> notas, borradas, citas, tareas;
    std::vector<std::pair<std::string, std::string>> clips;  // (clase, valor), acknowledged, in order
    std::optional<std::string> regla, color, claude, modelo;  // the last acknowledged
    // Writes started since the last one of their class that was answered: each may or may not have
    // reached the disk before a death.
    std::map<std::string, std::set<std::string>> en_vuelo;

    void anotar(const std::string& salida) {
        std::istringstream lineas(salida);
        for (std::string linea; std::getline(lineas, linea);) {
            std::istringstream palabras(linea);
            std::string que, clase, valor;
            palabras >> que >> clase;
            std::getline(palabras >> std::ws, valor);
            if (que == "va") {
                en_vuelo[clase].insert(valor);
                continue;
            }
            if (que != "hecho") continue;
            en_vuelo.erase(clase);
            if (clase == "nota") notas.insert(valor);
            else if (clase == "borrada") notas.erase(valor), borradas.insert(valor);
            else if (clase == "cita") citas.insert(valor);
            else if (clase == "tarea") tareas.insert(valor);
            else if (clase == "clip" || clase == "imagen") clips.emplace_back(clase, valor);
            else if (clase == "regla") regla = valor;
            else if (clase == "color") color = valor;
            else if (clase == "claude") claude = valor;
            else if (clase == "modelo") modelo = valor;
        }
        // A note whose deletion was cut short may be there or not.
        for (const auto& m : en_vuelo["borrada"]) notas.erase(m);
        en_vuelo.erase("borrada");
    }

    // The values a kept setting may hold: the last acknowledged one, or one in flight since.
    std::set<std::string> posibles(const std::string& clase, const std::optional<std::string>& hecho,
                                   const std::string& inicial) const {
        std::set<std::string> s{hecho.value_or(inicial)};
        if (auto v = en_vuelo.find(clase); v != en_vuelo.end()) s.insert(v->second.begin(), v->second.end());
        return s;
    }
};

// The writer, started once; each run is a child of its own that it forks on request.
class Escritor {
public:
    Escritor(std::vector<std::string> argumentos, const std::vector<std::string>& entorno, const fs::path& errores) {
        int entrada[2], salida[2];
        if (::pipe2(entrada, O_CLOEXEC) != 0 || ::pipe2(salida, O_CLOEXEC) != 0)
            throw std::runtime_error("sin tuberías");
        posix_spawn_file_actions_t acciones;
        posix_spawn_file_actions_init(&acciones);
        posix_spawn_file_actions_adddup2(&acciones, entrada[0], 0);
        posix_spawn_file_actions_adddup2(&acciones, salida[1], 1);
        posix_spawn_file_actions_addopen(&acciones, 2, errores.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        argumentos.insert(argumentos.begin(), KUVO_ESCRITOR);
        std::vector<char*> argv, envp;
        for (auto& a : argumentos) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env(entorno);
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int r = posix_spawn(&pid_, KUVO_ESCRITOR, &acciones, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&acciones);
        ::close(entrada[0]);
        ::close(salida[1]);
        ordenes_ = entrada[1];
        if (r != 0) {
            ::close(salida[0]);
            throw std::runtime_error("no arrancó el escritor");
        }
        lector_ = std::thread([this, fd = salida[0]] {
            char buf[65536];
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                std::lock_guard g(cerrojo_);
                salida_.append(buf, static_cast<std::size_t>(n));
                cambio_.notify_all();
            }
            ::close(fd);
            std::lock_guard g(cerrojo_);
            cerrado_ = true;
            cambio_.notify_all();
        });
    }
    ~Escritor() {
        if (hijo_ > 0) ::kill(hijo_, SIGKILL);
        ::close(ordenes_);
        ::waitpid(pid_, nullptr, 0);
        lector_.join();
    }

    // Starts a run ("una-descarga" or a run number). True once the child is there and, unless
    // `listo` is false, has said it is set up.
    bool empezar(const std::string& orden, bool listo = true) {
        std::unique_lock g(cerrojo_);
        desde_ = salida_.size();
        orden_ = orden;
        const std::string l = orden + "\n";
        if (::write(ordenes_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return false;
        const bool visto = cambio_.wait_for(g, std::chrono::seconds(60), [&] {
            return cerrado_ || (linea("hijo ") && (!listo || linea("listo")) ) || linea("fin " + orden_ + " ");
        });
        if (!visto || !linea("hijo ")) return false;
        hijo_ = std::stoi(*linea("hijo "));
        return !listo || linea("listo").has_value();
    }
    void matar() const { ::kill(hijo_, SIGKILL); }
    // Waits (bounded) for the child's end: what it said, and its wait status.
    std::optional<std::pair<std::string, int>> fin() {
        std::unique_lock g(cerrojo_);
        if (!cambio_.wait_for(g, std::chrono::seconds(120), [&] { return cerrado_ || linea("fin " + orden_ + " "); }))
            return std::nullopt;
        auto estado = linea("fin " + orden_ + " ");
        if (!estado) return std::nullopt;
        hijo_ = -1;
        return std::pair{salida_.substr(desde_), std::stoi(*estado)};
    }

private:
    // The rest of this run's first line that starts so; the lock is held.
    std::optional<std::string> linea(const std::string& inicio) const {
        std::size_t p = desde_;
        while (p < salida_.size()) {
            const auto fin = salida_.find('\n', p);
            if (fin == std::string::npos) break;
            if (salida_.compare(p, inicio.size(), inicio) == 0)
                return salida_.substr(p + inicio.size(), fin - p - inicio.size());
            p = fin + 1;
        }
        return std::nullopt;
    }

    pid_t pid_ = -1;
    pid_t hijo_ = -1;
    int ordenes_ = -1;
    std::thread lector_;
    std::mutex cerrojo_;
    std::condition_variable cambio_;
    std::string salida_;
    std::size_t desde_ = 0;
    std::string orden_;
    bool cerrado_ = false;
};

class MuerteSubita : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(kuvo_home);
        fs::create_directories(ajustes.parent_path());
        std::ofstream(ajustes) << escritor::AJUSTES_DEL_USUARIO;
        hub.servir_todo(escritor::MODELOS);
        // Slow enough that deaths land in the middle of a body.
        for (const auto& m : escritor::MODELOS)
            for (const auto& a : m.archivos) {
                hub.recurso(a).trozo = 4096;
                hub.recurso(a).pausa = 1ms;
            }
    }

    std::vector<std::string> entorno() const {
        return {"KUVO_HOME=" + kuvo_home.string(), "KUVO_CLAUDE_AJUSTES=" + ajustes.string()};
    }
    std::string errores_del_escritor() const { return leer(errores); }

    void comprobar_almacen(const Registro& r);
    void comprobar_ajustes_de_claude(const Registro& r);
    void comprobar_modelos(const Registro& r);

    parakeet::prueba::CarpetaTemporal carpeta;
    fs::path kuvo_home = carpeta.ruta / "kuvo";
    fs::path ajustes = carpeta.ruta / "claude" / "settings.json";
    fs::path modelos = carpeta.ruta / "modelos";
    fs::path errores = carpeta.ruta / "errores.log";
    parakeet::prueba::Hub hub;
};

std::set<std::string> columna(const datos::Conexion& c, const char* sql) {
    std::set<std::string> r;
    auto st = datos::Sentencia::preparar(c, sql);
    EXPECT_TRUE(st) << sql;
    if (!st) return r;
    for (;;) {
        auto fila = st->paso();
        EXPECT_TRUE(fila) << sql << ": " << fila.error().cadena();
        if (!fila || !*fila) break;
        r.insert(st->texto(0).value_or("<no es texto>"));
    }
    return r;
}

void MuerteSubita::comprobar_almacen(const Registro& r) {
    auto d = datos::abrir_archivo(kuvo_home / "kuvo.db");
    ASSERT_TRUE(d) << d.error().cadena();
    std::set<std::string> notas, citas, tareas, clips;
    {
        datos::Conexion c(**d);
        EXPECT_EQ(columna(c, "PRAGMA integrity_check"), std::set<std::string>{"ok"});
        auto fts = datos::ejecutar_lote(c, "INSERT INTO notas_fts(notas_fts) VALUES('integrity-check');");
        EXPECT_TRUE(fts) << fts.error().cadena();
        notas = columna(c, "SELECT texto FROM notas");
        citas = columna(c, "SELECT titulo FROM agenda");
        tareas = columna(c, "SELECT texto FROM tareas");
        clips = columna(c, "SELECT contenido FROM portapapeles");
    }
    for (const auto& m : r.notas) EXPECT_TRUE(notas.contains("texto de la nota " + m)) << "nota " << m;
    for (const auto& m : r.borradas) EXPECT_FALSE(notas.contains("texto de la nota " + m)) << "nota borrada " << m;
    for (const auto& m : r.citas) EXPECT_TRUE(citas.contains("Cita " + m)) << "cita " << m;
    for (const auto& m : r.tareas) EXPECT_TRUE(tareas.contains("Tarea " + m)) << "tarea " << m;

    const std::size_t desde = r.clips.size() > CLIPS_QUE_SE_MIRAN ? r.clips.size() - CLIPS_QUE_SE_MIRAN : 0;
    for (std::size_t i = desde; i < r.clips.size(); ++i) {
        const auto& [clase, valor] = r.clips[i];
        if (clase == "clip") {
            EXPECT_TRUE(clips.contains("copiado en la vuelta " + valor)) << "clip " << valor;
            continue;
        }
        EXPECT_TRUE(clips.contains(valor)) << "imagen " << valor;
        // A picture answered as stored has both its files whole.
        const std::string png = leer(kuvo_home / "portapapeles" / (valor + ".png"));
        const std::string jpg = leer(kuvo_home / "portapapeles" / (valor + ".jpg"));
        EXPECT_TRUE(png.starts_with("\x89PNG") && png.ends_with(std::string("IEND\xAE\x42\x60\x82", 8)))
            << "png de " << valor;
        EXPECT_TRUE(jpg.starts_with("\xFF\xD8") && jpg.ends_with("\xFF\xD9")) << "jpg de " << valor;
    }

    if (r.regla) {
        const auto reglas = datos::leer_valor(**d, "preferencias").value_or(Json::array());
        const std::string esperada = "cuando diga la palabra " + *r.regla + " abre la agenda";
        EXPECT_NE(std::find(reglas.begin(), reglas.end(), Json(esperada)), reglas.end()) << "regla " << *r.regla;
    }
    const auto guardados = datos::leer_valor(**d, "ajustes").value_or(Json::object());
    const Json& color = json::campo(guardados, "color");
    const auto posibles = r.posibles("color", r.color, "original");
    EXPECT_TRUE(color.is_string() ? posibles.contains(color.get<std::string>()) : !r.color) << guardados.dump();
}

void MuerteSubita::comprobar_ajustes_de_claude(const Registro& r) {
    auto j = claude::leer_ajustes(ajustes);
    ASSERT_TRUE(j) << j.error().cadena() << "\n" << leer(ajustes);
    // The user's own settings and the other program's hook live through every write.
    EXPECT_EQ((*j)["model"], "opus");
    EXPECT_EQ((*j)["permissions"], json::leer(R"json({"allow":["Bash(ls)"]})json").value());
    EXPECT_NE(leer(ajustes).find("otro-programa --fin"), std::string::npos);
    const auto instalados = claude::programas_instalados(*j);
    std::string estado = "desconectado";
    if (!instalados.empty()) {
        EXPECT_EQ(instalados, std::vector<std::string>{std::string(escritor::PROGRAMA)});
        // All our hooks or none: never half of them.
        for (const auto& e : claude::EVENTOS) {
            const auto orden = claude::orden_de_gancho(escritor::PROGRAMA, e.nombre);
            EXPECT_NE(leer(ajustes).find(json::escribir(Json(orden))), std::string::npos) << e.nombre;
        }
        estado = "conectado";
    }
    EXPECT_TRUE(r.posibles("claude", r.claude, "desconectado").contains(estado)) << estado;
}

void MuerteSubita::comprobar_modelos(const Registro& r) {
    const bool completo = r.modelo == "completo" && !r.en_vuelo.contains("modelo");
    for (const auto& m : escritor::MODELOS)
        for (const auto& a : m.archivos) {
            const auto final_ = modelos / "Kuvo" / "Modelos" / std::string(m.nombre) / std::string(a.nombre);
            const std::string bueno = parakeet::prueba::contenido_de(a.nombre, a.bytes);
            auto parte = final_;
            parte += ".parte";
            // A file under its own name passes as complete: it must be.
            if (fs::exists(final_)) {
                EXPECT_TRUE(leer(final_) == bueno) << final_;
            } else {
                EXPECT_FALSE(completo) << final_;
            }
            // A part is the start of the file, to be resumed.
            if (fs::exists(parte)) {
                EXPECT_TRUE(bueno.starts_with(leer(parte))) << parte;
            }
        }
}

TEST_F(MuerteSubita, CincuentaMuertesNoPierdenLoHecho) {
    const auto semilla = std::random_device{}();
    SCOPED_TRACE("semilla " + std::to_string(semilla));
    std::mt19937 azar(semilla);
    std::uniform_int_distribution<int> momento(0, 300);
    Escritor e({hub.direccion(), modelos.string()}, entorno(), errores);
    Registro r;
    int partes = 0;
    for (int vuelta = 1; vuelta <= MUERTES; ++vuelta) {
        SCOPED_TRACE("muerte " + std::to_string(vuelta));
        ASSERT_TRUE(e.empezar(std::to_string(vuelta))) << errores_del_escritor();
        std::this_thread::sleep_for(std::chrono::milliseconds(momento(azar)));
        e.matar();
        auto fin = e.fin();
        ASSERT_TRUE(fin) << errores_del_escritor();
        ASSERT_TRUE(WIFSIGNALED(fin->second) && WTERMSIG(fin->second) == SIGKILL) << errores_del_escritor();
        r.anotar(fin->first);
        ASSERT_NO_FATAL_FAILURE(comprobar_almacen(r));
        ASSERT_NO_FATAL_FAILURE(comprobar_ajustes_de_claude(r));
        ASSERT_NO_FATAL_FAILURE(comprobar_modelos(r));
        if (HasFailure()) return;
        std::error_code ec;
        for (fs::recursive_directory_iterator p(modelos, ec), fin; !ec && p != fin; p.increment(ec))
            partes += p->path().extension() == ".parte";
    }
    std::cout << "muerte súbita: " << r.notas.size() << " notas, " << r.citas.size() << " citas, " << r.clips.size()
              << " entradas del portapapeles; " << partes << " descargas cortadas\n";
    // The parts left behind are taken up: one more run completes the download.
    ASSERT_TRUE(e.empezar("una-descarga", false)) << errores_del_escritor();
    auto fin = e.fin();
    ASSERT_TRUE(fin) << errores_del_escritor();
    ASSERT_TRUE(WIFEXITED(fin->second) && WEXITSTATUS(fin->second) == 0) << errores_del_escritor();
    r.modelo = "completo";
    r.en_vuelo.clear();
    comprobar_modelos(r);
}

}  // namespace
}  // namespace kuvo
