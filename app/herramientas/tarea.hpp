#pragma once
// Internal: the runner as a coroutine of the runtime, for .cpp files only (it brings in Asio).

#include <optional>
#include <string>
#include <utility>

#include "app/estado/asio.hpp"
#include "app/herramientas/herramientas.hpp"
#include "app/main/despacho.hpp"

namespace kuvo::herramientas {

// Awaits `ejecutar` without holding a runtime worker; resumes on the awaiting task's executor.
inline estado::Tarea<RespuestaHerramienta> ejecutar(App app, std::string nombre, Json args,
                                                    std::optional<std::string> dicho, std::uint32_t turno) {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(RespuestaHerramienta)>(
        [](auto manejador, App app, std::string nombre, Json args, std::optional<std::string> dicho,
           std::uint32_t turno) {
            auto m = std::make_shared<decltype(manejador)>(std::move(manejador));
            ejecutar(app, nombre, std::move(args), std::move(dicho), turno, [m](RespuestaHerramienta r) {
                auto ex = asio::get_associated_executor(*m);
                asio::dispatch(ex, [m, r = std::move(r)]() mutable { std::move (*m)(std::move(r)); });
            });
        },
        asio::use_awaitable, std::move(app), std::move(nombre), std::move(args), std::move(dicho), turno);
}

}  // namespace kuvo::herramientas
