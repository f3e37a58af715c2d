/*
 * Binds the program's global shortcuts through the desktop portal and forwards their presses to
 * the listeners. Binding runs in a fixed order: open a session, subscribe to its signals, ask
 * which shortcuts are already held, and request a bind only when one is missing. The session path
 * from the first request ties the rest together, since later requests send it and the press
 * signals are filtered by it. The session and its subscriptions are kept in the object after the
 * call returns.
 */
#include "plataforma/atajos_globales.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <mutex>

#include "plataforma/portal.hpp"

namespace kuvo::plataforma::atajos_globales {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view INTERFAZ = "org.freedesktop.portal.GlobalShortcuts";
// The user may take a while over the desktop's dialog.
constexpr std::chrono::milliseconds PLAZO_DIALOGO = 10min;
constexpr std::chrono::milliseconds PLAZO = 30s;

Error error_de(const dbus::ErrorBus& e) { return e.como_error("el portal de atajos globales falló"); }

// The result is a floating reference, which the `g_variant_new` call it is passed to takes over,
// so nothing here releases it.
GVariant* opciones(const std::string& ficha) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(ficha.c_str()));
    return g_variant_builder_end(&b);
}

// The ids in a results dictionary's "shortcuts" (a(sa{sv})).
std::vector<std::string> ids_de(const dbus::Propiedades& resultados) {
    std::vector<std::string> ids;
    auto it = resultados.find("shortcuts");
    // The type is checked before iterating because the format string below must match the data. An
    // absent or differently typed entry gives an empty list.
    if (it == resultados.end() || !it->second || !g_variant_is_of_type(it->second.get(), G_VARIANT_TYPE("a(sa{sv})")))
        return ids;
    GVariantIter iter;
    g_variant_iter_init(&iter, it->second.get());
    const gchar* id = nullptr;
    GVariant* datos = nullptr;
    // `&s` lends the id from inside the container, so it is copied at once; `@a{sv}` hands over a
    // reference, so `datos` is released on each turn.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &datos)) {
        ids.emplace_back(id);
        g_variant_unref(datos);
    }
    return ids;
}

class Portal final : public AtajosGlobales {
public:
    explicit Portal(dbus::ConexionPtr bus) : bus_(std::move(bus)) {}

    Resultado<std::vector<std::string>> vincular(const std::vector<Atajo>& atajos, Oyentes oyentes) override {
        // Held for the whole call, the user's dialog included, so a second `vincular` waits until
        // the first one ends.
        std::lock_guard g(cerrojo_);
        auto sesion = portal::pedir(bus_, INTERFAZ, "CreateSession", [](const std::string& ficha) {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(ficha.c_str()));
            g_variant_builder_add(&b, "{sv}", "session_handle_token", g_variant_new_string(ficha.c_str()));
            return g_variant_new("(a{sv})", &b);
        }, PLAZO);
        if (!sesion) return std::unexpected(error_de(sesion.error()));
        if (sesion->codigo != portal::HECHO) return fallo("el escritorio no abrió la sesión de atajos globales");
        auto h = sesion->resultados.find("session_handle");
        // The path is checked because it is later sent as an `o` value, and GLib accepts only a
        // well-formed object path there.
        if (h == sesion->resultados.end() || h->second.texto().empty() ||
            !g_variant_is_object_path(h->second.texto().c_str()))
            return fallo("el portal de atajos globales no dio su sesión");
        sesion_ = h->second.texto();

        // Presses are listened for before anything is bound, so none is lost.
        auto al_cambiar = oyentes.al_cambiar;
        // The callbacks capture copies of the path and the listener instead of `this`, so they
        // read no member that a later `vincular` could be changing.
        const std::string propia = sesion_;
        auto oir = [al_cambiar, propia](bool pulsado) {
            return [al_cambiar, propia, pulsado](const dbus::Senal& s) {
                GVariant* p = s.parametros.get();
                if (!al_cambiar || !p || !g_variant_is_of_type(p, G_VARIANT_TYPE("(osta{sv})"))) return;
                const gchar* sesion = nullptr;
                const gchar* id = nullptr;
                g_variant_get_child(p, 0, "&o", &sesion);
                g_variant_get_child(p, 1, "&s", &id);
                // The signals come from the portal's own path, which sessions share, so another
                // session's presses are told apart by this argument. The id points into the
                // message: a listener that keeps it must copy it.
                if (propia == sesion) al_cambiar(id, pulsado);
            };
        };
        const dbus::Destino escritorio{std::string(portal::SERVICIO), std::string(portal::RUTA), std::string(INTERFAZ)};
        activado_ = dbus::suscribir(bus_, escritorio, "Activated", oir(true));
        desactivado_ = dbus::suscribir(bus_, escritorio, "Deactivated", oir(false));
        cerrada_ = dbus::suscribir(bus_, {std::string(portal::SERVICIO), sesion_, "org.freedesktop.portal.Session"},
                                   "Closed", [al_cerrar = oyentes.al_cerrar](const dbus::Senal&) {
                                       if (al_cerrar) al_cerrar();
                                   });

        // Bound in an earlier run: the user already chose, and is not asked again.
        auto lista = portal::pedir(bus_, INTERFAZ, "ListShortcuts", [this](const std::string& ficha) {
            return g_variant_new("(o@a{sv})", sesion_.c_str(), opciones(ficha));
        }, PLAZO);
        // A list that fails or is refused is not an error; the code simply goes on to bind.
        if (lista && lista->codigo == portal::HECHO) {
            auto ya = ids_de(lista->resultados);
            // One missing id is enough to go on: with two of three held, all three are sent to
            // BindShortcuts. An empty `atajos` counts as all held, so nothing is asked.
            bool todos = std::all_of(atajos.begin(), atajos.end(), [&](const Atajo& a) {
                return std::find(ya.begin(), ya.end(), a.id) != ya.end();
            });
            if (todos) return ya;
        }

        auto r = portal::pedir(bus_, INTERFAZ, "BindShortcuts", [&](const std::string& ficha) {
            GVariantBuilder lista_atajos;
            g_variant_builder_init(&lista_atajos, G_VARIANT_TYPE("a(sa{sv})"));
            for (const Atajo& a : atajos) {
                GVariantBuilder datos;
                g_variant_builder_init(&datos, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&datos, "{sv}", "description", g_variant_new_string(a.descripcion.c_str()));
                if (!a.sugerencia.empty())
                    g_variant_builder_add(&datos, "{sv}", "preferred_trigger", g_variant_new_string(a.sugerencia.c_str()));
                // Passing `&datos` for the `a{sv}` part ends that builder, which is why each
                // shortcut starts a new one.
                g_variant_builder_add(&lista_atajos, "(sa{sv})", a.id.c_str(), &datos);
            }
            return g_variant_new("(oa(sa{sv})s@a{sv})", sesion_.c_str(), &lista_atajos, "", opciones(ficha));
        }, PLAZO_DIALOGO);
        if (!r) return std::unexpected(error_de(r.error()));
        if (r->codigo == portal::CANCELADO) return fallo("no se aceptaron los atajos en el escritorio");
        if (r->codigo != portal::HECHO) return fallo("el escritorio no pudo guardar los atajos");
        return ids_de(r->resultados);
    }

private:
    std::mutex cerrojo_;
    dbus::ConexionPtr bus_;
    std::string sesion_;
    // Declared after `bus_`, so they are destroyed before this object lets go of the connection.
    dbus::Suscripcion activado_, desactivado_, cerrada_;
};

}  // namespace

Resultado<std::shared_ptr<AtajosGlobales>> portal(dbus::ConexionPtr bus) {
    auto de_sesion = portal::bus_o_sesion(std::move(bus));
    if (!de_sesion) return std::unexpected(de_sesion.error());
    bus = *de_sesion;
    return std::shared_ptr<AtajosGlobales>(std::make_shared<Portal>(std::move(bus)));
}

}  // namespace kuvo::plataforma::atajos_globales
