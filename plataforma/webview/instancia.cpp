/*
 * Keeps one running copy per user by means of a Unix stream socket. tomar() prepares the folder,
 * tries to hand its message to a listener and, when nobody listens, binds the socket itself;
 * escuchar() then serves later starts from a detached thread. The exchange is one line of JSON one
 * way and the line "ok" back, with a single deadline for each connection. The descriptor in
 * Primera has to reach escuchar() before later starts can get an answer.
 */
#include "plataforma/webview/instancia.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "comun/diag.hpp"
#include "comun/json.hpp"

namespace kuvo::plataforma::instancia {

namespace {

constexpr int PLAZO_MS = 2000;
constexpr std::size_t MAXIMO = 64 * 1024;

std::string error_de_sistema(std::string_view que) {
    return std::string(que) + ": " + std::strerror(errno);
}

Resultado<sockaddr_un> direccion(const std::filesystem::path& ruta) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    auto s = ruta.string();
    // sun_path must also hold the closing zero byte: with the 108 bytes Linux gives it, a path of
    // 107 bytes fits and one of 108 is refused.
    if (s.size() >= sizeof(a.sun_path)) return fallo("la ruta del socket de instancia es demasiado larga");
    std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
    return a;
}

bool mismo_usuario(int fd) {
    ucred c{};
    socklen_t n = sizeof c;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &n) == 0 && c.uid == ::getuid();
}

// Waits for the descriptor until the deadline; false when the time is up or it failed.
bool esperar(int fd, short eventos, std::chrono::steady_clock::time_point fin) {
    for (;;) {
        // Worked out afresh on each turn, so a signal does not restart the wait. The cast drops
        // fractions: with 0.6 ms left it gives 0 and the wait ends. A negative time must not reach
        // poll, which would wait forever.
        auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now()).count();
        if (queda <= 0) return false;
        pollfd p{fd, eventos, 0};
        int r = ::poll(&p, 1, static_cast<int>(queda));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

bool escribir_todo(int fd, std::string_view datos, std::chrono::steady_clock::time_point fin) {
    while (!datos.empty()) {
        if (!esperar(fd, POLLOUT, fin)) return false;
        // May take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer into an
        // error return instead of a SIGPIPE, which by default ends the process.
        ssize_t n = ::send(fd, datos.data(), datos.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        datos.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One line, without its line feed; none on time-out, error, or a line longer than the limit.
std::optional<std::string> leer_linea(int fd, std::chrono::steady_clock::time_point fin) {
    std::string s;
    char b[4096];
    // Checked before each read, so the buffer can reach 65536 + 4096 = 69632 bytes, and a line
    // feed found in that last piece still counts.
    while (s.size() <= MAXIMO) {
        if (!esperar(fd, POLLIN, fin)) return std::nullopt;
        ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        if (n == 0) return std::nullopt;
        s.append(b, static_cast<std::size_t>(n));
        if (auto fin_linea = s.find('\n'); fin_linea != std::string::npos) return s.substr(0, fin_linea);
    }
    return std::nullopt;
}

Resultado<void> preparar_carpeta(const std::filesystem::path& carpeta) {
    // Makes one level only, so the parent must exist already. An existing entry is no error here:
    // the checks below decide whether it will do.
    if (::mkdir(carpeta.c_str(), 0700) != 0 && errno != EEXIST) return fallo(error_de_sistema("no se pudo crear " + carpeta.string()));
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails the folder test even when it points
    // to a folder of ours.
    if (::lstat(carpeta.c_str(), &st) != 0) return fallo(error_de_sistema("no se pudo leer " + carpeta.string()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return fallo("la carpeta " + carpeta.string() + " no es una carpeta propia");
    // Any right for group or others counts: mode 0755 & 077 leaves 055, so the folder is set to
    // 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(carpeta.c_str(), 0700) != 0)
        return fallo(error_de_sistema("no se pudo proteger " + carpeta.string()));
    return {};
}

enum class Conexion { entregado, nadie, ajeno, fallido };

// Makes one attempt and keeps no descriptor open afterwards. Of the results only nadie lets
// tomar() take over the socket; the other three end its search.
Conexion entregar(const sockaddr_un& a, const Mensaje& m) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Conexion::fallido;
    auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(PLAZO_MS);
    int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (r != 0 && errno == EINPROGRESS) {
        int e = 0;
        socklen_t n = sizeof e;
        // Writable means the attempt has ended, not that it succeeded: SO_ERROR holds the outcome,
        // which goes into errno for the test below.
        r = esperar(fd, POLLOUT, fin) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &n) == 0 && e == 0 ? 0 : -1;
        if (r != 0 && e) errno = e;
    }
    if (r != 0) {
        // ECONNREFUSED means a socket file without a listener, ENOENT no file at all. A time-out
        // is neither, so a slow copy does not lose its socket.
        bool nadie = errno == ECONNREFUSED || errno == ENOENT;
        ::close(fd);
        return nadie ? Conexion::nadie : Conexion::fallido;
    }
    if (!mismo_usuario(fd)) {
        ::close(fd);
        return Conexion::ajeno;
    }
    Json j = Json::object();
    j["argumentos"] = m.argumentos;
    j["carpeta"] = m.carpeta;
    bool ok = escribir_todo(fd, json::escribir(j) + "\n", fin);
    auto respuesta = ok ? leer_linea(fd, fin) : std::nullopt;
    ::close(fd);
    return respuesta && *respuesta == "ok" ? Conexion::entregado : Conexion::fallido;
}

}  // namespace

std::filesystem::path ruta_por_defecto() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset. With /tmp as the temporary folder and user id 1000 the
    // fallback is /tmp/dev.kuvo.app-1000/instancia; the id keeps users apart in a shared folder.
    std::filesystem::path base = xdg && *xdg ? std::filesystem::path(xdg) / "dev.kuvo.app"
                                             : std::filesystem::temp_directory_path() /
                                                   ("dev.kuvo.app-" + std::to_string(::getuid()));
    return base / "instancia";
}

Resultado<std::variant<Primera, Segunda>> tomar(const std::filesystem::path& ruta, const Mensaje& propio) {
    if (auto c = preparar_carpeta(ruta.parent_path()); !c) return fallo(c.error());
    auto a = direccion(ruta);
    if (!a) return fallo(a.error());
    for (int intento = 0; intento < 3; ++intento) {
        switch (entregar(*a, propio)) {
            case Conexion::entregado: return Segunda{};
            case Conexion::ajeno: return fallo("el socket de instancia pertenece a otro usuario");
            case Conexion::fallido:
                // A copy that is there but did not answer in time: it owns the socket, so we do not.
                return fallo("la copia de Kuvo en marcha no respondió");
            case Conexion::nadie: break;
        }
        // Nobody listens: a socket left by a copy that ended goes, and we take its place.
        ::unlink(ruta.c_str());
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fallo(error_de_sistema("socket de instancia"));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) == 0) {
            ::chmod(ruta.c_str(), 0600);
            if (::listen(fd, 8) == 0) return Primera{fd};
            ::close(fd);
            return fallo(error_de_sistema("socket de instancia"));
        }
        // close may overwrite errno, so the bind error is kept for the test and the message.
        int e = errno;
        ::close(fd);
        if (e != EADDRINUSE) {
            errno = e;
            return fallo(error_de_sistema("socket de instancia"));
        }
        // Another start bound it a moment ago: hand the message to it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fallo("no se pudo tomar el socket de instancia");
}

void escuchar(Primera primera, std::function<void(Mensaje)> al_llegar) {
    int servidor = primera.socket;
    std::thread([servidor, al_llegar = std::move(al_llegar)] {
        for (;;) {
            int fd = ::accept4(servidor, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                // These errors can pass, and the pause keeps the loop from spinning while
                // descriptors are short. Others end the thread, and with it the service.
                if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                diag::linea("instancia", error_de_sistema("el socket de instancia dejó de aceptar"));
                return;
            }
            if (!mismo_usuario(fd)) {
                ::close(fd);
                continue;
            }
            auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(PLAZO_MS);
            auto linea = leer_linea(fd, fin);
            std::optional<Mensaje> m;
            if (linea) {
                auto j = json::leer(*linea);
                if (j && j->is_object()) {
                    Mensaje n;
                    for (const auto& e : json::lista(*j, "argumentos"))
                        if (e.is_string()) n.argumentos.push_back(e.get<std::string>());
                    n.carpeta = json::texto(*j, "carpeta");
                    m = std::move(n);
                }
            }
            // Answered before the callback runs, so the later start does not wait for it. A
            // malformed message gets no answer, which its sender sees as fallido. The callback
            // runs on this thread, so a slow one holds up the next connection.
            if (m) escribir_todo(fd, "ok\n", fin);
            ::close(fd);
            if (m) al_llegar(std::move(*m));
        }
    }).detach();
}

}  // namespace kuvo::plataforma::instancia
