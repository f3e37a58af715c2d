/*
 * Calls the desktop portal over D-Bus and turns its two-step answers into one blocking call. pedir
 * makes a token, works out from it the path where the answer will appear, subscribes there, makes
 * the call and sleeps until the Response signal or the time limit. The signal has to be delivered
 * on another thread, since the caller's is blocked. Methods that answer directly go through
 * llamar.
 */
#include "plataforma/portal.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kuvo::plataforma::portal {

namespace {

// Shared by all threads; the atomic increment keeps two simultaneous requests from getting the
// same token.
std::atomic<unsigned> CONTADOR{0};

dbus::Destino escritorio(std::string_view interfaz) {
    return {std::string(SERVICIO), std::string(RUTA), std::string(interfaz)};
}

}  // namespace

Resultado<dbus::ConexionPtr> bus_o_sesion(dbus::ConexionPtr bus) {
    if (bus) return bus;
    auto c = dbus::conectar(dbus::Bus::sesion);
    if (!c) return std::unexpected(c.error().como_error("no hay bus de sesión"));
    return *c;
}

std::string ficha() {
    // fetch_add returns the old value, so process 4321 gets kuvo4321_1 first and kuvo4321_2 next.
    return "kuvo" + std::to_string(::getpid()) + "_" + std::to_string(CONTADOR.fetch_add(1) + 1);
}

std::string ruta_de_peticion(const dbus::Conexion& c, std::string_view token) {
    // ":1.42" becomes "1_42".
    std::string emisor = c.nombre_unico();
    if (!emisor.empty() && emisor.front() == ':') emisor.erase(0, 1);
    for (char& ch : emisor)
        if (ch == '.') ch = '_';
    // Connection :1.42 with token kuvo4321_1 gives RUTA followed by /request/1_42/kuvo4321_1.
    return std::string(RUTA) + "/request/" + emisor + "/" + std::string(token);
}

// argumentos receives the token to put in the call's options as handle_token. plazo bounds only
// the wait for the Response, not the method call before it.
dbus::ResultadoBus<Respuesta> pedir(const dbus::ConexionPtr& c, std::string_view interfaz, std::string_view metodo,
                                    const std::function<GVariant*(const std::string& ficha)>& argumentos,
                                    std::chrono::milliseconds plazo) {
    if (!c || c->cerrada())
        return std::unexpected(dbus::ErrorBus{"org.freedesktop.DBus.Error.Disconnected", "la conexión está cerrada"});
    struct Espera {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Respuesta> respuesta;
    };
    // Shared with the signal handler, so a signal delivered after a timeout does not write to a
    // dead stack frame.
    auto espera = std::make_shared<Espera>();
    auto al_llegar = [espera](const dbus::Senal& s) {
        GVariant* p = s.parametros.get();
        if (!p || !g_variant_is_of_type(p, G_VARIANT_TYPE("(ua{sv})"))) return;
        Respuesta r;
        guint32 codigo = 2;
        GVariant* resultados = nullptr;
        g_variant_get(p, "(u@a{sv})", &codigo, &resultados);
        r.codigo = codigo;
        r.resultados = dbus::a_propiedades(dbus::Variante::tomar(resultados));
        std::lock_guard g(espera->m);
        // The first answer stands; a repeated signal does not replace it.
        if (!espera->respuesta) espera->respuesta = std::move(r);
        espera->cv.notify_all();
    };
    const std::string token = ficha();
    std::string ruta = ruta_de_peticion(*c, token);
    // Subscribed before the call: a portal may answer before the call returns.
    auto suscripcion = dbus::suscribir(c, {std::string(SERVICIO), ruta, "org.freedesktop.portal.Request"}, "Response",
                                       al_llegar);
    auto r = dbus::llamar(*c, escritorio(interfaz), metodo, dbus::Variante::tomar(argumentos(token)), "(o)");
    if (!r) return std::unexpected(r.error());
    std::string devuelta = dbus::Variante::tomar(g_variant_get_child_value(r->get(), 0)).texto();
    if (devuelta != ruta) {
        // An older portal picks its own path: listen there instead.
        ruta = devuelta;
        suscripcion = dbus::suscribir(c, {std::string(SERVICIO), ruta, "org.freedesktop.portal.Request"}, "Response",
                                      al_llegar);
    }
    std::unique_lock g(espera->m);
    // The predicate also covers an answer that arrived before the wait began.
    if (!espera->cv.wait_for(g, plazo, [&] { return espera->respuesta.has_value(); })) {
        // Released before the bus calls below, because al_llegar takes the same mutex.
        g.unlock();
        suscripcion.cancelar();
        (void)dbus::llamar(*c, {std::string(SERVICIO), ruta, "org.freedesktop.portal.Request"}, "Close", {}, nullptr,
                           std::chrono::milliseconds(1000));
        return std::unexpected(
            dbus::ErrorBus{"org.freedesktop.DBus.Error.Timeout", "el portal no contestó a tiempo"});
    }
    return std::move(*espera->respuesta);
}

dbus::ResultadoBus<dbus::Variante> llamar(const dbus::Conexion& c, std::string_view interfaz, std::string_view metodo,
                                          GVariant* argumentos, const char* tipo_respuesta) {
    return dbus::llamar(c, escritorio(interfaz), metodo, dbus::Variante::tomar(argumentos), tipo_respuesta);
}

std::optional<std::uint32_t> version(const dbus::Conexion& c, std::string_view interfaz) {
    auto v = dbus::propiedad(c, escritorio(interfaz), "version", std::chrono::milliseconds(1500));
    // A missing interface, a failed read or a value of another type all give no version.
    if (!v || !*v || !g_variant_is_of_type(v->get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return static_cast<std::uint32_t>(v->entero());
}

std::optional<std::string> ruta_de_uri(std::string_view uri) {
    // Copied because a string_view need not end in a null character, which GLib requires.
    std::string u(uri);
    gchar* ruta = g_filename_from_uri(u.c_str(), nullptr, nullptr);
    if (!ruta) return std::nullopt;
    std::string r = ruta;
    g_free(ruta);
    return r;
}

}  // namespace kuvo::plataforma::portal
