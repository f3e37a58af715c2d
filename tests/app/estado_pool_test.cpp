// The blocking pool starts its threads as jobs come: jobs that can only finish together still all
// run at once, up to the pool's bound.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/estado/estado.hpp"

namespace kuvo::estado {
namespace {

using namespace std::chrono_literals;

TEST(PoolBloqueante, CreceHastaCorrerALaVezTodoLoQueSeLeDa) {
    const unsigned n = hilos_del_pool() - 2;
    std::mutex m;
    std::condition_variable cambio;
    unsigned dentro = 0, juntos = 0, terminados = 0;
    for (unsigned i = 0; i < n; ++i)
        bloqueante(
            [&] {
                std::unique_lock g(m);
                ++dentro;
                cambio.notify_all();
                // Each job waits (bounded) until all are running.
                return cambio.wait_for(g, 10s, [&] { return dentro == n; });
            },
            [&](Resultado<bool> r) {
                std::lock_guard g(m);
                if (r && *r) ++juntos;
                ++terminados;
                cambio.notify_all();
            });
    std::unique_lock g(m);
    ASSERT_TRUE(cambio.wait_for(g, 20s, [&] { return terminados == n; })) << dentro << " of " << n << " ran";
    EXPECT_EQ(juntos, n);
}

}  // namespace
}  // namespace kuvo::estado
