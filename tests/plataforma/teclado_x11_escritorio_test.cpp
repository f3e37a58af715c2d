#include "plataforma/teclado.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/app/teclas_x11.hpp"

namespace kuvo::plataforma::teclado {
namespace {

using namespace std::chrono_literals;

// A watcher busy elsewhere reads the keys now and then: a tap that starts and ends between two of
// its reads must still be seen, once.
TEST(TecladoX11Escritorio, UnToqueEntreDosLecturasSeVeUnaVez) {
    const char* pantalla = std::getenv("DISPLAY");
    if (!pantalla || !*pantalla) GTEST_SKIP() << "sin DISPLAY: se ejecuta con scripts/con-escritorio";
    auto teclado = x11(pantalla);
    ASSERT_TRUE(teclado) << teclado.error().mensaje;
    Display* d = XOpenDisplay(pantalla);
    ASSERT_TRUE(d);
    ASSERT_TRUE(prueba::tiene_xtest(d));
    EXPECT_EQ(mascara_de((*teclado)->teclas()), 0u);

    const KeyCode win = XKeysymToKeycode(d, XK_Super_L), alt = XKeysymToKeycode(d, XK_Alt_L);
    prueba::teclear(d, {{win, true}, {alt, true}, {alt, false}, {win, false}});
    XSync(d, False);
    // The raw events reach the keyboard's own connection a moment later.
    Mascara vista = 0;
    for (auto limite = std::chrono::steady_clock::now() + 5s; vista == 0 && std::chrono::steady_clock::now() < limite;) {
        vista = mascara_de((*teclado)->teclas());
        if (vista == 0) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(vista, WIN | ALT);
    // Let go, it is gone from the next read.
    EXPECT_EQ(mascara_de((*teclado)->teclas()), 0u);
    XCloseDisplay(d);
}

}  // namespace
}  // namespace kuvo::plataforma::teclado
