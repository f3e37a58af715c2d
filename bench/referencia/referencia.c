/* The least a resting island can cost: one WebKitGTK window with the island's own window and view
 * settings (RGBA visual, transparent, undecorated, kept above, no taskbar entry, 1120 x 700 logical
 * pixels at the top centre, the same hardware-acceleration policy and cache model) showing one
 * notch-sized canvas with a circle moving at 30 frames a second. With the argument "quieta" the
 * canvas is drawn once and nothing runs after it. The at-rest benchmark measures Kuvo against it.
 *   kuvo_referencia [quieta]
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string.h>

#define ANCHO 1120
#define ALTO 700

/* The notch in its resting size (116 x 60) with the same black fill; the frame clock re-arms a
 * timer as the character's engine does, not the display's frame callback. */
static const char *PAGINA =
    "<!doctype html><html><head><meta charset=utf-8><style>"
    "html,body{margin:0;width:100%;height:100%;background:transparent;overflow:hidden}"
    "canvas{position:absolute;top:0;left:50%;margin-left:-58px;width:116px;height:60px;"
    "background:#000;border-radius:0 0 22px 22px}"
    "</style></head><body><canvas id=c></canvas><script>"
    "'use strict';";
static const char *GUION =
    "const c=document.getElementById('c'),r=devicePixelRatio||1;"
    "c.width=Math.round(116*r);c.height=Math.round(60*r);"
    "const x=c.getContext('2d');x.scale(r,r);"
    "let f=0,proximo=performance.now();"
    "function dibujar(){x.clearRect(0,0,116,60);x.fillStyle='#5ab4ff';x.beginPath();"
    "x.arc(58+30*Math.sin(f/15),30+10*Math.cos(f/11),16,0,2*Math.PI);x.fill();f++;}"
    "function tic(){const t=performance.now();if(proximo<t-500)proximo=t;"
    "while(t+1>=proximo)proximo+=1000/30;dibujar();setTimeout(tic,Math.max(1,proximo-performance.now()));}"
    "dibujar();if(!QUIETA)setTimeout(tic,1000/30);"
    "</script></body></html>";

static gboolean al_cerrar(GtkWidget *w, GdkEvent *e, gpointer d) {
    (void)w;
    (void)e;
    (void)d;
    gtk_main_quit();
    return TRUE;
}

int main(int argc, char **argv) {
    gboolean quieta = argc > 1 && strcmp(argv[1], "quieta") == 0;
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        g_printerr("referencia: no hay pantalla X11\n");
        return 1;
    }

    WebKitWebsiteDataManager *dm = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext *contexto = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
    webkit_web_context_set_cache_model(contexto, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_spell_checking_enabled(contexto, FALSE);
    WebKitSettings *ajustes = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, NULL);
    webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow *gw = GTK_WINDOW(w);
    gtk_window_set_title(gw, "referencia");
    GdkVisual *rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w));
    if (rgba) gtk_widget_set_visual(w, rgba);
    gtk_widget_set_app_paintable(w, TRUE);
    gtk_window_set_decorated(gw, FALSE);
    gtk_window_set_resizable(gw, FALSE);
    gtk_window_set_keep_above(gw, TRUE);
    gtk_window_set_skip_taskbar_hint(gw, TRUE);
    gtk_window_set_skip_pager_hint(gw, TRUE);
    gtk_window_set_focus_on_map(gw, FALSE);
    g_signal_connect(w, "delete-event", G_CALLBACK(al_cerrar), NULL);

    GtkWidget *vista = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto, "settings", ajustes, NULL));
    GdkRGBA transparente = {0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(vista), &transparente);
    gtk_container_add(GTK_CONTAINER(w), vista);
    gtk_widget_set_size_request(vista, ANCHO, ALTO);
    gtk_window_set_default_size(gw, ANCHO, ALTO);

    /* The top centre of the primary monitor, as the island is placed. */
    GdkDisplay *display = gdk_display_get_default();
    GdkMonitor *m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (m) {
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        gtk_window_move(gw, g.x + (g.width - ANCHO) / 2, g.y);
    }

    char *html = g_strconcat(PAGINA, "const QUIETA=", quieta ? "true" : "false", ";", GUION, NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(vista), html, "about:blank");
    g_free(html);
    gtk_widget_show_all(w);
    gtk_main();
    return 0;
}
