#include "sistema/hilo_gtk.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kuvo {
namespace {

using namespace std::chrono_literals;

// With no loop running the caller runs the job itself; with a loop running, the loop's thread does;
// a loop too busy to take it in time gets the fallback, and the job never runs afterwards (it may
// refer to arguments that are gone by then).
TEST(HiloGtk, EnElHiloDelBucleOLaRespuestaDeRepuesto) {
    const auto propio = std::this_thread::get_id();
    EXPECT_EQ(sistema::en_hilo_gtk([] { return std::this_thread::get_id(); }, std::thread::id{}), propio);

    GMainLoop* bucle = g_main_loop_new(nullptr, FALSE);
    std::thread::id del_bucle;
    std::thread hilo([&] {
        del_bucle = std::this_thread::get_id();
        g_main_loop_run(bucle);
    });
    for (int i = 0; i < 500 && !g_main_loop_is_running(bucle); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(g_main_loop_is_running(bucle));
    EXPECT_EQ(sistema::en_hilo_gtk([] { return std::this_thread::get_id(); }, std::thread::id{}), del_bucle);

    std::atomic<bool> ocupado{true};
    g_main_context_invoke(nullptr, [](gpointer p) -> gboolean {
        while (static_cast<std::atomic<bool>*>(p)->load()) g_usleep(1000);
        return G_SOURCE_REMOVE;
    }, &ocupado);
    std::atomic<int> corridas{0};
    EXPECT_EQ(sistema::en_hilo_gtk([&] { return ++corridas; }, -1, 100ms), -1);
    ocupado = false;
    // Once free, the loop takes what was queued after the dropped job.
    EXPECT_EQ(sistema::en_hilo_gtk([] { return 7; }, -1), 7);
    EXPECT_EQ(corridas.load(), 0);

    g_main_loop_quit(bucle);
    hilo.join();
    g_main_loop_unref(bucle);
}

}  // namespace
}  // namespace kuvo
