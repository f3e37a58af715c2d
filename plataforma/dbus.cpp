/*
 * Wraps GDBus in C++ types: connections, owned variants, calls with a time limit, signals and
 * exported objects. conectar keeps one connection per bus and opens another once that one has
 * closed. Calls block the thread that makes them, while callbacks for signals and incoming method
 * calls run on the single thread of Servicio, so a slow one delays the rest. A list of bus names,
 * kept current by a filter on the connection's reading thread, lets nombres and tiene_dueno answer
 * without asking the bus again. GDBus failures become an ErrorBus that carries a D-Bus error name.
 */
#include "plataforma/dbus.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace kuvo::plataforma::dbus {

namespace {

// ---------------------------------------------------------------------------------------------
// Errors

ErrorBus de_gerror(GError* e) {
    // Takes ownership of e and frees it, so the caller must not touch it afterwards. A null e
    // still gets a name, so the result can always be told from an empty ErrorBus.
    ErrorBus r;
    if (!e) {
        r.nombre = "org.freedesktop.DBus.Error.Failed";
        return r;
    }
    // The order matters: an error name that GLib can recover wins, and only then are GIO's own
    // errors mapped by kind. nombres_de compares with the Timeout name to decide whether to try
    // again later, so a time-out must keep exactly that name.
    if (gchar* remoto = g_dbus_error_get_remote_error(e)) {
        r.nombre = remoto;
        g_free(remoto);
    } else if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        r.nombre = "org.freedesktop.DBus.Error.Timeout";
    } else if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
               g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        r.nombre = "org.freedesktop.DBus.Error.Disconnected";
    } else if (e->domain == G_DBUS_ERROR) {
        gchar* n = g_dbus_error_encode_gerror(e);
        r.nombre = n;
        g_free(n);
    } else {
        r.nombre = "org.freedesktop.DBus.Error.Failed";
    }
    GError* copia = g_error_copy(e);
    // GLib puts the remote name in front of the message. Stripped, "GDBus.Error:org.ejemplo.No:
    // falta" leaves "falta", and como_error does not print the name twice.
    g_dbus_error_strip_remote_error(copia);
    r.mensaje = copia->message ? copia->message : "";
    g_error_free(copia);
    g_error_free(e);
    return r;
}

std::unexpected<ErrorBus> fallo_bus(std::string nombre, std::string mensaje) {
    return std::unexpected(ErrorBus{std::move(nombre), std::move(mensaje)});
}

// ---------------------------------------------------------------------------------------------
// The service thread: one GLib context where signals and exported objects are dispatched.

class Servicio {
public:
    static Servicio& uno() {
        // Never destroyed: the thread may outlive static destruction at exit.
        static Servicio* s = new Servicio();
        return *s;
    }

    GMainContext* contexto() const { return ctx_; }
    bool en_el_hilo() const { return std::this_thread::get_id() == hilo_; }

    // Runs `fn` on the service thread and waits for it.
    void ejecutar(const std::function<void()>& fn) {
        // A callback on this thread may itself subscribe or export. Waiting for the loop there
        // would mean waiting for itself, so the work runs in place.
        if (en_el_hilo()) {
            fn();
            return;
        }
        struct Trabajo {
            const std::function<void()>* fn;
            std::mutex m;
            std::condition_variable cv;
            bool hecho = false;
        } t;
        t.fn = &fn;
        g_main_context_invoke_full(
            ctx_, G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                auto* t = static_cast<Trabajo*>(p);
                (*t->fn)();
                // The waiter owns t on its stack. Notifying with the lock held keeps it from
                // returning and destroying t while this thread still uses the condition variable.
                std::lock_guard g(t->m);
                t->hecho = true;
                t->cv.notify_all();
                return G_SOURCE_REMOVE;
            },
            &t, nullptr);
        std::unique_lock l(t.m);
        t.cv.wait(l, [&] { return t.hecho; });
    }

private:
    Servicio() : ctx_(g_main_context_new()) {
        std::mutex m;
        std::condition_variable cv;
        bool listo = false;
        // The locals are captured by reference, so the constructor must not return before the
        // thread has finished with them. Waiting for listo also means that hilo_ is set before
        // anyone can call en_el_hilo.
        std::thread([this, &m, &cv, &listo] {
            // GDBus delivers signals and method calls to the context that was the thread default
            // when they were registered. This line is what brings everything registered through
            // ejecutar back to this thread.
            g_main_context_push_thread_default(ctx_);
            GMainLoop* bucle = g_main_loop_new(ctx_, FALSE);
            {
                std::lock_guard g(m);
                hilo_ = std::this_thread::get_id();
                listo = true;
                cv.notify_all();
            }
            g_main_loop_run(bucle);
        }).detach();
        std::unique_lock l(m);
        cv.wait(l, [&] { return listo; });
    }

    GMainContext* ctx_;
    std::thread::id hilo_;
};

// ---------------------------------------------------------------------------------------------
// Connections

std::mutex CERROJO_BUSES;
std::array<ConexionPtr, 2> BUSES;

}  // namespace

// Joins only the parts that are not empty: the text "no se pudo", a name N and a message M give
// "no se pudo: N: M", and without a message it ends at N.
Error ErrorBus::como_error(std::string_view texto) const {
    std::string m(texto);
    if (!nombre.empty()) m += ": " + nombre;
    if (!mensaje.empty()) m += ": " + mensaje;
    return Error(std::move(m));
}

Error ErrorBus::como_causa(std::string_view texto) const {
    Error e{std::string(texto)};
    e.causas.push_back(mensaje.empty() ? nombre : nombre + ": " + mensaje);
    return e;
}

// ---------------------------------------------------------------------------------------------
// Variante

Variante Variante::tomar(GVariant* v) {
    // Takes over the reference passed in: a full one is kept as it is, and a floating one, as
    // g_variant_new returns, is sunk so that it becomes ours. The caller must not unref it
    // afterwards.
    if (v && g_variant_is_floating(v)) g_variant_ref_sink(v);
    return Variante(v);
}

// Adds a reference of our own to a value that belongs to someone else, such as the parameters
// GDBus lends to a callback. With tomar there, the destructor would release a reference that is
// not ours.
Variante Variante::compartir(GVariant* v) { return Variante(v ? g_variant_ref_sink(v) : nullptr); }

Variante::Variante(const Variante& o) : v_(o.v_ ? g_variant_ref(o.v_) : nullptr) {}
Variante::Variante(Variante&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
// The parameter is already a copy or a moved value, so a swap is enough: the old value is released
// with o, and assigning a Variante to itself does no harm.
Variante& Variante::operator=(Variante o) noexcept {
    std::swap(v_, o.v_);
    return *this;
}
Variante::~Variante() {
    if (v_) g_variant_unref(v_);
}

// Removes one layer only: a variant holding the uint32 5 gives the uint32 5, and any other value
// comes back as it is.
Variante Variante::desenvuelta() const {
    if (v_ && g_variant_is_of_type(v_, G_VARIANT_TYPE_VARIANT)) return tomar(g_variant_get_variant(v_));
    return *this;
}

// GLib reads strings, object paths and signatures with the same call and complains about other
// types, so the type is checked first. An absent value or one of another type gives si_no.
std::string Variante::texto(std::string_view si_no) const {
    if (v_ && (g_variant_is_of_type(v_, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v_, G_VARIANT_TYPE_OBJECT_PATH) ||
               g_variant_is_of_type(v_, G_VARIANT_TYPE_SIGNATURE)))
        return g_variant_get_string(v_, nullptr);
    return std::string(si_no);
}

bool Variante::booleano(bool si_no) const {
    if (v_ && g_variant_is_of_type(v_, G_VARIANT_TYPE_BOOLEAN)) return g_variant_get_boolean(v_);
    return si_no;
}

// Bytes and 16, 32 and 64-bit integers are all accepted, so a caller need not know which width a
// service sends. Nothing else is converted: a double, a text or a value still inside a variant
// gives si_no, so unwrap with desenvuelta first.
long long Variante::entero(long long si_no) const {
    if (!v_) return si_no;
    switch (g_variant_classify(v_)) {
        case G_VARIANT_CLASS_BYTE: return g_variant_get_byte(v_);
        case G_VARIANT_CLASS_INT16: return g_variant_get_int16(v_);
        case G_VARIANT_CLASS_UINT16: return g_variant_get_uint16(v_);
        case G_VARIANT_CLASS_INT32: return g_variant_get_int32(v_);
        case G_VARIANT_CLASS_UINT32: return g_variant_get_uint32(v_);
        case G_VARIANT_CLASS_INT64: return g_variant_get_int64(v_);
        case G_VARIANT_CLASS_UINT64: return static_cast<long long>(g_variant_get_uint64(v_));
        default: return si_no;
    }
}

double Variante::real(double si_no) const {
    if (v_ && g_variant_is_of_type(v_, G_VARIANT_TYPE_DOUBLE)) return g_variant_get_double(v_);
    return si_no;
}

// Takes arrays of strings or of object paths. Anything else gives an empty list, which the caller
// cannot tell from an empty array.
std::vector<std::string> Variante::textos() const {
    std::vector<std::string> r;
    if (!v_ || !g_variant_is_of_type(v_, G_VARIANT_TYPE_ARRAY)) return r;
    const GVariantType* elem = g_variant_type_element(g_variant_get_type(v_));
    if (!g_variant_type_equal(elem, G_VARIANT_TYPE_STRING) && !g_variant_type_equal(elem, G_VARIANT_TYPE_OBJECT_PATH))
        return r;
    gsize n = g_variant_n_children(v_);
    r.reserve(n);
    for (gsize i = 0; i < n; ++i) {
        GVariant* h = g_variant_get_child_value(v_, i);
        r.emplace_back(g_variant_get_string(h, nullptr));
        g_variant_unref(h);
    }
    return r;
}

std::string Variante::bytes_como_texto() const {
    if (!v_ || !g_variant_is_of_type(v_, G_VARIANT_TYPE_BYTESTRING)) return {};
    gsize n = 0;
    const auto* p = static_cast<const char*>(g_variant_get_fixed_array(v_, &n, 1));
    // The length comes from the array and not from a terminator, so zero bytes stay in the text:
    // "/a" sent with its final zero gives three characters. An empty array may have no data
    // pointer, hence the test.
    return p ? std::string(p, n) : std::string();
}

// ---------------------------------------------------------------------------------------------
// Connections

Conexion::Conexion(GDBusConnection* c) : c_(c) {}
Conexion::~Conexion() {
    if (c_) g_object_unref(c_);
}
bool Conexion::cerrada() const { return !c_ || g_dbus_connection_is_closed(c_); }
std::string Conexion::nombre_unico() const {
    const char* n = c_ ? g_dbus_connection_get_unique_name(c_) : nullptr;
    return n ? n : "";
}

ResultadoBus<ConexionPtr> conectar_a(const std::string& direccion, milliseconds plazo) {
    // The asynchronous form on a context of our own, so a bus that never answers the
    // authentication costs at most the bound.
    GMainContext* ctx = g_main_context_new();
    // The result goes to the context that is the thread default when the operation starts, so the
    // push must come before the call. The pop has to happen on this same thread.
    g_main_context_push_thread_default(ctx);
    GCancellable* cancelar = g_cancellable_new();
    // The callback writes into this stack variable, so the loop below ends on hecho and not on the
    // clock. The timer only cancels; the cancelled operation still reports back before the
    // function returns.
    struct Espera {
        GDBusConnection* c = nullptr;
        GError* e = nullptr;
        bool hecho = false;
    } espera;
    g_dbus_connection_new_for_address(
        direccion.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancelar,
        [](GObject*, GAsyncResult* res, gpointer p) {
            auto* es = static_cast<Espera*>(p);
            es->c = g_dbus_connection_new_for_address_finish(res, &es->e);
            es->hecho = true;
        },
        &espera);
    GSource* reloj = g_timeout_source_new(static_cast<guint>(plazo.count()));
    g_source_set_callback(
        reloj,
        [](gpointer p) -> gboolean {
            g_cancellable_cancel(static_cast<GCancellable*>(p));
            return G_SOURCE_REMOVE;
        },
        cancelar, nullptr);
    g_source_attach(reloj, ctx);
    while (!espera.hecho) g_main_context_iteration(ctx, TRUE);
    g_source_destroy(reloj);
    g_source_unref(reloj);
    // Read before the cancellable is released. It counts only when there is no connection: one
    // that was completed just as the time ran out is still used.
    bool vencido = g_cancellable_is_cancelled(cancelar);
    g_object_unref(cancelar);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    if (!espera.c) {
        if (vencido) {
            if (espera.e) g_error_free(espera.e);
            return fallo_bus("org.freedesktop.DBus.Error.Timeout", "el bus no respondió a tiempo");
        }
        return std::unexpected(de_gerror(espera.e));
    }
    // With exit-on-close set, GDBus would end the whole process when the bus goes away. Here the
    // connection just reports itself closed, and conectar replaces it.
    g_dbus_connection_set_exit_on_close(espera.c, FALSE);
    return std::make_shared<Conexion>(espera.c);
}

ResultadoBus<ConexionPtr> conectar(Bus bus, milliseconds plazo) {
    // Held while connecting as well, so callers that arrive together share one connection.
    // Meanwhile a caller that wants the other bus waits too.
    std::lock_guard g(CERROJO_BUSES);
    ConexionPtr& guardada = BUSES[bus == Bus::sistema ? 0 : 1];
    if (guardada && !guardada->cerrada()) return guardada;
    GError* e = nullptr;
    gchar* dir = g_dbus_address_get_for_bus_sync(bus == Bus::sistema ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION,
                                                 nullptr, &e);
    if (!dir) return std::unexpected(de_gerror(e));
    std::string direccion = dir;
    g_free(dir);
    auto c = conectar_a(direccion, plazo);
    if (!c) return c;
    // Only a success is stored, so after a failure the next call tries again. Whoever still holds
    // the earlier, closed connection keeps it alive with their own pointer.
    guardada = *c;
    return guardada;
}

// ---------------------------------------------------------------------------------------------
// Calls

namespace {

constexpr const char* PROPIEDADES = "org.freedesktop.DBus.Properties";
constexpr const char* BUS = "org.freedesktop.DBus";
constexpr const char* RUTA_BUS = "/org/freedesktop/DBus";

// What would make a call fail before it is sent.
std::optional<ErrorBus> no_se_puede(const Conexion& c, const Variante& args, const char* tipo) {
    if (c.cerrada()) return ErrorBus{"org.freedesktop.DBus.Error.Disconnected", "la conexión está cerrada"};
    // GLib takes malformed arguments for a programming error and need not fill in a GError, so
    // they are turned into an ordinary ErrorBus here. Null args mean a call without arguments, and
    // a null tipo accepts whatever reply comes.
    if (args && !g_variant_is_of_type(args.get(), G_VARIANT_TYPE_TUPLE))
        return ErrorBus{"org.freedesktop.DBus.Error.InvalidArgs", "los argumentos no son una tupla"};
    if (tipo && !g_variant_type_string_is_valid(tipo))
        return ErrorBus{"org.freedesktop.DBus.Error.InvalidSignature", "tipo de respuesta no válido"};
    return std::nullopt;
}

// GDBus wants null for no service, since an empty text is not a valid bus name. The pointer
// belongs to d and must not outlive it.
const char* servicio_de(const Destino& d) { return d.servicio.empty() ? nullptr : d.servicio.c_str(); }

ResultadoBus<Variante> llamar_con(const Conexion& c, const Destino& d, std::string_view metodo, const Variante& args,
                                  const char* tipo, milliseconds plazo, GDBusCallFlags banderas) {
    if (auto e = no_se_puede(c, args, tipo)) return std::unexpected(std::move(*e));
    std::string m(metodo);
    GError* e = nullptr;
    // GDBus consumes only floating references and args holds a full one, so the same arguments can
    // be sent again. When tipo is given, a reply of another type comes back as an error, which
    // lets callers take the tuple's first child without checking it.
    GVariant* r = g_dbus_connection_call_sync(c.get(), servicio_de(d), d.ruta.c_str(), d.interfaz.c_str(), m.c_str(),
                                              args.get(), tipo ? G_VARIANT_TYPE(tipo) : nullptr, banderas,
                                              static_cast<gint>(plazo.count()), nullptr, &e);
    if (!r) return std::unexpected(de_gerror(e));
    return Variante::tomar(r);
}

// ---------------------------------------------------------------------------------------------
// The names on a bus, kept as the bus reports each change

// The list from one ListNames, then every NameOwnerChanged after it. Both are taken by a filter on
// the connection's reading thread, in the order the bus sent them, so the list never misses a
// change that came between the request and its reply.
struct Nombres {
    // In parado no request is on its way and the next lista sends one; in pidiendo the reply to
    // serie is awaited; in listo the set follows the bus. A time-out or an error reply leads from
    // pidiendo back to parado.
    enum class Estado { parado, pidiendo, listo };

    std::mutex m;
    std::condition_variable cv;
    Estado estado = Estado::parado;
    // Read and written under the lock of nombres_de, not under m.
    bool vigilado = false;  // the bus agreed to send the changes
    guint32 serie = 0;      // the ListNames whose reply fills the list
    std::set<std::string, std::less<>> nombres;
    std::map<std::string, std::uint64_t, std::less<>> cambios;  // for the names someone asked about
};

bool del_bus(GDBusMessage* m) { return g_strcmp0(g_dbus_message_get_sender(m), BUS) == 0; }

GDBusMessage* filtro_nombres(GDBusConnection*, GDBusMessage* m, gboolean entrante, gpointer p) {
    // Whatever is returned goes on to the rest of GDBus, so every path hands back m; null would
    // drop the message. This runs on the thread that reads the connection, so it must not wait for
    // a reply that the same thread would have to read.
    if (!entrante || !del_bus(m)) return m;
    auto& n = **static_cast<std::shared_ptr<Nombres>*>(p);
    const auto tipo = g_dbus_message_get_message_type(m);
    if (tipo == G_DBUS_MESSAGE_TYPE_SIGNAL) {
        GVariant* cuerpo = g_dbus_message_get_body(m);
        if (g_strcmp0(g_dbus_message_get_member(m), "NameOwnerChanged") != 0 ||
            g_strcmp0(g_dbus_message_get_interface(m), BUS) != 0 || !cuerpo ||
            !g_variant_is_of_type(cuerpo, G_VARIANT_TYPE("(sss)")))
            return m;
        const gchar *nombre = nullptr, *antes = nullptr, *ahora = nullptr;
        g_variant_get(cuerpo, "(&s&s&s)", &nombre, &antes, &ahora);
        std::lock_guard g(n.m);
        // Counted before estado is looked at, so cambios_de_dueno misses nothing while the list is
        // still on its way. Names nobody asked about have no counter and are skipped.
        if (auto i = n.cambios.find(std::string_view(nombre)); i != n.cambios.end()) ++i->second;
        if (n.estado != Nombres::Estado::listo) return m;  // the list to come already shows it
        // An empty new owner means the name is free: ("org.ejemplo", "", ":1.7") adds it and
        // ("org.ejemplo", ":1.7", "") removes it. A move from one owner to another adds it again,
        // which a set ignores.
        if (*ahora) n.nombres.emplace(nombre);
        else if (auto i = n.nombres.find(std::string_view(nombre)); i != n.nombres.end()) n.nombres.erase(i);
        return m;
    }
    if (tipo != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && tipo != G_DBUS_MESSAGE_TYPE_ERROR) return m;
    std::lock_guard g(n.m);
    // Replies to our other calls to the bus, such as AddMatch, pass through here too, so the
    // serial must match. After a time-out a late reply finds estado changed or a newer serie, and
    // does not fill the list.
    if (n.estado != Nombres::Estado::pidiendo || g_dbus_message_get_reply_serial(m) != n.serie) return m;
    GVariant* cuerpo = g_dbus_message_get_body(m);
    if (tipo == G_DBUS_MESSAGE_TYPE_METHOD_RETURN && cuerpo && g_variant_is_of_type(cuerpo, G_VARIANT_TYPE("(as)"))) {
        n.nombres.clear();
        GVariantIter* it = nullptr;
        g_variant_get(cuerpo, "(as)", &it);
        const gchar* nombre = nullptr;
        while (g_variant_iter_next(it, "&s", &nombre)) n.nombres.emplace(nombre);
        g_variant_iter_free(it);
        n.estado = Nombres::Estado::listo;
    } else {
        n.estado = Nombres::Estado::parado;  // asked again next time
    }
    // Several threads may be waiting for this one request, so all are woken, and each reads estado
    // to learn whether the list came.
    n.cv.notify_all();
    return m;
}

// The connection's list, made on first use; none when the bus will not send the changes.
std::shared_ptr<Nombres> nombres_de(const Conexion& c, milliseconds plazo) {
    // One lock for all connections, held until AddMatch is answered, so that two threads cannot
    // both install a filter on the same connection.
    static std::mutex cerrojo;
    static const GQuark CLAVE = g_quark_from_static_string("kuvo-nombres-del-bus");
    std::lock_guard g(cerrojo);
    // The list hangs from the GDBusConnection and is freed with it, so a new connection starts its
    // own. An entry with vigilado false records a refusal, and later calls get null without asking
    // the bus again.
    if (auto* p = static_cast<std::shared_ptr<Nombres>*>(g_object_get_qdata(G_OBJECT(c.get()), CLAVE)))
        return (*p)->vigilado ? *p : nullptr;
    auto n = std::make_shared<Nombres>();
    auto soltar = [](gpointer p) { delete static_cast<std::shared_ptr<Nombres>*>(p); };
    // Installed before AddMatch, so no change can slip in between the rule and the filter. The
    // filter and the connection's data each hold their own shared_ptr, and soltar deletes each one
    // when GLib lets go of it.
    const guint filtro = g_dbus_connection_add_filter(c.get(), filtro_nombres, new std::shared_ptr<Nombres>(n), soltar);
    // The bus handles our messages in order: once it has accepted the rule, every change after the
    // list's request reaches the filter.
    const std::string regla = std::string("type='signal',sender='") + BUS + "',interface='" + BUS +
                              "',member='NameOwnerChanged',path='" + RUTA_BUS + "'";
    auto r = llamar_con(c, {BUS, RUTA_BUS, BUS}, "AddMatch", Variante::tomar(g_variant_new("(s)", regla.c_str())),
                        nullptr, plazo, G_DBUS_CALL_FLAGS_NONE);
    if (!r) {
        // If the filter stayed after a time-out, each new try would add another one.
        g_dbus_connection_remove_filter(c.get(), filtro);
        // A bus that did not answer now may later; a refusal is for good.
        if (r.error().nombre == "org.freedesktop.DBus.Error.Timeout") return nullptr;
    }
    n->vigilado = r.has_value();
    g_object_set_qdata_full(G_OBJECT(c.get()), CLAVE, new std::shared_ptr<Nombres>(n), soltar);
    return n->vigilado ? n : nullptr;
}

// The list once it is filled (asked for here if nobody has); the error of a ListNames otherwise.
ResultadoBus<std::set<std::string, std::less<>>*> lista(const Conexion& c, Nombres& n,
                                                        std::unique_lock<std::mutex>& l, milliseconds plazo) {
    // The caller holds n.m through l. The first one in sends the request, and those who find it in
    // pidiendo go straight to waiting for the same reply.
    if (n.estado == Nombres::Estado::parado) {
        GDBusMessage* pedido = g_dbus_message_new_method_call(BUS, RUTA_BUS, BUS, "ListNames");
        GError* e = nullptr;
        guint32 serie = 0;
        // Sent while holding the lock: the filter cannot see the reply before it knows the serial.
        const bool enviado =
            g_dbus_connection_send_message(c.get(), pedido, G_DBUS_SEND_MESSAGE_FLAGS_NONE, &serie, &e);
        g_object_unref(pedido);
        if (!enviado) return std::unexpected(de_gerror(e));
        n.serie = serie;
        n.estado = Nombres::Estado::pidiendo;
    }
    // The wait releases l, which is what lets the filter take n.m and store the reply.
    if (!n.cv.wait_for(l, plazo, [&] { return n.estado != Nombres::Estado::pidiendo; })) {
        n.estado = Nombres::Estado::parado;
        return fallo_bus("org.freedesktop.DBus.Error.Timeout", "el bus no respondió a tiempo");
    }
    if (n.estado != Nombres::Estado::listo)
        return fallo_bus("org.freedesktop.DBus.Error.Failed", "el bus no dio la lista de nombres");
    // The pointer is good only while the caller keeps l locked, because the filter changes the set
    // under that lock.
    return &n.nombres;
}

}  // namespace

ResultadoBus<Variante> llamar(const Conexion& c, const Destino& d, std::string_view metodo, Variante args,
                              const char* tipo_respuesta, milliseconds plazo) {
    return llamar_con(c, d, metodo, args, tipo_respuesta, plazo, G_DBUS_CALL_FLAGS_NONE);
}

ResultadoBus<Variante> llamar_interactivo(const Conexion& c, const Destino& d, std::string_view metodo, Variante args,
                                          const char* tipo_respuesta, milliseconds plazo) {
    // The flag tells the service that it may ask the user for permission, so plazo has to leave
    // time for a person to answer.
    return llamar_con(c, d, metodo, args, tipo_respuesta, plazo, G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION);
}

// Sends the calls without waiting in between, so three calls with a plazo of 500 ms take about 500
// ms at worst and not 1500. Answer i belongs to call i whatever order the replies come in, and one
// failure leaves the others alone.
std::vector<ResultadoBus<Variante>> llamar_juntas(const Conexion& c, const std::vector<Llamada>& llamadas,
                                                  milliseconds plazo) {
    struct Ranura {
        ResultadoBus<Variante>* respuesta;
        std::size_t* pendientes;
    };
    // Both vectors get their full size at once, because the callbacks keep pointers into them that
    // growing would invalidate.
    std::vector<ResultadoBus<Variante>> respuestas(llamadas.size());
    std::vector<Ranura> ranuras(llamadas.size());
    std::size_t pendientes = 0;
    // The replies come to a context of this call's own, which it runs until the last one.
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    for (std::size_t i = 0; i < llamadas.size(); ++i) {
        const Llamada& ll = llamadas[i];
        if (auto e = no_se_puede(c, ll.args, ll.tipo_respuesta)) {
            // Not counted in pendientes: no callback will come for a call that was not sent, and
            // the loop below would never end.
            respuestas[i] = std::unexpected(std::move(*e));
            continue;
        }
        ranuras[i] = {&respuestas[i], &pendientes};
        ++pendientes;
        g_dbus_connection_call(
            c.get(), servicio_de(ll.destino), ll.destino.ruta.c_str(), ll.destino.interfaz.c_str(), ll.metodo.c_str(),
            ll.args.get(), ll.tipo_respuesta ? G_VARIANT_TYPE(ll.tipo_respuesta) : nullptr, G_DBUS_CALL_FLAGS_NONE,
            static_cast<gint>(plazo.count()), nullptr,
            [](GObject* origen, GAsyncResult* res, gpointer p) {
                auto& r = *static_cast<Ranura*>(p);
                GError* e = nullptr;
                GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(origen), res, &e);
                *r.respuesta = v ? ResultadoBus<Variante>(Variante::tomar(v)) : std::unexpected(de_gerror(e));
                --*r.pendientes;
            },
            &ranuras[i]);
    }
    // GDBus ends each call by `plazo` at the latest, with a timeout error.
    while (pendientes > 0) g_main_context_iteration(ctx, TRUE);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return respuestas;
}

ResultadoBus<Variante> propiedad(const Conexion& c, const Destino& d, std::string_view nombre, milliseconds plazo) {
    std::string n(nombre);
    auto r = llamar(c, {d.servicio, d.ruta, PROPIEDADES}, "Get",
                    Variante::tomar(g_variant_new("(ss)", d.interfaz.c_str(), n.c_str())), "(v)", plazo);
    if (!r) return std::unexpected(r.error());
    // The reply holds the value inside a variant. For a uint32 5, the first child of the tuple is
    // the variant and desenvuelta gives the number itself, ready for entero.
    return Variante::tomar(g_variant_get_child_value(r->get(), 0)).desenvuelta();
}

Llamada pedir_propiedades(const Destino& d) {
    return {{d.servicio, d.ruta, PROPIEDADES}, "GetAll", Variante::tomar(g_variant_new("(s)", d.interfaz.c_str())),
            "(a{sv})"};
}

ResultadoBus<Propiedades> leer_propiedades(const ResultadoBus<Variante>& r) {
    if (!r) return std::unexpected(r.error());
    // Relies on the reply type set by pedir_propiedades: a successful answer is a tuple whose
    // first child is the dictionary. Give it only answers to that request, whether sent alone or
    // through llamar_juntas.
    return a_propiedades(Variante::tomar(g_variant_get_child_value(r->get(), 0)));
}

ResultadoBus<Propiedades> propiedades(const Conexion& c, const Destino& d, milliseconds plazo) {
    const Llamada ll = pedir_propiedades(d);
    return leer_propiedades(llamar(c, ll.destino, ll.metodo, ll.args, ll.tipo_respuesta, plazo));
}

ResultadoBus<void> poner_propiedad(const Conexion& c, const Destino& d, std::string_view nombre, Variante valor,
                                   milliseconds plazo) {
    // g_variant_new needs a real value for the v in its format, so an empty Variante is refused
    // first. The caller passes the value unwrapped, since the format adds the variant around it.
    if (!valor) return fallo_bus("org.freedesktop.DBus.Error.InvalidArgs", "falta el valor");
    std::string n(nombre);
    auto r = llamar(c, {d.servicio, d.ruta, PROPIEDADES}, "Set",
                    Variante::tomar(g_variant_new("(ssv)", d.interfaz.c_str(), n.c_str(), valor.get())), nullptr,
                    plazo);
    if (!r) return std::unexpected(r.error());
    return {};
}

namespace {

// What is left of `plazo` from `inicio`; never negative.
milliseconds resto(std::chrono::steady_clock::time_point inicio, milliseconds plazo) {
    const auto pasado = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - inicio);
    // With a plazo of 1000 ms and 300 already spent in nombres_de, lista gets 700.
    return std::max(milliseconds(0), plazo - pasado);
}

// `leer` over the connection's list once it is filled; none when the list is not kept, and the
// caller asks the bus itself.
template <class F>
auto de_la_lista(const Conexion& c, milliseconds plazo, F leer)
    -> std::optional<ResultadoBus<decltype(leer(std::declval<const std::set<std::string, std::less<>>&>()))>> {
    // There are three outcomes: no value sends the caller to the bus, an error means the list was
    // asked for and did not come, and otherwise the result is what leer made. leer runs with the
    // list locked, so it must be quick and return copies, not references into the set.
    const auto inicio = std::chrono::steady_clock::now();
    if (c.cerrada()) return std::nullopt;
    auto n = nombres_de(c, plazo);
    if (!n) return std::nullopt;
    std::unique_lock l(n->m);
    auto lista_ = lista(c, *n, l, resto(inicio, plazo));
    if (!lista_) return std::unexpected(lista_.error());
    return leer(**lista_);
}

}  // namespace

ResultadoBus<std::vector<std::string>> nombres(const Conexion& c, milliseconds plazo) {
    // Names from the kept list come out sorted, because it is a set; the request below keeps the
    // order the bus gives.
    auto propia = de_la_lista(c, plazo, [](const auto& l) { return std::vector<std::string>(l.begin(), l.end()); });
    if (propia) return std::move(*propia);
    auto r = llamar(c, {BUS, RUTA_BUS, BUS}, "ListNames", {}, "(as)", plazo);
    if (!r) return std::unexpected(r.error());
    return Variante::tomar(g_variant_get_child_value(r->get(), 0)).textos();
}

ResultadoBus<bool> tiene_dueno(const Conexion& c, std::string_view nombre, milliseconds plazo) {
    auto propia = de_la_lista(c, plazo, [&](const auto& l) { return l.contains(nombre); });
    if (propia) return *propia;
    std::string n(nombre);
    auto r = llamar(c, {BUS, RUTA_BUS, BUS}, "NameHasOwner", Variante::tomar(g_variant_new("(s)", n.c_str())), "(b)",
                    plazo);
    if (!r) return std::unexpected(r.error());
    return Variante::tomar(g_variant_get_child_value(r->get(), 0)).booleano();
}

std::optional<std::uint64_t> cambios_de_dueno(const Conexion& c, std::string_view nombre, milliseconds plazo) {
    if (c.cerrada()) return std::nullopt;
    auto n = nombres_de(c, plazo);
    if (!n) return std::nullopt;
    std::lock_guard l(n->m);
    // The first question about a name starts its counter at 0, and the filter raises only counters
    // that exist. Callers compare two readings: a service that stops and starts again in between
    // moves it from 0 to 2, although tiene_dueno says true both times.
    return n->cambios.try_emplace(std::string(nombre), 0).first->second;
}

Propiedades a_propiedades(const Variante& diccionario) {
    Propiedades r;
    GVariant* v = diccionario.get();
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_VARDICT)) return r;
    GVariantIter it;
    g_variant_iter_init(&it, v);
    // clave is borrowed from v, while each valor is a new reference, already taken out of its
    // variant, which tomar then owns.
    const gchar* clave = nullptr;
    GVariant* valor = nullptr;
    while (g_variant_iter_next(&it, "{&sv}", &clave, &valor)) r.emplace(clave, Variante::tomar(valor));
    return r;
}

Llamada pedir_objetos(std::string_view servicio, std::string_view ruta) {
    return {{std::string(servicio), std::string(ruta), "org.freedesktop.DBus.ObjectManager"}, "GetManagedObjects", {},
            "(a{oa{sa{sv}}})"};
}

ResultadoBus<Objetos> leer_objetos(const ResultadoBus<Variante>& r) {
    if (!r) return std::unexpected(r.error());
    Objetos o;
    GVariant* todo = g_variant_get_child_value(r->get(), 0);
    GVariantIter it;
    g_variant_iter_init(&it, todo);
    const gchar* objeto = nullptr;
    GVariant* interfaces = nullptr;
    while (g_variant_iter_next(&it, "{&o@a{sa{sv}}}", &objeto, &interfaces)) {
        auto& destino = o[objeto];
        GVariantIter it2;
        g_variant_iter_init(&it2, interfaces);
        const gchar* interfaz = nullptr;
        GVariant* props = nullptr;
        while (g_variant_iter_next(&it2, "{&s@a{sv}}", &interfaz, &props))
            destino.emplace(interfaz, a_propiedades(Variante::tomar(props)));
        g_variant_unref(interfaces);
    }
    g_variant_unref(todo);
    return o;
}

ResultadoBus<Objetos> objetos(const Conexion& c, std::string_view servicio, std::string_view ruta, milliseconds plazo) {
    const Llamada ll = pedir_objetos(servicio, ruta);
    return leer_objetos(llamar(c, ll.destino, ll.metodo, ll.args, ll.tipo_respuesta, plazo));
}

// ---------------------------------------------------------------------------------------------
// Signals

struct Suscripcion::Estado {
    // The handle and the GDBus registration share this state, so it lasts until both let go. The
    // mutex is recursive because a callback runs with it held and may cancel its own subscription.
    std::recursive_mutex m;
    std::function<void(const Senal&)> al_llegar;
    bool activa = true;
    ConexionPtr conexion;
    guint id = 0;
};

Suscripcion suscribir(const ConexionPtr& c, const Destino& d, std::string_view senal,
                      std::function<void(const Senal&)> al_llegar) {
    if (!c || c->cerrada() || !al_llegar) return {};
    auto estado = std::make_shared<Suscripcion::Estado>();
    estado->al_llegar = std::move(al_llegar);
    estado->conexion = c;
    std::string nombre(senal);
    Servicio::uno().ejecutar([&] {
        // An empty field becomes null, which GDBus takes as no filter: a Destino with only a
        // service matches its signals from any path and interface.
        estado->id = g_dbus_connection_signal_subscribe(
            c->get(), d.servicio.empty() ? nullptr : d.servicio.c_str(),
            d.interfaz.empty() ? nullptr : d.interfaz.c_str(), nombre.empty() ? nullptr : nombre.c_str(),
            d.ruta.empty() ? nullptr : d.ruta.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar* emisor, const gchar* ruta, const gchar* interfaz, const gchar* senal,
               GVariant* parametros, gpointer p) {
                auto& e = **static_cast<std::shared_ptr<Suscripcion::Estado>*>(p);
                std::lock_guard g(e.m);
                // A signal may already be queued when cancelar runs. The flag, read under the lock
                // that cancelar takes, keeps it from reaching the callback.
                if (!e.activa) return;
                Senal s{emisor ? emisor : "", ruta ? ruta : "", interfaz ? interfaz : "", senal ? senal : "",
                        Variante::compartir(parametros)};
                try {
                    e.al_llegar(s);
                } catch (...) {
                    // A callback's failure must not take the service thread down.
                }
            },
            new std::shared_ptr<Suscripcion::Estado>(estado),
            [](gpointer p) { delete static_cast<std::shared_ptr<Suscripcion::Estado>*>(p); });
    });
    return Suscripcion(std::move(estado));
}

void Suscripcion::cancelar() {
    if (!estado_) return;
    {
        // Waits for a callback that is running on the service thread, so none starts once this
        // returns. The caller must hold no lock that the callback also takes, or the two would
        // wait for each other forever.
        std::lock_guard g(estado_->m);
        estado_->activa = false;
    }
    if (estado_->id && estado_->conexion) g_dbus_connection_signal_unsubscribe(estado_->conexion->get(), estado_->id);
    estado_.reset();
}

Suscripcion::~Suscripcion() { cancelar(); }
Suscripcion::Suscripcion(Suscripcion&& o) noexcept : estado_(std::move(o.estado_)) {}
Suscripcion& Suscripcion::operator=(Suscripcion&& o) noexcept {
    // The old subscription has to be cancelled explicitly: GDBus holds its own reference to the
    // state, so merely dropping ours would leave the callback active. The test keeps an assignment
    // to itself from cancelling it.
    if (this != &o) {
        cancelar();
        estado_ = std::move(o.estado_);
    }
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Exported objects

struct Exportado::Estado {
    std::recursive_mutex m;
    std::function<Respuesta(const LlamadaEntrante&)> al_llamar;
    bool activo = true;
    ConexionPtr conexion;
    GDBusNodeInfo* nodo = nullptr;
    guint id = 0;

    // Runs when neither the handle nor GDBus holds the state, so the interface description lasts
    // as long as the registration that uses it.
    ~Estado() {
        if (nodo) g_dbus_node_info_unref(nodo);
    }
};

namespace {

void al_llamar_metodo(GDBusConnection*, const gchar* emisor, const gchar* ruta, const gchar* interfaz,
                      const gchar* metodo, GVariant* parametros, GDBusMethodInvocation* invocacion, gpointer p) {
    // The functions that answer take ownership of invocacion, so each path must call exactly one
    // of them, once. Without an answer the remote caller would wait until its own time-out.
    auto& e = **static_cast<std::shared_ptr<Exportado::Estado>*>(p);
    std::lock_guard g(e.m);
    if (!e.activo) {
        g_dbus_method_invocation_return_dbus_error(invocacion, "org.freedesktop.DBus.Error.UnknownObject",
                                                   "el objeto ya no está");
        return;
    }
    Respuesta r;
    try {
        r = e.al_llamar(LlamadaEntrante{emisor ? emisor : "", ruta ? ruta : "", interfaz ? interfaz : "",
                                        metodo ? metodo : "", Variante::compartir(parametros)});
    } catch (...) {
        // An exception must not cross GLib's C code, so it becomes a D-Bus error with an empty
        // message.
        r.error = "org.freedesktop.DBus.Error.Failed";
    }
    if (!r.error.empty()) {
        g_dbus_method_invocation_return_dbus_error(invocacion, r.error.c_str(), r.mensaje.c_str());
        return;
    }
    // return_value consumes a floating reference only; ours is a full one.
    g_dbus_method_invocation_return_value(invocacion, r.valor ? g_variant_ref(r.valor.get()) : nullptr);
}

// Only method calls have a handler; the first two nulls are the slots for reading and writing
// properties.
const GDBusInterfaceVTable TABLA = {al_llamar_metodo, nullptr, nullptr, {}};

}  // namespace

ResultadoBus<Exportado> exportar(const ConexionPtr& c, std::string_view ruta, std::string_view xml,
                                 std::function<Respuesta(const LlamadaEntrante&)> al_llamar) {
    if (!c || c->cerrada()) return fallo_bus("org.freedesktop.DBus.Error.Disconnected", "la conexión está cerrada");
    if (!al_llamar) return fallo_bus("org.freedesktop.DBus.Error.InvalidArgs", "falta quien atienda");
    std::string x(xml), r(ruta);
    if (!g_variant_is_object_path(r.c_str()))
        return fallo_bus("org.freedesktop.DBus.Error.InvalidArgs", "ruta de objeto no válida");
    GError* e = nullptr;
    GDBusNodeInfo* nodo = g_dbus_node_info_new_for_xml(x.c_str(), &e);
    if (!nodo) return std::unexpected(de_gerror(e));
    // Only the first interface in the XML is registered below, and any further ones are ignored. A
    // document without interfaces stops here.
    if (!nodo->interfaces || !nodo->interfaces[0]) {
        g_dbus_node_info_unref(nodo);
        return fallo_bus("org.freedesktop.DBus.Error.InvalidArgs", "el XML no describe una interfaz");
    }
    auto estado = std::make_shared<Exportado::Estado>();
    estado->al_llamar = std::move(al_llamar);
    estado->conexion = c;
    estado->nodo = nodo;
    GError* error_registro = nullptr;
    Servicio::uno().ejecutar([&] {
        // Gives 0 on failure, for example when the same interface is already exported at that
        // path, and error_registro then holds the reason.
        estado->id = g_dbus_connection_register_object(
            c->get(), r.c_str(), nodo->interfaces[0], &TABLA, new std::shared_ptr<Exportado::Estado>(estado),
            [](gpointer p) { delete static_cast<std::shared_ptr<Exportado::Estado>*>(p); }, &error_registro);
    });
    if (!estado->id) return std::unexpected(de_gerror(error_registro));
    return Exportado(std::move(estado));
}

void Exportado::retirar() {
    if (!estado_) return;
    {
        // Waits for a method that is being served on the service thread. A call that gets in after
        // this but before the object is unregistered is answered with UnknownObject.
        std::lock_guard g(estado_->m);
        estado_->activo = false;
    }
    if (estado_->id && estado_->conexion) g_dbus_connection_unregister_object(estado_->conexion->get(), estado_->id);
    estado_.reset();
}

Exportado::~Exportado() { retirar(); }
Exportado::Exportado(Exportado&& o) noexcept : estado_(std::move(o.estado_)) {}
Exportado& Exportado::operator=(Exportado&& o) noexcept {
    if (this != &o) {
        retirar();
        estado_ = std::move(o.estado_);
    }
    return *this;
}

// ---------------------------------------------------------------------------------------------

bool bus_de_sistema_privado() {
    const char* dir = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!dir || !*dir) return false;
    std::string d = dir;
    // Only a Unix socket path we can compare with the machine's own counts as private.
    auto pos = d.find("unix:path=");
    // The address must begin with this form: an abstract socket or another transport gives false.
    if (pos != 0) return false;
    // The prefix has 10 characters, and other keys may follow after a comma:
    // "unix:path=/tmp/bus,guid=ab" leaves "/tmp/bus".
    std::string ruta = d.substr(10);
    if (auto coma = ruta.find(','); coma != std::string::npos) ruta.resize(coma);
    std::error_code ec;
    auto propia = std::filesystem::weakly_canonical("/run/dbus/system_bus_socket", ec);
    auto esta = std::filesystem::weakly_canonical(ruta, ec);
    if (ec) return false;
    // Both usual paths of the machine's socket are compared in resolved form, so a link that leads
    // to it does not count as private.
    return esta != propia && esta != std::filesystem::weakly_canonical("/var/run/dbus/system_bus_socket", ec);
}

}  // namespace kuvo::plataforma::dbus
