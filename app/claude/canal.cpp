/*
 * Works out the socket's path from the environment and the user, and connects to it. Both ends
 * must arrive at the same path, so they need the same XDG_RUNTIME_DIR or temporary folder and the
 * same user name. conectar_al_canal gives out a descriptor only after the peer's user id matches;
 * from then on the caller owns it and must close it.
 */
#include "app/claude/canal.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/claude/claude.hpp"

namespace kuvo::claude {

namespace {

std::string variable(const char* nombre) {
    const char* v = std::getenv(nombre);
    return v ? std::string(v) : std::string();
}

}  // namespace

std::string usuario_actual() {
    for (const char* nombre : {"USER", "LOGNAME"}) {
        auto v = variable(nombre);
        if (!v.empty()) return v;
    }
    char buf[4096];
    passwd pw{};
    passwd* hallado = nullptr;
    // A return of 0 with `hallado` null means that the user has no entry. pw_name points into
    // `buf`, so it is copied into the result before returning.
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &hallado) == 0 && hallado && hallado->pw_name)
        return hallado->pw_name;
    return {};
}

std::string nombre_canal() { return "kuvo-claude-" + filtrar_usuario(usuario_actual()); }

std::filesystem::path carpeta_del_canal() {
    // The same folder as the single-instance socket, so that one 0700 folder guards both.
    auto xdg = variable("XDG_RUNTIME_DIR");
    if (!xdg.empty()) return std::filesystem::path(xdg) / "dev.kuvo.app";
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    // The user id in the name keeps users apart in a shared folder, as in
    // "/tmp/dev.kuvo.app-1000".
    return tmp / ("dev.kuvo.app-" + std::to_string(::getuid()));
}

std::filesystem::path ruta_del_canal() { return carpeta_del_canal() / nombre_canal(); }

std::optional<uid_t> usuario_del_otro(int fd) {
    ucred c{};
    socklen_t n = sizeof c;
    // The kernel supplies these credentials; the peer does not send them.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &n) != 0) return std::nullopt;
    return c.uid;
}

Conexion conectar_al_canal(const std::filesystem::path& ruta, uid_t usuario, std::chrono::milliseconds ventana,
                           std::chrono::milliseconds pausa) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string s = ruta.string();
    // `>=` keeps room for the closing zero. A path too long is refused, since a truncated one
    // would name another socket.
    if (s.size() >= sizeof a.sun_path) return {};
    std::memcpy(a.sun_path, s.c_str(), s.size() + 1);

    const auto inicio = std::chrono::steady_clock::now();
    for (;;) {
        // Non-blocking, so that a full queue answers EAGAIN instead of making us wait.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return {};
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
            auto otro = usuario_del_otro(fd);
            // Back to blocking for the caller, whose reads and writes take EAGAIN as a failure.
            int banderas = ::fcntl(fd, F_GETFL);
            if (!otro || *otro != usuario || banderas < 0 || ::fcntl(fd, F_SETFL, banderas & ~O_NONBLOCK) != 0) {
                ::close(fd);
                return {};
            }
            return {fd};
        }
        // Saved first, because close may overwrite errno.
        const int e = errno;
        ::close(fd);
        if (e != EAGAIN) return {};
        // Tested after an attempt, so even a window of 0 tries once.
        if (std::chrono::steady_clock::now() - inicio >= ventana) return {};
        std::this_thread::sleep_for(pausa);
    }
}

}  // namespace kuvo::claude
