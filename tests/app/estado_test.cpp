/*
 * Exercises the two places where background work runs, the blocking pool and the runtime, and the
 * orderly end of both. Pool jobs hand their outcome to a callback or to a waiting coroutine, and
 * errors, exceptions and dropped jobs all have to arrive there as a result. The runtime tests
 * check that blocked pool jobs leave its workers free, that a throwing task harms no other, and
 * that the queue and the asynchronous lock work across suspensions. Shutdown cannot be undone, so
 * it is tried in a child process.
 */
#include "app/estado/estado.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "app/estado/asio.hpp"

namespace kuvo::estado {
namespace {

using namespace std::chrono_literals;

// Runs the blocking helper and waits (bounded) for its outcome.
template <class F>
ResultadoDe<F> esperar(F trabajo) {
    // The callback holds this promise by reference, so the frame has to stay alive until the
    // outcome has been delivered.
    std::promise<ResultadoDe<F>> p;
    auto f = p.get_future();
    bloqueante(std::move(trabajo), [&p](ResultadoDe<F> r) { p.set_value(std::move(r)); });
    EXPECT_EQ(f.wait_for(5s), std::future_status::ready);
    return f.get();
}

TEST(Bloqueante, DevuelveElValorSinTocarlo) {
    auto r = esperar([] { return std::string("hola"); });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "hola");

    // A job that returns nothing still reports success, as a result that tests true.
    auto nada = esperar([] {});
    EXPECT_TRUE(nada);
}

TEST(Bloqueante, UnErrorSeQuedaConSuMensajeExterior) {
    auto r = esperar([]() -> Resultado<int> {
        // The context becomes the outer message; the inner "no hay datos" must not come through,
        // not even among the causes.
        return fallo(Error("no hay datos").con_contexto("esa nota ya no está"));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "esa nota ya no está");
    EXPECT_TRUE(r.error().causas.empty());
}

TEST(Bloqueante, UnaExcepcionSeVuelveLaDescripcionDeLaTareaYLaSiguienteFunciona) {
    // The task number depends on what ran before, so the pattern accepts any digits.
    const std::regex con_mensaje("la tarea [0-9]+ falló: boom");
    auto r = esperar([]() -> Resultado<int> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::regex_match(r.error().mensaje, con_mensaje)) << r.error().mensaje;

    // An int carries no what() text, so the message has to end at "falló"; regex_match compares
    // the whole string and would reject a trailing colon.
    auto sin_mensaje = esperar([]() -> int { throw 7; });
    ASSERT_FALSE(sin_mensaje);
    EXPECT_TRUE(std::regex_match(sin_mensaje.error().mensaje, std::regex("la tarea [0-9]+ falló")))
        << sin_mensaje.error().mensaje;

    // A plain job afterwards shows that the exceptions did not leave the pool unusable.
    auto despues = esperar([] { return 42; });
    ASSERT_TRUE(despues);
    EXPECT_EQ(*despues, 42);
}

TEST(Bloqueante, UnTrabajoQueElPoolDescartaSeDaPorCancelado) {
    std::promise<std::optional<std::string>> p;
    auto f = p.get_future();
    {
        asio::thread_pool propio(1);
        // Stopped before the job is handed over, so no worker can pick it up and the outcome has
        // to come from the job being destroyed unrun.
        propio.stop();
        detalle::al_pool_en(
            propio, [] { ADD_FAILURE() << "a stopped pool runs nothing"; },
            [&p](std::optional<std::string> fallido) { p.set_value(std::move(fallido)); });
        propio.join();
    }  // destroying the pool drops the queued job
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    auto fallido = f.get();
    ASSERT_TRUE(fallido);
    EXPECT_TRUE(std::regex_match(*fallido, std::regex("la tarea [0-9]+ se canceló"))) << *fallido;
}

TEST(Runtime, LosTrabajosBloqueantesNoOcupanLosHilosDelRuntime) {
    ASSERT_GE(hilos_del_runtime(), 2u);
    // Two more jobs than the runtime has workers: with 4 workers, 6 jobs. If they ran on those
    // workers, all would be blocked and the task launched below would never start. Staying under
    // the pool's bound lets every job have a thread.
    const unsigned n = hilos_del_runtime() + 2;
    ASSERT_LT(n, hilos_del_pool());
    std::latch soltar(1);
    std::atomic<unsigned> terminados{0};
    for (unsigned i = 0; i < n; ++i)
        bloqueante([&soltar] { soltar.wait(); }, [&terminados](Resultado<void>) { ++terminados; });

    std::promise<void> corrio;
    lanzar([&corrio] { corrio.set_value(); });
    // Checked before the latch opens, while none of the blocking jobs can have finished.
    EXPECT_EQ(corrio.get_future().wait_for(5s), std::future_status::ready);
    soltar.count_down();
    // Waits up to 500 × 10 ms = 5 s. The jobs refer to the latch and the counter on this frame, so
    // they should be done before it goes.
    for (int i = 0; i < 500 && terminados < n; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(terminados.load(), n);
}

TEST(Runtime, VariasTareasCorrenALaVezYUnaQueFallaNoParaLasDemas) {
    // One throwing task per worker: if an exception ended its worker, none would be left for the
    // two tasks below.
    for (unsigned i = 0; i < hilos_del_runtime(); ++i) lanzar([] { throw std::runtime_error("tarea rota"); });
    // Two tasks that only finish when both run at once.
    std::latch juntas(2);
    std::promise<void> a, b;
    lanzar([&] {
        juntas.count_down();
        juntas.wait();
        a.set_value();
    });
    lanzar([&] {
        juntas.count_down();
        juntas.wait();
        b.set_value();
    });
    EXPECT_EQ(a.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(b.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, UnaCorrutinaEsperaAlPoolYRecibeDeUnaCola) {
    Cola<int> cola;
    std::promise<std::pair<int, std::optional<int>>> p;
    // The lambda captures nothing because the closure is a temporary that is gone while the
    // coroutine is suspended; parameters live in the coroutine's own frame. The promise goes by
    // reference and stays valid because the test waits for its future.
    lanzar([](Cola<int> cola, std::promise<std::pair<int, std::optional<int>>>& p) -> Tarea<void> {
        auto r = co_await bloqueante([] { return 20; });
        auto recibido = co_await cola.recibir();
        // 20 from the pool plus 22 from the queue gives 42. The fallbacks make a failure visible:
        // a lost message would give 20 - 100 = -80. The second receive runs after the first and
        // meets the closed queue.
        p.set_value({r.value_or(-1) + recibido.value_or(-100), co_await cola.recibir()});
    }(cola, p));
    // The thread's copy of the queue shares its state with the original: closing it here is what
    // makes the final send on the original fail.
    std::thread([cola] {
        std::this_thread::sleep_for(10ms);
        cola.enviar(22);
        cola.cerrar();
    }).detach();
    auto f = p.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    auto [suma, tras_cerrar] = f.get();
    EXPECT_EQ(suma, 42);
    EXPECT_FALSE(tras_cerrar) << "a closed, empty queue gives none";
    EXPECT_FALSE(cola.enviar(1)) << "a closed queue refuses";
}

TEST(Runtime, ElCerrojoAsincronoDejaPasarDeUnoEnUno) {
    CerrojoAsincrono cerrojo;
    std::atomic<int> dentro{0}, maximo{0}, hechas{0};
    constexpr int tareas = 16;
    for (int i = 0; i < tareas; ++i)
        lanzar([](CerrojoAsincrono cerrojo, std::atomic<int>& dentro, std::atomic<int>& maximo,
                  std::atomic<int>& hechas) -> Tarea<void> {
            // The guard lasts until the coroutine ends, so dentro is lowered before the next task
            // can enter.
            auto guarda = co_await cerrojo.bloquear();
            int ahora = ++dentro;
            int m = maximo.load();
            // Keeps the highest count seen. A failed exchange reloads m, so the loop also stops
            // when another task has already stored a value at least as high.
            while (ahora > m && !maximo.compare_exchange_weak(m, ahora)) {}
            asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
            co_await t.async_wait(asio::use_awaitable);  // suspends while holding the lock
            --dentro;
            ++hechas;
        }(cerrojo, dentro, maximo, hechas));
    for (int i = 0; i < 500 && hechas < tareas; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(hechas.load(), tareas);
    EXPECT_EQ(maximo.load(), 1);
}

TEST(AppState, EmpiezaVacio) {
    auto s = AppState::nuevo(nullptr);
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)->ventana_anterior.leer(), 0u);
    EXPECT_FALSE((*s)->pulsado_voz.leer());
    EXPECT_FALSE((*s)->ultimo_dictado.leer());
    EXPECT_FALSE((*s)->dictado_fijo.leer());
    (*s)->pulsado_voz.poner(std::chrono::steady_clock::now());
    // Taking returns the value and empties the slot in one step, whereas reading leaves it in
    // place.
    EXPECT_TRUE((*s)->pulsado_voz.tomar());
    EXPECT_FALSE((*s)->pulsado_voz.leer()) << "the release handler empties it";
}

}  // namespace
}  // namespace kuvo::estado

// The end of the run: a sleeping loop wakes at once and leaves, the runtime's workers return, and
// the wait for them is over well before its bound. Run in a child process: the end is for good.
TEST(Fin, LosBuclesYElRuntimeSalenEnOrdenAntesDelPlazo) {
    // The checks are folded into the exit code because expectations that fail in the child would
    // not reach the parent. Leaving through _Exit skips destructors and exit handlers while
    // detached threads may still exist.
    EXPECT_EXIT(
        {
            using namespace std::chrono_literals;
            // The runtime is up and busy with nothing.
            std::promise<void> corre;
            kuvo::estado::lanzar([&] { corre.set_value(); });
            corre.get_future().wait();
            std::atomic<int> vueltas{0};
            std::atomic<bool> salio{false};
            std::thread([&] {
                // Declared first, so it is destroyed after salio has been written.
                kuvo::estado::Vuelta vuelta;
                while (kuvo::estado::dormir(1h)) ++vueltas;
                salio = true;
            }).detach();
            // A loop that sleeps on a condition of its own is woken through al_terminar.
            std::mutex m;
            std::condition_variable cv;
            bool avisado = false;
            std::atomic<bool> salio_propio{false};
            kuvo::estado::al_terminar([&] {
                std::lock_guard g(m);
                // Set under the mutex, so the change cannot slip between the loop's check of the
                // flag and its going to sleep.
                avisado = true;
                cv.notify_all();
            });
            std::thread([&] {
                kuvo::estado::Vuelta vuelta;
                std::unique_lock g(m);
                // The predicate also covers a notification that comes before this thread starts
                // waiting.
                cv.wait(g, [&] { return avisado; });
                salio_propio = true;
            }).detach();
            std::this_thread::sleep_for(50ms);
            auto inicio = std::chrono::steady_clock::now();
            bool a_tiempo = kuvo::estado::terminar(3000ms);
            auto tardo = std::chrono::steady_clock::now() - inicio;
            // Registered after the end began: runs at once.
            bool tarde = false;
            kuvo::estado::al_terminar([&] { tarde = true; });
            bool ok = a_tiempo && salio && salio_propio && tarde && vueltas == 0 && kuvo::estado::terminando() &&
                      !kuvo::estado::dormir(1h) && tardo < 1s;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
