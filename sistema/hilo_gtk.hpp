#pragma once
// Work that must run on the GTK thread, asked for from any thread.

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace kuvo::sistema {

// Runs `trabajo` on the thread that runs the default main context (at once, on this thread, when
// no other thread is running that context) and waits at most `plazo` for it. Work the loop has not
// begun by then is dropped, never run later (it may refer to the caller's arguments), and `si_no`
// answers. While it runs the default context is its thread's own, whichever thread that is, so
// the sources GLib objects made there attach go to the GTK loop.
template <class F>
auto en_hilo_gtk(F trabajo, decltype(trabajo()) si_no, std::chrono::milliseconds plazo = std::chrono::seconds(2))
    -> decltype(trabajo()) {
    using T = decltype(trabajo());
    struct Turno {
        F trabajo;
        std::mutex m;
        std::condition_variable cv;
        std::optional<T> hecho;
        bool abandonado = false;
    };
    auto turno = std::make_shared<Turno>(std::move(trabajo));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto& t = **static_cast<std::shared_ptr<Turno>*>(p);
            // Held while it runs, so a waiter cannot give up halfway through.
            std::lock_guard g(t.m);
            if (t.abandonado) return G_SOURCE_REMOVE;
            g_main_context_push_thread_default(g_main_context_default());
            t.hecho = t.trabajo();
            g_main_context_pop_thread_default(g_main_context_default());
            t.cv.notify_all();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Turno>(turno), [](gpointer p) { delete static_cast<std::shared_ptr<Turno>*>(p); });
    std::unique_lock l(turno->m);
    if (!turno->cv.wait_for(l, plazo, [&] { return turno->hecho.has_value(); })) {
        turno->abandonado = true;
        return si_no;
    }
    return std::move(*turno->hecho);
}

}  // namespace kuvo::sistema
