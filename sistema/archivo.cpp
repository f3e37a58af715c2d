#include "sistema/archivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace kuvo::archivo {

namespace {

std::string mensaje_de_errno(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

Abierto& Abierto::operator=(Abierto&& otro) noexcept {
    std::swap(fd, otro.fd);
    tamano = otro.tamano;
    return *this;
}

Abierto::~Abierto() {
    if (fd >= 0) ::close(fd);
}

Resultado<Abierto> abrir_regular(const std::filesystem::path& ruta) {
    // Non-blocking only for the open itself: a FIFO without a writer would hold it forever.
    Abierto a{::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), 0};
    if (a.fd < 0) return fallo(mensaje_de_errno(errno));
    struct stat st;
    if (::fstat(a.fd, &st) != 0) return fallo(mensaje_de_errno(errno));
    if (!S_ISREG(st.st_mode)) return fallo(std::string(NO_ES_REGULAR));
    ::fcntl(a.fd, F_SETFL, ::fcntl(a.fd, F_GETFL) & ~O_NONBLOCK);
    a.tamano = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return a;
}

Resultado<std::string> leer_regular(const std::filesystem::path& ruta, std::size_t limite) {
    auto a = abrir_regular(ruta);
    if (!a) return std::unexpected(std::move(a.error()));
    // One byte of room past the size the file has now: its end is seen without growing the buffer.
    // The buffer is not cleared first: the reads fill it.
    std::string datos;
    auto crecer = [&](std::size_t n) { datos.resize_and_overwrite(n, [](char*, std::size_t m) { return m; }); };
    std::size_t lleno = 0;
    std::size_t tam = std::min<std::size_t>(limite, a->tamano > 0 ? a->tamano + 1 : 65536);
    crecer(tam);
    while (lleno < limite) {
        if (lleno == tam) crecer(tam = std::min(limite, tam * 2 + 65536));
        const ssize_t n = ::read(a->fd, datos.data() + lleno, tam - lleno);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fallo(mensaje_de_errno(errno));
        }
        if (n == 0) break;
        lleno += static_cast<std::size_t>(n);
    }
    datos.resize(lleno);
    return datos;
}

}  // namespace kuvo::archivo
