// Capture threads: one detached thread per capture owns its input stream, answers once whether the
// device opened, then only waits for its stop channel to close.

#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "app/audio/audio.hpp"
#include "comun/diag.hpp"

namespace kuvo::audio {

namespace pa = plataforma::audio;

bool sigue_tras(pa::TipoDeFallo tipo) {
    return tipo == pa::TipoDeFallo::RutaCambiada || tipo == pa::TipoDeFallo::TiempoRealRechazado ||
           tipo == pa::TipoDeFallo::Desbordamiento;
}

void al_fallar_captura(std::string_view etiqueta, std::atomic<bool>& perdido, const pa::Fallo& fallo) {
    diag::linea(etiqueta, fallo.texto);
    if (!sigue_tras(fallo.tipo)) perdido.store(true);
}

namespace {

using ArranqueDeCaptura = Resultado<void>;

void hilo_de_captura(canal::Emisor<ArranqueDeCaptura> arranque, canal::Receptor<Parada> parada, Consumidor consumidor,
                     std::string etiqueta, bool loopback, std::shared_ptr<std::atomic<bool>> perdido,
                     std::shared_ptr<pa::Anfitrion> anfitrion) {
    try {
        auto dispositivo = loopback ? anfitrion->salida_predeterminada() : anfitrion->entrada_predeterminada();
        if (!dispositivo) {
            arranque.enviar(std::unexpected(
                std::move(dispositivo.error()).con_contexto(loopback ? "no hay salida de sonido" : "no hay micrófono")));
            return;
        }
        auto& d = **dispositivo;
        auto configuracion = loopback ? d.configuracion_de_salida() : d.configuracion_de_entrada();
        if (!configuracion) {
            arranque.enviar(std::unexpected(std::move(configuracion.error())));
            return;
        }
        const auto formato = configuracion->formato;
        if (formato != pa::Formato::I16 && formato != pa::Formato::F32) {
            arranque.enviar(
                fallo("formato de " + etiqueta + " no soportado: " + std::string(pa::nombre_de_formato(formato))));
            return;
        }

        const auto* voz = std::get_if<ConsumidorVoz>(&consumidor);
        const auto desde = voz ? voz->desde : std::nullopt;
        auto tuberia = nueva_tuberia(std::move(consumidor), configuracion->canales, configuracion->frecuencia,
                                     loopback ? 1 : 0);
        pa::DatosDeEntrada datos;
        if (formato == pa::Formato::I16)
            datos = pa::AlRecibirI16(
                [t = std::move(tuberia)](std::span<const std::int16_t> b) mutable { a_mono(t, b); });
        else
            datos = pa::AlRecibirF32([t = std::move(tuberia)](std::span<const float> b) mutable { a_mono(t, b); });
        pa::AlFallar al_fallar = [etiqueta, perdido](const pa::Fallo& f) { al_fallar_captura(etiqueta, *perdido, f); };

        auto flujo = d.flujo_de_entrada(*configuracion, std::move(datos), std::move(al_fallar), desde);
        if (!flujo) {
            arranque.enviar(std::unexpected(std::move(flujo.error())));
            return;
        }
        if (auto iniciado = (*flujo)->iniciar(); !iniciado) {
            flujo->reset();  // so that nothing of the capture is left once the starter hears
            arranque.enviar(std::unexpected(std::move(iniciado.error())));
            return;
        }
        // The starter may have given up waiting; then nobody holds the capture and it ends here.
        if (!arranque.enviar({})) return;
        parada.recibir();
        // Leaving drops the stream first: the device stops and the consumer goes with the callback.
    } catch (const std::exception& e) {
        // A failure inside the library ends only this thread; the starter sees the channel close.
        diag::linea(etiqueta, e.what());
    } catch (...) {
    }
}

Resultado<Captura> abrir(Consumidor consumidor, std::string etiqueta, bool loopback, std::chrono::milliseconds plazo) {
    auto perdido = std::make_shared<std::atomic<bool>>(false);
    auto [parar, parada] = canal::nuevo<Parada>();
    auto [arranque, respuesta] = canal::nuevo<ArranqueDeCaptura>();
    try {
        std::thread(hilo_de_captura, std::move(arranque), std::move(parada), std::move(consumidor), etiqueta,
                    loopback, perdido, pa::anfitrion())
            .detach();
    } catch (const std::system_error&) {
        // No thread, so no answer: the same as a thread that ended before answering.
    }
    arranque.cerrar();
    auto r = respuesta.recibir_hasta(std::chrono::steady_clock::now() + plazo);
    if (!r) {
        if (r.error() == canal::SinMensaje::Cerrado) return fallo("el hilo del " + etiqueta + " terminó");
        return fallo("el hilo del " + etiqueta + " no respondió a tiempo");
    }
    if (!*r) return std::unexpected(std::move(r->error()));
    return Captura{std::move(parar), std::move(perdido)};
}

}  // namespace

Resultado<Captura> abrir_microfono(Consumidor consumidor, std::chrono::milliseconds plazo) {
    return abrir(std::move(consumidor), "micrófono", false, plazo);
}

Resultado<Captura> abrir_sonido_del_equipo(Consumidor consumidor, std::chrono::milliseconds plazo) {
    return abrir(std::move(consumidor), "sonido del equipo", true, plazo);
}

}  // namespace kuvo::audio
