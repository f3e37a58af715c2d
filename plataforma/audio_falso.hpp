#pragma once
// A scripted stand-in for the audio devices, for tests: each default device answers what the test
// set, every stream built is recorded, and the test drives a stream as its device would (feeding
// input buffers, asking for output buffers, raising stream errors).

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plataforma/audio.hpp"

namespace kuvo::plataforma::audio {

// What one fake device answers.
struct GuionDispositivo {
    std::string nombre = "falso";
    Configuracion configuracion{2, 48000, Formato::F32};  // its own format, for its own direction
    std::optional<std::string> error_de_configuracion;
    std::optional<std::string> error_al_construir;
    std::optional<std::string> error_al_iniciar;
    // Reading the configuration throws, as a failure inside the library would.
    bool romper = false;
    // When set, reading the configuration first waits for it (at most 30 s): a hung server.
    std::shared_future<void> retener;
};

// One stream the fake built. The test plays the part of the stream's thread.
class FlujoFalso {
public:
    FlujoFalso(std::string dispositivo, Direccion direccion_del_dispositivo, bool de_entrada,
               Configuracion configuracion, std::optional<std::chrono::steady_clock::time_point> desde);

    const std::string dispositivo;
    const Direccion direccion_del_dispositivo;
    const bool de_entrada;
    const Configuracion configuracion;
    // What the stream was asked to leave out; the fake delivers whatever the test feeds it.
    const std::optional<std::chrono::steady_clock::time_point> desde;

    // Run the data callback; false (none) when the stream is not running or the sample type is not
    // its own. An output's callback answers where its buffer goes.
    bool entregar(std::span<const std::int16_t> bufer);
    bool entregar(std::span<const float> bufer);
    std::optional<Entrega> pedir(std::span<std::int16_t> bufer);
    std::optional<Entrega> pedir(std::span<float> bufer);
    // Runs the error callback; false when the stream is gone.
    bool fallar(TipoDeFallo tipo, std::string texto);

    bool iniciado() const;
    bool cerrado() const;
    // Waits until the stream's owner has destroyed it.
    bool esperar_cierre(std::chrono::milliseconds plazo) const;

    // Used by the fake's own stream handle.
    void poner(std::variant<std::monostate, AlRecibirI16, AlRecibirF32, AlLlenarI16, AlLlenarF32> datos,
               AlFallar al_fallar);
    void marcar_iniciado();
    void cerrar();

private:
    // The callback's answer (monostate for an input's), or none when it could not run.
    template <class F, class B>
    auto llamar(B bufer);

    mutable std::mutex cerrojo_;
    mutable std::condition_variable cambio_;
    std::variant<std::monostate, AlRecibirI16, AlRecibirF32, AlLlenarI16, AlLlenarF32> datos_;
    AlFallar al_fallar_;
    bool iniciado_ = false;
    bool cerrado_ = false;
};

class AnfitrionFalso final : public Anfitrion, public std::enable_shared_from_this<AnfitrionFalso> {
public:
    // None: there is no such device.
    void poner_entrada(std::optional<GuionDispositivo> guion);
    void poner_salida(std::optional<GuionDispositivo> guion);

    // Every stream built so far, oldest first.
    std::vector<std::shared_ptr<FlujoFalso>> flujos() const;

    Resultado<std::unique_ptr<Dispositivo>> entrada_predeterminada() override;
    Resultado<std::unique_ptr<Dispositivo>> salida_predeterminada() override;

    void registrar(std::shared_ptr<FlujoFalso> flujo);

private:
    Resultado<std::unique_ptr<Dispositivo>> dispositivo(Direccion direccion);

    mutable std::mutex cerrojo_;
    std::optional<GuionDispositivo> entrada_;
    std::optional<GuionDispositivo> salida_;
    std::vector<std::shared_ptr<FlujoFalso>> flujos_;
};

// One device of the fake mixer.
struct GuionExtremo {
    std::string id;
    std::string nombre;
    Volumen volumen{1.0F, false, {}};
    bool monitor = false;  // an input that only hears an output: never listed, refused as the default
};

// A scripted mixer that behaves as a small sound server: each direction has its devices and its
// default; volume, mute and default changes land on them. Every call is recorded.
class MezcladorFalso final : public Mezclador {
public:
    // Sets a direction's devices and its default (none: no default device).
    void poner_extremos(Direccion direccion, std::vector<GuionExtremo> extremos,
                        std::optional<std::string> predeterminado);
    // While set, every call fails with this text (a dead or hung server).
    void poner_error(std::optional<std::string> error);

    // Every call so far, oldest first: "microfono_silenciado", "silenciar_microfono true",
    // "extremos Salida", "poner_predeterminado ID", "volumen Entrada", "poner_escalar Salida 0.5",
    // "silenciar Salida false".
    std::vector<std::string> llamadas() const;
    std::optional<std::string> predeterminado_de(Direccion direccion) const;
    std::optional<Volumen> volumen_de(const std::string& id) const;

    Resultado<bool> microfono_silenciado() override;
    Resultado<void> silenciar_microfono(bool silenciado) override;
    Resultado<std::vector<Extremo>> extremos(Direccion direccion) override;
    Resultado<void> poner_predeterminado(const std::string& id) override;
    Resultado<Volumen> volumen(Direccion direccion) override;
    Resultado<void> poner_escalar(Direccion direccion, float escalar) override;
    Resultado<void> silenciar(Direccion direccion, bool silenciado) override;

private:
    struct Lado {
        std::vector<GuionExtremo> extremos;
        std::optional<std::string> predeterminado;
    };
    // With the lock held.
    Lado& lado(Direccion direccion) { return direccion == Direccion::Entrada ? entrada_ : salida_; }
    Resultado<GuionExtremo*> del_predeterminado(Direccion direccion);
    Resultado<void> anotar(std::string llamada);

    mutable std::mutex cerrojo_;
    Lado entrada_;
    Lado salida_;
    std::optional<std::string> error_;
    std::vector<std::string> llamadas_;
};

}  // namespace kuvo::plataforma::audio
