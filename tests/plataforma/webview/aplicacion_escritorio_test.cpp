#include "plataforma/webview/aplicacion.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

namespace kuvo::plataforma::webview {
namespace {

using namespace std::chrono_literals;

TEST(AplicacionEscritorio, TrasElBucleNadieEsperaUnaRespuesta) {
    // The threads that end after the loop ask it nothing it can answer: they must not wait out
    // the two-second bound (the whole end of the run has a second and a half).
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "sin DISPLAY: se ejecuta con scripts/con-escritorio";
    auto app = iniciar({});
    ASSERT_TRUE(app) << app.error().mensaje;
    // Asked from another thread, the way the program's own threads ask it: queued for the loop.
    std::async(std::launch::async, [&] { (*app)->salir(0); }).wait();
    EXPECT_EQ((*app)->correr(), 0);

    auto t0 = std::chrono::steady_clock::now();
    auto respuesta = std::async(std::launch::async, [&] { return (*app)->monitor_principal(); });
    ASSERT_EQ(respuesta.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(respuesta.get());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

}  // namespace
}  // namespace kuvo::plataforma::webview
