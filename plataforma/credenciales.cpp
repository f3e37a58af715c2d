#include "plataforma/credenciales.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "plataforma/dbus.hpp"

namespace kuvo::plataforma::credenciales {

namespace {

using Reloj = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An unlock prompt may be on screen, so a write waits longer than a read, which the event-loop
// thread makes.
constexpr auto PLAZO_DE_LECTURA = 10s;
constexpr auto PLAZO_DE_ESCRITURA = 60s;
// After cancelling, how long the operation gets to report it before it is abandoned.
constexpr auto GRACIA = 500ms;
// The largest secret the store takes, in UTF-16 code units (2,560 bytes).
constexpr std::size_t MAXIMO_UTF16 = 1280;

const SecretSchema& esquema() {
    // Only the attributes count, so entries made by other tools with the same pair are found too.
    static const SecretSchema s = [] {
        SecretSchema e{};
        e.name = "org.kuvo.Credencial";
        e.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        e.attributes[0].name = "service";
        e.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        e.attributes[1].name = "account";
        e.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return e;
    }();
    return s;
}

// The attributes own copies of their texts: an abandoned operation may still read them later.
GHashTable* atributos(std::string_view servicio, std::string_view cuenta) {
    GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(t, g_strdup("service"), g_strndup(servicio.data(), servicio.size()));
    g_hash_table_insert(t, g_strdup("account"), g_strndup(cuenta.data(), cuenta.size()));
    return t;
}

struct Espera {
    GAsyncResult* resultado = nullptr;
};

void al_terminar(GObject*, GAsyncResult* r, gpointer datos) {
    static_cast<Espera*>(datos)->resultado = G_ASYNC_RESULT(g_object_ref(r));
}

gboolean despertar(gpointer) { return G_SOURCE_REMOVE; }

// One asynchronous call on a private main context, waited for until the deadline. On time-out the
// call is cancelled; when even that goes unheard it is abandoned (its context and wait record are
// left to it) and the result is null.
GAsyncResult* esperar(std::chrono::milliseconds plazo,
                      const std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>& empezar,
                      bool& a_tiempo) {
    GMainContext* contexto = g_main_context_new();
    GCancellable* cancelar = g_cancellable_new();
    auto* espera = new Espera;
    g_main_context_push_thread_default(contexto);
    empezar(cancelar, al_terminar, espera);

    auto limite = Reloj::now() + plazo;
    bool cancelado = false;
    while (!espera->resultado) {
        const auto ahora = Reloj::now();
        if (ahora >= limite) {
            if (cancelado) break;
            g_cancellable_cancel(cancelar);
            cancelado = true;
            limite = ahora + GRACIA;
        }
        const auto resto = std::chrono::ceil<std::chrono::milliseconds>(limite - Reloj::now());
        GSource* reloj = g_timeout_source_new(static_cast<guint>(std::max<long long>(1, resto.count())));
        g_source_set_callback(reloj, despertar, nullptr, nullptr);
        g_source_attach(reloj, contexto);
        g_main_context_iteration(contexto, TRUE);
        g_source_destroy(reloj);
        g_source_unref(reloj);
    }
    g_main_context_pop_thread_default(contexto);
    a_tiempo = !cancelado;

    GAsyncResult* resultado = espera->resultado;
    if (resultado) {
        delete espera;
        g_main_context_unref(contexto);
    }
    g_object_unref(cancelar);
    return resultado;
}

Error error_de(std::string mensaje, GError* e, bool a_tiempo) {
    Error error(std::move(mensaje));
    if (!a_tiempo) error.causas.push_back("el almacén de credenciales no respondió a tiempo");
    else if (e && e->message) error.causas.push_back(e->message);
    if (e) g_error_free(e);
    return error;
}

std::size_t unidades_utf16(std::string_view texto) {
    std::size_t n = 0;
    const char* p = texto.data();
    const char* fin = p + texto.size();
    while (p < fin) {
        const gunichar c = g_utf8_get_char(p);
        n += c > 0xFFFF ? 2 : 1;
        p = g_utf8_next_char(p);
    }
    return n;
}

// What was read, kept while the Secret Service says nothing: the voice supervisor asks for the key
// every tick, and each lookup is a round trip that wakes the bus thread, the keyring and a runtime
// worker even when nothing is on screen. Any signal of the service (an item created, changed or
// deleted, a collection locked or unlocked) or a change of its owner forgets everything; so do our
// own writes. Without the signals nothing is kept.
struct Memoria {
    std::mutex m;
    bool vigilada = false;
    std::uint64_t version = 0;
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> leidas;

    void olvidar() {
        std::lock_guard g(m);
        ++version;
        leidas.clear();
    }
};

constexpr const char* SERVICIO_SECRET = "org.freedesktop.secrets";

class SecretService final : public Almacen {
public:
    Resultado<std::optional<std::string>> leer(std::string_view servicio, std::string_view cuenta) override {
        vigilar();
        auto clave = std::make_pair(std::string(servicio), std::string(cuenta));
        std::uint64_t version = 0;
        {
            std::lock_guard g(memoria_->m);
            if (auto i = memoria_->leidas.find(clave); i != memoria_->leidas.end()) return i->second;
            version = memoria_->version;
        }
        auto r = buscar(servicio, cuenta);
        if (r) {
            std::lock_guard g(memoria_->m);
            // A change signalled while the lookup ran may have made its answer old.
            if (memoria_->vigilada && memoria_->version == version) memoria_->leidas[std::move(clave)] = *r;
        }
        return r;
    }

    Resultado<void> guardar(std::string_view servicio, std::string_view cuenta, std::string_view secreto) override {
        auto r = escribir(servicio, cuenta, secreto);
        memoria_->olvidar();
        return r;
    }

    Resultado<void> borrar(std::string_view servicio, std::string_view cuenta) override {
        auto r = quitar(servicio, cuenta);
        memoria_->olvidar();
        return r;
    }

private:
    // The service's signals and its owner changes, followed on the session bus's connection. A
    // failure leaves reads uncached; the next read tries again, and so does the first read after
    // the connection closed (no signal can come through a closed one).
    void vigilar() {
        std::lock_guard g(cerrojo_vigilancia_);
        if (conexion_ && !conexion_->cerrada()) return;
        if (conexion_) {
            {
                std::lock_guard m(memoria_->m);
                memoria_->vigilada = false;
            }
            memoria_->olvidar();
            senales_ = {};
            dueno_ = {};
            conexion_.reset();
        }
        auto c = dbus::conectar(dbus::Bus::sesion, 1000ms);
        if (!c) return;
        std::weak_ptr<Memoria> debil = memoria_;
        auto olvidar = [debil](const dbus::Senal&) {
            if (auto m = debil.lock()) m->olvidar();
        };
        auto senales = dbus::suscribir(*c, {SERVICIO_SECRET, "", ""}, "", olvidar);
        auto dueno = dbus::suscribir(*c, {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"},
                                     "NameOwnerChanged", [debil](const dbus::Senal& s) {
                                         const gchar* nombre = nullptr;
                                         if (!s.parametros || !g_variant_is_of_type(s.parametros.get(), G_VARIANT_TYPE("(sss)")))
                                             return;
                                         g_variant_get_child(s.parametros.get(), 0, "&s", &nombre);
                                         if (nombre && std::string_view(nombre) == SERVICIO_SECRET)
                                             if (auto m = debil.lock()) m->olvidar();
                                     });
        if (!senales || !dueno) return;
        senales_ = std::move(senales);
        dueno_ = std::move(dueno);
        conexion_ = *c;
        memoria_->olvidar();
        std::lock_guard m(memoria_->m);
        memoria_->vigilada = true;
    }

    Resultado<std::optional<std::string>> buscar(std::string_view servicio, std::string_view cuenta) {
        const std::string fallo_de_lectura = "no se pudo leer la clave del almacén de credenciales";
        GHashTable* attrs = atributos(servicio, cuenta);
        bool a_tiempo = true;
        GAsyncResult* r = esperar(
            PLAZO_DE_LECTURA,
            [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
                secret_service_lookup(nullptr, &esquema(), attrs, c, cb, d);
            },
            a_tiempo);
        g_hash_table_unref(attrs);
        if (!r) return fallo(error_de(fallo_de_lectura, nullptr, false));
        GError* e = nullptr;
        SecretValue* valor = secret_service_lookup_finish(nullptr, r, &e);
        g_object_unref(r);
        if (e) return fallo(error_de(fallo_de_lectura, e, a_tiempo));
        if (!valor) return std::optional<std::string>();
        gsize largo = 0;
        const gchar* bytes = secret_value_get(valor, &largo);
        std::optional<std::string> secreto;
        if (bytes && g_utf8_validate(bytes, static_cast<gssize>(largo), nullptr)) secreto.emplace(bytes, largo);
        secret_value_unref(valor);
        if (!secreto) return fallo("la clave guardada no es un texto válido");
        return secreto;
    }

    Resultado<void> escribir(std::string_view servicio, std::string_view cuenta, std::string_view secreto) {
        const std::string fallo_de_escritura = "no se pudo guardar la clave en el almacén de credenciales";
        if (!g_utf8_validate(secreto.data(), static_cast<gssize>(secreto.size()), nullptr))
            return fallo("la clave no es un texto válido");
        if (unidades_utf16(secreto) > MAXIMO_UTF16) return fallo("la clave es demasiado larga para el almacén de credenciales");
        GHashTable* attrs = atributos(servicio, cuenta);
        SecretValue* valor = secret_value_new(secreto.data(), static_cast<gssize>(secreto.size()), "text/plain");
        // Named as the entry's account, a full stop and its service ("gemini.kuvo").
        const std::string etiqueta = std::string(cuenta) + "." + std::string(servicio);
        bool a_tiempo = true;
        GAsyncResult* r = esperar(
            PLAZO_DE_ESCRITURA,
            [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
                secret_service_store(nullptr, &esquema(), attrs, SECRET_COLLECTION_DEFAULT, etiqueta.c_str(), valor, c,
                                     cb, d);
            },
            a_tiempo);
        g_hash_table_unref(attrs);
        secret_value_unref(valor);
        if (!r) return fallo(error_de(fallo_de_escritura, nullptr, false));
        GError* e = nullptr;
        const gboolean ok = secret_service_store_finish(nullptr, r, &e);
        g_object_unref(r);
        if (!ok || e) return fallo(error_de(fallo_de_escritura, e, a_tiempo));
        return {};
    }

    Resultado<void> quitar(std::string_view servicio, std::string_view cuenta) {
        const std::string fallo_de_borrado = "no se pudo borrar la clave del almacén de credenciales";
        GHashTable* attrs = atributos(servicio, cuenta);
        bool a_tiempo = true;
        GAsyncResult* r = esperar(
            PLAZO_DE_ESCRITURA,
            [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
                secret_service_clear(nullptr, &esquema(), attrs, c, cb, d);
            },
            a_tiempo);
        g_hash_table_unref(attrs);
        if (!r) return fallo(error_de(fallo_de_borrado, nullptr, false));
        GError* e = nullptr;
        // False without an error only means there was nothing to remove.
        secret_service_clear_finish(nullptr, r, &e);
        g_object_unref(r);
        if (e) return fallo(error_de(fallo_de_borrado, e, a_tiempo));
        return {};
    }

    std::shared_ptr<Memoria> memoria_ = std::make_shared<Memoria>();
    std::mutex cerrojo_vigilancia_;
    dbus::ConexionPtr conexion_;  // under cerrojo_vigilancia_, set while both subscriptions hold
    dbus::Suscripcion senales_;   // under cerrojo_vigilancia_
    dbus::Suscripcion dueno_;     // under cerrojo_vigilancia_
};

std::mutex cerrojo_almacen;
std::shared_ptr<Almacen> almacen_en_uso;

}  // namespace

std::shared_ptr<Almacen> secret_service() { return std::make_shared<SecretService>(); }

std::shared_ptr<Almacen> almacen() {
    std::lock_guard cerrojo(cerrojo_almacen);
    if (!almacen_en_uso) almacen_en_uso = secret_service();
    return almacen_en_uso;
}

void usar_almacen(std::shared_ptr<Almacen> otro) {
    std::lock_guard cerrojo(cerrojo_almacen);
    almacen_en_uso = std::move(otro);
}

}  // namespace kuvo::plataforma::credenciales
