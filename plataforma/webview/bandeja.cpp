#include "plataforma/webview/bandeja.hpp"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "comun/diag.hpp"
#include "plataforma/pixbuf.hpp"

namespace kuvo::plataforma::bandeja {

namespace {

constexpr const char* RUTA_ITEM = "/StatusNotifierItem";
constexpr const char* RUTA_MENU = "/MenuBar";
constexpr const char* VIGILANTE = "org.kde.StatusNotifierWatcher";
constexpr int PLAZO_MS = 1000;

constexpr const char* INTERFAZ_ITEM = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="NewToolTip"/>
  </interface>
</node>)XML";

// Kept for the whole run: the handlers reach the configuration and the menus through it.
struct Bandeja {
    Config config;
    GtkWidget* menu = nullptr;               // the GTK menu, for ContextMenu and the XEmbed icon
    GdkPixbuf* imagen = nullptr;             // the icon's picture, when it could be decoded
    GVariant* pixeles = nullptr;             // a(iiay), ARGB32 in network byte order
    DbusmenuServer* servidor_menu = nullptr;  // the exported menu
    std::string nombre{};     // our item's bus name, once registered
    std::string vigilante{};  // the watcher's unique name that has our registration
};
Bandeja* BANDEJA = nullptr;

void elegir(const char* id) {
    if (BANDEJA && BANDEJA->config.al_elegir && id) BANDEJA->config.al_elegir(id);
}

void pulsar(unsigned boton) {
    if (!BANDEJA || !BANDEJA->config.al_pulsar) return;
    // A host reports a finished click; the handlers see it as a press followed by a release.
    BANDEJA->config.al_pulsar(boton, false);
    BANDEJA->config.al_pulsar(boton, true);
}

GtkWidget* crear_menu(const Config& c) {
    GtkWidget* menu = gtk_menu_new();
    if (!menu) return nullptr;
    for (const auto& e : c.menu) {
        GtkWidget* item = gtk_menu_item_new_with_label(e.texto.c_str());
        if (!item) return nullptr;
        g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) { elegir(static_cast<const char*>(d)); }),
                              g_strdup(e.id.c_str()), [](gpointer d, GClosure*) { g_free(d); }, GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show(item);
    }
    g_object_ref_sink(menu);
    return menu;
}

// The icon as StatusNotifierItem hosts take it: one ARGB32 picture, bytes in network order.
GVariant* pixeles_de(GdkPixbuf* imagen) {
    GVariantBuilder lista;
    g_variant_builder_init(&lista, G_VARIANT_TYPE("a(iiay)"));
    if (imagen) {
        int ancho = gdk_pixbuf_get_width(imagen), alto = gdk_pixbuf_get_height(imagen);
        int canales = gdk_pixbuf_get_n_channels(imagen), paso = gdk_pixbuf_get_rowstride(imagen);
        bool alfa = gdk_pixbuf_get_has_alpha(imagen);
        const guchar* p = gdk_pixbuf_read_pixels(imagen);
        std::string argb;
        argb.reserve(static_cast<std::size_t>(ancho) * alto * 4);
        for (int y = 0; y < alto; ++y)
            for (int x = 0; x < ancho; ++x) {
                const guchar* px = p + y * paso + x * canales;
                argb += static_cast<char>(alfa ? px[3] : 255);
                argb += static_cast<char>(px[0]);
                argb += static_cast<char>(px[1]);
                argb += static_cast<char>(px[2]);
            }
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&lista, "(ii@ay)", ancho, alto, bytes);
    }
    return g_variant_ref_sink(g_variant_builder_end(&lista));
}

GVariant* propiedad(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nombre, GError** error,
                    gpointer) {
    const Config& c = BANDEJA->config;
    std::string_view n(nombre);
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(c.id.c_str());
    if (n == "Title") return g_variant_new_string(c.tooltip.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName") return g_variant_new_string("");
    if (n == "IconPixmap") return g_variant_ref(BANDEJA->pixeles);
    if (n == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_ref(BANDEJA->pixeles), c.tooltip.c_str(), "");
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(RUTA_MENU);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "propiedad desconocida");
    return nullptr;
}

void metodo(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nombre, GVariant*,
            GDBusMethodInvocation* llamada, gpointer) {
    std::string_view n(nombre);
    if (n == "Activate") pulsar(1);
    else if (n == "SecondaryActivate") pulsar(2);
    else if (n == "ContextMenu" && BANDEJA->menu) gtk_menu_popup_at_pointer(GTK_MENU(BANDEJA->menu), nullptr);
    g_dbus_method_invocation_return_value(llamada, nullptr);
}

// The menu as hosts read it over D-Bus, with the same items and ids as the GTK one.
DbusmenuServer* exportar_menu(const Config& c) {
    DbusmenuServer* servidor = dbusmenu_server_new(RUTA_MENU);
    DbusmenuMenuitem* raiz = dbusmenu_menuitem_new();
    for (const auto& e : c.menu) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, e.texto.c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
        g_signal_connect_data(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                              G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer d) { elegir(static_cast<const char*>(d)); }),
                              g_strdup(e.id.c_str()), [](gpointer d, GClosure*) { g_free(d); }, GConnectFlags(0));
        dbusmenu_menuitem_child_append(raiz, item);
        g_object_unref(item);
    }
    dbusmenu_server_set_root(servidor, raiz);
    g_object_unref(raiz);
    return servidor;
}

// The session bus, when the environment names one (a bus is never autolaunched just for the icon).
GDBusConnection* bus_de_sesion() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) return nullptr;
    GError* error = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    return c;
}

// The watcher's unique name; empty when none runs.
std::string dueno_del_vigilante(GDBusConnection* c) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "GetNameOwner", g_variant_new("(s)", VIGILANTE), G_VARIANT_TYPE("(s)"),
                                              G_DBUS_CALL_FLAGS_NONE, PLAZO_MS, nullptr, &error);
    g_clear_error(&error);
    if (!r) return {};
    const gchar* dueno = nullptr;
    g_variant_get(r, "(&s)", &dueno);
    std::string s = dueno ? dueno : "";
    g_variant_unref(r);
    return s;
}

// A panel that restarts brings a new watcher that knows nothing of us: register with each new owner.
void al_aparecer_vigilante(GDBusConnection* c, const gchar*, const gchar* dueno, gpointer) {
    if (!BANDEJA || BANDEJA->nombre.empty() || !dueno || BANDEJA->vigilante == dueno) return;
    BANDEJA->vigilante = dueno;
    g_dbus_connection_call(c, VIGILANTE, "/StatusNotifierWatcher", VIGILANTE, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", BANDEJA->nombre.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, PLAZO_MS,
                           nullptr, +[](GObject* o, GAsyncResult* res, gpointer) {
                               GError* error = nullptr;
                               GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(o), res, &error);
                               if (r) g_variant_unref(r);
                               else diag::linea("bandeja", std::string("el nuevo panel no aceptó el icono: ") + error->message);
                               g_clear_error(&error);
                           },
                           nullptr);
}

void al_irse_vigilante(GDBusConnection*, const gchar*, gpointer) {
    if (BANDEJA) BANDEJA->vigilante.clear();
}

// Exports the item and its menu and registers with the watcher `dueno`, then keeps registering
// with every later owner of the watcher's name. False when any step fails, so the caller falls
// back to the XEmbed icon.
bool item_sni(GDBusConnection* c, const std::string& dueno) {
    GError* error = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTERFAZ_ITEM, &error);
    if (!info) {
        g_clear_error(&error);
        return false;
    }
    static const GDBusInterfaceVTable tabla = {metodo, propiedad, nullptr, {}};
    guint registro = g_dbus_connection_register_object(c, RUTA_ITEM, info->interfaces[0], &tabla, nullptr, nullptr, &error);
    g_dbus_node_info_unref(info);
    if (registro == 0) {
        g_clear_error(&error);
        return false;
    }
    std::string nombre = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "RequestName", g_variant_new("(su)", nombre.c_str(), 4u /* do not queue */),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, PLAZO_MS, nullptr, &error);
    bool nuestro = false;
    if (r) {
        guint32 respuesta = 0;
        g_variant_get(r, "(u)", &respuesta);
        nuestro = respuesta == 1;  // primary owner
        g_variant_unref(r);
    }
    g_clear_error(&error);
    BANDEJA->servidor_menu = exportar_menu(BANDEJA->config);
    if (nuestro) {
        r = g_dbus_connection_call_sync(c, VIGILANTE, "/StatusNotifierWatcher", VIGILANTE, "RegisterStatusNotifierItem",
                                        g_variant_new("(s)", nombre.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, PLAZO_MS,
                                        nullptr, &error);
        if (r) g_variant_unref(r);
        else nuestro = false;
        g_clear_error(&error);
    }
    if (!nuestro) {
        g_dbus_connection_unregister_object(c, registro);
        g_clear_object(&BANDEJA->servidor_menu);
        return false;
    }
    BANDEJA->nombre = nombre;
    BANDEJA->vigilante = dueno;
    g_bus_watch_name_on_connection(c, VIGILANTE, G_BUS_NAME_WATCHER_FLAGS_NONE, al_aparecer_vigilante,
                                   al_irse_vigilante, nullptr, nullptr);
    return true;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// Made once the loop is idle: an XEmbed icon asks the X server and lays out a widget (its first
// text sets up the fonts), none of which the island's first frame needs to wait for.
gboolean icono_xembed(gpointer) {
    const Config& c = BANDEJA->config;
    GtkStatusIcon* icono = BANDEJA->imagen ? gtk_status_icon_new_from_pixbuf(BANDEJA->imagen) : gtk_status_icon_new();
    if (!icono) {
        diag::linea("bandeja", "no se pudo crear el icono de la bandeja: Kuvo sigue sin icono en la bandeja");
        return G_SOURCE_REMOVE;
    }
    gtk_status_icon_set_tooltip_text(icono, c.tooltip.c_str());
    gtk_status_icon_set_name(icono, c.id.c_str());
    gtk_status_icon_set_title(icono, c.tooltip.c_str());
    auto pulsado = +[](GtkStatusIcon*, GdkEventButton* e, gpointer) -> gboolean {
        if (BANDEJA && BANDEJA->config.al_pulsar) BANDEJA->config.al_pulsar(e->button, e->type == GDK_BUTTON_RELEASE);
        return FALSE;
    };
    g_signal_connect(icono, "button-press-event", G_CALLBACK(pulsado), nullptr);
    g_signal_connect(icono, "button-release-event", G_CALLBACK(pulsado), nullptr);
    g_signal_connect(icono, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer m) {
                         gtk_menu_popup_at_pointer(GTK_MENU(m), nullptr);
                     }),
                     BANDEJA->menu);
    // The tray takes a moment to embed the icon; without one the program goes on and says so.
    g_timeout_add_seconds(3, +[](gpointer i) -> gboolean {
        if (!gtk_status_icon_is_embedded(GTK_STATUS_ICON(i)))
            diag::linea("bandeja", "no hay bandeja del sistema: Kuvo sigue sin icono en la bandeja");
        return G_SOURCE_REMOVE;
    }, icono);
    return G_SOURCE_REMOVE;
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

Resultado<void> crear(Config config) {
    if (BANDEJA) return fallo("la bandeja ya existe");
    BANDEJA = new Bandeja{std::move(config)};
    BANDEJA->menu = crear_menu(BANDEJA->config);
    if (!BANDEJA->menu) return fallo("no se pudo crear el menú de la bandeja");
    // Decoded once for both kinds of tray.
    BANDEJA->imagen = pixbuf_de(BANDEJA->config.icono_png);
    BANDEJA->pixeles = pixeles_de(BANDEJA->imagen);
    if (GDBusConnection* c = bus_de_sesion()) {
        const std::string dueno = dueno_del_vigilante(c);
        bool sni = !dueno.empty() && item_sni(c, dueno);
        // The connection stays open for the whole run when it carries the item.
        if (sni) return {};
        g_object_unref(c);
    }
    g_idle_add(icono_xembed, nullptr);
    return {};
}

}  // namespace kuvo::plataforma::bandeja
