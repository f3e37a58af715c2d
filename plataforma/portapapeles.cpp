#include "plataforma/portapapeles.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kuvo::plataforma::portapapeles {

namespace {

constexpr std::string_view SIN_PANTALLA = "no hay pantalla para el portapapeles";
constexpr std::string_view OCUPADO = "el portapapeles está ocupado";
// The event loop answers within this or the write is given up as busy.
constexpr auto ESPERA = std::chrono::seconds(2);

std::mutex CERROJO_ACTUAL;
std::shared_ptr<Portapapeles> ACTUAL;

// One job handed to the event-loop thread. Shared with the source, so a job that runs after its
// caller stopped waiting touches nothing freed.
struct Encargo {
    std::function<Resultado<void>()> trabajo;
    std::mutex cerrojo;
    std::condition_variable listo;
    std::optional<Resultado<void>> resultado;
};

gboolean correr_encargo(gpointer datos) {
    auto& e = *static_cast<std::shared_ptr<Encargo>*>(datos);
    auto r = e->trabajo();
    {
        std::lock_guard g(e->cerrojo);
        e->resultado = std::move(r);
    }
    e->listo.notify_all();
    return G_SOURCE_REMOVE;
}

void soltar_encargo(gpointer datos) { delete static_cast<std::shared_ptr<Encargo>*>(datos); }

// Runs the job on the thread that runs the default main context (GTK's) and waits, bounded.
Resultado<void> en_el_bucle(std::function<Resultado<void>()> trabajo) {
    GMainContext* contexto = g_main_context_default();
    if (g_main_context_is_owner(contexto)) return trabajo();
    auto e = std::make_shared<Encargo>();
    e->trabajo = std::move(trabajo);
    GSource* fuente = g_idle_source_new();
    g_source_set_priority(fuente, G_PRIORITY_DEFAULT);
    g_source_set_callback(fuente, correr_encargo, new std::shared_ptr<Encargo>(e), soltar_encargo);
    g_source_attach(fuente, contexto);
    std::unique_lock l(e->cerrojo);
    bool a_tiempo = e->listo.wait_for(l, ESPERA, [&] { return e->resultado.has_value(); });
    if (!a_tiempo) {
        l.unlock();
        // Not later either: the caller has already been told that nothing was copied.
        g_source_destroy(fuente);
        g_source_unref(fuente);
        return fallo(std::string(OCUPADO));
    }
    auto r = std::move(*e->resultado);
    l.unlock();
    g_source_unref(fuente);
    return r;
}

void dar_texto(GtkClipboard*, GtkSelectionData* seleccion, guint, gpointer datos) {
    const auto* texto = static_cast<const std::string*>(datos);
    gtk_selection_data_set_text(seleccion, texto->data(), static_cast<gint>(texto->size()));
}

void olvidar_texto(GtkClipboard*, gpointer datos) { delete static_cast<std::string*>(datos); }

// On the event-loop thread.
Resultado<void> poner_texto(const std::string& texto) {
    GdkDisplay* pantalla = gdk_display_get_default();
    if (!pantalla) return fallo(std::string(SIN_PANTALLA));
    GtkClipboard* portapapeles = gtk_clipboard_get_for_display(pantalla, GDK_SELECTION_CLIPBOARD);
    if (!portapapeles) return fallo(std::string(SIN_PANTALLA));
    GtkTargetList* lista = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(lista, 0);
    gint cuantos = 0;
    GtkTargetEntry* destinos = gtk_target_table_new_from_list(lista, &cuantos);
    gtk_target_list_unref(lista);
    auto* copia = new std::string(texto);
    gboolean ok = gtk_clipboard_set_with_data(portapapeles, destinos, static_cast<guint>(cuantos), dar_texto,
                                              olvidar_texto, copia);
    gtk_target_table_free(destinos, cuantos);
    // On failure GTK keeps no callback, so the copy is ours to free.
    if (!ok) {
        delete copia;
        return fallo(std::string(OCUPADO));
    }
    // A clipboard manager may keep the text after the program ends.
    gtk_clipboard_set_can_store(portapapeles, nullptr, 0);
    return {};
}

class PortapapelesGtk final : public Portapapeles {
public:
    Resultado<void> escribir_texto(std::string_view texto) override {
        if (texto.size() > static_cast<std::size_t>(INT_MAX)) return fallo("el texto es demasiado largo");
        if (!g_utf8_validate(texto.data(), static_cast<gssize>(texto.size()), nullptr))
            return fallo("el texto no es UTF-8 válido");
        return en_el_bucle([t = std::string(texto)] { return poner_texto(t); });
    }
};

}  // namespace

Resultado<std::shared_ptr<Portapapeles>> gtk() {
    if (!gdk_display_get_default()) return fallo(std::string(SIN_PANTALLA));
    return std::shared_ptr<Portapapeles>(std::make_shared<PortapapelesGtk>());
}

std::shared_ptr<Portapapeles> actual() {
    std::lock_guard g(CERROJO_ACTUAL);
    return ACTUAL;
}

void usar(std::shared_ptr<Portapapeles> otro) {
    std::lock_guard g(CERROJO_ACTUAL);
    ACTUAL = std::move(otro);
}

}  // namespace kuvo::plataforma::portapapeles
