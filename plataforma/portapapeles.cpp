#include "plataforma/portapapeles.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plataforma/pixbuf.hpp"

namespace kuvo::plataforma::portapapeles {

namespace {

using std::chrono::milliseconds;

constexpr std::string_view SIN_PANTALLA = "no hay pantalla para el portapapeles";
// A plain copy may wait for a busy loop a little longer; the user asked for it.
constexpr milliseconds ESPERA_COPIA{2000};
// The loop and the owner must at least answer which formats they offer within this.
constexpr milliseconds ESPERA_OCUPADO{200};
// Then the content itself may take a while to travel (a large picture).
constexpr milliseconds ESPERA_CONTENIDO{2000};

std::atomic<std::shared_ptr<Portapapeles>> ACTUAL;

// One job handed to the event-loop thread, answered later by a callback of its own. Shared with
// the source and the callback, so an answer that comes after the caller stopped waiting touches
// nothing freed.
template <class T>
struct Encargo {
    std::function<void(std::shared_ptr<Encargo>)> arrancar;
    std::mutex cerrojo;
    std::condition_variable listo;
    std::optional<T> resultado;
    std::atomic<bool> abandonado = false;

    void responder(T valor) {
        {
            std::lock_guard g(cerrojo);
            if (resultado) return;
            resultado = std::move(valor);
        }
        listo.notify_all();
    }
};

template <class T>
gboolean correr_encargo(gpointer datos) {
    auto e = *static_cast<std::shared_ptr<Encargo<T>>*>(datos);
    if (!e->abandonado) e->arrancar(e);
    return G_SOURCE_REMOVE;
}

template <class T>
void soltar_encargo(gpointer datos) {
    delete static_cast<std::shared_ptr<Encargo<T>>*>(datos);
}

// Starts the job on the thread that runs GTK's main context and waits for its answer, bounded.
template <class T>
std::optional<T> en_el_bucle(std::function<void(std::shared_ptr<Encargo<T>>)> arrancar, milliseconds plazo) {
    auto e = std::make_shared<Encargo<T>>();
    e->arrancar = std::move(arrancar);
    GMainContext* contexto = g_main_context_default();
    // On the loop's own thread a job that answers at once runs here; one that waits for another
    // program cannot be answered while this thread waits, so it counts as busy.
    if (g_main_context_is_owner(contexto)) {
        e->arrancar(e);
        std::lock_guard g(e->cerrojo);
        return std::move(e->resultado);
    }
    GSource* fuente = g_idle_source_new();
    g_source_set_priority(fuente, G_PRIORITY_DEFAULT);
    g_source_set_callback(fuente, correr_encargo<T>, new std::shared_ptr<Encargo<T>>(e), soltar_encargo<T>);
    g_source_attach(fuente, contexto);
    std::unique_lock l(e->cerrojo);
    bool a_tiempo = e->listo.wait_for(l, plazo, [&] { return e->resultado.has_value(); });
    if (!a_tiempo) {
        e->abandonado = true;
        l.unlock();
        // A job not yet started never starts: the caller was told it did not happen.
        g_source_destroy(fuente);
        g_source_unref(fuente);
        return std::nullopt;
    }
    auto r = std::move(*e->resultado);
    l.unlock();
    g_source_unref(fuente);
    return r;
}

GtkClipboard* portapapeles_de_gtk() {
    GdkDisplay* pantalla = gdk_display_get_default();
    return pantalla ? gtk_clipboard_get_for_display(pantalla, GDK_SELECTION_CLIPBOARD) : nullptr;
}

struct Ofrecido {
    std::string texto;
    bool secreto = false;
};

GdkAtom ATOMO_PISTA = GDK_NONE;
GdkAtom ATOMO_PISTA_TEXTO = GDK_NONE;
constexpr guint INFO_PISTA = 1;

void dar_texto(GtkClipboard*, GtkSelectionData* seleccion, guint info, gpointer datos) {
    const auto* o = static_cast<const Ofrecido*>(datos);
    if (info == INFO_PISTA) {
        static constexpr char SECRETO[] = "secret";
        gtk_selection_data_set(seleccion, gtk_selection_data_get_target(seleccion), 8,
                               reinterpret_cast<const guchar*>(SECRETO), sizeof SECRETO - 1);
        return;
    }
    gtk_selection_data_set_text(seleccion, o->texto.data(), static_cast<gint>(o->texto.size()));
}

void olvidar_texto(GtkClipboard*, gpointer datos) { delete static_cast<Ofrecido*>(datos); }

// Takes the clipboard with the targets of `lista` (released here), served by `dar` from `datos`,
// which GTK hands to `olvidar` once another content replaces it. On failure GTK keeps no callback,
// so `datos` is freed here by `olvidar` too.
bool ofrecer(GtkClipboard* portapapeles, GtkTargetList* lista, GtkClipboardGetFunc dar, GtkClipboardClearFunc olvidar,
             gpointer datos) {
    gint cuantos = 0;
    GtkTargetEntry* destinos = gtk_target_table_new_from_list(lista, &cuantos);
    gtk_target_list_unref(lista);
    gboolean ok =
        gtk_clipboard_set_with_data(portapapeles, destinos, static_cast<guint>(cuantos), dar, olvidar, datos);
    gtk_target_table_free(destinos, cuantos);
    if (!ok) olvidar(portapapeles, datos);
    return ok;
}

// On the event-loop thread.
Resultado<void> poner_texto(const std::string& texto, bool secreto) {
    GtkClipboard* portapapeles = portapapeles_de_gtk();
    if (!portapapeles) return fallo(std::string(SIN_PANTALLA));
    GtkTargetList* lista = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(lista, 0);
    if (secreto) {
        gtk_target_list_add(lista, ATOMO_PISTA, 0, INFO_PISTA);
        gtk_target_list_add(lista, ATOMO_PISTA_TEXTO, 0, INFO_PISTA);
    }
    if (!ofrecer(portapapeles, lista, dar_texto, olvidar_texto, new Ofrecido{texto, secreto}))
        return fallo(std::string(OCUPADO));
    // A clipboard manager may keep a plain text after the program ends; never a secret one.
    if (!secreto) gtk_clipboard_set_can_store(portapapeles, nullptr, 0);
    return {};
}

using Png = std::shared_ptr<const std::vector<std::uint8_t>>;

// The bytes start as a PNG does, with a header whose size the program would decode.
bool parece_png(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t FIRMA[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() < 24 || std::memcmp(b.data(), FIRMA, sizeof FIRMA) != 0 || std::memcmp(b.data() + 12, "IHDR", 4) != 0)
        return false;
    auto de_32 = [&](std::size_t i) {
        return std::uint32_t(b[i]) << 24 | std::uint32_t(b[i + 1]) << 16 | std::uint32_t(b[i + 2]) << 8 | b[i + 3];
    };
    const std::uint64_t ancho = de_32(16), alto = de_32(20);
    return ancho > 0 && alto > 0 && ancho * alto <= imagen::MAXIMO_DE_PIXELES;
}

void dar_imagen(GtkClipboard*, GtkSelectionData* seleccion, guint, gpointer datos) {
    const auto& png = **static_cast<const Png*>(datos);
    GdkAtom destino = gtk_selection_data_get_target(seleccion);
    if (destino == gdk_atom_intern_static_string("image/png")) {
        gtk_selection_data_set(seleccion, destino, 8, png.data(), static_cast<gint>(png.size()));
        return;
    }
    // Any other format is made for this one request and dropped with it.
    if (GdkPixbuf* pixbuf = pixbuf_de(png, "png")) {
        gtk_selection_data_set_pixbuf(seleccion, pixbuf);
        g_object_unref(pixbuf);
    }
}

void olvidar_imagen(GtkClipboard*, gpointer datos) { delete static_cast<Png*>(datos); }

Resultado<void> poner_png(Png png) {
    GtkClipboard* portapapeles = portapapeles_de_gtk();
    if (!portapapeles) return fallo(std::string(SIN_PANTALLA));
    // The formats GTK offers for a picture of its own.
    GtkTargetList* lista = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_image_targets(lista, 0, TRUE);
    if (!ofrecer(portapapeles, lista, dar_imagen, olvidar_imagen, new Png(std::move(png))))
        return fallo(std::string(OCUPADO));
    gtk_clipboard_set_can_store(portapapeles, nullptr, 0);
    return {};
}

// The offered formats by name; none when nobody holds the clipboard.
using Destinos = std::optional<std::vector<std::string>>;

void al_recibir_destinos(GtkClipboard*, GdkAtom* atomos, gint n, gpointer datos) {
    auto* e = static_cast<std::shared_ptr<Encargo<Destinos>>*>(datos);
    Destinos d;
    if (atomos && n >= 0) {
        d.emplace();
        for (gint i = 0; i < n; ++i) {
            gchar* nombre = gdk_atom_name(atomos[i]);
            if (nombre) d->emplace_back(nombre);
            g_free(nombre);
        }
    }
    (*e)->responder(std::move(d));
    delete e;
}

std::optional<Destinos> pedir_destinos() {
    return en_el_bucle<Destinos>(
        [](std::shared_ptr<Encargo<Destinos>> e) {
            GtkClipboard* p = portapapeles_de_gtk();
            if (!p) return e->responder(std::nullopt);
            gtk_clipboard_request_targets(p, al_recibir_destinos, new std::shared_ptr<Encargo<Destinos>>(e));
        },
        ESPERA_OCUPADO);
}

bool ofrece_texto(const std::vector<std::string>& destinos) {
    for (const auto& d : destinos)
        if (d == "UTF8_STRING" || d == "STRING" || d == "TEXT" || d == "COMPOUND_TEXT" || d == "text/plain" ||
            d.starts_with("text/plain;"))
            return true;
    return false;
}

bool ofrece_imagen(const std::vector<std::string>& destinos) {
    for (const auto& d : destinos)
        if (d.starts_with("image/")) return true;
    return false;
}

// Tightly packed RGBA from any 8-bit RGB(A) pixbuf.
std::optional<imagen::Imagen> rgba_de(GdkPixbuf* p) {
    if (gdk_pixbuf_get_colorspace(p) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(p) != 8) return std::nullopt;
    const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
    const int canales = gdk_pixbuf_get_n_channels(p), paso = gdk_pixbuf_get_rowstride(p);
    if (w <= 0 || h <= 0 || (canales != 3 && canales != 4)) return std::nullopt;
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > imagen::MAXIMO_DE_PIXELES) return std::nullopt;
    const guchar* px = gdk_pixbuf_read_pixels(p);
    imagen::Imagen im{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                      std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y) {
        const guchar* fila = px + static_cast<std::size_t>(y) * paso;
        std::uint8_t* dst = &im.rgba[static_cast<std::size_t>(y) * w * 4];
        if (canales == 4) {
            std::memcpy(dst, fila, static_cast<std::size_t>(w) * 4);
        } else {
            for (int x = 0; x < w; ++x) {
                dst[x * 4] = fila[x * 3];
                dst[x * 4 + 1] = fila[x * 3 + 1];
                dst[x * 4 + 2] = fila[x * 3 + 2];
                dst[x * 4 + 3] = 255;
            }
        }
    }
    return im;
}

using TextoLeido = std::optional<std::string>;
using ImagenLeida = std::optional<imagen::Imagen>;

class PortapapelesGtk final : public Portapapeles {
public:
    Resultado<void> escribir_texto(std::string_view texto) override { return escribir(texto, false, ESPERA_COPIA); }

    Resultado<void> escribir_texto_secreto(std::optional<std::string_view> texto) override {
        if (texto) return escribir(*texto, true, ESPERA_OCUPADO);
        auto r = en_el_bucle<Resultado<void>>(
            [](std::shared_ptr<Encargo<Resultado<void>>> e) {
                // Only what the program itself offers can be withdrawn.
                if (GtkClipboard* p = portapapeles_de_gtk()) gtk_clipboard_clear(p);
                e->responder({});
            },
            ESPERA_OCUPADO);
        if (!r) return fallo(std::string(OCUPADO));
        return *r;
    }

    Resultado<void> escribir_png(std::vector<std::uint8_t> png) override {
        if (png.size() > static_cast<std::size_t>(INT_MAX) || !parece_png(png)) return fallo("imagen inválida");
        // Held for as long as the clipboard is ours: no room to spare. Shared: a job already running
        // when the caller stops waiting still offers them.
        png.shrink_to_fit();
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(png));
        auto r = en_el_bucle<Resultado<void>>(
            [bytes](std::shared_ptr<Encargo<Resultado<void>>> e) { e->responder(poner_png(bytes)); }, ESPERA_COPIA);
        if (!r) return fallo(std::string(OCUPADO));
        return *r;
    }

    Resultado<std::optional<std::string>> leer_texto() override {
        auto d = pedir_destinos();
        if (!d) return fallo(std::string(OCUPADO));
        if (!*d || !ofrece_texto(**d)) return std::optional<std::string>();
        auto t = en_el_bucle<TextoLeido>(
            [](std::shared_ptr<Encargo<TextoLeido>> e) {
                GtkClipboard* p = portapapeles_de_gtk();
                if (!p) return e->responder(std::nullopt);
                gtk_clipboard_request_text(
                    p,
                    [](GtkClipboard*, const gchar* texto, gpointer datos) {
                        auto* e = static_cast<std::shared_ptr<Encargo<TextoLeido>>*>(datos);
                        (*e)->responder(texto ? TextoLeido(texto) : std::nullopt);
                        delete e;
                    },
                    new std::shared_ptr<Encargo<TextoLeido>>(e));
            },
            ESPERA_CONTENIDO);
        if (!t) return fallo(std::string(OCUPADO));
        return std::move(*t);
    }

    Resultado<std::optional<imagen::Imagen>> leer_imagen() override {
        auto d = pedir_destinos();
        if (!d) return fallo(std::string(OCUPADO));
        if (!*d || !ofrece_imagen(**d)) return std::optional<imagen::Imagen>();
        auto i = en_el_bucle<ImagenLeida>(
            [](std::shared_ptr<Encargo<ImagenLeida>> e) {
                GtkClipboard* p = portapapeles_de_gtk();
                if (!p) return e->responder(std::nullopt);
                gtk_clipboard_request_image(
                    p,
                    [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer datos) {
                        auto* e = static_cast<std::shared_ptr<Encargo<ImagenLeida>>*>(datos);
                        (*e)->responder(pixbuf ? rgba_de(pixbuf) : std::nullopt);
                        delete e;
                    },
                    new std::shared_ptr<Encargo<ImagenLeida>>(e));
            },
            ESPERA_CONTENIDO);
        if (!i) return fallo(std::string(OCUPADO));
        return std::move(*i);
    }

    Resultado<bool> excluido() override {
        auto d = pedir_destinos();
        if (!d) return fallo(std::string(OCUPADO));
        if (!*d) return false;
        for (const auto& n : **d)
            if (n == PISTA_SECRETO || n == "text/" + std::string(PISTA_SECRETO)) return true;
        return false;
    }

    std::uint64_t secuencia() override { return secuencia_.load(std::memory_order_relaxed); }

    bool al_cambiar(std::function<void()> f) override {
        std::lock_guard g(cerrojo_avisos_);
        avisos_.push_back(std::move(f));
        return true;
    }

    // On the event-loop thread.
    void vigilar() {
        GtkClipboard* p = portapapeles_de_gtk();
        if (!p) return;
        g_signal_connect(p, "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer datos) {
                             auto* yo = static_cast<PortapapelesGtk*>(datos);
                             auto& s = yo->secuencia_;
                             // Never 0: a reader treats 0 as "unknown".
                             if (s.fetch_add(1, std::memory_order_relaxed) + 1 == 0) s.store(1);
                             std::lock_guard g(yo->cerrojo_avisos_);
                             for (auto& f : yo->avisos_) f();
                         }),
                         this);
        // The request for change notices goes out now, not with the loop's next flush, so a
        // change made right after is not missed.
        gdk_display_flush(gdk_display_get_default());
    }

private:
    Resultado<void> escribir(std::string_view texto, bool secreto, milliseconds plazo) {
        if (texto.size() > static_cast<std::size_t>(INT_MAX)) return fallo("el texto es demasiado largo");
        if (!g_utf8_validate(texto.data(), static_cast<gssize>(texto.size()), nullptr))
            return fallo("el texto no es UTF-8 válido");
        auto r = en_el_bucle<Resultado<void>>(
            [t = std::string(texto), secreto](std::shared_ptr<Encargo<Resultado<void>>> e) {
                e->responder(poner_texto(t, secreto));
            },
            plazo);
        if (!r) return fallo(std::string(OCUPADO));
        return *r;
    }

    // Counts owner changes from 1, so a watcher that starts from 0 reads the first content once.
    std::atomic<std::uint64_t> secuencia_{1};
    std::mutex cerrojo_avisos_;
    std::vector<std::function<void()>> avisos_;
};

}  // namespace

Resultado<std::shared_ptr<Portapapeles>> gtk() {
    if (!gdk_display_get_default()) return fallo(std::string(SIN_PANTALLA));
    if (ATOMO_PISTA == GDK_NONE) {
        ATOMO_PISTA = gdk_atom_intern_static_string("x-kde-passwordManagerHint");
        ATOMO_PISTA_TEXTO = gdk_atom_intern_static_string("text/x-kde-passwordManagerHint");
    }
    // Leaked on purpose: GTK's signal keeps a pointer into it for the life of the process.
    static std::shared_ptr<PortapapelesGtk> unico = [] {
        auto p = std::make_shared<PortapapelesGtk>();
        p->vigilar();
        return p;
    }();
    return std::shared_ptr<Portapapeles>(unico);
}

std::optional<imagen::Imagen> imagen_de_png(std::span<const std::uint8_t> png) {
    GdkPixbuf* pixbuf = pixbuf_de(png, "png");
    if (!pixbuf) return std::nullopt;
    auto im = rgba_de(pixbuf);
    g_object_unref(pixbuf);
    return im;
}

std::shared_ptr<Portapapeles> actual() {
    return ACTUAL.load();
}

void usar(std::shared_ptr<Portapapeles> otro) {
    ACTUAL.store(std::move(otro));
}

}  // namespace kuvo::plataforma::portapapeles
