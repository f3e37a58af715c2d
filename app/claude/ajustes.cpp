/*
 * Adds, removes and reports the entries that make Claude Code run this program on its events.
 * conectar and desconectar take the same path: leer_ajustes parses the file or refuses it,
 * grupos_ajenos strips our entries from the event lists, and guardar_ajustes backs up the old text
 * before replacing it. conexion only reads. Our entries are recognised by "--claude-hook" in their
 * command, so orden_de_gancho must go on writing it. No state is kept here between calls: the
 * settings file holds it all.
 */
#include "app/claude/ajustes.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/claude/claude.hpp"
#include "app/claude/gancho.hpp"
#include "comun/texto.hpp"

namespace kuvo::claude {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NO_LEO = "no pude leer su settings.json";
constexpr std::string_view NO_JSON = "su settings.json no es JSON válido: no lo toco";
constexpr std::string_view NO_OBJETO = "su settings.json no es lo que espero: no lo toco";
constexpr std::string_view NO_GANCHOS = "«hooks» no es lo que espero: no lo toco";
constexpr std::string_view NO_COPIA = "no pude guardar la copia: no toco nada";
constexpr std::string_view RUTA_RARA = "la ruta de Kuvo tiene caracteres que la orden no admite: no lo toco";

// Reads errno, so it has to come right after the failed call, before another one can change it.
std::string del_sistema(std::string_view que) { return std::string(que) + ": " + std::strerror(errno); }

// HOME wins when it is set and not empty; otherwise the user database is asked. The strings in
// `pw` point into `buf`, so the folder is returned as a copy.
std::string carpeta_personal() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    char buf[4096];
    passwd pw{};
    passwd* hallado = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &hallado) == 0 && hallado && hallado->pw_dir) return hallado->pw_dir;
    return {};
}

// Looks for the marker and not for a program path, so entries written by a copy installed
// elsewhere count as ours too.
bool contiene_orden_nuestra(const Json& entrada) {
    const Json& orden = json::campo(entrada, "command");
    return orden.is_string() && orden.get_ref<const std::string&>().find("--claude-hook") != std::string::npos;
}

// Claude Code runs the command through a shell: these would change what it runs.
bool admite_la_orden(std::string_view ruta) { return ruta.find_first_of("\"$`\\\n\r") == std::string_view::npos; }

// Folds only A to Z; bytes outside ASCII must match exactly, so "É" and "é" differ.
bool iguales_sin_mayusculas_ascii(std::string_view a, std::string_view b) {
    auto bajar = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return bajar(x) == bajar(y); });
}

// Builds {"hooks": [{"type": "command", "command": ..., "timeout": ...}]}, a group of its own with
// a single entry.
Json grupo_nuestro(const std::string& programa, const EventoDeGancho& e) {
    Json entrada = Json::object();
    entrada["type"] = "command";
    entrada["command"] = orden_de_gancho(programa, e.nombre);
    entrada["timeout"] = e.timeout;
    Json grupo = Json::object();
    grupo["hooks"] = Json::array({std::move(entrada)});
    return grupo;
}

// Writes all of `datos` to a new file at `ruta` with `modo`, and makes it durable.
bool escribir_archivo(const fs::path& ruta, std::string_view datos, mode_t modo) {
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, instead of
    // writing to wherever it points.
    int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, modo);
    if (fd < 0) return false;
    // open filters the mode through the umask and ignores it for a file that already exists, so
    // the exact mode is set here.
    bool ok = ::fchmod(fd, modo) == 0;
    while (ok && !datos.empty()) {
        // A write may take only part of the data; the loop drops what was written and goes on with
        // the rest.
        ssize_t n = ::write(fd, datos.data(), datos.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else datos.remove_prefix(static_cast<std::size_t>(n));
    }
    ok = ok && ::fsync(fd) == 0;
    // close may change errno, and the caller's message has to name the step that failed.
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

std::optional<std::string> leer_archivo(const fs::path& ruta, int& error) {
    int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    std::string s;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        s.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return s;
}

// Makes the rename itself durable, since that is a change to the folder and not to the file.
// Failures are ignored: by then the settings are already replaced.
void sincronizar_carpeta(const fs::path& carpeta) {
    int fd = ::open(carpeta.empty() ? "." : carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

fs::path ruta_ajustes() {
    if (const char* v = std::getenv("KUVO_CLAUDE_AJUSTES")) return fs::path(v);
    const auto casa = carpeta_personal();
    return (casa.empty() ? fs::path() : fs::path(casa)) / ".claude" / "settings.json";
}

std::string ruta_del_programa() {
    std::error_code ec;
    const fs::path propio = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    // The sibling is chosen only if this user may execute it.
    const fs::path hermano = propio.parent_path() / "kuvo-gancho";
    const fs::path elegido = ::access(hermano.c_str(), X_OK) == 0 ? hermano : propio;
    return texto::reparar_utf8(elegido.string());
}

// Escapes nothing: conectar first refuses, through admite_la_orden, the characters that would
// break out of the quotes. Program /opt/kuvo/kuvo-gancho with event Stop gives
// "/opt/kuvo/kuvo-gancho" --claude-hook Stop, quotes included.
std::string orden_de_gancho(std::string_view programa, std::string_view evento) {
    std::string s = "\"";
    s += programa;
    s += "\" --claude-hook ";
    s += evento;
    return s;
}

Resultado<Json> leer_ajustes(const fs::path& ruta) {
    int error = 0;
    auto texto = leer_archivo(ruta, error);
    if (!texto) {
        // ENOTDIR, where a part of the path is not a folder, counts as a missing file too.
        if (error == ENOENT || error == ENOTDIR) return Json::object();
        return fallo(std::string(NO_LEO));
    }
    // Repairing changes only text with invalid UTF-8. Such a file is refused, because writing it
    // back would lose the original bytes.
    if (texto::reparar_utf8(*texto) != *texto) return fallo(std::string(NO_LEO));
    // A blank file is taken as empty settings and not as broken JSON.
    if (texto::recortar(*texto).empty()) return Json::object();
    // The parser would skip a byte-order mark, and a repeated key would silently lose one value when
    // we write the file back: both are refused.
    if (texto->starts_with("\xEF\xBB\xBF") || demasiado_anidado(*texto)) return fallo(std::string(NO_JSON));
    auto valor = json::leer(*texto);
    if (!valor) return fallo(std::string(NO_JSON));
    if (!valor->is_object()) return fallo(std::string(NO_OBJETO));
    return std::move(*valor);
}

std::string texto_de_ajustes(const Json& ajustes) {
    // With `replace`, a string that is not valid UTF-8 gets replacement characters; the default
    // handler would throw.
    return ajustes.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Resultado<std::string> guardar_ajustes(const fs::path& ruta_dada, const Json& ajustes, std::time_t hora) {
    // Through a link to its target: replacing the link itself would cut it from the file it names.
    fs::path ruta = ruta_dada;
    std::error_code ec;
    if (fs::is_symlink(ruta, ec)) {
        auto destino = fs::weakly_canonical(ruta, ec);
        if (ec) return fallo(std::string(NO_LEO));
        ruta = destino;
    }
    const fs::path carpeta = ruta.parent_path();
    if (!carpeta.empty()) {
        fs::create_directories(carpeta, ec);
        if (ec) return fallo("no pude crear la carpeta " + carpeta.string() + ": " + ec.message());
    }

    char fecha[32];
    std::tm local{};
    ::localtime_r(&hora, &local);
    std::strftime(fecha, sizeof fecha, "%Y%m%d-%H%M%S", &local);
    const fs::path copia = carpeta / (std::string("settings.json.kuvo-") + fecha + ".bak");

    // Only the owner can read a settings file created here; an existing file passes its own mode
    // on to the backup and the new file.
    mode_t modo = 0600;
    struct stat st {};
    if (::stat(ruta.c_str(), &st) == 0) {
        modo = st.st_mode & 07777;
        int error = 0;
        auto viejo = leer_archivo(ruta, error);
        // The backup must be complete before the replacement starts; if reading or copying fails,
        // the settings stay as they were.
        if (!viejo || !escribir_archivo(copia, *viejo, modo)) return fallo(std::string(NO_COPIA));
    }

    fs::path nuevo = ruta;
    // settings.json gives settings.json.kuvo-nuevo in the same folder, since rename cannot replace
    // a file across file systems.
    nuevo.replace_extension("json.kuvo-nuevo");
    if (!escribir_archivo(nuevo, texto_de_ajustes(ajustes), modo)) return fallo(del_sistema("no pude escribir " + nuevo.string()));
    if (::rename(nuevo.c_str(), ruta.c_str()) != 0) return fallo(del_sistema("no pude reemplazar " + ruta.string()));
    sincronizar_carpeta(carpeta);
    return copia.string();
}

std::vector<std::string> programas_instalados(const Json& ajustes) {
    std::vector<std::string> salida;
    PosicionDeGanchos pos;
    const Json& ganchos = json::campo(ajustes, "hooks");
    while (auto p = orden_instalada(ganchos, pos)) salida.push_back(std::move(*p));
    std::sort(salida.begin(), salida.end());
    // unique drops only neighbouring repeats, so the sort has to come first. A full connection
    // names one program seven times, once per event, and leaves one path.
    salida.erase(std::unique(salida.begin(), salida.end()), salida.end());
    return salida;
}

Json grupos_ajenos(const Json& lista) {
    Json salida = Json::array();
    // Anything but an array gives an empty list, so callers that must keep or refuse such a value
    // check it beforehand.
    if (!lista.is_array()) return salida;
    for (const Json& grupo : lista) {
        if (!es_nuestro_gancho(grupo)) {
            salida.push_back(grupo);
            continue;
        }
        // Only our own entries go: another program's entry that shares the group stays with it.
        Json resto = grupo;
        Json entradas = Json::array();
        for (const Json& e : json::lista(grupo, "hooks"))
            if (!contiene_orden_nuestra(e)) entradas.push_back(e);
        if (entradas.empty()) continue;
        // Only this member is replaced; the others of the group came along in the copy.
        resto["hooks"] = std::move(entradas);
        salida.push_back(std::move(resto));
    }
    return salida;
}

// Settings that cannot be read are no error here: `valido` and `conectado` are false and the other
// fields are still filled in.
Json conexion(const fs::path& ruta, const std::string& programa) {
    auto ajustes = leer_ajustes(ruta);
    const auto instalados = ajustes ? programas_instalados(*ajustes) : std::vector<std::string>{};
    Json eventos = Json::array();
    for (const auto& e : EVENTOS) eventos.push_back(e.nombre);
    Json r = Json::object();
    r["conectado"] = !instalados.empty();
    // `conectado` is true for any installed copy, this one only for the given program, so they
    // differ when the entries point to another path.
    r["estaCopia"] = std::any_of(instalados.begin(), instalados.end(),
                                 [&](const std::string& p) { return iguales_sin_mayusculas_ascii(p, programa); });
    r["valido"] = ajustes.has_value();
    r["ajustes"] = texto::reparar_utf8(ruta.string());
    r["eventos"] = std::move(eventos);
    r["orden"] = orden_de_gancho(programa, "<evento>");
    return r;
}

// Every check comes before guardar_ajustes, so a refusal leaves the file untouched. Our old groups
// are taken out before the new one is appended, so connecting again renews the program path
// instead of piling up groups.
Resultado<Json> conectar(const fs::path& ruta, const std::string& programa, std::time_t hora) {
    auto ajustes = leer_ajustes(ruta);
    if (!ajustes) return fallo(std::move(ajustes.error()));
    if (!admite_la_orden(programa)) return fallo(std::string(RUTA_RARA));
    Json ganchos = Json::object();
    if (auto h = ajustes->find("hooks"); h != ajustes->end()) {
        if (!h->is_object()) return fallo(std::string(NO_GANCHOS));
        ganchos = *h;
    }
    for (const auto& e : EVENTOS) {
        const std::string nombre(e.nombre);
        Json lista = Json::array();
        if (auto l = ganchos.find(nombre); l != ganchos.end()) {
            // A group has to be added to this list, so another type is refused here, while
            // desconectar can carry it over unchanged.
            if (!l->is_array()) return fallo("«hooks." + nombre + "» no es lo que espero: no lo toco");
            lista = grupos_ajenos(*l);
        }
        lista.push_back(grupo_nuestro(programa, e));
        ganchos[nombre] = std::move(lista);
    }
    (*ajustes)["hooks"] = std::move(ganchos);
    auto copia = guardar_ajustes(ruta, *ajustes, hora);
    if (!copia) return fallo(std::move(copia.error()));
    return Json{{"copia", *copia}};
}

Resultado<Json> desconectar(const fs::path& ruta, std::time_t hora) {
    auto ajustes = leer_ajustes(ruta);
    if (!ajustes) return fallo(std::move(ajustes.error()));
    // Nothing of ours is installed, so nothing is written; the answer then has no "copia".
    if (programas_instalados(*ajustes).empty()) return Json::object();
    auto h = ajustes->find("hooks");
    if (h == ajustes->end() || !h->is_object()) return fallo(std::string(NO_GANCHOS));

    Json ganchos = Json::object();
    for (const auto& [nombre, valor] : h->items()) {
        if (!valor.is_array()) {
            ganchos[nombre] = valor;
            continue;
        }
        Json resto = grupos_ajenos(valor);
        // An event whose list ends up empty loses its key, and if no event is left "hooks" itself
        // goes below.
        if (!resto.empty()) ganchos[nombre] = std::move(resto);
    }
    Json nuevos = Json::object();
    if (!ganchos.empty()) {
        *h = std::move(ganchos);
        nuevos = std::move(*ajustes);
    } else {
        // The settings' last member takes the place that "hooks" had.
        const auto& miembros = ajustes->get_ref<const Json::object_t&>();
        const auto& [ultimo, valor_ultimo] = miembros.back();
        for (const auto& [clave, valor] : miembros) {
            if (clave == "hooks") {
                // With members a, hooks, b, c the result is a, c, b: c is written at the place of
                // "hooks" and skipped at its own. If "hooks" is last, it simply disappears.
                if (ultimo != "hooks") nuevos[ultimo] = valor_ultimo;
            } else if (clave != ultimo) {
                nuevos[clave] = valor;
            }
        }
    }
    auto copia = guardar_ajustes(ruta, nuevos, hora);
    if (!copia) return fallo(std::move(copia.error()));
    return Json{{"copia", *copia}};
}

// The three commands look up their paths on each call, so a changed environment variable takes
// effect at the next one.
Json claude_conexion() { return conexion(ruta_ajustes(), ruta_del_programa()); }

Resultado<Json> claude_conectar() { return conectar(ruta_ajustes(), ruta_del_programa(), std::time(nullptr)); }

Resultado<Json> claude_desconectar() { return desconectar(ruta_ajustes(), std::time(nullptr)); }

}  // namespace kuvo::claude
