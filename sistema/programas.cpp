/*
 * Starts outside programs through GLib, collects what they print and limits how long they may
 * take. One function looks a name up on PATH; the other spawns the child and then alternates
 * between asking whether it has ended and briefly polling its output, so the pipe is drained while
 * the child runs. Leaving that loop without an exit status means the time ran out, and the child
 * is then killed and waited for.
 */
#include "sistema/programas.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace kuvo::sistema::programas {

namespace {

using Reloj = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Output beyond this is read and dropped, so a chatty tool never fills the pipe.
constexpr std::size_t MAXIMO_SALIDA = 1 << 20;

// Reads until nothing is left, so the descriptor must be non-blocking or the last read would hang.
// A result of 0 means every writer has closed. The size is tested before appending, so the text
// can pass the limit by up to 4,095 bytes.
void leer_lo_que_haya(int fd, std::string& texto, bool& cerrado) {
    char b[4096];
    for (;;) {
        ssize_t n = ::read(fd, b, sizeof b);
        if (n > 0) {
            if (texto.size() < MAXIMO_SALIDA) texto.append(b, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) cerrado = true;
        return;  // EAGAIN, or an error: nothing more now
    }
}

}  // namespace

std::optional<std::string> buscar(std::string_view nombre) {
    gchar* ruta = g_find_program_in_path(std::string(nombre).c_str());
    if (!ruta) return std::nullopt;
    std::string r = ruta;
    g_free(ruta);
    return r;
}

Resultado<Salida> ejecutar(const std::vector<std::string>& argv, std::chrono::milliseconds plazo, bool capturar) {
    if (argv.empty()) return fallo("no se pudo iniciar el programa");
    std::vector<gchar*> punteros;
    // GLib gets pointers into the caller's strings, and the list has to end in a null.
    for (const auto& a : argv) punteros.push_back(const_cast<gchar*>(a.c_str()));
    punteros.push_back(nullptr);
    // DO_NOT_REAP leaves the child to the waitpid below, which needs it to obtain the exit code.
    auto banderas = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                             G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL |
                                             (capturar ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL));
    GPid pid = 0;
    gint salida = -1;
    GError* e = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, punteros.data(), nullptr, banderas, nullptr, nullptr, &pid, nullptr,
                                  capturar ? &salida : nullptr, nullptr, &e)) {
        Error error("no se pudo iniciar " + argv.front());
        if (e) {
            error.causas.emplace_back(e->message);
            g_error_free(e);
        }
        return std::unexpected(std::move(error));
    }
    if (salida >= 0) ::fcntl(salida, F_SETFL, ::fcntl(salida, F_GETFL) | O_NONBLOCK);

    const auto fin = Reloj::now() + plazo;
    Salida r;
    bool cerrado = salida < 0;
    int estado = 0;
    bool terminado = false;
    while (!terminado) {
        // Checked before the deadline, so a program that has just ended counts as finished even
        // when its time is up.
        if (::waitpid(pid, &estado, WNOHANG) == pid) {
            terminado = true;
            // A child it left behind may keep the pipe open: take what is there and stop.
            if (!cerrado) leer_lo_que_haya(salida, r.texto, cerrado);
            break;
        }
        if (Reloj::now() >= fin) break;
        if (!cerrado) {
            pollfd p{salida, POLLIN, 0};
            // The 20 ms limit bounds how long a silent program's exit can go unnoticed.
            if (::poll(&p, 1, 20) > 0) leer_lo_que_haya(salida, r.texto, cerrado);
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    if (salida >= 0) ::close(salida);
    if (!terminado) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &estado, 0);
        return fallo(argv.front() + " no terminó a tiempo");
    }
    r.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    return r;
}

}  // namespace kuvo::sistema::programas
