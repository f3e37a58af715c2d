// The system-control arms: screenshots, volume, brightness, switches, media, power and the
// machine-state line.

#include "app/herramientas/brazos_sistema.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "app/acciones/capturas.hpp"
#include "app/acciones/energia.hpp"
#include "app/acciones/medios.hpp"
#include "app/herramientas/confirmacion.hpp"
#include "app/herramientas/interno.hpp"
#include "app/main/despacho.hpp"
#include "sistema/brillo.hpp"
#include "sistema/luz_nocturna.hpp"
#include "sistema/multimedia.hpp"
#include "sistema/redes.hpp"
#include "sistema/registro.hpp"
#include "sistema/sonido.hpp"

namespace kuvo::herramientas {

namespace {

using namespace std::chrono_literals;

// The attribute makes the compiler check the arguments against the format: parameter 1 is the
// format string and the values start at 2.
std::string formato(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string formato(const char* f, ...) {
    // Short texts are built on the stack. vsnprintf returns the length the whole text needs
    // without its terminator, so 511 still fits here while 512 goes to the second pass.
    char b[512];
    va_list a;
    va_start(a, f);
    int n = std::vsnprintf(b, sizeof b, f, a);
    va_end(a);
    // A negative length means a formatting error, which gives an empty string.
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof b) return std::string(b, static_cast<std::size_t>(n));
    // The second pass needs one more byte for the terminator, and a fresh va_start because the
    // first call used up the argument list. The final resize drops the terminator again.
    std::string grande(static_cast<std::size_t>(n) + 1, '\0');
    va_start(a, f);
    std::vsnprintf(grande.data(), grande.size(), f, a);
    va_end(a);
    grande.resize(static_cast<std::size_t>(n));
    return grande;
}

// 2^30 bytes, so 17179869184 bytes of memory read as 16.0 GB.
constexpr double GB = 1073741824.0;

}  // namespace

// `valor` wins when both are given, and `leer` is called just for a relative change. The sum is
// not limited here: level 40 with a change of -60 gives -20, which the `brillo` arm clamps to 0.
std::optional<double> brillo_deseado(std::optional<double> valor, std::optional<double> cambio,
                                     const std::function<std::optional<std::uint32_t>()>& leer) {
    if (valor) return valor;
    if (!cambio) return std::nullopt;
    auto actual = leer();
    if (!actual) return std::nullopt;
    return static_cast<double>(*actual) + *cambio;
}

// One shared set, built on first use and alive until the program ends, so the default argument of
// `interruptor` can refer to it.
const Interruptores& interruptores_del_sistema() {
    static const Interruptores s{
        [](std::string_view tipo, bool encender) { return controles::encender_radio(tipo, encender); },
        [](bool oscuro) { return pantalla::poner_modo_oscuro(oscuro); },
        [](bool encendida) { return pantalla::poner_luz_nocturna(encendida); },
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
    return s;
}

void apagar_wifi_luego(std::uint64_t peticion, const Interruptores& servicios) {
    // The wait must come before the comparison, or a request made during these 4 s would go
    // unseen. If this switch-off is request 5 and a switch-on raises the counter to 6, it ends
    // without touching the radio.
    servicios.dormir(4s);
    // A later switch-on (or switch-off) request wins over this one.
    if (PETICIONES_WIFI.load() != peticion) return;
    (void)servicios.radio("wifi", false);
}

Resultado<std::string> interruptor(std::string_view que, bool encender, const Interruptores& servicios) {
    const char* estado = encender ? "encendido" : "apagado";
    // Joins subject and state into the reply, as in "El Bluetooth, apagado", or passes the
    // service's error on.
    auto responder = [&](const char* sujeto, Resultado<void> r) -> Resultado<std::string> {
        if (!r) return std::unexpected(r.error());
        return std::string(sujeto) + ", " + estado;
    };
    if (que == "wifi") {
        // Raised before the two directions part, so a switch-on also cancels a switch-off that is
        // still waiting. The value kept is the new one, which apagar_wifi_luego compares later.
        const auto peticion = ++PETICIONES_WIFI;
        if (encender) return responder("El Wi-Fi", servicios.radio("wifi", true));
        // std::thread copies its arguments, so the detached thread has its own `servicios` and
        // does not depend on the caller's reference. The constructor throws when no thread can be
        // started, and that becomes an ordinary failure.
        try {
            std::thread(apagar_wifi_luego, peticion, servicios).detach();
        } catch (const std::system_error& e) {
            return fallo(std::string("no se pudo programar el apagado del Wi-Fi: ") + e.what());
        }
        // Worded in the future because the radio is still on when this answer goes out.
        return std::string("El Wi-Fi se apagará en unos segundos y te quedarás sin conexión");
    }
    if (que == "bluetooth") return responder("El Bluetooth", servicios.radio("bluetooth", encender));
    if (que == "modo_oscuro") return responder("El modo oscuro", servicios.modo_oscuro(encender));
    if (que == "luz_nocturna") return responder("La luz nocturna", servicios.luz_nocturna(encender));
    return fallo("no sé encender o apagar «" + std::string(que) + "»");
}

// The read-outs are independent: one that fails leaves its field empty or at 2, and the others
// still go ahead.
LecturasEquipo leer_equipo() {
    LecturasEquipo l;
    if (auto v = controles::leer_volumen()) l.volumen = std::make_pair(v->volumen, v->silenciado);
    l.wifi = controles::radio_encendida("wifi");
    // The network name is asked for only with the radio known to be on; otherwise it stays empty.
    if (l.wifi == 1) l.red = controles::estado_wifi().ssid;
    l.bluetooth = controles::radio_encendida("bluetooth");
    l.luz_nocturna = pantalla::luz_nocturna_activa();
    l.tema_claro = sistema::registro::leer_dword(sistema::registro::CLAVE_TEMA, "AppsUseLightTheme");
    l.brillo = pantalla::leer_brillo();
    l.sesion = controles::sesion_multimedia();
    l.recursos = recursos::instantanea();
    return l;
}

// Works from the readings alone and touches no device. Optional readings that are missing add no
// part, while the CPU, network and disk parts are present in every line.
std::string linea_del_equipo(const LecturasEquipo& l) {
    std::vector<std::string> partes;
    if (l.volumen)
        partes.push_back(formato("volumen %.0f %%", static_cast<double>(l.volumen->first)) +
                         (l.volumen->second ? " (silenciado)" : ""));
    // An unknown radio, 2, matches neither branch and is left out, instead of being reported as
    // off.
    if (l.wifi == 0)
        partes.push_back("Wi-Fi apagado");
    else if (l.wifi == 1)
        partes.push_back(l.red.empty() ? "Wi-Fi encendido, sin red" : "Wi-Fi conectado a «" + l.red + "»");
    if (l.bluetooth == 0 || l.bluetooth == 1)
        partes.push_back(std::string("Bluetooth ") + (l.bluetooth == 1 ? "encendido" : "apagado"));
    if (l.luz_nocturna == 0 || l.luz_nocturna == 1)
        partes.push_back(std::string("luz nocturna ") + (l.luz_nocturna == 1 ? "encendida" : "apagada"));
    // The setting tells whether apps use the light theme, so 0 means that dark mode is on.
    if (l.tema_claro) partes.push_back(std::string("modo oscuro ") + (*l.tema_claro == 0 ? "encendido" : "apagado"));
    if (l.brillo) partes.push_back("brillo " + std::to_string(*l.brillo) + " %");
    if (l.sesion) partes.push_back(std::string(l.sesion->playing ? "suena" : "en pausa") + " «" + l.sesion->title + "»");

    const auto& r = l.recursos;
    // The clock speed is mentioned just when it was read; the load is given either way.
    partes.push_back(r.cpu.ghz ? formato("CPU %.0f %% a %.1f GHz", r.cpu.uso, *r.cpu.ghz) : formato("CPU %.0f %%", r.cpu.uso));
    // A total of zero would give a meaningless "0.0 de 0.0 GB", so the part is left out.
    if (r.ram.total != 0)
        partes.push_back(formato("memoria %.0f %% (%.1f de %.1f GB)", r.ram.uso, static_cast<double>(r.ram.usada) / GB,
                                 static_cast<double>(r.ram.total) / GB));
    for (const auto& g : r.gpus) partes.push_back("GPU «" + g.nombre + "» " + formato("%.0f %%", g.uso));
    // The rates are multiplied by 8 to turn bytes into bits, then divided by a million: 1250000
    // bytes per second read as 10.0 Mbps.
    partes.push_back("red" + (r.red.nombre.empty() ? std::string() : " (" + r.red.nombre + ")") +
                     formato(": bajada %.1f Mbps, subida %.1f Mbps", r.red.bajada * 8 / 1e6, r.red.subida * 8 / 1e6));
    // Drives are joined with commas, since "; " separates the parts of the line.
    std::string unidades;
    for (const auto& u : r.disco.unidades) {
        if (!unidades.empty()) unidades += ", ";
        unidades += u.letra + formato(" %.0f GB libres de %.0f", static_cast<double>(u.libre) / GB,
                                      static_cast<double>(u.total) / GB);
    }
    partes.push_back(formato("disco %.0f %% activo; ", r.disco.activo) + unidades);
    // Charging takes precedence: a battery that is both charging and plugged in says just
    // "cargando".
    if (r.bateria) {
        const auto& b = *r.bateria;
        partes.push_back("batería " + std::to_string(b.porcentaje) + " %" +
                         (b.cargando ? ", cargando" : b.enchufado ? ", enchufado" : ""));
    }

    std::string linea;
    for (const auto& p : partes) {
        if (!linea.empty()) linea += "; ";
        linea += p;
    }
    return linea;
}

namespace brazos {

Resultado<Salida> captura(const Llamada& llamada, const args::Captura& a) {
    // The handle is dereferenced on the next line, so a call without an app has to stop here.
    if (!llamada.app.app) return fallo("no hay pantalla");
    auto r = acciones::captura(*llamada.app.app, a.tipo);
    if (!r) return std::unexpected(r.error());
    return Salida{Salida::Texto{std::move(*r)}};
}

Resultado<Salida> volumen(const Llamada&, const args::Volumen& a) {
    auto r = acciones::volumen(a.accion, a.valor);
    if (!r) return std::unexpected(r.error());
    return Salida{Salida::Texto{std::move(*r)}};
}

Resultado<Salida> musica(const Llamada&, const args::Musica& a) {
    auto r = acciones::musica(a.accion);
    if (!r) return std::unexpected(r.error());
    return Salida{Salida::Texto{std::move(*r)}};
}

Resultado<Salida> brillo(const Llamada&, const args::Brillo& a) {
    // No target comes back in two cases: nothing was asked, or a relative change was asked and the
    // level could not be read. Both go on to the reading below, which reports the level or says
    // that the screen allows neither.
    auto objetivo = brillo_deseado(a.valor, a.cambio, [] { return pantalla::leer_brillo(); });
    if (objetivo) {
        // Keeps the target within 0 to 100 before it reaches the screen, and the reply names this
        // limited level: 120 is set and reported as 100.
        const double nivel = std::clamp(*objetivo, 0.0, 100.0);
        if (auto r = pantalla::poner_brillo(nivel); !r) return std::unexpected(r.error());
        return Salida{Salida::Texto{formato("Brillo al %.0f %%", nivel)}};
    }
    if (auto nivel = pantalla::leer_brillo())
        return Salida{Salida::Texto{"El brillo está al " + std::to_string(*nivel) + " %"}};
    return Salida{Salida::Texto{"Esta pantalla no deja leer ni cambiar el brillo desde el equipo"}};
}

Resultado<Salida> interruptor(const Llamada&, const args::Interruptor& a) {
    // The qualification is needed: inside `brazos` the bare name finds this arm itself, not the
    // function that does the switching.
    auto r = herramientas::interruptor(a.que, a.encender);
    if (!r) return std::unexpected(r.error());
    return Salida{Salida::Texto{std::move(*r)}};
}

Resultado<Salida> energia(const Llamada& llamada, const args::Energia& a) {
    // Has to stay ahead of the action: when it returns an answer, that answer goes to the model
    // and nothing is switched off. The action runs only when nothing is held back.
    if (auto retenida = retener_energia(a.accion, a.confirmado, llamada.dicho, llamada.turno)) return *retenida;
    auto r = acciones::energia(a.accion);
    if (!r) return std::unexpected(r.error());
    return Salida{Salida::Texto{std::move(*r)}};
}

Resultado<Salida> estado_del_equipo(const Llamada&, const args::EstadoDelEquipo&) {
    return Salida{Salida::Texto{linea_del_equipo(leer_equipo())}};
}

}  // namespace brazos

}  // namespace kuvo::herramientas
