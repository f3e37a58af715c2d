#pragma once
// The Controls panel's commands: the tiles' state with the radios read behind a bounded wait, the
// switches, volume, brightness and night light, and the Wi-Fi and Bluetooth lists. The bodies run
// on the blocking pool; the radio reading runs on a detached thread of its own, so a hung radio
// service never holds a pool worker beyond the wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "comun/error.hpp"
#include "comun/json.hpp"
#include "sistema/controles.hpp"
#include "sistema/redes.hpp"
#include "sistema/sonido.hpp"

namespace kuvo::paneles {

// ---- A cached value computed on a helper thread ----

template <class T>
class ValorConEspera {
public:
    // Shared with the helper threads, which may outlive the caller's wait (and the holder).
    struct Compartido {
        std::mutex cerrojo;
        std::optional<T> ultimo;
        std::atomic<bool> ocupado{false};
    };

    std::optional<T> ultimo() const {
        std::lock_guard l(c_->cerrojo);
        return c_->ultimo;
    }
    bool ocupado() const { return c_->ocupado.load(); }
    const std::shared_ptr<Compartido>& compartido() const { return c_; }

private:
    std::shared_ptr<Compartido> c_ = std::make_shared<Compartido>();
};

// The helper thread's body: computes, stores the result (also when nobody waits any longer),
// clears `ocupado`, then hands the result to the waiting caller. A computation that throws
// leaves the last value and still clears the flag.
template <class T>
void hilo_con_espera(std::shared_ptr<typename ValorConEspera<T>::Compartido> c, std::function<T()> calculo,
                     std::promise<std::optional<T>> envio) {
    std::optional<T> valor;
    try {
        valor = calculo();
    } catch (...) {
        valor.reset();
    }
    if (valor) {
        std::lock_guard l(c->cerrojo);
        c->ultimo = *valor;
    }
    c->ocupado.store(false);
    envio.set_value(std::move(valor));
}

// A fresh value when one can be computed within `limite`; otherwise (or while another computation
// is under way, without waiting at all) the last stored value, none before the first finished.
template <class T>
std::optional<T> leer_con_espera(ValorConEspera<T>& v, std::chrono::milliseconds limite, std::function<T()> calculo) {
    auto c = v.compartido();
    if (c->ocupado.exchange(true)) return v.ultimo();
    std::promise<std::optional<T>> envio;
    auto llegada = envio.get_future();
    try {
        std::thread(hilo_con_espera<T>, c, std::move(calculo), std::move(envio)).detach();
    } catch (const std::system_error&) {
        c->ocupado.store(false);
        return v.ultimo();
    }
    if (llegada.wait_for(limite) == std::future_status::ready)
        if (auto r = llegada.get()) return r;
    return v.ultimo();
}

// ---- The radios ----

// The radio and Wi-Fi state; radios are 0 off, 1 on, 2 absent or undetermined.
struct EstadoRadios {
    std::uint8_t wifi = 2;
    std::uint8_t bluetooth = 2;
    std::string ssid;                    // empty unless connected with the radio on
    std::optional<std::uint32_t> senal;  // only while connected
    bool operator==(const EstadoRadios&) const = default;
};

// The process-wide radio reading, empty until the first one finishes; never emptied.
extern ValorConEspera<EstadoRadios> RADIOS;

inline constexpr std::chrono::milliseconds ESPERA_RADIOS{700};
inline constexpr std::chrono::milliseconds ESPERA_CALENTAR{60000};

// The reading from a radio list and the Wi-Fi connection (asked only with the Wi-Fi radio on).
EstadoRadios estado_radios_de(const Resultado<std::vector<controles::InfoRadio>>& radios,
                              const std::function<controles::EstadoWifi()>& estado_wifi);
// Over the system's radios; every service call in it is bounded in time.
EstadoRadios estado_radios();

// ---- The state of the tiles ----

// What controls_state reads besides the radios.
struct LecturaControles {
    std::optional<EstadoRadios> radios;
    Resultado<controles::LecturaVolumen> volumen = fallo("sin lectura");
    std::optional<std::string> salida;        // the default output's name
    int luz_nocturna = 2;                     // 0 off, 1 on, 2 undetermined
    std::optional<std::uint32_t> tema_claro;  // AppsUseLightTheme
};

// {wifi, bluetooth, audio, night_light, dark_mode}, in this order.
Json json_estado_controles(const LecturaControles& l);
// The command's body: the radios from the cache (at most `limite`), then volume, output name,
// night light and dark mode. Never fails: each unreadable part is null (volume 0, not muted).
Json estado_controles(ValorConEspera<EstadoRadios>& cache = RADIOS, std::chrono::milliseconds limite = ESPERA_RADIOS,
                      std::function<EstadoRadios()> calculo = estado_radios);

// ---- Switches ----

// What the switches act on; the machine's own by default.
struct Interruptores {
    std::function<Resultado<void>(std::string_view tipo, bool on)> encender_radio;
    std::function<Resultado<void>(bool on)> poner_luz_nocturna;
    std::function<Resultado<void>(bool on)> poner_modo_oscuro;
};
Interruptores interruptores_del_sistema();

// By the exact key ("wifi", "bluetooth", "night_light", "dark"); any other key: "control
// desconocido: " + the key as received. The switch's own error passes through.
Resultado<void> cambiar_control(std::string_view clave, bool on, const Interruptores& i = interruptores_del_sistema());

// ---- Volume, brightness, night-light strength ----

// The level first (which unmutes above 0), then the mute; a failed level leaves the mute alone.
Resultado<void> controls_volume(std::optional<double> valor, std::optional<bool> silenciado);
// A whole number 0-100, or null without a readable backlight.
Json brightness_get();
Resultado<void> brightness_set(double valor);
// Sets the strength when given, then reads it back: a whole number 0-100, or null.
Resultado<Json> night_strength(std::optional<double> valor);

// ---- Lists ----

// {on, paired, found}, or {on, paired, found, error} with the paired list empty when it cannot be
// read.
Json json_lista_bluetooth(int on, const Resultado<std::vector<controles::DispositivoBluetooth>>& emparejados,
                          const std::vector<controles::DispositivoEncontrado>& encontrados);
Json lista_bluetooth();

// {on, networks} or {on, networks, error}; the networks are asked for only with the radio on.
Json json_lista_wifi(int on, const std::function<Resultado<std::vector<controles::RedWifi>>(bool)>& redes, bool escanear);
Json lista_wifi(bool escanear);

// The status words: "ok" or "needs_pin"; "ok" or "not_audio". Errors pass through.
Resultado<Json> palabra_emparejar(Resultado<bool> r);
Resultado<Json> palabra_conectar(Resultado<bool> r);

// ---- Warm-up ----

// One pass, results dropped: the radios (waiting up to 60 s, so the panel finds the cache
// filled), the media session, the audio devices and the brightness (which fixes its method).
void calentar();

}  // namespace kuvo::paneles
