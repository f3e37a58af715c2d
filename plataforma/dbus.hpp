#pragma once
// The one D-Bus layer, over GDBus: the system bus (NetworkManager, BlueZ, logind) and the session
// bus (media players, portals). Every call has a bound; errors carry the D-Bus error name that
// callers put in their texts ("org.bluez.Error.Blocked"). Values stay GVariants: callers read them
// with GLib's own functions.
//
// Signals and exported objects are served on one thread of this layer with its own GLib context,
// so they work whether or not a GTK loop runs; callbacks run there, one at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"

typedef struct _GVariant GVariant;
typedef struct _GDBusConnection GDBusConnection;

namespace kuvo::plataforma::dbus {

using std::chrono::milliseconds;

// The bound of a call when the caller names none.
inline constexpr milliseconds PLAZO{3000};

enum class Bus { sistema, sesion };

// A failed call: the D-Bus error name (the remote one, or "org.freedesktop.DBus.Error.Timeout",
// "org.freedesktop.DBus.Error.Disconnected"…) and GLib's message without the name.
struct ErrorBus {
    std::string nombre;
    std::string mensaje;

    // As the program's error: "texto: nombre: mensaje".
    Error como_error(std::string_view texto) const;
    // The program's error whose message is `texto` alone, with "nombre: mensaje" as its cause.
    Error como_causa(std::string_view texto) const;
};

template <class T>
using ResultadoBus = std::expected<T, ErrorBus>;

// A counted reference to an immutable GVariant. Taking a floating value sinks it.
class Variante {
public:
    Variante() = default;
    // Takes the caller's reference (or the floating one).
    static Variante tomar(GVariant* v);
    // Adds a reference of its own.
    static Variante compartir(GVariant* v);
    Variante(const Variante& o);
    Variante(Variante&& o) noexcept;
    Variante& operator=(Variante o) noexcept;
    ~Variante();

    GVariant* get() const { return v_; }
    explicit operator bool() const { return v_ != nullptr; }
    // For "v" values: the value inside (itself when it is not a variant box).
    Variante desenvuelta() const;

    // Readers that give the fallback for a missing value or another type.
    std::string texto(std::string_view si_no = {}) const;                 // s, o, g
    bool booleano(bool si_no = false) const;                              // b
    long long entero(long long si_no = 0) const;                          // y n q i u x t
    double real(double si_no = 0) const;                                  // d
    std::vector<std::string> textos() const;                              // as, ao
    std::string bytes_como_texto() const;                                 // ay (SSIDs)

private:
    explicit Variante(GVariant* v) : v_(v) {}
    GVariant* v_ = nullptr;
};

// A property dictionary (a{sv}) with the boxes already opened.
using Propiedades = std::map<std::string, Variante>;
// GetManagedObjects: object path → interface → properties.
using Objetos = std::map<std::string, std::map<std::string, Propiedades>>;

// Where a call goes.
struct Destino {
    std::string servicio;
    std::string ruta;
    std::string interfaz;
};

class Conexion;
using ConexionPtr = std::shared_ptr<Conexion>;

// The shared connection to a bus, made on first use (and again after the bus closed it), with
// exit-on-close off: a bus that goes away never ends the program. Bounded by `plazo`.
ResultadoBus<ConexionPtr> conectar(Bus bus, milliseconds plazo = PLAZO);

// A connection to a bus given by address (private buses in tests).
ResultadoBus<ConexionPtr> conectar_a(const std::string& direccion, milliseconds plazo = PLAZO);

class Conexion {
public:
    explicit Conexion(GDBusConnection* c);  // takes the reference
    ~Conexion();
    Conexion(const Conexion&) = delete;
    Conexion& operator=(const Conexion&) = delete;

    GDBusConnection* get() const { return c_; }
    bool cerrada() const;
    // The connection's unique name (":1.42").
    std::string nombre_unico() const;

private:
    GDBusConnection* c_;
};

// Calls a method. `args` is a tuple or empty; `tipo_respuesta` (a GVariant type string such as
// "(o)") checks the reply when given. The reply is the tuple of out values.
ResultadoBus<Variante> llamar(const Conexion& c, const Destino& d, std::string_view metodo, Variante args = {},
                              const char* tipo_respuesta = nullptr, milliseconds plazo = PLAZO);

// As llamar, with interactive authorization allowed (logind's power calls may ask the user).
ResultadoBus<Variante> llamar_interactivo(const Conexion& c, const Destino& d, std::string_view metodo,
                                          Variante args = {}, const char* tipo_respuesta = nullptr,
                                          milliseconds plazo = PLAZO);

// One call of a batch.
struct Llamada {
    Destino destino;
    std::string metodo;
    Variante args;                         // a tuple, or empty
    const char* tipo_respuesta = nullptr;  // checks the reply when given
};

// Sends every call before waiting for any reply, so that their round trips overlap: the batch
// costs about one. The replies as llamar gives them, in the calls' order; `plazo` bounds the whole.
std::vector<ResultadoBus<Variante>> llamar_juntas(const Conexion& c, const std::vector<Llamada>& llamadas,
                                                  milliseconds plazo = PLAZO);

// One property of `d.interfaz` through org.freedesktop.DBus.Properties, unboxed.
ResultadoBus<Variante> propiedad(const Conexion& c, const Destino& d, std::string_view nombre,
                                 milliseconds plazo = PLAZO);
// Every property of `d.interfaz`.
ResultadoBus<Propiedades> propiedades(const Conexion& c, const Destino& d, milliseconds plazo = PLAZO);
// The same as a call of a batch, and its reply read.
Llamada pedir_propiedades(const Destino& d);
ResultadoBus<Propiedades> leer_propiedades(const ResultadoBus<Variante>& respuesta);
// Sets a property; the value is boxed here.
ResultadoBus<void> poner_propiedad(const Conexion& c, const Destino& d, std::string_view nombre, Variante valor,
                                   milliseconds plazo = PLAZO);

// The names on the bus (ListNames), in no particular order. The bus is asked once per connection;
// from then on its NameOwnerChanged signals keep the list, so this and tiene_dueno cost no round
// trip: the list is what ListNames would answer after the last message this connection has read.
ResultadoBus<std::vector<std::string>> nombres(const Conexion& c, milliseconds plazo = PLAZO);
// Whether a name has an owner, from the same list.
ResultadoBus<bool> tiene_dueno(const Conexion& c, std::string_view nombre, milliseconds plazo = PLAZO);
// How many times `nombre` has changed owner, as far as the messages this connection has read tell,
// counted from the first time it is asked. A reply read while the count stays the same came from
// the owner of the name when the count was taken. None when the bus does not report the changes.
std::optional<std::uint64_t> cambios_de_dueno(const Conexion& c, std::string_view nombre, milliseconds plazo = PLAZO);

// org.freedesktop.DBus.ObjectManager.GetManagedObjects of `servicio` at `ruta`.
ResultadoBus<Objetos> objetos(const Conexion& c, std::string_view servicio, std::string_view ruta,
                              milliseconds plazo = PLAZO);
// The same as a call of a batch, and its reply read.
Llamada pedir_objetos(std::string_view servicio, std::string_view ruta);
ResultadoBus<Objetos> leer_objetos(const ResultadoBus<Variante>& respuesta);
// An a{sv} (or a{sa{sv}} entry) opened into Propiedades; empty for anything else.
Propiedades a_propiedades(const Variante& diccionario);

// A received signal.
struct Senal {
    std::string emisor;
    std::string ruta;
    std::string interfaz;
    std::string nombre;
    Variante parametros;
};

// A subscription: alive while the handle lives. Once the handle is gone (or `cancelar` returned)
// the callback never runs again, so it may capture things that die with the handle.
class Suscripcion {
public:
    Suscripcion() = default;
    ~Suscripcion();
    Suscripcion(Suscripcion&& o) noexcept;
    Suscripcion& operator=(Suscripcion&& o) noexcept;
    Suscripcion(const Suscripcion&) = delete;
    Suscripcion& operator=(const Suscripcion&) = delete;

    void cancelar();
    explicit operator bool() const { return estado_ != nullptr; }

    struct Estado;
    explicit Suscripcion(std::shared_ptr<Estado> e) : estado_(std::move(e)) {}

private:
    std::shared_ptr<Estado> estado_;
};

// Subscribes to a signal. Empty fields of `d` and an empty `senal` match anything.
Suscripcion suscribir(const ConexionPtr& c, const Destino& d, std::string_view senal,
                      std::function<void(const Senal&)> al_llegar);

// An answer to a method call on an exported object: the reply tuple, or an error by name.
struct Respuesta {
    Variante valor;           // a tuple, or empty for "()"
    std::string error;        // a D-Bus error name; set = the call fails
    std::string mensaje;      // the error's message
};

// A method call on an exported object.
struct LlamadaEntrante {
    std::string emisor;
    std::string ruta;
    std::string interfaz;
    std::string metodo;
    Variante parametros;
};

// An object we serve on a bus (the Bluetooth pairing agent), registered while the handle lives.
class Exportado {
public:
    Exportado() = default;
    ~Exportado();
    Exportado(Exportado&& o) noexcept;
    Exportado& operator=(Exportado&& o) noexcept;

    void retirar();
    explicit operator bool() const { return estado_ != nullptr; }

    struct Estado;
    explicit Exportado(std::shared_ptr<Estado> e) : estado_(std::move(e)) {}

private:
    std::shared_ptr<Estado> estado_;
};

// Serves `ruta` with the interface described by `xml` (introspection XML holding one interface).
ResultadoBus<Exportado> exportar(const ConexionPtr& c, std::string_view ruta, std::string_view xml,
                                 std::function<Respuesta(const LlamadaEntrante&)> al_llamar);

// True when the system bus in use is a private one (DBUS_SYSTEM_BUS_ADDRESS set and not the
// machine's own socket): tests that could reach logind or the radios check it first.
bool bus_de_sistema_privado();

}  // namespace kuvo::plataforma::dbus
