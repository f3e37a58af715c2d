// The URI lists that a drag hands the drop window.

#include <gtest/gtest.h>

#include "plataforma/webview/soltar.hpp"

namespace kuvo::plataforma::soltar {
namespace {

// Each list goes through rutas_de_lista, which keeps the local file entries in their order and
// skips the others without failing the whole list.
TEST(SoltarLista, SoloRutasLocalesEnOrden) {
    struct Caso {
        const char* que;
        std::string lista;
        Rutas esperadas;
    };
    // Percent escapes decode to raw bytes: %C3%B1 gives the two bytes of ñ, and %FF stays the
    // single byte 0xff, since a file name need not be UTF-8. A host is accepted only when empty or
    // localhost.
    const Caso casos[] = {
        {"dos archivos, CRLF", "file:///home/ana/a.txt\r\nfile:///home/ana/Fotos\r\n", {"/home/ana/a.txt", "/home/ana/Fotos"}},
        {"escapes", "file:///tmp/con%20espacio/%C3%B1.pdf\r\n", {"/tmp/con espacio/ñ.pdf"}},
        {"nombre que no es UTF-8", "file:///tmp/a%FF.txt\r\n", {std::string("/tmp/a\xff.txt")}},
        {"comentarios y enlaces web fuera", "# copiado\r\nhttps://example.org/x.pdf\r\nfile:///b\r\n", {"/b"}},
        {"localhost vale", "file://localhost/etc/hosts\r\n", {"/etc/hosts"}},
        {"otra máquina no", "file://servidor/compartido/a.txt\r\n", {}},
        {"texto suelto no", "hola, esto es texto\n", {}},
        {"vacía", "", {}},
    };
    for (const auto& c : casos) EXPECT_EQ(rutas_de_lista(c.lista), c.esperadas) << c.que;
}

}  // namespace
}  // namespace kuvo::plataforma::soltar
