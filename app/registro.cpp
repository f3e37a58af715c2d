#include "app/registro.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kuvo::registro {

std::atomic<bool> REABRIR_REGISTRO{false};

namespace {

// Whole text or nothing more: a failed write drops the rest.
bool escribir_todo(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

int abrir_archivo(const std::filesystem::path& ruta) {
    int fd;
    do {
        fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void escribir_bloque(Escritor& e, std::string_view bloque) {
    if (REABRIR_REGISTRO.exchange(false)) {
        int nuevo = abrir_archivo(e.ruta);
        if (nuevo >= 0) {
            if (e.archivo >= 0) ::close(e.archivo);
            e.archivo = nuevo;
            e.escritos = 0;
            e.al_empezar_linea = true;
        }
    }
    // The check comes before the write, so the block that crosses the limit still goes in whole.
    if (e.escritos > LIMITE) return;

    std::size_t inicio = 0;
    while (inicio < bloque.size()) {
        std::size_t nl = bloque.find('\n', inicio);
        std::size_t fin = nl == std::string_view::npos ? bloque.size() : nl + 1;
        if (e.al_empezar_linea) {
            std::string sello = tiempo::hora_con_milisegundos(e.reloj->pared());
            sello.push_back(' ');
            escribir_todo(e.archivo, sello.data(), sello.size());
        }
        escribir_todo(e.archivo, bloque.data() + inicio, fin - inicio);
        e.al_empezar_linea = bloque[fin - 1] == '\n';
        inicio = fin;
    }
    e.escritos += bloque.size();
}

namespace {

// Waits until the pipe has something or the stop arrives; false on a failure of the wait. Once
// stopping, reads no longer block: an empty pipe then ends the writer.
bool esperar(const Arranque& a, bool& parando) {
    if (parando || a.parar < 0) return true;
    for (;;) {
        pollfd fds[2] = {{a.lectura, POLLIN, 0}, {a.parar, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents != 0) {
            parando = true;
            const int banderas = ::fcntl(a.lectura, F_GETFL);
            if (banderas < 0 || ::fcntl(a.lectura, F_SETFL, banderas | O_NONBLOCK) < 0) return false;
        }
        return true;
    }
}

}  // namespace

void copiar_stderr(Arranque a) {
    Escritor e{a.ruta, a.archivo, 0, true, a.reloj};
    char buf[4096];
    bool parando = false;
    for (;;) {
        if (!esperar(a, parando)) break;
        ssize_t n = ::read(a.lectura, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view bloque(buf, static_cast<std::size_t>(n));
        // The inherited stream gets every block as read, stamps only go into the file.
        if (a.heredado >= 0) escribir_todo(a.heredado, bloque.data(), bloque.size());
        escribir_bloque(e, bloque);
    }
    ::close(a.lectura);
    if (a.parar >= 0) ::close(a.parar);
    if (a.heredado >= 0) ::close(a.heredado);
    if (e.archivo >= 0) ::close(e.archivo);
}

}  // namespace kuvo::registro
