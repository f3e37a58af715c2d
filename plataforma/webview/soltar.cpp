#include "plataforma/webview/soltar.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace kuvo::plataforma::soltar {

namespace {

// One drag at a time crosses the window; this is what the window knows of it.
struct Estado {
    Eventos eventos;
    GdkDragContext* contexto = nullptr;  // held while a drag is over the window
    bool pedido = false;                 // its URI list was asked for
    bool acepta = false;
    bool soltando = false;
    guint salida = 0;  // the deferred leave
};

GdkAtom lista_de_uris() { return gdk_atom_intern_static_string("text/uri-list"); }

void olvidar(Estado& e) {
    if (e.contexto) g_object_unref(e.contexto);
    e.contexto = nullptr;
    e.pedido = false;
    e.acepta = false;
}

void cancelar_salida(Estado& e) {
    if (e.salida) g_source_remove(e.salida);
    e.salida = 0;
}

gboolean salir_de_verdad(gpointer d) {
    auto& e = *static_cast<Estado*>(d);
    e.salida = 0;
    olvidar(e);
    if (e.eventos.sale) e.eventos.sale();
    return G_SOURCE_REMOVE;
}

// The pointer came in or moved: the paths are asked for once; until they arrive the source waits
// for our answer.
gboolean al_mover(GtkWidget* w, GdkDragContext* c, gint, gint, guint t, gpointer d) {
    auto& e = *static_cast<Estado*>(d);
    cancelar_salida(e);
    if (e.contexto != c) {
        olvidar(e);
        e.contexto = GDK_DRAG_CONTEXT(g_object_ref(c));
    }
    if (gtk_drag_dest_find_target(w, c, nullptr) == GDK_NONE) {
        gdk_drag_status(c, static_cast<GdkDragAction>(0), t);
        return TRUE;
    }
    if (!e.pedido) {
        e.pedido = true;
        gtk_drag_get_data(w, c, lista_de_uris(), t);
        return TRUE;
    }
    gdk_drag_status(c, e.acepta ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), t);
    return TRUE;
}

// GTK sends a leave right before every drop: it only counts once the loop has turned without a drop.
void al_salir(GtkWidget*, GdkDragContext*, guint, gpointer d) {
    auto& e = *static_cast<Estado*>(d);
    cancelar_salida(e);
    e.salida = g_idle_add(salir_de_verdad, &e);
}

gboolean al_soltar(GtkWidget* w, GdkDragContext* c, gint, gint, guint t, gpointer d) {
    auto& e = *static_cast<Estado*>(d);
    cancelar_salida(e);
    olvidar(e);
    if (gtk_drag_dest_find_target(w, c, nullptr) == GDK_NONE) {
        if (e.eventos.suelta) e.eventos.suelta({});
        gtk_drag_finish(c, FALSE, FALSE, t);
        return TRUE;
    }
    e.soltando = true;
    gtk_drag_get_data(w, c, lista_de_uris(), t);
    return TRUE;
}

void al_recibir(GtkWidget*, GdkDragContext* c, gint, gint, GtkSelectionData* s, guint, guint t, gpointer d) {
    auto& e = *static_cast<Estado*>(d);
    Rutas rutas;
    if (s && gtk_selection_data_get_length(s) > 0) {
        const auto* datos = reinterpret_cast<const char*>(gtk_selection_data_get_data(s));
        rutas = rutas_de_lista(std::string_view(datos, static_cast<std::size_t>(gtk_selection_data_get_length(s))));
    }
    if (e.soltando) {
        e.soltando = false;
        const bool alguna = !rutas.empty();
        if (e.eventos.suelta) e.eventos.suelta(std::move(rutas));
        gtk_drag_finish(c, alguna, FALSE, t);
        return;
    }
    // A drag that has left already.
    if (c != e.contexto) return;
    e.acepta = e.eventos.entra && e.eventos.entra(rutas) && !rutas.empty();
    gdk_drag_status(c, e.acepta ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), t);
}

// Alpha 1 of 255: where a compositor runs the window is invisible but still takes the pointer;
// without one it is black, like the notch it lies on.
gboolean al_dibujar(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 1.0 / 255.0);
    cairo_paint(cr);
    return TRUE;
}

}  // namespace

Rutas rutas_de_lista(std::string_view lista) {
    Rutas rutas;
    std::string texto(lista);
    gchar** uris = g_uri_list_extract_uris(texto.c_str());
    if (!uris) return rutas;
    for (gchar** u = uris; *u; ++u) {
        gchar* anfitrion = nullptr;
        gchar* nombre = g_filename_from_uri(*u, &anfitrion, nullptr);
        // A file on another machine is no path here.
        bool local = !anfitrion || !*anfitrion || std::string_view(anfitrion) == "localhost";
        if (nombre && *nombre && local) rutas.emplace_back(std::string(nombre));
        g_free(nombre);
        g_free(anfitrion);
    }
    g_strfreev(uris);
    return rutas;
}

Resultado<unsigned long> crear_ventana(Eventos eventos) {
    GdkDisplay* pantalla = gdk_display_get_default();
    if (!pantalla || !GDK_IS_X11_DISPLAY(pantalla)) return fallo("no se pudo crear la ventana");
    GtkWidget* w = gtk_window_new(GTK_WINDOW_POPUP);
    if (!w) return fallo("no se pudo crear la ventana");
    GtkWindow* gw = GTK_WINDOW(w);
    gtk_window_set_title(gw, "Kuvo");
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w))) gtk_widget_set_visual(w, rgba);
    gtk_widget_set_app_paintable(w, TRUE);
    gtk_window_set_accept_focus(gw, FALSE);
    gtk_window_set_focus_on_map(gw, FALSE);
    gtk_window_set_keep_above(gw, TRUE);
    gtk_window_set_skip_taskbar_hint(gw, TRUE);
    gtk_window_set_skip_pager_hint(gw, TRUE);
    gtk_window_move(gw, 0, 0);
    gtk_widget_set_size_request(w, 1, 1);

    static const GtkTargetEntry objetivo{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(w, static_cast<GtkDestDefaults>(0), &objetivo, 1, GDK_ACTION_COPY);
    // Lives as long as the window: the whole run.
    auto* estado = new Estado{std::move(eventos)};
    g_signal_connect(w, "drag-motion", G_CALLBACK(al_mover), estado);
    g_signal_connect(w, "drag-leave", G_CALLBACK(al_salir), estado);
    g_signal_connect(w, "drag-drop", G_CALLBACK(al_soltar), estado);
    g_signal_connect(w, "drag-data-received", G_CALLBACK(al_recibir), estado);
    g_signal_connect(w, "draw", G_CALLBACK(al_dibujar), nullptr);
    g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);

    gtk_widget_realize(w);
    GdkWindow* g = gtk_widget_get_window(w);
    if (!g) {
        gtk_widget_destroy(w);
        delete estado;
        return fallo("no se pudo crear la ventana");
    }
    const unsigned long xid = gdk_x11_window_get_xid(g);
    std::string nombre(CLASE);
    XClassHint clase{nombre.data(), nombre.data()};
    XSetClassHint(gdk_x11_display_get_xdisplay(pantalla), xid, &clase);
    // GTK must count the window as shown for drops to reach it; the island watcher maps and unmaps
    // the X window itself, so it starts unmapped.
    gtk_widget_show(w);
    gdk_window_hide(g);
    // The watcher maps this window from its own X connection: the server must have created and
    // withdrawn it first, or a map that overtakes this connection's requests is lost or undone.
    gdk_display_sync(pantalla);
    return xid;
}

}  // namespace kuvo::plataforma::soltar
