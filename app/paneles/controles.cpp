/*
 * Turns the state of radios, sound, brightness and screen themes into JSON and passes changes on
 * to the system calls. Reading is kept apart from formatting: estado_controles gathers a
 * LecturaControles and json_estado_controles turns it into JSON, and the Bluetooth and Wi-Fi lists
 * follow the same split. A switch whose state is unknown becomes null rather than false. The
 * radios are read through a cache with a time limit, and calentar starts that reading ahead for
 * RADIOS.
 */
#include "app/paneles/controles.hpp"

#include <algorithm>
#include <cmath>

#include "sistema/bluetooth.hpp"
#include "sistema/brillo.hpp"
#include "sistema/luz_nocturna.hpp"
#include "sistema/multimedia.hpp"
#include "sistema/registro.hpp"

namespace kuvo::paneles {

ValorConEspera<EstadoRadios> RADIOS;

namespace {

// 1 true, 0 false, anything else (absent or undetermined) null.
Json encendida(int estado) {
    if (estado == 1) return true;
    if (estado == 0) return false;
    return nullptr;
}

// The pointer goes into radios, so it is valid only while that vector lives unchanged; null means
// there is no radio of that type.
const controles::InfoRadio* primera(const std::vector<controles::InfoRadio>& radios, std::string_view tipo) {
    auto it = std::ranges::find(radios, tipo, &controles::InfoRadio::tipo);
    return it == radios.end() ? nullptr : &*it;
}

}  // namespace

EstadoRadios estado_radios_de(const Resultado<std::vector<controles::InfoRadio>>& radios,
                              const std::function<controles::EstadoWifi()>& estado_wifi) {
    EstadoRadios r;
    if (!radios) return r;
    if (auto w = primera(*radios, "wifi")) {
        r.wifi = w->encendida ? 1 : 0;
        if (w->encendida) {
            // The connection is asked for only with the radio on; otherwise ssid and senal keep
            // their defaults.
            auto e = estado_wifi();
            if (e.conectada) {
                r.ssid = std::move(e.ssid);
                r.senal = e.senal;
            }
        }
    }
    if (auto b = primera(*radios, "bluetooth")) r.bluetooth = b->encendida ? 1 : 0;
    return r;
}

EstadoRadios estado_radios() { return estado_radios_de(controles::radios(), controles::estado_wifi); }

Json json_estado_controles(const LecturaControles& l) {
    Json o = Json::object();
    // No reading at all gives null for the whole entry, while a reading with an undetermined radio
    // gives an object whose "on" is null.
    if (l.radios) {
        Json senal = l.radios->senal ? Json(*l.radios->senal) : Json();
        o["wifi"] = Json{{"on", encendida(l.radios->wifi)}, {"ssid", l.radios->ssid}, {"signal", senal}};
        o["bluetooth"] = Json{{"on", encendida(l.radios->bluetooth)}};
    } else {
        o["wifi"] = nullptr;
        o["bluetooth"] = nullptr;
    }
    // A volume that cannot be read shows as 0, not muted; halves round away from zero.
    const double volumen = l.volumen ? std::round(static_cast<double>(l.volumen->volumen)) : 0.0;
    const bool silenciado = l.volumen && l.volumen->silenciado;
    o["audio"] = Json{{"name", l.salida ? Json(*l.salida) : Json()}, {"volume", volumen}, {"muted", silenciado}};
    o["night_light"] = encendida(l.luz_nocturna);
    // The stored value says whether the theme is light, so 0 gives true, another number gives
    // false and a missing value gives null.
    o["dark_mode"] = l.tema_claro ? Json(*l.tema_claro == 0) : Json();
    return o;
}

Json estado_controles(ValorConEspera<EstadoRadios>& cache, std::chrono::milliseconds limite,
                      std::function<EstadoRadios()> calculo) {
    LecturaControles l;
    // The time limit covers only the radios; the reads below run directly in this call.
    l.radios = leer_con_espera(cache, limite, std::move(calculo));
    l.volumen = controles::leer_volumen();
    if (l.volumen) l.salida = l.volumen->salida;
    l.luz_nocturna = pantalla::luz_nocturna_activa();
    l.tema_claro = sistema::registro::leer_dword(sistema::registro::CLAVE_TEMA, "AppsUseLightTheme");
    return json_estado_controles(l);
}

// The order must follow the fields of Interruptores. The last two functions both take a single
// bool, so swapping them is easy to miss.
Interruptores interruptores_del_sistema() {
    return {[](std::string_view tipo, bool on) { return controles::encender_radio(tipo, on); },
            [](bool on) { return pantalla::poner_luz_nocturna(on); },
            [](bool on) { return pantalla::poner_modo_oscuro(on); }};
}

Resultado<void> cambiar_control(std::string_view clave, bool on, const Interruptores& i) {
    if (clave == "night_light") return i.poner_luz_nocturna(on);
    if (clave == "bluetooth" || clave == "wifi") return i.encender_radio(clave, on);
    // The key for a change is "dark", while json_estado_controles reports the same setting as
    // "dark_mode".
    if (clave == "dark") return i.poner_modo_oscuro(on);
    return fallo("control desconocido: " + std::string(clave));
}

// The volume goes first, and if it fails the mute state is left alone. With neither value given it
// succeeds without touching anything.
Resultado<void> controls_volume(std::optional<double> valor, std::optional<bool> silenciado) {
    if (valor)
        if (auto r = controles::poner_volumen(static_cast<float>(*valor)); !r) return r;
    if (silenciado) {
        auto v = controles::volumen_predeterminado(controles::Flujo::reproduccion);
        if (!v) return std::unexpected(std::move(v.error()));
        return v->silenciar(*silenciado);
    }
    return {};
}

Json brightness_get() {
    auto b = pantalla::leer_brillo();
    return b ? Json(*b) : Json();
}

Resultado<void> brightness_set(double valor) { return pantalla::poner_brillo(valor); }

Resultado<Json> night_strength(std::optional<double> valor) {
    if (valor)
        if (auto r = pantalla::poner_fuerza_luz_nocturna(*valor); !r) return std::unexpected(std::move(r.error()));
    // The strength is read back after the change, so the result is what the system reports; if
    // that read fails the answer is null, not an error.
    auto f = pantalla::fuerza_luz_nocturna();
    return f ? Json(*f) : Json();
}

Json json_lista_bluetooth(int on, const Resultado<std::vector<controles::DispositivoBluetooth>>& emparejados,
                          const std::vector<controles::DispositivoEncontrado>& encontrados) {
    Json paired = Json::array();
    if (emparejados)
        for (const auto& d : *emparejados) paired.push_back(controles::a_json(d));
    Json found = Json::array();
    for (const auto& d : encontrados) found.push_back(controles::a_json(d));
    Json o{{"on", encendida(on)}, {"paired", std::move(paired)}, {"found", std::move(found)}};
    // An unreadable list is not an empty one: the page shows why.
    if (!emparejados) o["error"] = emparejados.error().mensaje;
    return o;
}

Json lista_bluetooth() {
    const int on = controles::radio_encendida("bluetooth");
    auto emparejados = controles::bluetooth_emparejados();
    return json_lista_bluetooth(on, emparejados, controles::bluetooth_encontrados());
}

Json json_lista_wifi(int on, const std::function<Resultado<std::vector<controles::RedWifi>>(bool)>& redes,
                     bool escanear) {
    // redes is called only when the radio is on: off gives "on" false and unknown gives null, both
    // with an empty list and no error.
    if (on != 1) return Json{{"on", encendida(on)}, {"networks", Json::array()}};
    auto lista = redes(escanear);
    Json o{{"on", true}, {"networks", Json::array()}};
    if (!lista) {
        o["error"] = lista.error().mensaje;
        return o;
    }
    for (const auto& r : *lista) o["networks"].push_back(controles::a_json(r));
    return o;
}

Json lista_wifi(bool escanear) {
    return json_lista_wifi(controles::radio_encendida("wifi"), controles::redes_wifi, escanear);
}

// False is not a failure here: it becomes the word "needs_pin", while a real error is passed on
// unchanged.
Resultado<Json> palabra_emparejar(Resultado<bool> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return Json(*r ? "ok" : "needs_pin");
}

Resultado<Json> palabra_conectar(Resultado<bool> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return Json(*r ? "ok" : "not_audio");
}

// Return values are dropped because the calls are made only for their effect, such as filling
// RADIOS.
void calentar() {
    (void)leer_con_espera<EstadoRadios>(RADIOS, ESPERA_CALENTAR, estado_radios);
    (void)controles::sesion_multimedia();
    (void)controles::dispositivos_audio();
    (void)pantalla::leer_brillo();
}

}  // namespace kuvo::paneles
