// Push-to-talk: the press stops the assistant and starts the microphone, the release hands the
// recording to the voice check, which sends it or shows why it was silent.

#include <boost/asio/this_coro.hpp>

#include "app/estado/asio.hpp"
#include "app/voz/voz.hpp"
#include "comun/diag.hpp"
#include "plataforma/audio.hpp"

namespace kuvo::voz {

namespace {

using estado::Tarea;

constexpr std::chrono::milliseconds ANTES_DE_ESCUCHAR{60};
constexpr float SEGUNDOS_POR_TRAMA = 0.02F;

Tarea<void> escuchar(std::shared_ptr<Voz> v, std::uint32_t pulsacion) {
    asio::steady_timer t(co_await asio::this_coro::executor, ANTES_DE_ESCUCHAR);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    if (v->pulsacion.load() == pulsacion && v->grabando.load()) v->poner_actividad("escuchando");
    // Ready (or rebuilt) while the user speaks; the turn reports its own failures.
    asegurar_sesion(v, [](Resultado<live::Salida>) {});
}

// Whether the default recording device is muted; an unreadable state counts as not muted.
bool microfono_silenciado() {
    auto mezclador = plataforma::audio::mezclador();
    if (!mezclador) return false;
    auto r = mezclador->microfono_silenciado();
    return r && *r;
}

Tarea<void> comprobar(std::vector<std::int16_t> muestras, std::shared_ptr<Voz> v) {
    if (tiene_voz(muestras)) {
        auto compartidas = std::make_shared<const std::vector<std::int16_t>>(std::move(muestras));
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [](auto manejador, std::shared_ptr<Voz> v, Muestras m) {
                enviar_turno(std::move(v), Entrada{Entrada::Audio{std::move(m)}},
                             [h = std::move(manejador)]() mutable {
                                 auto ex = asio::get_associated_executor(h);
                                 asio::dispatch(ex, std::move(h));
                             });
            },
            asio::use_awaitable, v, std::move(compartidas));
        co_return;
    }
    v->limpiar_actividad();
    auto leer = [] { return microfono_silenciado(); };
    auto silenciado = co_await estado::bloqueante(std::move(leer));
    if (silenciado && *silenciado) {
        if (v->app) avisar_isla(*v->app, "microfono");
    } else if (v->app) {
        isla::emitir_gesto(*v->app, "confusion");
    }
}

}  // namespace

bool tiene_voz(std::span<const std::int16_t> muestras) {
    return static_cast<float>(audio::tramas_con_voz(muestras)) * SEGUNDOS_POR_TRAMA >= SEGUNDOS_DE_VOZ;
}

void Voz::pulsar_atajo(const std::shared_ptr<Voz>& v) {
    // The device's own time, not the voice's clock: it is compared with when the samples were captured.
    const auto pulsado = std::chrono::steady_clock::now();
    const std::uint32_t numero = v->pulsacion.fetch_add(1) + 1;
    v->callar();
    if (v->servicios.cerrar_pregunta) v->servicios.cerrar_pregunta();
    {
        std::lock_guard g(v->grabacion->cerrojo);
        v->grabacion->muestras.clear();
    }
    v->grabando = true;
    // What the microphone held from before the press is not the user's turn.
    auto captura = audio::abrir_microfono(audio::ConsumidorVoz{v->nivel, v->grabacion, pulsado});
    if (captura) {
        // Dropping an earlier capture first stops it.
        v->microfono.poner(std::nullopt);
        v->microfono.poner(std::move(*captura));
    } else {
        diag::linea("micrófono", captura.error().cadena());
    }
    escuchar_pulsacion(v, numero);
}

void Voz::soltar_atajo(const std::shared_ptr<Voz>& v, bool cancelar) {
    v->grabando = false;
    v->microfono.tomar();
    audio::guardar_nivel(*v->nivel, 0.0F);
    std::vector<std::int16_t> muestras;
    {
        std::lock_guard g(v->grabacion->cerrojo);
        muestras.swap(v->grabacion->muestras);
    }
    if (cancelar) {
        v->limpiar_actividad();
        return;
    }
    enviar_grabacion(std::move(muestras), v);
}

void escuchar_pulsacion(std::shared_ptr<Voz> voz, std::uint32_t pulsacion) {
    estado::lanzar(escuchar(std::move(voz), pulsacion));
}

void enviar_grabacion(std::vector<std::int16_t> muestras, std::shared_ptr<Voz> voz, AlTerminar listo) {
    estado::lanzar([](std::vector<std::int16_t> m, std::shared_ptr<Voz> v, AlTerminar listo) -> Tarea<void> {
        co_await comprobar(std::move(m), std::move(v));
        if (listo) listo();
    }(std::move(muestras), std::move(voz), std::move(listo)));
}

}  // namespace kuvo::voz
