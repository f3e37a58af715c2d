#include "app/claude/gancho.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "app/claude/canal.hpp"
#include "comun/texto.hpp"

namespace kuvo::claude {

namespace {

constexpr std::size_t BUFER_LINEA = 8192;
constexpr std::size_t MAXIMO_RESPUESTA = 2 * 1024 * 1024;
// Hook input is a few levels deep; writing a value back is recursive, so a hostile nesting could
// exhaust the stack.
constexpr int PROFUNDIDAD_MAXIMA = 512;

std::string compacto(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool es_utf8(std::string_view s) { return texto::reparar_utf8(s) == s; }

}  // namespace

bool demasiado_anidado(std::string_view s) {
    int nivel = 0;
    bool en_texto = false, escapado = false;
    for (char c : s) {
        if (en_texto) {
            if (escapado) escapado = false;
            else if (c == '\\') escapado = true;
            else if (c == '"') en_texto = false;
        } else if (c == '"') {
            en_texto = true;
        } else if (c == '[' || c == '{') {
            if (++nivel > PROFUNDIDAD_MAXIMA) return true;
        } else if (c == ']' || c == '}') {
            --nivel;
        }
    }
    return false;
}

namespace {

// At most `maximo` bytes until the end of the input; none on a read error.
std::optional<std::string> leer_entrada(int fd, std::size_t maximo) {
    std::string s;
    char buf[65536];
    while (s.size() < maximo) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, maximo - s.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}

bool enviar_todo(int fd, std::string_view datos) {
    while (!datos.empty()) {
        ssize_t n = ::send(fd, datos.data(), datos.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        datos.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Bytes up to and including the first line feed, or to the end of the stream.
std::optional<std::string> leer_linea(int fd) {
    std::string s;
    char buf[BUFER_LINEA];
    while (s.size() < MAXIMO_RESPUESTA) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        s.append(buf, static_cast<std::size_t>(n));
        if (auto fin = s.find('\n'); fin != std::string::npos) {
            s.resize(fin + 1);
            break;
        }
    }
    return s;
}

std::vector<std::string> etiquetas(const Json& pregunta) {
    std::vector<std::string> salida;
    for (const Json& o : json::lista(pregunta, "options")) {
        const Json& e = json::campo(o, "label");
        if (e.is_string()) salida.push_back(e.get<std::string>());
    }
    return salida;
}

bool respuesta_valida(const Json& pregunta, const Json& respuesta) {
    const auto opciones = etiquetas(pregunta);
    auto es_opcion = [&](const std::string& s) { return std::find(opciones.begin(), opciones.end(), s) != opciones.end(); };
    const Json& varias = json::campo(pregunta, "multiSelect");
    if (respuesta.is_string()) return !(varias.is_boolean() && varias.get<bool>()) && es_opcion(respuesta.get<std::string>());
    if (!respuesta.is_array()) return false;
    if (!(varias.is_boolean() && varias.get<bool>()) || respuesta.empty() || opciones.empty()) return false;
    std::set<std::string> vistas;
    for (const Json& e : respuesta) {
        if (!e.is_string()) return false;
        const auto& s = e.get_ref<const std::string&>();
        if (!vistas.insert(s).second || !es_opcion(s)) return false;
    }
    return true;
}

std::optional<Json> respuestas_actualizadas(std::string_view texto, const Json& tool_input) {
    Json leido = Json::parse(texto, nullptr, false);
    if (leido.is_discarded()) return std::nullopt;
    const Json& respuestas = json::campo(leido, "answers");
    if (!respuestas.is_object()) return std::nullopt;
    const Json& preguntas = json::campo(tool_input, "questions");
    if (!preguntas.is_array() || preguntas.empty() || preguntas.size() != respuestas.size()) return std::nullopt;
    for (const Json& p : preguntas) {
        const Json& q = json::campo(p, "question");
        if (!q.is_string()) return std::nullopt;
        auto r = respuestas.find(q.get_ref<const std::string&>());
        if (r == respuestas.end() || !respuesta_valida(p, *r)) return std::nullopt;
    }
    if (!tool_input.is_object()) return std::nullopt;
    Json actualizado = tool_input;
    actualizado["answers"] = respuestas;  // keeps the member's place when it is already there
    return actualizado;
}

struct Desenlace {
    bool a_tiempo = false;
    std::optional<std::string> salida;
};

Desenlace correr_con_plazo(std::string_view evento, const OpcionesGancho& opciones) {
    struct Buzon {
        std::mutex cerrojo;
        std::condition_variable listo;
        bool hecho = false;
        std::optional<std::string> salida;
    };
    auto buzon = std::make_shared<Buzon>();
    const auto plazo = evento == EVENTO_PERMISO ? opciones.plazo_permiso : opciones.plazo_otros;
    try {
        std::thread([buzon, evento = std::string(evento), opciones] {
            auto r = enviar_al_canal(evento, opciones);
            std::lock_guard g(buzon->cerrojo);
            buzon->salida = std::move(r);
            buzon->hecho = true;
            buzon->listo.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {true, std::nullopt};
    }
    const auto limite = std::chrono::steady_clock::now() + plazo;
    std::unique_lock g(buzon->cerrojo);
    if (!buzon->listo.wait_until(g, limite, [&] { return buzon->hecho; })) return {};
    return {true, std::move(buzon->salida)};
}

}  // namespace

std::string mensaje_gancho(std::string_view evento, const Json& datos) {
    Json m = Json::object();
    m["evento"] = std::string(evento);
    m["datos"] = datos;
    return compacto(m);
}

Json leer_datos(std::string_view texto) {
    if (demasiado_anidado(texto)) return nullptr;
    Json j = Json::parse(texto, nullptr, false);
    return j.is_discarded() ? Json(nullptr) : j;
}

std::optional<std::string> respuesta_permiso(std::string_view respuesta, const Json& tool_input) {
    Json decision = Json::object();
    if (respuesta == "permitir") {
        decision["behavior"] = "allow";
    } else if (respuesta == "denegar") {
        decision["behavior"] = "deny";
        decision["message"] = TEXTO_DENEGADO;
    } else if (respuesta.starts_with("{")) {
        auto actualizado = respuestas_actualizadas(respuesta, tool_input);
        if (!actualizado) return std::nullopt;
        decision["behavior"] = "allow";
        decision["updatedInput"] = std::move(*actualizado);
    } else {
        return std::nullopt;
    }
    Json salida = Json::object();
    salida["hookSpecificOutput"]["hookEventName"] = EVENTO_PERMISO;
    salida["hookSpecificOutput"]["decision"] = std::move(decision);
    return compacto(salida);
}

std::optional<std::string> enviar_al_canal(std::string_view evento, const OpcionesGancho& opciones) {
    auto entrada = leer_entrada(opciones.entrada, MAXIMO_ENTRADA);
    if (!entrada || !es_utf8(*entrada)) return std::nullopt;
    const Json datos = leer_datos(*entrada);

    const auto ruta = opciones.canal.empty() ? ruta_del_canal() : opciones.canal;
    const Conexion c = conectar_al_canal(ruta, opciones.usuario.value_or(::getuid()));
    if (c.fd < 0) return std::nullopt;
    struct Cierre {
        int fd;
        ~Cierre() { ::close(fd); }
    } cierre{c.fd};

    if (!enviar_todo(c.fd, mensaje_gancho(evento, datos)) || !enviar_todo(c.fd, "\n")) return std::nullopt;
    if (evento != EVENTO_PERMISO) return std::nullopt;

    auto linea = leer_linea(c.fd);
    if (!linea || !es_utf8(*linea)) return std::nullopt;
    const Json& tool_input = json::campo(datos, "tool_input");
    return respuesta_permiso(texto::recortar(*linea), tool_input);
}

std::optional<std::string> esperar_gancho(std::string_view evento, const OpcionesGancho& opciones) {
    return correr_con_plazo(evento, opciones).salida;
}

int ejecutar_gancho(std::string_view evento, const OpcionesGancho& opciones) {
    const char* entorno = std::getenv("CLAUDE_CODE_ENTRYPOINT");
    if (!entorno || std::string_view(entorno) != "claude-desktop") return 0;
    // A closed pipe must give an error, not a death by signal: the exit code is always 0.
    ::signal(SIGPIPE, SIG_IGN);
    auto d = correr_con_plazo(evento, opciones);
    if (d.salida) {
        std::string_view s = *d.salida;
        while (!s.empty()) {
            ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // The worker may still be blocked in a read: end without waiting for it or running destructors.
    if (!d.a_tiempo) ::_exit(0);
    return 0;
}

int ejecutar_gancho(std::string_view evento) { return ejecutar_gancho(evento, OpcionesGancho{}); }

int modo_gancho(std::span<char* const> argumentos) {
    if (argumentos.size() < 2 || !argumentos[1] || std::string_view(argumentos[1]) != "--claude-hook") return 0;
    const std::string_view evento = argumentos.size() > 2 && argumentos[2] ? argumentos[2] : "";
    return ejecutar_gancho(evento);
}

}  // namespace kuvo::claude
