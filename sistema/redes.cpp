/*
 * Reads and switches the Wi-Fi, mobile and Bluetooth radios and manages Wi-Fi networks over the
 * system D-Bus, asking NetworkManager for the first two and BlueZ for Bluetooth. Functions that
 * need a device go through gestor(), which remembers device paths and kinds behind a mutex so that
 * a repeated reading costs fewer round trips. Network listings join access points with saved
 * profiles by raw SSID bytes, then merge them by displayed name. Joining starts from that listing,
 * activates or creates a profile, and polls the service until it gives a verdict, undoing its
 * profile changes when a given key fails. Calls run in the caller's thread, and some of them
 * sleep.
 */
#include "sistema/redes.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "comun/texto.hpp"
#include "plataforma/dbus.hpp"
#include "sistema/bluetooth.hpp"

namespace kuvo::controles {

namespace {

namespace dbus = plataforma::dbus;
using namespace std::chrono_literals;

constexpr const char* NM = "org.freedesktop.NetworkManager";
constexpr const char* NM_RUTA = "/org/freedesktop/NetworkManager";
constexpr const char* NM_AJUSTES = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* IF_DISPOSITIVO = "org.freedesktop.NetworkManager.Device";
constexpr const char* IF_INALAMBRICO = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* IF_PUNTO = "org.freedesktop.NetworkManager.AccessPoint";
constexpr const char* IF_ACTIVA = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* IF_AJUSTES = "org.freedesktop.NetworkManager.Settings";
constexpr const char* IF_CONEXION = "org.freedesktop.NetworkManager.Settings.Connection";

constexpr std::uint32_t TIPO_WIFI = 2;
constexpr std::uint32_t TIPO_MODEM = 8;
// Value of a device's State property. An active connection has a State of its own with another
// numbering, where connected is 2, so the two must not be compared with each other's constants.
constexpr std::uint32_t DISPOSITIVO_ACTIVADO = 100;
constexpr std::uint32_t ACTIVA_ACTIVADA = 2;
// avance() takes this value and anything above it as the end of an activation; in NetworkManager's
// numbering the next one, 4, is fully deactivated.
constexpr std::uint32_t ACTIVA_DESACTIVANDO = 3;

constexpr const char* NM_NO_RESPONDE = "el gestor de redes no responde";

// NM80211ApFlags and NM80211ApSecurityFlags.
constexpr std::uint32_t AP_PRIVACIDAD = 0x1;
constexpr std::uint32_t SEC_PSK = 0x100;
constexpr std::uint32_t SEC_8021X = 0x200;
constexpr std::uint32_t SEC_SAE = 0x400;
constexpr std::uint32_t SEC_OWE = 0x800;
constexpr std::uint32_t SEC_SUITE_B = 0x2000;

// Service, object path and interface: the manager's interface has the same name as the service, so
// NM appears twice.
const dbus::Destino GESTOR{NM, NM_RUTA, NM};

// A D-Bus object path cannot be empty, so the service writes "/" for "no object". The empty string
// is the default of the paths held here before anything is read.
bool ruta_valida(const std::string& ruta) { return !ruta.empty() && ruta != "/"; }

std::string nombre_de(const dbus::ErrorBus& e) { return e.nombre.empty() ? "desconocido" : e.nombre; }

struct Dispositivo {
    std::string ruta;
    std::uint32_t tipo = 0;
    std::string interfaz;
};

// What the last reading learned of NetworkManager's devices: their paths in its order, and the kind
// of each with the count of the service's owner changes then. A device's kind never changes and
// its path is never reused while the same service runs, so the kinds hold while the count does.
struct Memoria {
    std::vector<std::string> rutas;
    std::optional<std::uint64_t> cambios;
    std::map<std::string, std::uint32_t> tipos;
};
// Held only while MEMORIA is copied in or out, never during a bus call, so a slow service does not
// stall other threads. Two readings at once each work on their own copy, and the last to finish
// replaces the whole.
std::mutex CERROJO_MEMORIA;
Memoria MEMORIA;

// The manager's properties and its devices, in its order.
struct Gestor {
    dbus::Propiedades propiedades;
    std::vector<Dispositivo> dispositivos;
};

// Reads the manager in one batch with `otras` (their replies go to `respuestas`), and with it the
// devices of the last reading: while the devices stay the same that is one round trip. With
// `solo_tipos` the interface names are not wanted (left empty), and a device whose kind is known is
// not asked at all. A device that cannot be read is left out: it went between the listing and the
// reading.
dbus::ResultadoBus<Gestor> gestor(const dbus::Conexion& c, bool solo_tipos, std::vector<dbus::Llamada> otras = {},
                                  std::vector<dbus::ResultadoBus<dbus::Variante>>* respuestas = nullptr) {
    // Counted before anything is asked, and again after each stage. A different count means the
    // service restarted in between, and replies from two owners must not be mixed in the memory.
    const auto antes = dbus::cambios_de_dueno(c, NM);
    Memoria m;
    {
        std::lock_guard g(CERROJO_MEMORIA);
        m = MEMORIA;
    }
    // Without a count, or with another than the remembered one, the kinds may belong to an earlier
    // owner. The paths stay, because they only guess what to ask in the first batch.
    if (!antes || m.cambios != antes) m.tipos.clear();
    // Looks at m at the time of each call. When m.tipos is cleared after the first batch, devices
    // that were skipped as known stop being so and fall into the second batch.
    auto sabido = [&](const std::string& ruta) { return solo_tipos && m.tipos.contains(ruta); };

    std::vector<std::string> pedidas;
    for (const auto& ruta : m.rutas)
        if (!sabido(ruta)) pedidas.push_back(ruta);
    // Position of the manager's reply: the caller's calls go before it and the devices after it.
    // With one extra call and two devices, r[0] is the caller's, r[1] the manager's, and r[2] and
    // r[3] the devices'.
    const std::size_t propio = otras.size();
    otras.push_back(dbus::pedir_propiedades(GESTOR));
    for (const auto& ruta : pedidas) otras.push_back(dbus::pedir_propiedades({NM, ruta, IF_DISPOSITIVO}));
    auto r = dbus::llamar_juntas(c, otras);
    // Handed over before the manager's reply is checked, so the caller gets its own replies even
    // when NetworkManager fails. radios() depends on this to report Bluetooth alone. Only the
    // first `propio` elements are moved from; the rest are still read below.
    if (respuestas) respuestas->assign(std::make_move_iterator(r.begin()), std::make_move_iterator(r.begin() + propio));
    auto p = dbus::leer_propiedades(r[propio]);
    if (!p) return std::unexpected(p.error());
    Gestor g{std::move(*p), {}};
    // A missing list counts as no devices, not as an error.
    const auto lista = g.propiedades.find("Devices");
    const auto rutas = lista == g.propiedades.end() ? std::vector<std::string>() : lista->second.textos();
    // The service changed hands meanwhile: no kind learnt before counts.
    if (dbus::cambios_de_dueno(c, NM) != antes) m.tipos.clear();

    // Devices the first batch did not cover. If A and B were remembered and the service now lists
    // B and C, only C is asked here; A's reply is dropped because the loop below follows the
    // current list.
    std::vector<std::string> nuevas;
    for (const auto& ruta : rutas)
        if (!sabido(ruta) && std::ranges::find(pedidas, ruta) == pedidas.end()) nuevas.push_back(ruta);
    std::vector<dbus::Llamada> mas_llamadas;
    for (const auto& ruta : nuevas) mas_llamadas.push_back(dbus::pedir_propiedades({NM, ruta, IF_DISPOSITIVO}));
    const auto mas = mas_llamadas.empty() ? std::vector<dbus::ResultadoBus<dbus::Variante>>()
                                          : dbus::llamar_juntas(c, mas_llamadas);
    // Each device's reply, from whichever batch asked for it.
    std::map<std::string_view, const dbus::ResultadoBus<dbus::Variante>*> respuesta;
    // The map holds views of the strings in `pedidas` and `nuevas` and pointers into `r` and
    // `mas`, so none of the four may be resized or moved from while it is in use.
    for (std::size_t i = 0; i < pedidas.size(); ++i) respuesta[pedidas[i]] = &r[propio + 1 + i];
    for (std::size_t i = 0; i < nuevas.size(); ++i) respuesta[nuevas[i]] = &mas[i];
    std::map<std::string, std::uint32_t> tipos;
    for (const auto& ruta : rutas) {
        if (sabido(ruta)) {
            tipos[ruta] = m.tipos.at(ruta);
            g.dispositivos.push_back({ruta, m.tipos.at(ruta), {}});
            continue;
        }
        // at() finds an entry here: a listed path that is not known was either in the first batch
        // or added to `nuevas`.
        auto d = dbus::leer_propiedades(*respuesta.at(ruta));
        if (!d) continue;
        Dispositivo dispositivo{ruta, static_cast<std::uint32_t>((*d)["DeviceType"].entero()), (*d)["Interface"].texto()};
        tipos[ruta] = dispositivo.tipo;
        g.dispositivos.push_back(std::move(dispositivo));
    }
    const auto despues = dbus::cambios_de_dueno(c, NM);
    std::lock_guard l(CERROJO_MEMORIA);
    // Paths are kept whoever owned the service. A stale one costs a wasted request in the next
    // reading, not a wrong result.
    MEMORIA.rutas = rutas;
    // The kinds are kept only when one owner gave them all.
    const bool uno = antes && despues == antes;
    MEMORIA.cambios = uno ? antes : std::nullopt;
    MEMORIA.tipos = uno ? std::move(tipos) : std::map<std::string, std::uint32_t>();
    return g;
}

// The devices, their interface names left empty.
dbus::ResultadoBus<std::vector<Dispositivo>> dispositivos(const dbus::Conexion& c) {
    // Kinds are enough for callers that only look for a device's path, so after the first reading
    // usually the manager alone is asked.
    auto g = gestor(c, true);
    if (!g) return std::unexpected(g.error());
    return std::move(g->dispositivos);
}

// With several devices of one kind the first in the service's order is used throughout, and the
// others are ignored.
std::optional<Dispositivo> primero_de(const std::vector<Dispositivo>& lista, std::uint32_t tipo) {
    for (auto& d : lista)
        if (d.tipo == tipo) return d;
    return std::nullopt;
}

// BlueZ's first adapter: object path and name, or none.
struct Adaptador {
    std::string ruta;
    std::string nombre;
    bool encendido = false;
};

// From BlueZ's objects: none inside when it answers without an adapter; an error when it does not
// answer.
dbus::ResultadoBus<std::optional<Adaptador>> adaptador_de(const dbus::ResultadoBus<dbus::Objetos>& o) {
    if (!o) return std::unexpected(o.error());
    // The first object with the adapter interface wins; devices and other BlueZ objects in the
    // same reply are passed over.
    for (auto& [ruta, interfaces] : *o) {
        auto it = interfaces.find("org.bluez.Adapter1");
        if (it == interfaces.end()) continue;
        auto& p = it->second;
        // The alias is the name a user can change, so it goes first; the adapter's own name serves
        // when the alias is absent or empty.
        auto nombre = p.contains("Alias") ? p.at("Alias").texto() : std::string();
        if (nombre.empty() && p.contains("Name")) nombre = p.at("Name").texto();
        return Adaptador{ruta, nombre, p.contains("Powered") && p.at("Powered").booleano()};
    }
    return std::optional<Adaptador>();
}

dbus::ResultadoBus<std::optional<Adaptador>> adaptador_bluetooth(const dbus::Conexion& c) {
    return adaptador_de(dbus::objetos(c, "org.bluez", "/"));
}

// BlueZ refuses to power an adapter whose radio rfkill holds off.
bool bloqueada(const dbus::ErrorBus& e) {
    // The message is searched as well, so an error under another name still counts when its text
    // mentions rfkill.
    return e.nombre == "org.bluez.Error.Blocked" || e.mensaje.find("rfkill") != std::string::npos;
}

// The SSID stays as raw bytes here. Saved profiles are matched on those bytes, and
// ssid_como_texto() makes the form for display and for comparison with the caller's text.
PuntoDeAcceso leer_punto(const std::string& ruta, dbus::Propiedades& p) {
    PuntoDeAcceso ap;
    ap.ruta = ruta;
    ap.ssid = p["Ssid"].bytes_como_texto();
    ap.senal = static_cast<std::uint32_t>(p["Strength"].entero());
    ap.flags = static_cast<std::uint32_t>(p["Flags"].entero());
    ap.wpa_flags = static_cast<std::uint32_t>(p["WpaFlags"].entero());
    ap.rsn_flags = static_cast<std::uint32_t>(p["RsnFlags"].entero());
    return ap;
}

// The SSID bytes of every saved Wi-Fi connection, with its object path; in the service's order.
std::vector<std::pair<std::string, std::string>> guardadas(const dbus::Conexion& c) {
    std::vector<std::pair<std::string, std::string>> r;
    auto lista = dbus::llamar(c, {NM, NM_AJUSTES, IF_AJUSTES}, "ListConnections", {}, "(ao)");
    // A failed listing looks like having no saved networks: leer_redes() then marks nothing as
    // known, and olvidar_wifi() answers that the network is not saved.
    if (!lista) return r;
    for (auto& ruta : dbus::Variante::tomar(g_variant_get_child_value(lista->get(), 0)).textos()) {
        auto ajustes = dbus::llamar(c, {NM, ruta, IF_CONEXION}, "GetSettings", {}, "(a{sa{sv}})");
        if (!ajustes) continue;
        GVariant* todo = g_variant_get_child_value(ajustes->get(), 0);
        GVariant* wifi = g_variant_lookup_value(todo, "802-11-wireless", G_VARIANT_TYPE_VARDICT);
        if (wifi) {
            auto p = dbus::a_propiedades(dbus::Variante::tomar(wifi));
            if (p.contains("ssid")) r.emplace_back(p["ssid"].bytes_como_texto(), ruta);
        }
        g_variant_unref(todo);
    }
    return r;
}

// What the device is connected to: its state, the access point and the active connection.
struct Actual {
    std::uint32_t estado = 0;
    std::string activa;  // active connection path
    std::string punto;   // access point path
    std::string id;      // the active connection's profile name
};

// Nothing here fails outright: what cannot be read keeps its default, so a silent device gives
// state 0 and empty paths, which callers see as not connected. The fields come from separate calls
// and may straddle a change of network.
Actual actual(const dbus::Conexion& c, const std::string& dispositivo) {
    Actual a;
    auto p = dbus::propiedades(c, {NM, dispositivo, IF_DISPOSITIVO});
    if (!p) return a;
    a.estado = static_cast<std::uint32_t>((*p)["State"].entero());
    a.activa = (*p)["ActiveConnection"].texto();
    if (auto ap = dbus::propiedad(c, {NM, dispositivo, IF_INALAMBRICO}, "ActiveAccessPoint"); ap)
        a.punto = ap->texto();
    if (ruta_valida(a.activa)) {
        if (auto pa = dbus::propiedades(c, {NM, a.activa, IF_ACTIVA}); pa) {
            // Some services leave ActiveAccessPoint unset; the active connection names the AP.
            if (!ruta_valida(a.punto)) a.punto = (*pa)["SpecificObject"].texto();
            a.id = (*pa)["Id"].texto();
        }
    }
    return a;
}

// None for a path that points nowhere and also for an access point that went out of range after it
// was listed, so callers simply skip it.
std::optional<PuntoDeAcceso> punto(const dbus::Conexion& c, const std::string& ruta) {
    if (!ruta_valida(ruta)) return std::nullopt;
    auto p = dbus::propiedades(c, {NM, ruta, IF_PUNTO});
    if (!p) return std::nullopt;
    return leer_punto(ruta, *p);
}

// `para` opens the error text and the D-Bus error name follows in brackets.
Resultado<dbus::ConexionPtr> sistema(std::string_view para) {
    auto c = dbus::conectar(dbus::Bus::sistema);
    if (!c) return fallo(std::string(para) + " (" + nombre_de(c.error()) + ")");
    return *c;
}

// Keeps two failures apart: a service that does not answer, and one that answers but lists no
// Wi-Fi device.
Resultado<std::string> wlan(const dbus::Conexion& c) {
    auto lista = dispositivos(c);
    if (!lista) return fallo("no hay servicio de Wi-Fi (" + nombre_de(lista.error()) + ")");
    auto d = primero_de(*lista, TIPO_WIFI);
    if (!d) return fallo("este equipo no tiene Wi-Fi");
    return d->ruta;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pure rules

std::pair<bool, std::uint32_t> seguridad(const PuntoDeAcceso& ap) {
    // The order of the tests is the rule: the first match wins, and RSN goes before WPA. With
    // rsn_flags 0x500, which is PSK 0x100 and SAE 0x400, the answer is RSNA_PSK; with 0x400 alone
    // it is WPA3_SAE. A network offering both WPA and RSN with PSK is also RSNA_PSK.
    const auto rsn = ap.rsn_flags, wpa = ap.wpa_flags;
    // OWE encrypts without a password, so it counts as secure, and conectar_wifi() has to exempt
    // it when it decides whether to ask for a key.
    if (rsn & SEC_OWE) return {true, algoritmo::OWE};
    if (rsn & SEC_SUITE_B) return {true, algoritmo::WPA3};
    // A transition network offers both PSK and SAE; PSK joins from any card.
    if (rsn & SEC_PSK) return {true, algoritmo::RSNA_PSK};
    if (rsn & SEC_SAE) return {true, algoritmo::WPA3_SAE};
    if (rsn & SEC_8021X) return {true, algoritmo::RSNA};
    if (wpa & SEC_PSK) return {true, algoritmo::WPA_PSK};
    if (wpa & SEC_8021X) return {true, algoritmo::WPA};
    // Flags are present but none of the key managements above is. conectar_wifi() has no case for
    // this value and answers `enterprise` when a key is given.
    if (rsn || wpa) return {true, algoritmo::COMPARTIDA};
    if (ap.flags & AP_PRIVACIDAD) return {true, algoritmo::ABIERTA};  // WEP
    return {false, algoritmo::ABIERTA};
}

std::string etiqueta_seguridad(std::uint32_t alg, bool segura) {
    switch (alg) {
        // ABIERTA stands for two cases, told apart only by `segura`: seguridad() pairs it with
        // true for WEP and with false for a network with no protection.
        case algoritmo::ABIERTA: return segura ? "WEP" : "Abierta";
        case algoritmo::WPA:
        case algoritmo::WPA_PSK: return "WPA";
        case algoritmo::RSNA:
        case algoritmo::RSNA_PSK: return "WPA2";
        case algoritmo::WPA3:
        case algoritmo::WPA3_SAE:
        case algoritmo::WPA3_EMPRESA: return "WPA3";
        case algoritmo::OWE: return "Abierta mejorada";
        default: return "Protegida";
    }
}

// 32 bytes is the longest SSID that 802.11 allows. The cut comes before the repair, so a character
// split by it is mended too. Different byte strings can end as the same text.
std::string ssid_como_texto(std::string_view bytes) { return texto::reparar_utf8(bytes.substr(0, 32)); }

// One entry per displayed name, for networks with several access points. "casa" at 40 and
// connected, "casa" at 70 and "bar" at 90 become "casa" at 70, connected, followed by "bar" at 90.
std::vector<RedWifi> fusionar_redes(const std::vector<RedWifi>& entradas) {
    std::vector<RedWifi> r;
    for (auto& e : entradas) {
        if (e.ssid.empty()) continue;
        auto it = std::find_if(r.begin(), r.end(), [&](const RedWifi& x) { return x.ssid == e.ssid; });
        if (it == r.end()) {
            r.push_back(e);
            continue;
        }
        // Signal and connection are combined, while the security fields stay those of the first
        // entry with that name.
        it->signal = std::max(it->signal, e.signal);
        if (e.connected) it->connected = true;
        // The profile is taken together with the flag, so a known entry carries the path of the
        // profile that made it known, and the first one found stays.
        if (e.known && !it->known) {
            it->known = true;
            it->perfil = e.perfil;
        }
    }
    // Connected first, then strongest first. Being stable, the sort keeps the order of arrival
    // between equal signals, so the list does not shuffle for no reason.
    std::stable_sort(r.begin(), r.end(), [](const RedWifi& a, const RedWifi& b) {
        if (a.connected != b.connected) return a.connected;
        return a.signal > b.signal;
    });
    return r;
}

// ---------------------------------------------------------------------------------------------
// Radios

Resultado<std::vector<InfoRadio>> radios() {
    auto c = dbus::conectar(dbus::Bus::sistema);
    if (!c) return fallo(c.error().como_error("no se pudieron leer las radios"));
    // Both services in one batch.
    std::vector<dbus::ResultadoBus<dbus::Variante>> bluez;
    // Full reading, because the interface names are shown. BlueZ's reply lands in `bluez` even
    // when `nm` is an error, which is why it can be read below without checking `nm`.
    auto nm = gestor(**c, false, {dbus::pedir_objetos("org.bluez", "/")}, &bluez);
    std::vector<InfoRadio> r;
    bool alguno = false;
    if (nm) {
        alguno = true;
        // A property the manager does not give counts as off.
        auto activo = [&](const char* clave) {
            auto i = nm->propiedades.find(clave);
            return i != nm->propiedades.end() && i->second.booleano();
        };
        if (auto d = primero_de(nm->dispositivos, TIPO_WIFI)) r.push_back({"wifi", d->interfaz, activo("WirelessEnabled")});
        if (auto d = primero_de(nm->dispositivos, TIPO_MODEM)) r.push_back({"mobile", d->interfaz, activo("WwanEnabled")});
    }
    // An answer without an adapter still proves that BlueZ is alive. Thus a machine with no radios
    // gets an empty list, and the error is left for when neither service answered.
    if (auto a = adaptador_de(dbus::leer_objetos(bluez.at(0))); a) {
        alguno = true;
        if (*a) r.push_back({"bluetooth", (*a)->nombre, (*a)->encendido});
    }
    if (!alguno) return fallo("no se pudieron leer las radios");
    return r;
}

// Returns 1 for on, 0 for off and 2 when there is no answer to give: an unknown kind, no bus, a
// silent service or no such device.
int radio_encendida(std::string_view tipo) {
    // What radios() would say of this one radio, from its own service alone.
    const bool nm = tipo == "wifi" || tipo == "mobile";
    if (!nm && tipo != "bluetooth") return 2;
    auto c = dbus::conectar(dbus::Bus::sistema);
    if (!c) return 2;
    if (!nm) {
        auto a = adaptador_bluetooth(**c);
        if (!a || !*a) return 2;
        return (*a)->encendido ? 1 : 0;
    }
    auto g = gestor(**c, true);
    if (!g || !primero_de(g->dispositivos, tipo == "wifi" ? TIPO_WIFI : TIPO_MODEM)) return 2;
    auto i = g->propiedades.find(tipo == "wifi" ? "WirelessEnabled" : "WwanEnabled");
    return i != g->propiedades.end() && i->second.booleano() ? 1 : 0;
}

Resultado<void> encender_radio(std::string_view tipo, bool encender) {
    // Mobile radios can be read by the functions above but not switched here.
    if (tipo != "wifi" && tipo != "bluetooth") return fallo("radio desconocida: " + std::string(tipo));
    const std::string sin_adaptador = "no hay adaptador " + std::string(tipo);
    // A service that does not answer says so: it is no proof that the adapter is missing.
    const std::string_view no_responde = tipo == "wifi" ? std::string_view(NM_NO_RESPONDE) : BLUEZ_NO_RESPONDE;
    auto c = dbus::conectar(dbus::Bus::sistema);
    if (!c) return fallo(c.error().como_causa(no_responde));
    auto negado = [](const dbus::ErrorBus& e) {
        return fallo("el sistema no permitió cambiar la radio (" + nombre_de(e) + ")");
    };
    if (tipo == "wifi") {
        auto lista = dispositivos(**c);
        if (!lista) return fallo(lista.error().como_causa(NM_NO_RESPONDE));
        // WirelessEnabled belongs to the manager and not to a device, so the presence of a card
        // has to be checked separately before writing it.
        if (!primero_de(*lista, TIPO_WIFI)) return fallo(sin_adaptador);
        auto r = dbus::poner_propiedad(**c, GESTOR, "WirelessEnabled",
                                       dbus::Variante::tomar(g_variant_new_boolean(encender)));
        if (!r) return negado(r.error());
        return {};
    }
    auto a = adaptador_bluetooth(**c);
    if (!a) return fallo(a.error().como_causa(BLUEZ_NO_RESPONDE));
    if (!*a) return fallo(sin_adaptador);
    // A lambda because the same write is repeated below after the rfkill block is lifted.
    auto poner = [&] {
        return dbus::poner_propiedad(**c, {"org.bluez", (*a)->ruta, "org.bluez.Adapter1"}, "Powered",
                                     dbus::Variante::tomar(g_variant_new_boolean(encender)));
    };
    auto r = poner();
    // Held off by rfkill: lifted, then asked again.
    if (!r && encender && bloqueada(r.error()) && desbloquear_bluetooth()) {
        // The kernel and BlueZ take a moment to let the radio go.
        const auto fin = std::chrono::steady_clock::now() + 2s;
        // `r` still holds the first refusal, so the loop begins with a pause. It ends on success,
        // on an error of another kind or after 2 s; with 100 ms pauses that is about twenty tries
        // at most.
        while (!r && bloqueada(r.error()) && std::chrono::steady_clock::now() < fin) {
            std::this_thread::sleep_for(100ms);
            r = poner();
        }
    }
    if (!r) return negado(r.error());
    return {};
}

// ---------------------------------------------------------------------------------------------
// Wi-Fi

Resultado<std::string> abrir_wlan() {
    auto c = sistema("no hay servicio de Wi-Fi");
    if (!c) return std::unexpected(c.error());
    return wlan(**c);
}

// Has no way to report an error: without a bus, a service or a card the caller gets the default
// state.
EstadoWifi estado_wifi() {
    EstadoWifi e;
    auto c = dbus::conectar(dbus::Bus::sistema);
    if (!c) return e;
    auto dispositivo = wlan(**c);
    if (!dispositivo) return e;
    auto a = actual(**c, *dispositivo);
    if (a.estado == DISPOSITIVO_ACTIVADO) {
        e.conectada = true;
        if (auto ap = punto(**c, a.punto)) {
            e.ssid = ssid_como_texto(ap->ssid);
            e.senal = std::min<std::uint32_t>(ap->senal, 100);
        }
    }
    // Connected without an access point to read: the profile's name stands for the network.
    if (e.ssid.empty() && e.conectada && ruta_valida(a.activa)) e.ssid = a.id;
    return e;
}

namespace {

Resultado<std::vector<RedWifi>> leer_redes(const dbus::Conexion& c, const std::string& dispositivo, bool escanear) {
    // The scan runs on in the service after the call returns, hence the pause before listing. A
    // refused request is ignored, because the list the service already has is still useful.
    if (escanear) {
        (void)dbus::llamar(c, {NM, dispositivo, IF_INALAMBRICO}, "RequestScan",
                           dbus::Variante::tomar(g_variant_new_parsed("(@a{sv} {},)")));
        std::this_thread::sleep_for(1500ms);
    }
    auto lista = dbus::llamar(c, {NM, dispositivo, IF_INALAMBRICO}, "GetAllAccessPoints", {}, "(ao)");
    if (!lista) return fallo("no se pudieron leer las redes (" + nombre_de(lista.error()) + ")");
    auto a = actual(c, dispositivo);
    const bool activado = a.estado == DISPOSITIVO_ACTIVADO;
    auto perfiles = guardadas(c);
    std::vector<RedWifi> entradas;
    for (auto& ruta : dbus::Variante::tomar(g_variant_get_child_value(lista->get(), 0)).textos()) {
        auto ap = punto(c, ruta);
        // An access point may vanish between the listing and this reading, and a hidden one has no
        // name to show.
        if (!ap || ap->ssid.empty()) continue;
        RedWifi red;
        red.ssid = ssid_como_texto(ap->ssid);
        red.signal = std::min<std::uint32_t>(ap->senal, 100);
        std::tie(red.secure, red.algoritmo) = seguridad(*ap);
        red.auth = etiqueta_seguridad(red.algoritmo, red.secure);
        // The active point alone is not enough: it can already be set while the device is still
        // connecting.
        red.connected = activado && ruta == a.punto;
        // Compared as raw bytes, before any cut or repair. If several profiles have the same SSID,
        // the first in the service's order is used.
        for (auto& [ssid, perfil] : perfiles) {
            if (ssid == ap->ssid) {
                red.known = true;
                red.perfil = perfil;
                break;
            }
        }
        entradas.push_back(std::move(red));
    }
    return fusionar_redes(entradas);
}

// Settings (a{sa{sv}}) merged: each group's keys from `base`, then those of `encima` over them.
dbus::Variante mezclar(const dbus::Variante& base, const dbus::Variante& encima) {
    std::map<std::string, dbus::Propiedades> todo;
    for (const dbus::Variante* v : {&base, &encima}) {
        // An empty variant adds nothing, so either side may be missing.
        if (!*v) continue;
        GVariantIter grupos;
        g_variant_iter_init(&grupos, v->get());
        const gchar* nombre = nullptr;
        GVariant* dict = nullptr;
        // "&s" lends the group's name from the variant, and the map copies it as its key. "@a{sv}"
        // gives a new reference, which tomar takes over in the loop.
        while (g_variant_iter_next(&grupos, "{&s@a{sv}}", &nombre, &dict)) {
            auto& destino = todo[nombre];
            // Works key by key, not group by group: settings with key-mgmt in the security group,
            // merged with secrets holding psk in the same group, end with both. On a clash the
            // later side wins.
            for (auto& [clave, valor] : dbus::a_propiedades(dbus::Variante::tomar(dict))) destino[clave] = valor;
        }
    }
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sa{sv}}"));
    for (auto& [nombre, claves] : todo) {
        GVariantBuilder grupo;
        g_variant_builder_init(&grupo, G_VARIANT_TYPE_VARDICT);
        for (auto& [clave, valor] : claves) g_variant_builder_add(&grupo, "{sv}", clave.c_str(), valor.get());
        // Adding a builder by its address also ends it, so `grupo` is initialised anew for each
        // group.
        g_variant_builder_add(&b, "{sa{sv}}", nombre.c_str(), &grupo);
    }
    return dbus::Variante::tomar(g_variant_builder_end(&b));
}

// The Wi-Fi security group alone: key management and, but for OWE, the key.
dbus::Variante grupo_de_seguridad(const char* gestion, const std::optional<std::string>& clave) {
    GVariantBuilder seg;
    g_variant_builder_init(&seg, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&seg, "{sv}", "key-mgmt", g_variant_new_string(gestion));
    // OWE has no key to store. Both WPA-PSK and SAE take theirs under the same name, psk.
    if (clave && std::string_view(gestion) != "owe")
        g_variant_builder_add(&seg, "{sv}", "psk", g_variant_new_string(clave->c_str()));
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sa{sv}}"));
    g_variant_builder_add(&b, "{sa{sv}}", "802-11-wireless-security", &seg);
    return dbus::Variante::tomar(g_variant_builder_end(&b));
}

// A saved connection's settings with its Wi-Fi secrets, as far as the service gives them, so that
// they can be put back whole.
std::optional<dbus::Variante> ajustes_con_secretos(const dbus::Conexion& c, const std::string& perfil) {
    // GetSettings leaves secrets out of its reply. Putting that reply back with Update would lose
    // the stored key, so the secrets are asked for apart and merged in.
    auto a = dbus::llamar(c, {NM, perfil, IF_CONEXION}, "GetSettings", {}, "(a{sa{sv}})");
    if (!a) return std::nullopt;
    auto ajustes = dbus::Variante::tomar(g_variant_get_child_value(a->get(), 0));
    auto s = dbus::llamar(c, {NM, perfil, IF_CONEXION}, "GetSecrets",
                          dbus::Variante::tomar(g_variant_new("(s)", "802-11-wireless-security")), "(a{sa{sv}})");
    // The service may refuse the secrets or have none; the settings alone are then the best that
    // can be kept.
    if (!s) return ajustes;
    return mezclar(ajustes, dbus::Variante::tomar(g_variant_get_child_value(s->get(), 0)));
}

// Replaces every setting of a saved connection.
bool poner_ajustes(const dbus::Conexion& c, const std::string& perfil, const dbus::Variante& ajustes) {
    // Update takes the whole profile, so callers must pass complete settings and not just the
    // changed group. The temporary array lasts until the end of the expression, longer than the
    // tuple needs it.
    return dbus::llamar(c, {NM, perfil, IF_CONEXION}, "Update",
                        dbus::Variante::tomar(g_variant_new_tuple(std::array{ajustes.get()}.data(), 1)), nullptr, 15s)
        .has_value();
}

// `en_curso` also covers a state that could not be read, leaving the caller's time limit to settle
// it.
enum class Avance { en_curso, activada, caida };

// How one activation goes. NM removes an active connection soon after it failed.
Avance avance(const dbus::Conexion& c, const std::string& activa, const std::string& dispositivo,
              const std::string& ssid) {
    if (!ruta_valida(activa)) {
        // No activation to follow: the device itself must show the network.
        auto a = actual(c, dispositivo);
        if (a.estado != DISPOSITIVO_ACTIVADO) return Avance::en_curso;
        auto ap = punto(c, a.punto);
        // An access point with no readable name is accepted, as nothing contradicts the network
        // being the right one. A different name means the device is still on another network.
        return !ap || ap->ssid.empty() || ap->ssid == ssid ? Avance::activada : Avance::en_curso;
    }
    auto estado = dbus::propiedad(c, {NM, activa, IF_ACTIVA}, "State");
    if (!estado) {
        // These errors say the object is gone, which is how a failed activation ends. Any other,
        // such as a timeout, says nothing about it, and polling goes on.
        const auto& n = estado.error().nombre;
        const bool ida = n == "org.freedesktop.DBus.Error.UnknownObject" ||
                         n == "org.freedesktop.DBus.Error.UnknownMethod" ||
                         n == "org.freedesktop.DBus.Error.UnknownInterface";
        return ida ? Avance::caida : Avance::en_curso;
    }
    const auto e = static_cast<std::uint32_t>(estado->entero());
    if (e == ACTIVA_ACTIVADA) return Avance::activada;
    return e >= ACTIVA_DESACTIVANDO ? Avance::caida : Avance::en_curso;
}

dbus::Variante ajustes_de_red(const std::string& ssid, const char* gestion, const std::optional<std::string>& clave) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sa{sv}}"));
    GVariantBuilder conexion;
    g_variant_builder_init(&conexion, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&conexion, "{sv}", "type", g_variant_new_string("802-11-wireless"));
    // The profile's name must be valid UTF-8 to travel as a D-Bus string, so it is repaired. The
    // SSID below goes as a byte array, unchanged, because it has to match what the access point
    // announces.
    g_variant_builder_add(&conexion, "{sv}", "id", g_variant_new_string(texto::reparar_utf8(ssid).c_str()));
    g_variant_builder_add(&b, "{sa{sv}}", "connection", &conexion);
    GVariantBuilder wifi;
    g_variant_builder_init(&wifi, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&wifi, "{sv}", "ssid",
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, ssid.data(), ssid.size(), 1));
    g_variant_builder_add(&wifi, "{sv}", "mode", g_variant_new_string("infrastructure"));
    g_variant_builder_add(&b, "{sa{sv}}", "802-11-wireless", &wifi);
    auto red = dbus::Variante::tomar(g_variant_builder_end(&b));
    // A null `gestion` leaves the security group out altogether, which is how an open network is
    // described.
    return gestion ? mezclar(red, grupo_de_seguridad(gestion, clave)) : red;
}

}  // namespace

Resultado<std::vector<RedWifi>> redes_wifi(bool escanear) {
    auto c = sistema("no hay servicio de Wi-Fi");
    if (!c) return std::unexpected(c.error());
    auto dispositivo = wlan(**c);
    if (!dispositivo) return std::unexpected(dispositivo.error());
    return leer_redes(**c, *dispositivo, escanear);
}

// Blocks until the service gives its verdict or the time limit passes. `ssid_texto` must be the
// displayed form that redes_wifi() returns, since it is compared with that text. There are three
// ways in: a saved profile as it is, a saved profile with a new key, or a new profile.
ResultadoWifi conectar_wifi(std::string_view ssid_texto, const std::optional<std::string>& clave_dada,
                            const PlazosWifi& plazos) {
    auto c = dbus::conectar(dbus::Bus::sistema);
    if (!c) return ResultadoWifi::failed;
    auto dispositivo = wlan(**c);
    if (!dispositivo) return ResultadoWifi::failed;
    auto redes = leer_redes(**c, *dispositivo, false);
    if (!redes) return ResultadoWifi::failed;
    auto red = std::find_if(redes->begin(), redes->end(), [&](const RedWifi& r) { return r.ssid == ssid_texto; });
    if (red == redes->end()) return ResultadoWifi::not_found;

    // The access point with the strongest signal of that name, and its raw SSID.
    std::string punto_ruta, ssid;
    std::uint32_t mejor = 0;
    if (auto lista = dbus::llamar(**c, {NM, *dispositivo, IF_INALAMBRICO}, "GetAllAccessPoints", {}, "(ao)"); lista) {
        for (auto& ruta : dbus::Variante::tomar(g_variant_get_child_value(lista->get(), 0)).textos()) {
            auto ap = punto(**c, ruta);
            if (!ap || ssid_como_texto(ap->ssid) != red->ssid) continue;
            // The first match is taken whatever its signal; otherwise a lone access point at 0
            // would never beat the initial 0 and the network would seem missing.
            if (punto_ruta.empty() || ap->senal > mejor) {
                punto_ruta = ruta;
                ssid = ap->ssid;
                mejor = ap->senal;
            }
        }
    }
    // The network was in the merged list a moment ago, but its access points are listed anew here
    // and may have gone, or the second listing may have failed.
    if (punto_ruta.empty()) return ResultadoWifi::not_found;

    // An empty key counts as none.
    const bool con_clave = clave_dada && !clave_dada->empty();
    // The flag is needed besides the algorithm, because WEP has ABIERTA as well.
    const bool abierta = !red->secure && red->algoritmo == algoritmo::ABIERTA;
    const char* gestion = nullptr;
    std::chrono::milliseconds limite = plazos.nueva;
    if (!red->known || con_clave) {
        // Asked before the kind of network is looked at: a new WEP or enterprise network without a
        // key gives `needs_password`, and only with one does the switch below answer `enterprise`.
        // A saved network with no key given skips the whole block.
        if (!abierta && red->algoritmo != algoritmo::OWE && !con_clave) return ResultadoWifi::needs_password;
        switch (red->algoritmo) {
            case algoritmo::ABIERTA:
                if (red->secure) return ResultadoWifi::enterprise;  // WEP
                break;
            case algoritmo::WPA_PSK:
            case algoritmo::RSNA_PSK: gestion = "wpa-psk"; break;
            case algoritmo::WPA3_SAE: gestion = "sae"; break;
            case algoritmo::OWE: gestion = "owe"; break;
            default: return ResultadoWifi::enterprise;
        }
    }
    std::optional<std::string> clave;
    if (con_clave) clave = clave_dada;

    std::string nueva;                      // a connection this call made, deleted when it never connects
    std::optional<dbus::Variante> anterior;  // a saved one this call changed, put back likewise
    std::string activa;
    // Sets `activa`, the activation that the loop below follows, only on success. It is called
    // again at the end to bring back a connection that was in use.
    const auto activar = [&](const std::string& perfil) {
        auto r = dbus::llamar(**c, GESTOR, "ActivateConnection",
                              dbus::Variante::tomar(g_variant_new("(ooo)", perfil.c_str(), dispositivo->c_str(),
                                                                  punto_ruta.c_str())),
                              "(o)", 15s);
        if (r) activa = dbus::Variante::tomar(g_variant_get_child_value(r->get(), 0)).texto();
        return r.has_value();
    };
    if (red->known && (!con_clave || !gestion)) {
        // A saved network joins with what it has; an open one has no key to change.
        if (!activar(red->perfil)) return ResultadoWifi::failed;
        // Only the use of stored settings gets this limit; whenever a key was given,
        // `plazos.nueva` stands.
        if (!con_clave) limite = plazos.guardada;
    } else if (red->known) {
        // The saved connection takes the new key, rather than a second one of the same name.
        anterior = ajustes_con_secretos(**c, red->perfil);
        // Without a copy of the old settings there would be nothing to put back, so the profile is
        // left untouched.
        if (!anterior) return ResultadoWifi::failed;
        const bool cambio = poner_ajustes(**c, red->perfil, mezclar(*anterior, grupo_de_seguridad(gestion, clave)));
        // The old settings return only if the update went through; a refused update changed
        // nothing. The early return skips the undoing at the end of the loop, so it is done here.
        if (!cambio || !activar(red->perfil)) {
            if (cambio) (void)poner_ajustes(**c, red->perfil, *anterior);
            return ResultadoWifi::wrong_password;
        }
    } else {
        auto r = dbus::llamar(**c, GESTOR, "AddAndActivateConnection",
                              dbus::Variante::tomar(g_variant_new("(@a{sa{sv}}oo)",
                                                                  ajustes_de_red(ssid, gestion, clave).get(),
                                                                  dispositivo->c_str(), punto_ruta.c_str())),
                              "(oo)", 15s);
        // When a key was given, a refusal is put down to the key.
        if (!r) return con_clave ? ResultadoWifi::wrong_password : ResultadoWifi::failed;
        nueva = dbus::Variante::tomar(g_variant_get_child_value(r->get(), 0)).texto();
        activa = dbus::Variante::tomar(g_variant_get_child_value(r->get(), 1)).texto();
    }

    // The answer waits for the service's own verdict on this activation: a network that was
    // already connected says nothing about the key just given.
    const auto inicio = std::chrono::steady_clock::now();
    for (;;) {
        // Time is checked before the state, so one last reading is made after the limit and a
        // connection completed during the last pause still counts as `ok`.
        const bool vencido = std::chrono::steady_clock::now() - inicio >= limite;
        const auto a = avance(**c, activa, *dispositivo, ssid);
        if (a == Avance::activada) return ResultadoWifi::ok;
        if (vencido || a == Avance::caida) {
            if (!con_clave) return ResultadoWifi::failed;
            // The order matters: the activation with the failed key is stopped first, then the new
            // profile is deleted or the old settings restored, and only then is the old connection
            // started again. Failures are ignored, since the answer is already settled.
            if (ruta_valida(activa))
                (void)dbus::llamar(**c, GESTOR, "DeactivateConnection",
                                   dbus::Variante::tomar(g_variant_new("(o)", activa.c_str())));
            if (ruta_valida(nueva)) (void)dbus::llamar(**c, {NM, nueva, IF_CONEXION}, "Delete");
            if (anterior) {
                (void)poner_ajustes(**c, red->perfil, *anterior);
                // It was in use before this try: it comes back as it was.
                if (red->connected) (void)activar(red->perfil);
            }
            return ResultadoWifi::wrong_password;
        }
        std::this_thread::sleep_for(plazos.paso);
    }
}

Resultado<void> desconectar_wifi() {
    auto c = sistema("no se pudo desconectar");
    if (!c) return std::unexpected(c.error());
    auto dispositivo = wlan(**c);
    if (!dispositivo) return std::unexpected(dispositivo.error());
    // Acts on the device instead of the active connection: NetworkManager then also holds back
    // automatic reconnection on it, which would otherwise undo the request at once.
    auto r = dbus::llamar(**c, {NM, *dispositivo, IF_DISPOSITIVO}, "Disconnect");
    if (!r) return fallo("no se pudo desconectar (" + nombre_de(r.error()) + ")");
    return {};
}

Resultado<void> olvidar_wifi(std::string_view ssid) {
    auto c = sistema("no se pudo olvidar la red");
    if (!c) return std::unexpected(c.error());
    // Several profiles can match, as one network may be saved more than once and the comparison is
    // by displayed text. All are gathered before any is deleted.
    std::vector<std::string> perfiles;
    for (auto& [bytes, perfil] : guardadas(**c))
        if (ssid_como_texto(bytes) == ssid) perfiles.push_back(perfil);
    if (perfiles.empty()) return fallo("no se pudo olvidar la red (no está guardada)");
    for (auto& perfil : perfiles) {
        auto r = dbus::llamar(**c, {NM, perfil, IF_CONEXION}, "Delete");
        // Stops at the first refusal; profiles deleted before it stay deleted.
        if (!r) return fallo("no se pudo olvidar la red (" + nombre_de(r.error()) + ")");
    }
    return {};
}

}  // namespace kuvo::controles
