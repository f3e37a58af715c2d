#include "plataforma/webview/bandeja.hpp"

#include <gtk/gtk.h>
#ifdef KUVO_AYATANA
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/comun/diag.hpp"
#include "sistema/sistema.hpp"

namespace kuvo::plataforma::bandeja {

namespace {

// Kept for the whole run: the handlers reach the configuration through it.
Config* CONFIG = nullptr;

void al_activar(GtkMenuItem*, gpointer datos) {
    if (CONFIG && CONFIG->al_elegir) CONFIG->al_elegir(static_cast<const char*>(datos));
}

GtkWidget* crear_menu(const Config& c) {
    GtkWidget* menu = gtk_menu_new();
    if (!menu) return nullptr;
    for (const auto& e : c.menu) {
        GtkWidget* item = gtk_menu_item_new_with_label(e.texto.c_str());
        if (!item) return nullptr;
        g_signal_connect_data(item, "activate", G_CALLBACK(al_activar), g_strdup(e.id.c_str()),
                              [](gpointer d, GClosure*) { g_free(d); }, GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show(item);
    }
    g_object_ref_sink(menu);
    return menu;
}

#ifdef KUVO_AYATANA
// Whether a StatusNotifierItem host is registered on the session bus (asked once, bounded).
bool hay_anfitrion_sni() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) return false;  // no autolaunching a bus just to ask
    GError* error = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!c) {
        g_clear_error(&error);
        return false;
    }
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    bool hay = false;
    if (r) {
        gboolean b = FALSE;
        g_variant_get(r, "(b)", &b);
        hay = b;
        g_variant_unref(r);
    }
    g_clear_error(&error);
    g_object_unref(c);
    return hay;
}
#endif

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
Resultado<void> icono_xembed(GtkWidget* menu) {
    GdkPixbufLoader* cargador = gdk_pixbuf_loader_new();
    GdkPixbuf* imagen = nullptr;
    if (gdk_pixbuf_loader_write(cargador, CONFIG->icono_png.data(), CONFIG->icono_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(cargador, nullptr))
        imagen = gdk_pixbuf_loader_get_pixbuf(cargador);
    GtkStatusIcon* icono = imagen ? gtk_status_icon_new_from_pixbuf(imagen) : gtk_status_icon_new();
    g_object_unref(cargador);
    if (!icono) return fallo("no se pudo crear el icono de la bandeja");
    gtk_status_icon_set_tooltip_text(icono, CONFIG->tooltip.c_str());
    gtk_status_icon_set_name(icono, CONFIG->id.c_str());
    gtk_status_icon_set_title(icono, CONFIG->tooltip.c_str());
    auto pulsado = +[](GtkStatusIcon*, GdkEventButton* e, gpointer) -> gboolean {
        if (CONFIG && CONFIG->al_pulsar) CONFIG->al_pulsar(e->button, e->type == GDK_BUTTON_RELEASE);
        return FALSE;
    };
    g_signal_connect(icono, "button-press-event", G_CALLBACK(pulsado), nullptr);
    g_signal_connect(icono, "button-release-event", G_CALLBACK(pulsado), nullptr);
    g_signal_connect(icono, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer m) {
                         gtk_menu_popup_at_pointer(GTK_MENU(m), nullptr);
                     }),
                     menu);
    // The tray takes a moment to embed the icon; without one the program goes on and says so.
    g_timeout_add_seconds(3, +[](gpointer i) -> gboolean {
        if (!gtk_status_icon_is_embedded(GTK_STATUS_ICON(i)))
            diag::linea("bandeja", "no hay bandeja del sistema: Kuvo sigue sin icono en la bandeja");
        return G_SOURCE_REMOVE;
    }, icono);
    return {};
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

Resultado<void> crear(Config config) {
    CONFIG = new Config(std::move(config));
    GtkWidget* menu = crear_menu(*CONFIG);
    if (!menu) return fallo("no se pudo crear el menú de la bandeja");
#ifdef KUVO_AYATANA
    if (hay_anfitrion_sni()) {
        // The host loads the picture from a file of ours.
        sistema::crear_carpeta_privada(CONFIG->carpeta);
        auto ruta = CONFIG->carpeta / (CONFIG->id + ".png");
        {
            std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(CONFIG->icono_png.data()), static_cast<std::streamsize>(CONFIG->icono_png.size()));
        }
        AppIndicator* i = app_indicator_new_with_path(CONFIG->id.c_str(), CONFIG->id.c_str(),
                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                      CONFIG->carpeta.c_str());
        if (!i) return fallo("no se pudo crear el icono de la bandeja");
        app_indicator_set_title(i, CONFIG->tooltip.c_str());
        app_indicator_set_menu(i, GTK_MENU(menu));
        app_indicator_set_status(i, APP_INDICATOR_STATUS_ACTIVE);
        return {};
    }
#endif
    return icono_xembed(menu);
}

}  // namespace kuvo::plataforma::bandeja
