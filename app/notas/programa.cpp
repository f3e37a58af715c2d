// The notes state over the program's own store, devices, recogniser, service and runtime.

#include <cstdlib>
#include <thread>

#include "app/claves.hpp"
#include "app/estado/asio.hpp"
#include "app/gemini.hpp"
#include "app/isla.hpp"
#include "app/llamadas/llamadas.hpp"
#include "app/notas/notas.hpp"
#include "app/parakeet/parakeet.hpp"
#include "plataforma/audio.hpp"
#include "plataforma/shell.hpp"
#include "sistema/sistema.hpp"

namespace kuvo::notas {

namespace {

// In test mode the service may live on a loopback server.
gemini::Destino destino_gemini() {
    gemini::Destino d;
    // KUVO_PRUEBA_GEMINI counts only while KUVO_PRUEBA is also set, and an empty value leaves the
    // default base in place.
    if (std::getenv("KUVO_PRUEBA") != nullptr)
        if (const char* base = std::getenv("KUVO_PRUEBA_GEMINI"); base && *base) d.base = base;
    return d;
}

}  // namespace

Entorno entorno_del_programa(std::shared_ptr<plataforma::shell::Aplicacion> app,
                             std::shared_ptr<estado::AppState> estado, std::function<void()> callar) {
    Entorno e;
    e.app = app;
    e.estado = estado;
    e.base = sistema::carpeta_de_datos();
    e.dormir = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    e.programar = [](std::chrono::milliseconds espera, std::function<void()> luego) {
        // The handler captures the timer's own shared_ptr, which keeps it alive until it fires.
        // Without that the timer would be destroyed when this lambda returns, its wait cancelled
        // and `luego` never run.
        auto reloj = std::make_shared<asio::steady_timer>(estado::runtime(), espera);
        reloj->async_wait([reloj, luego = std::move(luego)](const boost::system::error_code& ec) {
            // A cancelled wait arrives here with an error code and drops `luego`, so a chain that
            // reschedules itself ends there.
            if (!ec) luego();
        });
    };
    e.hilo = llamadas::hilo_suelto;
    // The completion callback ignores its result, so a job must report its own errors.
    e.en_pool = [](std::function<void()> f) { estado::bloqueante(std::move(f), [](Resultado<void>) {}); };
    // The destination is worked out once, while the Entorno is built; later changes to the
    // environment have no effect. The captured `estado` keeps the HTTP client alive for as long as
    // this function exists.
    e.generar = [estado, destino = destino_gemini()](const Json& cuerpo, std::chrono::milliseconds limite) {
        return gemini::generar(estado->cliente, cuerpo, limite, destino);
    };
    e.hay_clave = [] { return claves::clave_gemini().has_value(); };
    e.modelo_completo = llamadas::modelo_de_voz_completo;
    e.reconocer = [](std::span<const float> muestras) -> std::optional<std::string> {
        auto r = parakeet::transcribir(muestras);
        // None and an empty text mean different things to transcribir: none sends the piece on to
        // the service, while an empty text is accepted as a piece with nothing said.
        if (!r) return std::nullopt;
        return std::move(r->texto);
    };
    e.precargar = [] {
        {
            // The inner scope frees the lock before precargar runs, so the lock covers only the
            // time stamp.
            std::lock_guard g(parakeet::ULTIMO_USO.cerrojo);
            parakeet::ULTIMO_USO.instante = std::chrono::steady_clock::now();
        }
        parakeet::precargar();
    };
    e.abrir_microfono = [](audio::Consumidor c) { return audio::abrir_microfono(std::move(c)); };
    e.microfono_silenciado = []() -> Resultado<bool> {
        auto mezclador = plataforma::audio::mezclador();
        if (!mezclador) return fallo("sin mezclador de sonido");
        return mezclador->microfono_silenciado();
    };
    e.callar = std::move(callar);
    e.poner_actividad = [app](std::optional<std::string_view> palabra) {
        if (app) isla::emitir_actividad(*app, palabra);
    };
    return e;
}

std::shared_ptr<Notas> crear(Entorno entorno) {
    auto n = std::make_shared<Notas>();
    n->entorno = std::move(entorno);
    return n;
}

std::shared_ptr<Notas> iniciar(std::shared_ptr<plataforma::shell::Aplicacion> app,
                               std::shared_ptr<estado::AppState> estado, std::function<void()> callar) {
    auto n = crear(entorno_del_programa(std::move(app), std::move(estado), std::move(callar)));
    // Only this path starts the queue; a state made with crear alone stays idle. The scheduled
    // pass holds its own reference to `n`, so the state outlives the caller's pointer while a pass
    // is waiting.
    tarea_cola(n);
    return n;
}

}  // namespace kuvo::notas
