// The speaker: a detached thread owns the output stream; the device callback plays the queue.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

#include "app/audio/audio.hpp"
#include "comun/diag.hpp"

namespace kuvo::audio {

namespace pa = plataforma::audio;

// The flag is only raised here, never lowered, so a loss stays visible to whoever shares it.
void al_fallar_altavoz(std::atomic<bool>& perdido, const pa::Fallo& fallo) {
    diag::linea("altavoz", fallo.texto);
    if (!sigue_tras(fallo.tipo)) perdido.store(true);
}

namespace {

template <class T>
T convertir(float x) {
    if constexpr (std::is_same_v<T, float>) {
        return x;
    } else {
        const float y = x * 32767.0f;
        // Tested before the clamp, which would let a NaN through, and converting a NaN to an
        // integer is undefined. Otherwise 1.0 gives 32767, 1.5 is clamped to the same, and
        // fractions are cut toward zero.
        if (std::isnan(y)) return 0;
        return static_cast<std::int16_t>(std::clamp(y, -32768.0f, 32767.0f));
    }
}

template <class T>
pa::Entrega llenar(Llenado& l, std::span<T> bufer) {
    const std::size_t canales = std::max(l.canales, 1u);
    const std::size_t marcos = bufer.size() / canales;
    // Without a known rate only a new speaker's first sound starts at once.
    const auto umbral = l.frecuencia ? std::uint64_t{l.frecuencia} * SILENCIO_PARA_EMPEZAR_YA.count() / 1000 : UINT64_MAX;
    float pico = 0;
    std::lock_guard cerrojo_cola(l.cola->cerrojo);
    auto& cola = l.cola->muestras;
    auto& relleno = l.cola->relleno;
    // Decided before the loop, because the first queued sample sets relleno to 0. At 48000 Hz the
    // threshold is 48000 * 250 / 1000 = 12000 frames, so a sound after 11999 frames of filler
    // still goes behind it.
    const auto entrega = !cola.empty() && relleno >= umbral ? pa::Entrega::EnSuLugar : pa::Entrega::Detras;
    for (std::size_t m = 0; m < marcos; ++m) {
        float x = 0;
        if (!cola.empty()) {
            x = cola.front();
            cola.pop_front();
            relleno = 0;
        } else if (relleno < UINT64_MAX) {
            // Stopping at UINT64_MAX keeps a new speaker's starting value from wrapping to 0,
            // which would make its first sound wait behind the filler.
            ++relleno;
        }
        const T valor = convertir<T>(x);
        std::fill_n(bufer.begin() + static_cast<std::ptrdiff_t>(m * canales), canales, valor);
        const float a = std::abs(x);
        if (a > pico) pico = a;
    }
    std::lock_guard cerrojo_nivel(l.nivel->cerrojo);
    // The peak is of the queued samples before conversion, and it replaces the last one outright,
    // so a buffer of pure silence sets the level to 0.
    l.nivel->valor = pico;
    return entrega;
}

using ArranqueDelAltavoz = Resultado<std::uint32_t>;

// The device and the stream are locals of this thread, so leaving the function closes them. Each
// failure up to the start is sent before returning, which spares abrir_altavoz from waiting out
// its deadline.
void hilo_del_altavoz(canal::Emisor<ArranqueDelAltavoz> arranque, canal::Receptor<Parada> parada, Llenado llenado,
                      std::shared_ptr<std::atomic<bool>> perdido, std::shared_ptr<pa::Anfitrion> anfitrion) {
    try {
        auto dispositivo = anfitrion->salida_predeterminada();
        if (!dispositivo) {
            arranque.enviar(std::unexpected(std::move(dispositivo.error()).con_contexto("no hay altavoz")));
            return;
        }
        auto configuracion = (*dispositivo)->configuracion_de_salida();
        if (!configuracion) {
            arranque.enviar(std::unexpected(std::move(configuracion.error())));
            return;
        }
        const auto formato = configuracion->formato;
        if (formato != pa::Formato::I16 && formato != pa::Formato::F32) {
            arranque.enviar(fallo("formato de altavoz no soportado: " + std::string(pa::nombre_de_formato(formato))));
            return;
        }
        // Set before the callback copies llenado; a later change here would not reach that copy,
        // which shares only the queue and the level.
        llenado.canales = std::max<unsigned>(configuracion->canales, 1u);
        llenado.frecuencia = configuracion->frecuencia;
        pa::DatosDeSalida datos;
        if (formato == pa::Formato::I16)
            datos = pa::AlLlenarI16([l = llenado](std::span<std::int16_t> b) mutable { return llenar_altavoz(l, b); });
        else
            datos = pa::AlLlenarF32([l = llenado](std::span<float> b) mutable { return llenar_altavoz(l, b); });
        pa::AlFallar al_fallar = [perdido](const pa::Fallo& f) { al_fallar_altavoz(*perdido, f); };

        auto flujo = (*dispositivo)->flujo_de_salida(*configuracion, std::move(datos), std::move(al_fallar));
        if (!flujo) {
            arranque.enviar(std::unexpected(std::move(flujo.error())));
            return;
        }
        if (auto iniciado = (*flujo)->iniciar(); !iniciado) {
            // The stream is closed before the error is sent, so the caller does not hear of the
            // failure while it is still open.
            flujo->reset();
            arranque.enviar(std::unexpected(std::move(iniciado.error())));
            return;
        }
        // Sending fails when abrir_altavoz has given up waiting; returning then closes a stream
        // that nobody would own.
        if (!arranque.enviar(configuracion->frecuencia)) return;
        // Blocks while the callback plays, until the sender held by the Altavoz is dropped.
        parada.recibir();
    } catch (const std::exception& e) {
        // An exception leaving a detached thread would end the process. If no answer had been
        // sent, the sender dies with the thread and the caller sees the channel closed.
        diag::linea("altavoz", e.what());
    } catch (...) {
    }
}

}  // namespace

pa::Entrega llenar_altavoz(Llenado& llenado, std::span<float> bufer) { return llenar(llenado, bufer); }
pa::Entrega llenar_altavoz(Llenado& llenado, std::span<std::int16_t> bufer) { return llenar(llenado, bufer); }

Resultado<std::shared_ptr<Altavoz>> abrir_altavoz(std::chrono::milliseconds plazo) {
    auto altavoz = std::make_shared<Altavoz>();
    auto [parar, parada] = canal::nuevo<Parada>();
    auto [arranque, respuesta] = canal::nuevo<ArranqueDelAltavoz>();
    try {
        // The 1 only fills the channel count until the thread puts in the device's own, together
        // with its rate.
        std::thread(hilo_del_altavoz, std::move(arranque), std::move(parada),
                    Llenado{altavoz->cola, altavoz->nivel, 1}, altavoz->perdido, pa::anfitrion())
            .detach();
    } catch (const std::system_error&) {
    }
    // Leaves no sender on this side, so a thread that could not start shows at once as a closed
    // channel instead of using up the whole deadline.
    arranque.cerrar();
    auto r = respuesta.recibir_hasta(std::chrono::steady_clock::now() + plazo);
    if (!r) {
        if (r.error() == canal::SinMensaje::Cerrado) return fallo("el hilo del altavoz terminó");
        return fallo("el hilo del altavoz no respondió a tiempo");
    }
    if (!*r) return std::unexpected(std::move(r->error()));
    // A device at 48000 Hz gives 24000 / 48000 = 0.5, two output samples for each input one. No
    // lock is needed, as nobody else has the Altavoz yet.
    altavoz->remuestreo.paso = static_cast<double>(FRECUENCIA_DEL_MODELO) / static_cast<double>(**r);
    altavoz->parar = std::move(parar);
    return altavoz;
}

void encolar_para_altavoz(Altavoz& altavoz, std::span<const std::int16_t> trozo) {
    std::vector<float> entrada(trozo.size());
    std::transform(trozo.begin(), trozo.end(), entrada.begin(),
                   [](std::int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); });
    std::vector<float> salida;
    // Enough for a device at up to twice the model's rate; above that the vector grows by itself.
    salida.reserve(2 * trozo.size() + 8);
    {
        // The resampler carries its position from one chunk to the next, so chunks must come in
        // the order they are spoken. This lock is released before the queue's is taken, so the
        // device callback never waits for the resampling.
        std::lock_guard cerrojo(altavoz.cerrojo_remuestreo);
        altavoz.remuestreo.empujar(entrada, salida);
    }
    std::lock_guard cerrojo(altavoz.cola->cerrojo);
    altavoz.cola->muestras.insert(altavoz.cola->muestras.end(), salida.begin(), salida.end());
}

}  // namespace kuvo::audio
