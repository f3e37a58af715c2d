#include "plataforma/errores_x11.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace kuvo::plataforma::errores_x11 {
namespace {

// A request the server refuses: the attributes of a window that does not exist.
void pedir_lo_imposible(Display* d) {
    XWindowAttributes a;
    XGetWindowAttributes(d, 0x3fffffff, &a);
    XSync(d, False);
}

TEST(ErroresX11Escritorio, CadaConexionPropiaSeLosQuedaYLasDemasSiguenAlAnterior) {
    const char* pantalla = std::getenv("DISPLAY");
    if (!pantalla || !*pantalla) GTEST_SKIP() << "sin DISPLAY: se ejecuta con scripts/con-escritorio";
    Display* una = XOpenDisplay(pantalla);
    Display* otra = XOpenDisplay(pantalla);
    Display* ajena = XOpenDisplay(pantalla);
    ASSERT_TRUE(una && otra && ajena);

    static std::vector<Display*> del_anterior;
    XSetErrorHandler([](Display* d, XErrorEvent*) {
        del_anterior.push_back(d);
        return 0;
    });
    std::vector<unsigned char> de_una;
    propia(una, [&](const XErrorEvent& e) { de_una.push_back(e.error_code); });
    propia(otra);
    // Registering again (another facility of the same process) keeps both connections its own.
    propia(una, [&](const XErrorEvent& e) { de_una.push_back(e.error_code); });

    pedir_lo_imposible(una);
    pedir_lo_imposible(otra);
    pedir_lo_imposible(ajena);
    EXPECT_EQ(de_una, std::vector<unsigned char>{BadWindow});
    EXPECT_EQ(del_anterior, std::vector<Display*>{ajena});

    // Forgotten, a connection's errors go to the handler before us again.
    olvidar(otra);
    pedir_lo_imposible(otra);
    EXPECT_EQ(del_anterior, (std::vector<Display*>{ajena, otra}));

    olvidar(una);
    for (Display* d : {una, otra, ajena}) XCloseDisplay(d);
}

}  // namespace
}  // namespace kuvo::plataforma::errores_x11
