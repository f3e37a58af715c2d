/*
 * Talks to BlueZ over the system bus to list paired devices, search for new ones, pair and connect
 * them, and lifts Bluetooth's soft block. Search results live in one process-wide Busqueda behind
 * a mutex: buscar_bluetooth installs signal subscriptions whose callbacks fill the map through
 * considerar and quitar, and bluetooth_encontrados and emparejar_bluetooth read it by id. A device
 * must therefore have been seen by a search before it can be paired. Paired devices are not kept:
 * listing and connecting both read BlueZ's object tree afresh. No bus call is made with the mutex
 * held, and a generation number discards callbacks of a superseded search.
 */
#include "sistema/bluetooth.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <linux/rfkill.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "comun/texto.hpp"
#include "plataforma/dbus.hpp"

namespace kuvo::controles {

namespace {

namespace dbus = plataforma::dbus;
using namespace std::chrono_literals;

constexpr const char* BLUEZ = "org.bluez";
constexpr const char* IF_DISPOSITIVO = "org.bluez.Device1";
constexpr const char* IF_ADAPTADOR = "org.bluez.Adapter1";

// Audio profiles: A2DP (source, sink, distribution), headset and hands-free, both ends.
constexpr std::string_view PERFILES_DE_AUDIO[] = {"0000110a", "0000110b", "0000110d", "00001108",
                                                  "00001112", "0000111e", "0000111f"};

// Lower-casing gives a device the same id whatever case its address arrives in.
// nombre_por_direccion relies on the address being what follows the last "-".
std::string id_de(std::string_view direccion) { return "bluetooth-" + texto::minusculas(direccion); }

// An absent property reads as empty text, so callers test only for empty.
std::string texto_de(const dbus::Propiedades& p, const char* clave) {
    auto it = p.find(clave);
    return it == p.end() ? std::string() : it->second.texto();
}
// An absent property counts as false: a device that does not state "Paired" is treated as
// unpaired.
bool verdad_de(const dbus::Propiedades& p, const char* clave) {
    auto it = p.find(clave);
    return it != p.end() && it->second.booleano();
}

// The name a device goes by: its own Name; an Alias the user set (not BlueZ's address fallback).
std::string nombre_de(const dbus::Propiedades& p) {
    auto nombre = texto_de(p, "Name");
    if (!nombre.empty()) return nombre;
    auto alias = texto_de(p, "Alias");
    auto direccion = texto_de(p, "Address");
    // The fallback alias is the address with dashes: for "00:1A:7D:DA:71:13" it is
    // "00-1A-7D-DA-71-13". An alias equal to either spelling counts as no name, which leaves the
    // caller to choose a substitute.
    std::string relleno = direccion;
    std::replace(relleno.begin(), relleno.end(), ':', '-');
    if (alias == direccion || alias == relleno) return {};
    return alias;
}

// Only the first eight characters of each UUID are compared, so
// "0000110B-0000-1000-8000-00805F9B34FB" matches "0000110b". The table must stay in lower case,
// because the UUID is lowered before the comparison.
bool tiene_audio(const dbus::Propiedades& p) {
    auto it = p.find("UUIDs");
    if (it == p.end()) return false;
    for (auto& uuid : it->second.textos()) {
        auto corto = texto::minusculas(uuid.substr(0, 8));
        for (auto perfil : PERFILES_DE_AUDIO)
            if (corto == perfil) return true;
    }
    return false;
}

// The public record plus what only the connecting code needs: the object path to call and whether
// an audio profile is offered. Neither leaves through bluetooth_emparejados.
struct Emparejado {
    DispositivoBluetooth registro;
    std::string ruta;
    bool audio = false;
};

dbus::ResultadoBus<std::vector<Emparejado>> leer_emparejados() {
    auto c = dbus::conectar(dbus::Bus::sistema);
    if (!c) return std::unexpected(c.error());
    auto o = dbus::objetos(**c, BLUEZ, "/");
    if (!o) return std::unexpected(o.error());
    std::vector<Emparejado> r;
    for (auto& [ruta, interfaces] : *o) {
        auto it = interfaces.find(IF_DISPOSITIVO);
        // The tree also holds adapters and other objects, which have no Device1 interface.
        if (it == interfaces.end() || !verdad_de(it->second, "Paired")) continue;
        auto& p = it->second;
        Emparejado e;
        auto direccion = texto_de(p, "Address");
        e.registro.id = id_de(direccion);
        e.registro.name = nombre_de(p);
        e.registro.connected = verdad_de(p, "Connected");
        auto clase = p.find("Class");
        // Low-energy devices may carry no class of device, so its absence is a normal case and
        // gives "other".
        e.registro.kind = clase == p.end() ? "other" : tipo_bluetooth(static_cast<std::uint32_t>(clase->second.entero()));
        e.registro.direccion = direccion_bluetooth(direccion);
        e.ruta = ruta;
        e.audio = tiene_audio(p);
        r.push_back(std::move(e));
    }
    // The same order as ordenar_emparejados, written out for Emparejado: a change to one needs the
    // same change in the other.
    std::stable_sort(r.begin(), r.end(), [](const Emparejado& a, const Emparejado& b) {
        if (a.registro.connected != b.registro.connected) return a.registro.connected;
        return texto::minusculas(a.registro.name) < texto::minusculas(b.registro.name);
    });
    return r;
}

// ---------------------------------------------------------------------------------------------
// Discovery

struct Encontrado {
    // Stays empty when the device gave no name; bluetooth_encontrados picks the substitute when
    // the list is read.
    std::string nombre;
    std::string ruta;
};

// The state shared between callers and signal callbacks. The mutex guards every other field, and
// is held only for short copies and updates.
struct Busqueda {
    std::mutex cerrojo;
    std::map<std::string, Encontrado> encontrados;  // by id
    std::vector<dbus::Suscripcion> suscripciones;
    std::string adaptador;  // where the running discovery runs; empty when none runs
    // Goes up with each buscar_bluetooth call, whether it starts or stops. Callbacks carry the
    // value they were created with and change nothing once it differs.
    std::uint64_t generacion = 0;
};

// A function-local static is built on first use, and the language makes that initialization
// thread-safe.
Busqueda& BLUETOOTH() {
    static Busqueda b;
    return b;
}

// A device seen by the running discovery: listed unless paired, or nameless and not classic.
void considerar(std::uint64_t generacion, const std::string& ruta, dbus::Propiedades p) {
    // Empty properties mean the caller knows only the path, as with a PropertiesChanged signal,
    // which carries just the differences. The full set is then read from BlueZ, before the lock is
    // taken because the read can last up to two seconds.
    if (p.empty()) {
        auto c = dbus::conectar(dbus::Bus::sistema);
        if (!c) return;
        auto leidas = dbus::propiedades(**c, {BLUEZ, ruta, IF_DISPOSITIVO}, 2s);
        if (!leidas) return;
        p = std::move(*leidas);
    }
    if (verdad_de(p, "Paired")) return;
    auto direccion = texto_de(p, "Address");
    if (direccion.empty()) return;
    const bool clasico = p.contains("Class");
    auto nombre = texto_de(p, "Name");
    if (nombre.empty() && !clasico) return;
    auto& b = BLUETOOTH();
    std::lock_guard g(b.cerrojo);
    // Tested under the lock and after the possible read: a new search may have cleared the list
    // meanwhile, and an old sighting must not land in it.
    if (b.generacion != generacion) return;
    // Assigning replaces the earlier entry, so a device first seen without a name gains it at a
    // later sighting and is not listed twice.
    b.encontrados[id_de(direccion)] = Encontrado{nombre, ruta};
}

// The removal signal gives an object path while the map is keyed by id, hence the scan over all
// entries.
void quitar(std::uint64_t generacion, const std::string& ruta) {
    auto& b = BLUETOOTH();
    std::lock_guard g(b.cerrojo);
    if (b.generacion != generacion) return;
    std::erase_if(b.encontrados, [&](const auto& par) { return par.second.ruta == ruta; });
}

// Returns the path of the first object that has an adapter interface. `error` is filled only when
// nothing is returned, either with the bus failure or with the error made up below.
std::optional<std::string> primer_adaptador(const dbus::Conexion& c, dbus::ErrorBus& error) {
    auto o = dbus::objetos(c, BLUEZ, "/");
    if (!o) {
        error = o.error();
        return std::nullopt;
    }
    for (auto& [ruta, interfaces] : *o)
        if (interfaces.contains(IF_ADAPTADOR)) return ruta;
    // An error in BlueZ's own form lets the caller report a missing adapter the same way as a
    // failed call.
    error = {"org.bluez.Error.NotReady", "no hay adaptador"};
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The pairing agent

constexpr const char* XML_AGENTE = R"(<node><interface name="org.bluez.Agent1">
  <method name="Release"/>
  <method name="RequestPinCode"><arg type="o" direction="in"/><arg type="s" direction="out"/></method>
  <method name="DisplayPinCode"><arg type="o" direction="in"/><arg type="s" direction="in"/></method>
  <method name="RequestPasskey"><arg type="o" direction="in"/><arg type="u" direction="out"/></method>
  <method name="DisplayPasskey"><arg type="o" direction="in"/><arg type="u" direction="in"/><arg type="q" direction="in"/></method>
  <method name="RequestConfirmation"><arg type="o" direction="in"/><arg type="u" direction="in"/></method>
  <method name="RequestAuthorization"><arg type="o" direction="in"/></method>
  <method name="AuthorizeService"><arg type="o" direction="in"/><arg type="s" direction="in"/></method>
  <method name="Cancel"/>
</interface></node>)";

// Numbers the agents' object paths, so that pairings running at the same time do not export on the
// same one.
std::atomic<std::uint64_t> AGENTES{0};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pure rules

std::string tipo_bluetooth(std::uint32_t clase) {
    // The major class sits in bits 8 to 12. For 0x240404 the shift leaves 0x2404 and the mask 4,
    // so the result is "audio"; 0x5A020C gives 2, "phone".
    switch ((clase >> 8) & 0x1F) {
        case 1: return "computer";
        case 2: return "phone";
        case 4: return "audio";
        case 5: return "input";
        default: return "other";
    }
}

// Seventeen characters are six pairs of hex digits and five colons. The twelve digits make 48
// bits, which fit the result: "00:00:00:00:01:0A" gives 0x10A, that is 266.
std::uint64_t direccion_bluetooth(std::string_view t) {
    if (t.size() != 17) return 0;
    std::uint64_t r = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Colons belong at indexes 2, 5, 8, 11 and 14, the ones that leave 2 when divided by 3.
        if (i % 3 == 2) {
            if (t[i] != ':') return 0;
            continue;
        }
        // The cast to unsigned char matters: the ctype functions are undefined for negative
        // values, which a plain char can hold. Lower-casing leaves a single letter range for the
        // arithmetic below.
        const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(t[i])));
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return 0;
        r = r * 16 + static_cast<std::uint64_t>(ch <= '9' ? ch - '0' : ch - 'a' + 10);
    }
    return r;
}

// "bluetooth-00:1a:7d:da:71:13" gives "00-1A-7D-DA-71-13". Without any "-" the whole id is taken
// as the address part.
std::string nombre_por_direccion(std::string_view id) {
    auto guion = id.rfind('-');
    std::string parte(guion == std::string_view::npos ? id : id.substr(guion + 1));
    if (parte.find(':') == std::string::npos) return {};
    for (auto& ch : parte) ch = ch == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return parte;
}

// Being stable, it leaves equal names in their incoming order; from bluetooth_encontrados that is
// the map's order by id, so the list does not jump between calls.
void ordenar_encontrados(std::vector<DispositivoEncontrado>& lista) {
    std::stable_sort(lista.begin(), lista.end(), [](const DispositivoEncontrado& a, const DispositivoEncontrado& b) {
        return texto::minusculas(a.name) < texto::minusculas(b.name);
    });
}

void ordenar_emparejados(std::vector<DispositivoBluetooth>& lista) {
    std::stable_sort(lista.begin(), lista.end(), [](const DispositivoBluetooth& a, const DispositivoBluetooth& b) {
        if (a.connected != b.connected) return a.connected;
        return texto::minusculas(a.name) < texto::minusculas(b.name);
    });
}

// ---------------------------------------------------------------------------------------------

Resultado<std::vector<DispositivoBluetooth>> bluetooth_emparejados() {
    auto r = leer_emparejados();
    if (!r) return fallo(r.error().como_causa(BLUEZ_NO_RESPONDE));
    std::vector<DispositivoBluetooth> lista;
    // The order set by leer_emparejados is kept; the paths and audio flags are dropped.
    for (auto& e : *r) lista.push_back(std::move(e.registro));
    return lista;
}

// Starting and stopping share the first half: take the old search out of the shared state, cancel
// its subscriptions, then tell BlueZ to stop. A start then subscribes, publishes the new state and
// only at the end calls StartDiscovery, so that the first devices found already have a listener.
Resultado<void> buscar_bluetooth(bool encender) {
    auto& b = BLUETOOTH();
    std::vector<dbus::Suscripcion> viejas;
    std::string adaptador_viejo;
    std::uint64_t generacion = 0;
    {
        std::lock_guard g(b.cerrojo);
        viejas = std::move(b.suscripciones);
        b.suscripciones.clear();
        // Emptying the adapter here means that of two simultaneous callers only one sends
        // StopDiscovery for the old search.
        adaptador_viejo = std::exchange(b.adaptador, {});
        // Raised on a stop too, so that callbacks still under way no longer alter the list.
        generacion = ++b.generacion;
        // A stop keeps the list: its devices can still be shown and paired afterwards.
        if (encender) b.encontrados.clear();
    }
    // Outside the lock: a callback waiting for it would otherwise hold up the cancelling.
    viejas.clear();
    auto c = dbus::conectar(dbus::Bus::sistema);
    if (!adaptador_viejo.empty() && c)
        (void)dbus::llamar(**c, {BLUEZ, adaptador_viejo, IF_ADAPTADOR}, "StopDiscovery", {}, nullptr, 2s);
    // Stopping succeeds even without a bus or when StopDiscovery fails, since our side of the
    // search is already dismantled.
    if (!encender) return {};
    if (!c) return fallo(c.error().como_error("no se pudo buscar dispositivos"));
    dbus::ErrorBus error;
    auto adaptador = primer_adaptador(**c, error);
    if (!adaptador) return fallo(error.como_error("no se pudo buscar dispositivos"));

    std::vector<dbus::Suscripcion> nuevas;
    nuevas.push_back(dbus::suscribir(*c, {BLUEZ, "", "org.freedesktop.DBus.ObjectManager"}, "InterfacesAdded",
                                     [generacion](const dbus::Senal& s) {
                                         const gchar* ruta = nullptr;
                                         GVariant* interfaces = nullptr;
                                         // In the format, "&" borrows the path from the message,
                                         // while "@" returns a reference of its own that has to be
                                         // given up, here by passing it to tomar.
                                         g_variant_get(s.parametros.get(), "(&o@a{sa{sv}})", &ruta, &interfaces);
                                         auto i = dbus::Variante::tomar(interfaces);
                                         GVariant* dispositivo =
                                             g_variant_lookup_value(i.get(), IF_DISPOSITIVO, G_VARIANT_TYPE_VARDICT);
                                         // New objects of other kinds are announced by the same
                                         // signal and have no Device1 entry.
                                         if (!dispositivo) return;
                                         considerar(generacion, ruta,
                                                    dbus::a_propiedades(dbus::Variante::tomar(dispositivo)));
                                     }));
    nuevas.push_back(dbus::suscribir(*c, {BLUEZ, "", "org.freedesktop.DBus.ObjectManager"}, "InterfacesRemoved",
                                     [generacion](const dbus::Senal& s) {
                                         const gchar* ruta = nullptr;
                                         GVariant* interfaces = nullptr;
                                         g_variant_get(s.parametros.get(), "(&o@as)", &ruta, &interfaces);
                                         auto lista = dbus::Variante::tomar(interfaces).textos();
                                         // The signal lists the interfaces that went away; an
                                         // object that loses some other one is still a device.
                                         if (std::find(lista.begin(), lista.end(), IF_DISPOSITIVO) != lista.end())
                                             quitar(generacion, ruta);
                                     }));
    // Devices BlueZ already knew show up again as a fresh RSSI.
    nuevas.push_back(dbus::suscribir(*c, {BLUEZ, "", "org.freedesktop.DBus.Properties"}, "PropertiesChanged",
                                     [generacion](const dbus::Senal& s) {
                                         const gchar* interfaz = nullptr;
                                         GVariant* cambios = nullptr;
                                         GVariant* anulados = nullptr;
                                         g_variant_get(s.parametros.get(), "(&s@a{sv}@as)", &interfaz, &cambios,
                                                       &anulados);
                                         auto p = dbus::a_propiedades(dbus::Variante::tomar(cambios));
                                         // "@as" also returned a reference here, and as nothing
                                         // else takes it, it is released by hand.
                                         g_variant_unref(anulados);
                                         // A new RSSI means the device is being heard now; other
                                         // property changes do not prove that. The empty
                                         // properties make considerar read the full set.
                                         if (std::string_view(interfaz) == IF_DISPOSITIVO && p.contains("RSSI"))
                                             considerar(generacion, s.ruta, {});
                                     }));
    // One failed subscription ends the start before anything is published or BlueZ is asked to
    // search.
    for (auto& s : nuevas)
        if (!s) return fallo("no se pudo buscar dispositivos");
    {
        // Comparing and storing under one lock leaves no gap for another call. On the early return
        // the guard is released before `nuevas` is destroyed, which keeps the cancelling outside
        // the lock here as well.
        std::lock_guard g(b.cerrojo);
        if (b.generacion != generacion) return {};  // a later call took over
        b.suscripciones = std::move(nuevas);
        // Recorded before StartDiscovery, so that a stop arriving during that call knows which
        // adapter to address.
        b.adaptador = *adaptador;
    }
    auto r = dbus::llamar(**c, {BLUEZ, *adaptador, IF_ADAPTADOR}, "StartDiscovery", {}, nullptr, 5s);
    // InProgress means a discovery is already running, which is as good as having started it.
    if (!r && r.error().nombre != "org.bluez.Error.InProgress")
        return fallo(r.error().como_error("no se pudo buscar dispositivos"));
    return {};
}

std::vector<DispositivoEncontrado> bluetooth_encontrados() {
    std::vector<DispositivoEncontrado> r;
    {
        auto& b = BLUETOOTH();
        std::lock_guard g(b.cerrojo);
        for (auto& [id, e] : b.encontrados) {
            // Three choices in order: the device's own name, its address with dashes, and a fixed
            // text for an id without an address.
            std::string nombre = e.nombre;
            if (nombre.empty()) nombre = nombre_por_direccion(id);
            if (nombre.empty()) nombre = "Dispositivo desconocido";
            r.push_back({id, std::move(nombre)});
        }
    }
    // Sorted after the lock is released, on the copy.
    ordenar_encontrados(r);
    return r;
}

Resultado<bool> emparejar_bluetooth(std::string_view id, std::chrono::milliseconds plazo) {
    std::string ruta;
    {
        auto& b = BLUETOOTH();
        std::lock_guard g(b.cerrojo);
        auto it = b.encontrados.find(std::string(id));
        if (it == b.encontrados.end()) return fallo("ya no está a la vista");
        // The path is copied out because the pairing can last the whole `plazo`, during which the
        // entry may be removed or the list cleared.
        ruta = it->second.ruta;
    }
    auto c = dbus::conectar(dbus::Bus::sistema);
    if (!c) return fallo("no se pudo emparejar (" + c.error().nombre + ")");

    // Our agent for this pairing: a PIN or passkey to type is refused and noted; every other request
    // (confirmation, authorization, a code to display) is accepted. Only BlueZ itself is answered,
    // only about the device being paired and only while its pairing runs: a request for any other
    // device (one that tries to pair while we do) is refused.
    auto dueno = dbus::llamar(**c, {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
                              "GetNameOwner", dbus::Variante::tomar(g_variant_new("(s)", BLUEZ)), "(s)");
    if (!dueno) return fallo("no se pudo emparejar (" + dueno.error().nombre + ")");
    // Messages carry the sender's unique name, such as ":1.23", never "org.bluez". The owner is
    // looked up so that the agent can compare like with like.
    const std::string bluez = dbus::Variante::tomar(g_variant_get_child_value(dueno->get(), 0)).texto();
    // Both flags are shared with the handler by value of the pointer, so they exist as long as
    // either side holds them, and are atomic because the two sides may run on different threads.
    auto pidio_pin = std::make_shared<std::atomic<bool>>(false);
    auto en_curso = std::make_shared<std::atomic<bool>>(false);
    const std::string ruta_agente = "/com/kuvo/agente_bluetooth/" + std::to_string(++AGENTES);
    auto atender = [pidio_pin, en_curso, bluez, ruta](const dbus::LlamadaEntrante& ll) {
        if (ll.emisor != bluez) return dbus::Respuesta{{}, "org.bluez.Error.Rejected", "solo atiende a BlueZ"};
        // These two carry no arguments and must be answered before the device check, which would
        // refuse them.
        if (ll.metodo == "Release" || ll.metodo == "Cancel") return dbus::Respuesta{};
        if (!en_curso->load()) return dbus::Respuesta{{}, "org.bluez.Error.Rejected", "no hay emparejamiento en curso"};
        // Every other request names its device first.
        const bool suyo = ll.parametros && g_variant_n_children(ll.parametros.get()) > 0 &&
                          dbus::Variante::tomar(g_variant_get_child_value(ll.parametros.get(), 0)).texto() == ruta;
        if (!suyo) return dbus::Respuesta{{}, "org.bluez.Error.Rejected", "no es el dispositivo que se empareja"};
        // The refusal makes Pair fail; the flag lets the end of the function tell this case from
        // other failures and return false.
        if (ll.metodo == "RequestPinCode" || ll.metodo == "RequestPasskey") {
            *pidio_pin = true;
            return dbus::Respuesta{{}, "org.bluez.Error.Rejected", "se necesita un PIN"};
        }
        // An empty reply is enough: in the XML above, only the two requests refused earlier have
        // an output argument.
        return dbus::Respuesta{};
    };
    auto agente = dbus::exportar(*c, ruta_agente, XML_AGENTE, atender);
    if (!agente) return fallo("no se pudo emparejar (" + agente.error().nombre + ")");
    const dbus::Destino gestor{BLUEZ, "/org/bluez", "org.bluez.AgentManager1"};
    // The agent is exported first, since BlueZ may call its path once registered. "DisplayYesNo"
    // declares that we can show a code and confirm it, but not type one. A failed registration
    // does not end the pairing; it only skips UnregisterAgent.
    auto registrado = dbus::llamar(**c, gestor, "RegisterAgent",
                                   dbus::Variante::tomar(g_variant_new("(os)", ruta_agente.c_str(), "DisplayYesNo")));
    en_curso->store(true);
    auto r = dbus::llamar(**c, {BLUEZ, ruta, IF_DISPOSITIVO}, "Pair", {}, nullptr, plazo);
    en_curso->store(false);
    // BlueZ is told to forget the agent before its object is withdrawn, so it does not keep a path
    // that nobody answers.
    if (registrado)
        (void)dbus::llamar(**c, gestor, "UnregisterAgent", dbus::Variante::tomar(g_variant_new("(o)", ruta_agente.c_str())));
    agente->retirar();

    // AlreadyExists means the device was paired before, which is the wanted result. Either way it
    // leaves the found list, where paired devices do not belong.
    if (r || r.error().nombre == "org.bluez.Error.AlreadyExists") {
        auto& b = BLUETOOTH();
        std::lock_guard g(b.cerrojo);
        b.encontrados.erase(std::string(id));
        return true;
    }
    // Consulted only after Pair has failed: a pairing that succeeded has already returned true.
    if (*pidio_pin) return false;
    return fallo("no se pudo emparejar (" + r.error().nombre + ")");
}

Resultado<bool> conectar_bluetooth(std::string_view id, bool encender) {
    auto lista = leer_emparejados();
    if (!lista) return fallo(lista.error().como_causa(BLUEZ_NO_RESPONDE));
    // The id is matched against a list just read, so a device unpaired elsewhere since the last
    // listing is reported as not paired.
    auto it = std::find_if(lista->begin(), lista->end(), [&](const Emparejado& e) { return e.registro.id == id; });
    if (it == lista->end()) return fallo("no está emparejado");
    // Answered before anything is asked of the device: false says it has no audio profile, not
    // that the call failed.
    if (!it->audio) return false;
    auto c = dbus::conectar(dbus::Bus::sistema);
    if (!c) return fallo("el sistema no respondió");
    auto r = dbus::llamar(**c, {BLUEZ, it->ruta, IF_DISPOSITIVO}, encender ? "Connect" : "Disconnect", {}, nullptr,
                          30s);
    // Already in the wanted state counts as done.
    if (r || r.error().nombre == (encender ? "org.bluez.Error.AlreadyConnected" : "org.bluez.Error.NotConnected"))
        return true;
    // The message stays general, and the D-Bus error name travels as its cause.
    Error e("el sistema no respondió");
    e.causas.push_back(r.error().nombre);
    return fallo(std::move(e));
}

// ---------------------------------------------------------------------------------------------
// rfkill

namespace {

// Guards only the path below, which a test can replace while other threads read it.
std::mutex CERROJO_RFKILL;
std::filesystem::path RFKILL_DISPOSITIVO = "/dev/rfkill";

}  // namespace

bool desbloquear_bluetooth() {
    // GNOME's settings daemon keeps its own record of the switch: asking it keeps the two in step.
    if (auto c = dbus::conectar(dbus::Bus::sesion, 2s); c) {
        constexpr const char* GNOME = "org.gnome.SettingsDaemon.Rfkill";
        // The query itself can fail. That, a missing owner and a refused change all lead on to the
        // device file.
        if (auto hay = dbus::tiene_dueno(**c, GNOME, 2s); hay && *hay) {
            auto r = dbus::poner_propiedad(**c, {GNOME, "/org/gnome/SettingsDaemon/Rfkill", GNOME},
                                           "BluetoothAirplaneMode",
                                           dbus::Variante::tomar(g_variant_new_boolean(FALSE)), 2s);
            if (r) return true;
        }
    }
    std::filesystem::path dispositivo;
    {
        std::lock_guard g(CERROJO_RFKILL);
        // A copy, so that the lock is not held while the device is opened and written.
        dispositivo = RFKILL_DISPOSITIVO;
    }
    if (::access(dispositivo.c_str(), W_OK) != 0) return false;
    int fd = ::open(dispositivo.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    rfkill_event e{};
    e.type = RFKILL_TYPE_BLUETOOTH;
    // Applies to every radio of the given type, so no index has to be found; the rest of the event
    // stays zero from its initialization.
    e.op = RFKILL_OP_CHANGE_ALL;
    // Zero lifts the software block; a hardware switch is not affected by it.
    e.soft = 0;
    // The first version of the event: every kernel takes it.
    const bool escrito = ::write(fd, &e, RFKILL_EVENT_SIZE_V1) == static_cast<ssize_t>(RFKILL_EVENT_SIZE_V1);
    ::close(fd);
    return escrito;
}

void probar_rfkill_con(const std::filesystem::path& dispositivo) {
    std::lock_guard g(CERROJO_RFKILL);
    RFKILL_DISPOSITIVO = dispositivo;
}

}  // namespace kuvo::controles
