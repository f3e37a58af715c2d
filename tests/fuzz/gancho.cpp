// The hook's standard input: read from memory and from a descriptor (which must agree), written
// back as the line for the pipe, and a permission answer checked against its questions.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "app/claude/gancho.hpp"
#include "comun/json.hpp"
#include "fuzz.hpp"

using namespace kuvo;

namespace {

std::optional<Json> leer_de_descriptor(std::string_view bytes) {
    const int fd = ::memfd_create("entrada", MFD_CLOEXEC);
    fuzz::exigir(fd >= 0, "gancho: memfd_create falló");
    std::string_view resto = bytes;
    while (!resto.empty()) {
        const ssize_t e = ::write(fd, resto.data(), resto.size());
        fuzz::exigir(e > 0, "gancho: no se pudo escribir la entrada");
        resto.remove_prefix(static_cast<std::size_t>(e));
    }
    ::lseek(fd, 0, SEEK_SET);
    auto leido = claude::leer_datos_de(fd);
    ::close(fd);
    return leido;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    // The input, then after a NUL the line the running program answers a permission request with.
    const auto [entrada, respuesta] = fuzz::partir(fuzz::como_texto(datos, n), std::string_view("\0", 1));

    const auto en_memoria = claude::leer_datos(entrada);
    const auto del_descriptor = leer_de_descriptor(entrada);
    fuzz::exigir(en_memoria == del_descriptor, "gancho: la lectura de memoria y la del descriptor no coinciden");
    if (!en_memoria) return 0;

    const std::string linea = claude::mensaje_gancho(claude::EVENTO_PERMISO, *en_memoria);
    fuzz::exigir(linea.find('\n') == std::string::npos, "gancho: el mensaje lleva un salto de línea");
    auto releido = json::leer(linea);
    fuzz::exigir(releido && json::campo(*releido, "datos") == *en_memoria, "gancho: el mensaje no se lee como lo leído");

    if (auto salida = claude::respuesta_permiso(claude::recortar_blancos(respuesta), json::campo(*en_memoria, "tool_input")))
        fuzz::exigir(json::leer(*salida).has_value(), "gancho: la salida del permiso no es JSON");
    return 0;
}
