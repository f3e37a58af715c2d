// A GTK 3 window for the accessibility tests: buttons in a scrolled window, an entry holding a host,
// a check box, a label, a button whose label sits in a box, an expandable tree node, a web-document container with a
// decoy entry, and one small movable button. It prints "listo" once shown, and what the user (or
// the test) did: "pulsado NAME", "expandido", "plegado", "foco entrada", "foco cebo". Commands on standard input:
//   mover X Y        moves the small button to (X, Y) inside its area
//   renombrar NAME   renames the small button
//   salir
// Arguments: [title] [number of buttons] [rejilla]. With "rejilla" the buttons are laid out in a grid
// of 25 columns, all on screen, instead of a scrolled list where most lie out of view.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

GtkWidget* FIJO = nullptr;
GtkWidget* MOVIL = nullptr;

void decir(const std::string& s) {
    std::printf("%s\n", s.c_str());
    std::fflush(stdout);
}

void al_pulsar(GtkButton*, gpointer nombre) { decir(std::string("pulsado ") + static_cast<const char*>(nombre)); }

gboolean al_leer(GIOChannel* canal, GIOCondition, gpointer) {
    gchar* linea = nullptr;
    gsize n = 0;
    if (g_io_channel_read_line(canal, &linea, &n, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    std::string l(linea ? linea : "");
    g_free(linea);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    int x = 0, y = 0;
    if (std::sscanf(l.c_str(), "mover %d %d", &x, &y) == 2) {
        gtk_fixed_move(GTK_FIXED(FIJO), MOVIL, x, y);
    } else if (l.rfind("renombrar ", 0) == 0) {
        gtk_button_set_label(GTK_BUTTON(MOVIL), l.substr(10).c_str());
    } else if (l == "salir") {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    // Answer once the change is laid out and painted.
    g_timeout_add(150, [](gpointer) -> gboolean {
        decir("hecho");
        return G_SOURCE_REMOVE;
    }, nullptr);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* titulo = argc > 1 ? argv[1] : "Kuvo prueba";
    const int botones = argc > 2 ? std::atoi(argv[2]) : 20;
    const bool rejilla = argc > 3 && std::string(argv[3]) == "rejilla";

    GtkWidget* ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(ventana), titulo);
    gtk_window_set_default_size(GTK_WINDOW(ventana), 900, 700);
    gtk_window_move(GTK_WINDOW(ventana), 0, 0);
    g_signal_connect(ventana, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* caja = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_container_add(GTK_CONTAINER(ventana), caja);
    GtkWidget* izquierda = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(caja), izquierda, FALSE, FALSE, 0);

    GtkWidget* entrada = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entrada), "kuvo.example.org/ruta");
    g_signal_connect(entrada, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         decir("foco entrada");
                         return FALSE;
                     }), nullptr);
    gtk_box_pack_start(GTK_BOX(izquierda), entrada, FALSE, FALSE, 0);

    GtkWidget* casilla = gtk_check_button_new_with_label("Recordarme");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(casilla), TRUE);
    gtk_box_pack_start(GTK_BOX(izquierda), casilla, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(izquierda), gtk_label_new("Etiqueta suelta"), FALSE, FALSE, 0);

    // A button whose text is a label inside a box: GTK 3 names the button after it.
    GtkWidget* con_etiqueta = gtk_button_new();
    GtkWidget* interior = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(interior), gtk_label_new("Abrir carpeta"), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(con_etiqueta), interior);
    g_signal_connect(con_etiqueta, "clicked", G_CALLBACK(al_pulsar), const_cast<char*>("Abrir carpeta"));
    gtk_box_pack_start(GTK_BOX(izquierda), con_etiqueta, FALSE, FALSE, 0);

    GtkTreeStore* modelo = gtk_tree_store_new(1, G_TYPE_STRING);
    GtkTreeIter padre, hijo;
    gtk_tree_store_append(modelo, &padre, nullptr);
    gtk_tree_store_set(modelo, &padre, 0, "Carpeta", -1);
    gtk_tree_store_append(modelo, &hijo, &padre);
    gtk_tree_store_set(modelo, &hijo, 0, "Hijo", -1);
    GtkWidget* arbol = gtk_tree_view_new_with_model(GTK_TREE_MODEL(modelo));
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(arbol), FALSE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(arbol),
                                gtk_tree_view_column_new_with_attributes("Nombre", gtk_cell_renderer_text_new(),
                                                                         "text", 0, nullptr));
    g_signal_connect(arbol, "row-expanded", G_CALLBACK(+[](GtkTreeView*, GtkTreeIter*, GtkTreePath*, gpointer) {
                         decir("expandido");
                     }), nullptr);
    g_signal_connect(arbol, "row-collapsed", G_CALLBACK(+[](GtkTreeView*, GtkTreeIter*, GtkTreePath*, gpointer) {
                         decir("plegado");
                     }), nullptr);
    gtk_widget_set_size_request(arbol, 200, 80);
    gtk_box_pack_start(GTK_BOX(izquierda), arbol, FALSE, FALSE, 0);

    // The page of a browser: what is inside is never taken for the address bar.
    GtkWidget* documento = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    atk_object_set_role(gtk_widget_get_accessible(documento), ATK_ROLE_DOCUMENT_WEB);
    GtkWidget* cebo = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(cebo), "cebo.example.com");
    g_signal_connect(cebo, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         decir("foco cebo");
                         return FALSE;
                     }), nullptr);
    gtk_box_pack_start(GTK_BOX(documento), cebo, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(izquierda), documento, FALSE, FALSE, 0);

    FIJO = gtk_fixed_new();
    gtk_widget_set_size_request(FIJO, 200, 120);
    MOVIL = gtk_button_new_with_label("Mini");
    gtk_widget_set_size_request(MOVIL, 20, 20);
    g_signal_connect(MOVIL, "clicked", G_CALLBACK(al_pulsar), const_cast<char*>("Mini"));
    gtk_fixed_put(GTK_FIXED(FIJO), MOVIL, 40, 40);
    gtk_box_pack_start(GTK_BOX(izquierda), FIJO, FALSE, FALSE, 0);

    GtkWidget* lista = rejilla ? gtk_grid_new() : gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (int i = 0; i < botones; ++i) {
        std::string nombre = rejilla ? std::to_string(i) : "Botón " + std::to_string(i);
        GtkWidget* b = gtk_button_new_with_label(nombre.c_str());
        g_signal_connect_data(b, "clicked", G_CALLBACK(al_pulsar), g_strdup(nombre.c_str()),
                              [](gpointer p, GClosure*) { g_free(p); }, static_cast<GConnectFlags>(0));
        if (rejilla)
            gtk_grid_attach(GTK_GRID(lista), b, i % 25, i / 25, 1, 1);
        else
            gtk_box_pack_start(GTK_BOX(lista), b, FALSE, FALSE, 0);
    }
    if (rejilla) {
        gtk_box_pack_start(GTK_BOX(caja), lista, TRUE, TRUE, 0);
    } else {
        GtkWidget* desplazable = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_container_add(GTK_CONTAINER(desplazable), lista);
        gtk_box_pack_start(GTK_BOX(caja), desplazable, TRUE, TRUE, 0);
    }

    GIOChannel* entrada_std = g_io_channel_unix_new(0);
    g_io_add_watch(entrada_std, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), al_leer, nullptr);

    gtk_widget_show_all(ventana);
    g_timeout_add(300, [](gpointer) -> gboolean {
        decir("listo");
        return G_SOURCE_REMOVE;
    }, nullptr);
    gtk_main();
    return 0;
}
