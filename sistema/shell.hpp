#pragma once
// Jobs on a thread of their own, and the folder picker.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace kuvo::shell {

// Runs the job on a fresh thread and waits for it; returns what the job returns. A job that throws
// makes this throw std::runtime_error("hilo STA") on the calling thread; a thread that cannot be
// started throws std::system_error.
template <class F>
auto en_hilo_sta(F trabajo) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        std::thread t([&] {
            try {
                trabajo();
            } catch (...) {
                error = std::current_exception();
            }
        });
        t.join();
        if (error) throw std::runtime_error("hilo STA");
    } else {
        std::optional<R> resultado;
        std::thread t([&] {
            try {
                resultado.emplace(trabajo());
            } catch (...) {
                error = std::current_exception();
            }
        });
        t.join();
        if (error) throw std::runtime_error("hilo STA");
        return std::move(*resultado);
    }
}

// The desktop's folder picker, made on the GTK thread; blocks until the user closes it. The
// chosen folder's path, or none: cancelled, no display, no running GTK loop, or any failure.
// `inicial` opens it there when it is an existing folder. It has no owner window: GTK's native
// dialog takes only a window of its own process as parent.
std::optional<std::string> elegir_carpeta(std::optional<std::string> inicial, std::string_view titulo);

}  // namespace kuvo::shell
