/*
 * Shows GTK's native folder chooser and gives the chosen path back to a caller on another thread
 * or on the GTK thread itself. A caller that owns the default main context runs the dialog in
 * place; otherwise the job goes to that context and the caller sleeps on a condition variable.
 * Both sides then share one Eleccion through shared_ptr copies, so it lives until the last of them
 * lets go. The caller waits a limited time for the dialog to start, then without limit for the
 * answer.
 */
#include "sistema/shell.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

namespace kuvo::shell {

namespace {

// A GTK loop that does not take the job within this is not running: nothing is chosen.
constexpr std::chrono::seconds ESPERA_DEL_BUCLE{5};

struct Eleccion {
    std::optional<std::string> inicial;
    std::string titulo;

    // Guards the three flags and carpeta. The two fields above need no lock: they are filled in
    // before arrancar gets the object and only read afterwards.
    std::mutex cerrojo;
    std::condition_variable cambio;
    bool empezada = false;
    bool abandonada = false;
    bool terminada = false;
    std::optional<std::string> carpeta;

    // An empty answer still ends the wait, which is why terminada exists apart from carpeta. The
    // notice goes out after the lock is released, so the woken thread does not block on it
    // straight away.
    void terminar(std::optional<std::string> c) {
        {
            std::lock_guard g(cerrojo);
            carpeta = std::move(c);
            terminada = true;
        }
        cambio.notify_all();
    }
};

std::optional<std::string> respuesta(GtkNativeDialog* d, gint r) {
    if (r != GTK_RESPONSE_ACCEPT) return std::nullopt;
    // GTK hands over ownership of this string: it is copied, then freed with g_free. It is null
    // when the choice has no local path.
    gchar* ruta = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
    if (!ruta) return std::nullopt;
    std::string s = ruta;
    g_free(ruta);
    return s;
}

GtkFileChooserNative* crear(Eleccion& e) {
    auto* d = gtk_file_chooser_native_new(e.titulo.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr,
                                          nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);
    std::error_code ec;
    // The error_code form does not throw: a path that cannot be examined counts as no folder, and
    // GTK picks where to open.
    if (e.inicial && std::filesystem::is_directory(*e.inicial, ec))
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), e.inicial->c_str());
    return d;
}

gboolean arrancar(gpointer datos) {
    // Takes its own reference, because datos belongs to the invocation and is deleted once that is
    // over, while the dialog stays open.
    auto e = *static_cast<std::shared_ptr<Eleccion>*>(datos);
    {
        std::lock_guard g(e->cerrojo);
        if (e->abandonada) return G_SOURCE_REMOVE;
        e->empezada = true;
    }
    e->cambio.notify_all();
    GtkFileChooserNative* d = crear(*e);
    // A heap copy owned by the signal connection: the closure's destroy function deletes it, so
    // the handler finds the Eleccion alive whenever the user answers.
    auto* dueno = new std::shared_ptr<Eleccion>(e);
    g_signal_connect_data(d, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint r, gpointer p) {
                              auto* el = static_cast<std::shared_ptr<Eleccion>*>(p);
                              (*el)->terminar(respuesta(dlg, r));
                              gtk_native_dialog_destroy(dlg);
                              // gtk_native_dialog_destroy does not release the creator's
                              // reference; this does.
                              g_object_unref(dlg);
                          }),
                          dueno, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Eleccion>*>(p); },
                          G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::string> elegir_carpeta(std::optional<std::string> inicial, std::string_view titulo) {
    if (!gdk_display_get_default()) return std::nullopt;
    auto e = std::make_shared<Eleccion>();
    e->inicial = std::move(inicial);
    e->titulo = std::string(titulo);

    GMainContext* contexto = g_main_context_default();
    if (g_main_context_is_owner(contexto)) {
        // Already on the GTK thread: the dialog runs its own loop until it is answered.
        GtkFileChooserNative* d = crear(*e);
        gint r = gtk_native_dialog_run(GTK_NATIVE_DIALOG(d));
        auto c = respuesta(GTK_NATIVE_DIALOG(d), r);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(d));
        g_object_unref(d);
        return c;
    }

    g_main_context_invoke_full(contexto, G_PRIORITY_DEFAULT, arrancar, new std::shared_ptr<Eleccion>(e),
                               [](gpointer p) { delete static_cast<std::shared_ptr<Eleccion>*>(p); });
    std::unique_lock l(e->cerrojo);
    if (!e->cambio.wait_for(l, ESPERA_DEL_BUCLE, [&] { return e->empezada || e->terminada; })) {
        // wait_for returns holding the lock, so arrancar cannot set empezada between the failed
        // check and this line. If it runs later it sees the flag and opens no dialog.
        e->abandonada = true;
        return std::nullopt;
    }
    // The user holds the dialog as long as they like.
    e->cambio.wait(l, [&] { return e->terminada; });
    return e->carpeta;
}

}  // namespace kuvo::shell
