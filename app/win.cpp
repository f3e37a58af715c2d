#include "app/win.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/comun/diag.hpp"

namespace kuvo::win {

namespace {

// "Above normal": a few steps up from the default niceness.
constexpr int PRIORIDAD = -5;

}  // namespace

void quitar_modo_eficiencia() {
    // Threads started later inherit the niceness of the thread that starts them, which is this one
    // during start-up.
    errno = 0;
    int actual = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && actual <= PRIORIDAD) return;
    if (::setpriority(PRIO_PROCESS, 0, PRIORIDAD) != 0)
        diag::linea(std::string("no se pudo subir la prioridad: ") + std::strerror(errno));
}

}  // namespace kuvo::win
