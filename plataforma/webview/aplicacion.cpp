#include "plataforma/webview/aplicacion.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "comun/carpetas.hpp"
#include "comun/diag.hpp"
#include "plataforma/webview/puente.hpp"
#include "plataforma/webview/recursos.hpp"

namespace kuvo::plataforma::webview {

namespace {

// A getter that the event loop does not answer in this time counts as failed.
constexpr auto PLAZO = std::chrono::seconds(2);
// How often a question in flight looks whether the loop has ended meanwhile.
constexpr auto VISTAZO = std::chrono::milliseconds(10);

// WebKit holds on to memory its pages have finished with until it feels memory pressure, and by
// default it measures that against all of the machine's memory, which a desktop never nears: every
// panel opened and closed left the island's web process about 0.4 MB larger for good. Against a
// budget of its own the web process looks at its heap every 10 s and, once that has passed 39 MB,
// gives back what it can. At rest the island's page needs 23 to 34 MB, so a resting island is left
// alone: a release is a full collection and a purge of every cache, and doing it at each look
// costs the hidden island more than all the rest of its work.
constexpr guint PRESION_LIMITE_MB = 60;
constexpr double PRESION_CADA_S = 10;
// Fractions of the limit: only the strict level's release (a critical one) hands that memory back,
// so the conservative level sits just under it.
constexpr double PRESION_ESTRICTA = 0.65;
constexpr double PRESION_CONSERVADORA = 0.6;

// The pages' scripts are the program's own and small: the character's frames and the panels.
// JavaScriptCore's optimising tier keeps what it compiles for every function it finds hot, about
// 6.5 MB of the island's web process at rest; without it a frame's script takes about a tenth of a
// millisecond longer. A web process takes its options from the environment it starts with; a value
// the user set stays.
constexpr const char* OPTIMIZADOR = "JSC_useDFGJIT";

class Gtk;

// The window manager's frame around a toplevel, as a foreign window; none when it is not framed.
GdkWindow* marco_de(GdkWindow* gw) {
    GdkDisplay* display = gdk_window_get_display(gw);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Window actual = gdk_x11_window_get_xid(gw), raiz = 0, padre = 0, *hijos = nullptr;
    unsigned n = 0;
    Window propia = actual;
    gdk_x11_display_error_trap_push(display);
    for (int i = 0; i < 8; ++i) {
        if (!XQueryTree(x, actual, &raiz, &padre, &hijos, &n)) break;
        if (hijos) XFree(hijos);
        if (padre == 0 || padre == raiz) break;
        actual = padre;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    if (actual == propia) return nullptr;
    return gdk_x11_window_foreign_new_for_display(display, actual);
}

struct Ventana {
    Gtk* app = nullptr;
    std::string etiqueta;
    GtkWidget* ventana = nullptr;
    WebKitWebView* vista = nullptr;
    unsigned long xid = 0;
    bool ignora = false;  // clicks pass through
    bool a_medida = false;  // no size of its own: sized by its user before every show
};

void aplicar_raton(Ventana& v) {
    GdkWindow* gw = gtk_widget_get_window(v.ventana);
    if (!gw) return;
    cairo_region_t* vacia = v.ignora ? cairo_region_create() : nullptr;
    gdk_window_input_shape_combine_region(gw, vacia, 0, 0);
    // A window manager that frames the window without carrying the input shape over to its frame
    // would keep catching the clicks: the frame gets the same shape.
    if (GdkWindow* marco = marco_de(gw)) {
        gdk_window_input_shape_combine_region(marco, vacia, 0, 0);
        g_object_unref(marco);
    }
    if (vacia) cairo_region_destroy(vacia);
}

// A hidden window that its user sizes before every show (the overlay over a whole monitor) is laid
// out at 1 × 1 until then. WebKit keeps the last frame of a hidden view in this process and, when the
// page draws again after it was hidden, makes a new one that nothing drops: 8 MB at 1920 × 1080 (33
// MB at 4K) for the rest of the run, besides the page's own canvas of that size.
void encoger(Ventana& v) {
    GtkWidget* vista = GTK_WIDGET(v.vista);
    gtk_widget_set_size_request(vista, 1, 1);
    // Asked first, as GTK wants before an allocation; the next show lays it out again.
    gtk_widget_get_preferred_size(vista, nullptr, nullptr);
    GtkAllocation a{0, 0, 1, 1};
    gtk_widget_size_allocate(vista, &a);
}

void al_pedir(WebKitURISchemeRequest* peticion, gpointer);
gboolean al_decidir(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo, gpointer);
gboolean al_mensaje(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* respuesta, gpointer datos);

class Gtk final : public AplicacionGtk {
public:
    explicit Gtk(Opciones o) : invocar_(std::move(o.invocar)), hilo_(std::this_thread::get_id()) {
        crear_carpeta_privada(o.perfil);
        auto datos = (o.perfil / "datos").string();
        auto cache = (o.perfil / "cache").string();
        WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", datos.c_str(),
                                                                       "base-cache-directory", cache.c_str(), nullptr);
        WebKitMemoryPressureSettings* presion = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(presion, PRESION_LIMITE_MB);
        webkit_memory_pressure_settings_set_poll_interval(presion, PRESION_CADA_S);
        // The strict level first: the conservative one must stay below it.
        webkit_memory_pressure_settings_set_strict_threshold(presion, PRESION_ESTRICTA);
        webkit_memory_pressure_settings_set_conservative_threshold(presion, PRESION_CONSERVADORA);
        contexto_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", dm,
                                                    "memory-pressure-settings", presion, nullptr));
        webkit_memory_pressure_settings_free(presion);
        g_object_unref(dm);
        webkit_web_context_set_cache_model(contexto_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_set_spell_checking_enabled(contexto_, FALSE);
        std::string esquema(ESQUEMA);
        webkit_web_context_register_uri_scheme(contexto_, esquema.c_str(), al_pedir, nullptr, nullptr);
        WebKitSecurityManager* sm = webkit_web_context_get_security_manager(contexto_);
        webkit_security_manager_register_uri_scheme_as_secure(sm, esquema.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, esquema.c_str());
        ajustes_ = webkit_settings_new_with_settings("enable-developer-extras", FALSE,
                                                     "javascript-can-open-windows-automatically", FALSE,
                                                     "media-playback-requires-user-gesture", FALSE,
                                                     "enable-html5-local-storage", TRUE,
                                                     "enable-back-forward-navigation-gestures", FALSE, nullptr);
        // The pages are a few small layers: drawn without GL, the web process stays about 75 MB
        // smaller and loads no GL driver at all.
        webkit_settings_set_hardware_acceleration_policy(ajustes_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    // ---- shell::Aplicacion ----

    void emitir(std::string_view evento, std::string carga) override {
        auto guion = guion_de_evento(evento, carga);
        en_el_bucle([this, guion = std::move(guion)] {
            for (auto& [_, v] : ventanas_) evaluar(*v, guion);
        });
    }

    void emitir_a(std::string_view ventana, std::string_view evento, std::string carga) override {
        auto guion = guion_de_evento(evento, carga);
        en_el_bucle([this, etiqueta = std::string(ventana), guion = std::move(guion)] {
            if (auto* v = buscar(etiqueta)) evaluar(*v, guion);
        });
    }

    std::optional<shell::Monitor> monitor_principal() override {
        return preguntar<shell::Monitor>([]() -> std::optional<shell::Monitor> {
            GdkDisplay* d = gdk_display_get_default();
            if (!d) return std::nullopt;
            GdkMonitor* m = gdk_display_get_primary_monitor(d);
            // X11 without a RandR primary: the first monitor plays its part.
            if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
            if (!m) return std::nullopt;
            GdkRectangle g;
            gdk_monitor_get_geometry(m, &g);
            int s = gdk_monitor_get_scale_factor(m);
            return shell::Monitor{g.x * s, g.y * s, g.width * s, g.height * s, static_cast<double>(s)};
        });
    }

    std::vector<shell::Monitor> monitores() override {
        auto todos = preguntar<std::vector<shell::Monitor>>([]() -> std::optional<std::vector<shell::Monitor>> {
            std::vector<shell::Monitor> r;
            GdkDisplay* d = gdk_display_get_default();
            if (!d) return r;
            GdkMonitor* principal = gdk_display_get_primary_monitor(d);
            for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
                GdkMonitor* m = gdk_display_get_monitor(d, i);
                GdkRectangle g;
                gdk_monitor_get_geometry(m, &g);
                int s = gdk_monitor_get_scale_factor(m);
                shell::Monitor mon{g.x * s, g.y * s, g.width * s, g.height * s, static_cast<double>(s)};
                // The primary monitor first.
                if (m == principal) r.insert(r.begin(), mon);
                else r.push_back(mon);
            }
            return r;
        });
        return todos.value_or(std::vector<shell::Monitor>{});
    }

    bool existe(std::string_view ventana) override {
        std::lock_guard g(cerrojo_);
        return xids_.contains(ventana);
    }

    std::optional<unsigned long> nativa(std::string_view ventana) override {
        std::lock_guard g(cerrojo_);
        auto it = xids_.find(ventana);
        if (it == xids_.end() || it->second == 0) return std::nullopt;
        return it->second;
    }

    std::optional<shell::Posicion> posicion(std::string_view ventana) override {
        return preguntar<shell::Posicion>([this, e = std::string(ventana)]() -> std::optional<shell::Posicion> {
            auto* v = buscar(e);
            GdkWindow* gw = v ? gtk_widget_get_window(v->ventana) : nullptr;
            if (!gw) return std::nullopt;
            int x = 0, y = 0;
            gdk_window_get_origin(gw, &x, &y);
            int s = gtk_widget_get_scale_factor(v->ventana);
            return shell::Posicion{x * s, y * s};
        });
    }

    std::optional<double> escala(std::string_view ventana) override {
        return preguntar<double>([this, e = std::string(ventana)]() -> std::optional<double> {
            auto* v = buscar(e);
            if (!v) return std::nullopt;
            return static_cast<double>(gtk_widget_get_scale_factor(v->ventana));
        });
    }

    bool poner_tamano(std::string_view ventana, double ancho, double alto) override {
        return hacer(ventana, [ancho, alto](Ventana& v) {
            int a = static_cast<int>(std::lround(ancho)), b = static_cast<int>(std::lround(alto));
            gtk_widget_set_size_request(GTK_WIDGET(v.vista), a, b);
            gtk_window_resize(GTK_WINDOW(v.ventana), a, b);
        });
    }

    bool poner_posicion(std::string_view ventana, double x, double y) override {
        return hacer(ventana, [x, y](Ventana& v) {
            gtk_window_move(GTK_WINDOW(v.ventana), static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
        });
    }

    bool ignorar_raton(std::string_view ventana, bool ignorar) override {
        return hacer(ventana, [ignorar](Ventana& v) {
            v.ignora = ignorar;
            aplicar_raton(v);
        });
    }

    bool mostrar(std::string_view ventana) override {
        return hacer(ventana, [](Ventana& v) {
            gtk_window_set_focus_on_map(GTK_WINDOW(v.ventana), FALSE);
            gtk_widget_show(v.ventana);
            // The map request goes out now, not with whatever reaches the X server next.
            gdk_display_flush(gtk_widget_get_display(v.ventana));
        });
    }

    bool ocultar(std::string_view ventana) override {
        return hacer(ventana, [](Ventana& v) {
            gtk_widget_hide(v.ventana);
            if (v.a_medida) encoger(v);
        });
    }

    bool enfocar(std::string_view ventana) override {
        return hacer(ventana, [](Ventana& v) {
            GdkWindow* gw = gtk_widget_get_window(v.ventana);
            guint32 t = gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
            gtk_window_present_with_time(GTK_WINDOW(v.ventana), t);
            gtk_widget_grab_focus(GTK_WIDGET(v.vista));
        });
    }

    void paginas_visibles(bool visibles) override {
        en_el_bucle([this, visibles] {
            if (visibles == visibles_) return;
            visibles_ = visibles;
            // Unmapped but still laid out: the window keeps its size and place, and the page reads
            // as hidden (no frames, its timers slowed) until the view is mapped again.
            for (auto& [_, v] : ventanas_) gtk_widget_set_child_visible(GTK_WIDGET(v->vista), visibles);
        });
    }

    bool borrar_datos_de_paginas() override {
        struct Espera {
            std::promise<bool> hecho;
        };
        auto espera = std::make_shared<Espera>();
        auto futuro = espera->hecho.get_future();
        auto borrar = [this, espera] {
            WebKitWebsiteDataManager* dm = webkit_web_context_get_website_data_manager(contexto_);
            auto* caja = new std::shared_ptr<Espera>(espera);
            webkit_website_data_manager_clear(
                dm, WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, 0, nullptr,
                +[](GObject* o, GAsyncResult* r, gpointer d) {
                    std::unique_ptr<std::shared_ptr<Espera>> e(static_cast<std::shared_ptr<Espera>*>(d));
                    gboolean ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(o), r, nullptr);
                    (*e)->hecho.set_value(ok);
                },
                caja);
        };
        // On the loop itself the answer cannot be awaited: the clearing goes on by itself.
        if (en_hilo_del_bucle()) {
            borrar();
            return true;
        }
        en_el_bucle(std::move(borrar));
        return contestada(futuro) && futuro.get();
    }

    void salir(int codigo) override {
        codigo_.store(codigo);
        en_el_bucle([] { gtk_main_quit(); });
    }

    // ---- AplicacionGtk ----

    Resultado<void> crear_ventana(const ConfigVentana& c) override {
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (!w) return fallo("no se pudo crear la ventana " + c.etiqueta);
        GtkWindow* gw = GTK_WINDOW(w);
        gtk_window_set_title(gw, c.titulo.c_str());
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w))) gtk_widget_set_visual(w, rgba);
        gtk_widget_set_app_paintable(w, TRUE);
        gtk_window_set_decorated(gw, FALSE);
        gtk_window_set_resizable(gw, FALSE);
        gtk_window_set_keep_above(gw, TRUE);
        gtk_window_set_skip_taskbar_hint(gw, TRUE);
        gtk_window_set_skip_pager_hint(gw, TRUE);
        gtk_window_set_focus_on_map(gw, FALSE);
        // Both windows live for the whole run: a close request from the window manager is refused.
        g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }),
                         nullptr);

        auto v = std::make_unique<Ventana>();
        v->app = this;
        v->etiqueta = c.etiqueta;
        v->ventana = w;
        v->a_medida = !c.tamano;
        // The frame exists only once the window manager has taken the window: shape it then.
        g_signal_connect(w, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                             aplicar_raton(*static_cast<Ventana*>(d));
                             return FALSE;
                         }),
                         v.get());

        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        std::string permitido = std::string(ORIGEN) + "/*";
        const char* const lista[] = {permitido.c_str(), nullptr};
        std::string guion(guion_del_puente());
        WebKitUserScript* s = webkit_user_script_new(guion.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, lista, nullptr);
        webkit_user_content_manager_add_script(ucm, s);
        webkit_user_script_unref(s);
        std::string manejador(MANEJADOR);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, manejador.c_str(), nullptr);
        g_signal_connect(ucm, ("script-message-with-reply-received::" + manejador).c_str(), G_CALLBACK(al_mensaje), v.get());

        WebKitWebsitePolicies* politicas = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        // Every window after the first shares its web process (one process instead of two).
        GtkWidget* vista = primera_
            ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", primera_, "user-content-manager", ucm,
                                      "settings", ajustes_, "website-policies", politicas, nullptr))
            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto_, "user-content-manager", ucm,
                                      "settings", ajustes_, "website-policies", politicas, nullptr));
        if (!primera_ && vista) primera_ = WEBKIT_WEB_VIEW(vista);
        g_object_unref(ucm);
        g_object_unref(politicas);
        if (!vista) {
            gtk_widget_destroy(w);
            return fallo("no se pudo crear la vista web de " + c.etiqueta);
        }
        v->vista = WEBKIT_WEB_VIEW(vista);
        GdkRGBA transparente{0, 0, 0, 0};
        webkit_web_view_set_background_color(v->vista, &transparente);
        g_signal_connect(vista, "decide-policy", G_CALLBACK(al_decidir), nullptr);
        gtk_container_add(GTK_CONTAINER(w), vista);
        if (c.tamano) {
            gtk_widget_set_size_request(vista, c.tamano->first, c.tamano->second);
            gtk_window_set_default_size(gw, c.tamano->first, c.tamano->second);
        }
        gtk_widget_show(vista);
        gtk_widget_set_child_visible(vista, visibles_);
        gtk_widget_realize(w);
        if (GdkWindow* g = gtk_widget_get_window(w)) v->xid = gdk_x11_window_get_xid(g);

        std::string uri = std::string(ORIGEN) + "/" + c.pagina;
        webkit_web_view_load_uri(v->vista, uri.c_str());
        {
            std::lock_guard g(cerrojo_);
            xids_[c.etiqueta] = v->xid;
        }
        ventanas_[c.etiqueta] = std::move(v);
        return {};
    }

    void en_el_bucle(std::function<void()> f) override {
        if (en_hilo_del_bucle()) return f();
        // Always through the queue: before the loop runs, g_main_context_invoke could run it here.
        auto* caja = new std::function<void()>(std::move(f));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer d) -> gboolean {
                (*static_cast<std::function<void()>*>(d))();
                return G_SOURCE_REMOVE;
            },
            caja, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
    }

    int correr() override {
        gtk_main();
        acabado_.store(true);
        return codigo_.load();
    }

    bool en_hilo_del_bucle() const override { return std::this_thread::get_id() == hilo_; }

    void invocar(std::string comando, Json argumentos, Contestar contestar) {
        if (!invocar_) return contestar(false, "Command " + comando + " not found");
        invocar_(std::move(comando), std::move(argumentos), std::move(contestar));
    }

private:
    template <class T, class F>
    std::optional<T> preguntar(F f) {
        if (en_hilo_del_bucle()) return f();
        auto promesa = std::make_shared<std::promise<std::optional<T>>>();
        auto futuro = promesa->get_future();
        en_el_bucle([promesa, f = std::move(f)]() mutable { promesa->set_value(f()); });
        if (!contestada(futuro)) return std::nullopt;
        return futuro.get();
    }

    // Whether the loop answered within the bound. Once it has ended it answers nothing more, and
    // the threads that end after it must not wait out the bound on every question in flight.
    template <class T>
    bool contestada(std::future<T>& futuro) const {
        const auto fin = std::chrono::steady_clock::now() + PLAZO;
        while (futuro.wait_for(VISTAZO) != std::future_status::ready)
            if (acabado_.load() || std::chrono::steady_clock::now() >= fin) return false;
        return true;
    }

    template <class F>
    bool hacer(std::string_view ventana, F f) {
        if (!existe(ventana)) return false;
        auto r = preguntar<bool>([this, e = std::string(ventana), f = std::move(f)]() mutable -> std::optional<bool> {
            auto* v = buscar(e);
            if (!v) return false;
            f(*v);
            return true;
        });
        return r.value_or(false);
    }

    Ventana* buscar(std::string_view etiqueta) {
        auto it = ventanas_.find(etiqueta);
        return it == ventanas_.end() ? nullptr : it->second.get();
    }

    static void evaluar(Ventana& v, const std::string& guion) {
        const char* uri = webkit_web_view_get_uri(v.vista);
        if (!uri || !es_nuestra(uri)) return;
        webkit_web_view_evaluate_javascript(v.vista, guion.data(), static_cast<gssize>(guion.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    Invocar invocar_;
    std::thread::id hilo_;
    WebKitWebContext* contexto_ = nullptr;
    WebKitSettings* ajustes_ = nullptr;
    WebKitWebView* primera_ = nullptr;
    bool visibles_ = true;  // event-loop thread only
    std::atomic<int> codigo_{0};
    std::atomic<bool> acabado_{false};  // the loop has returned
    // Only the event-loop thread touches the windows; the ids are read from anywhere.
    std::map<std::string, std::unique_ptr<Ventana>, std::less<>> ventanas_;
    std::mutex cerrojo_;
    std::map<std::string, unsigned long, std::less<>> xids_;
};

void al_pedir(WebKitURISchemeRequest* peticion, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(peticion);
    const char* ruta = webkit_uri_scheme_request_get_path(peticion);
    Recurso r;
    if (uri && es_nuestra(uri)) r = buscar(ruta ? ruta : "/");
    else {
        r.tipo = "text/plain; charset=utf-8";
        r.error = "dirección desconocida";
    }
    GInputStream* flujo;
    gint64 largo;
    if (r.estado == 200) {
        flujo = g_memory_input_stream_new_from_data(r.datos.data(), static_cast<gssize>(r.datos.size()), nullptr);
        largo = static_cast<gint64>(r.datos.size());
    } else {
        char* copia = g_strdup(r.error.c_str());
        largo = static_cast<gint64>(r.error.size());
        flujo = g_memory_input_stream_new_from_data(copia, largo, g_free);
    }
    WebKitURISchemeResponse* respuesta = webkit_uri_scheme_response_new(flujo, largo);
    webkit_uri_scheme_response_set_status(respuesta, static_cast<guint>(r.estado), nullptr);
    webkit_uri_scheme_response_set_content_type(respuesta, r.tipo.c_str());
    SoupMessageHeaders* cabeceras = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string origen(ORIGEN), politica(POLITICA);
    soup_message_headers_append(cabeceras, "Access-Control-Allow-Origin", origen.c_str());
    soup_message_headers_append(cabeceras, "Content-Security-Policy", politica.c_str());
    webkit_uri_scheme_response_set_http_headers(respuesta, cabeceras);
    webkit_uri_scheme_request_finish_with_response(peticion, respuesta);
    g_object_unref(respuesta);
    g_object_unref(flujo);
}

gboolean al_decidir(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo, gpointer) {
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* n = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* accion = webkit_navigation_policy_decision_get_navigation_action(n);
    WebKitURIRequest* peticion = webkit_navigation_action_get_request(accion);
    const char* uri = webkit_uri_request_get_uri(peticion);
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !es_nuestra(uri)) {
        diag::linea("ventanas", "navegación rechazada fuera de las páginas propias");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean al_mensaje(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* respuesta, gpointer datos) {
    auto* v = static_cast<Ventana*>(datos);
    const char* uri = webkit_web_view_get_uri(v->vista);
    // Only our own pages are answered; anything else gets nothing back.
    if (!uri || !es_nuestra(uri) || !jsc_value_is_string(valor)) return TRUE;
    char* texto = jsc_value_to_string(valor);
    auto llamada = leer_llamada(texto ? texto : "");
    g_free(texto);

    webkit_script_message_reply_ref(respuesta);
    JSCContext* contexto = jsc_value_get_context(valor);
    g_object_ref(contexto);
    Gtk* app = v->app;
    auto contestar = [app, respuesta, contexto](bool ok, std::string t) {
        std::string sobre = ok ? respuesta_ok(t) : respuesta_error(t);
        app->en_el_bucle([respuesta, contexto, sobre = std::move(sobre)] {
            JSCValue* r = jsc_value_new_string(contexto, sobre.c_str());
            webkit_script_message_reply_return_value(respuesta, r);
            g_object_unref(r);
            webkit_script_message_reply_unref(respuesta);
            g_object_unref(contexto);
        });
    };
    if (!llamada) {
        contestar(false, llamada.error().mensaje);
        return TRUE;
    }
    app->invocar(std::move(llamada->comando), std::move(llamada->argumentos), std::move(contestar));
    return TRUE;
}

}  // namespace

void preparar_entorno() {
    if (::setenv(OPTIMIZADOR, "false", 0) != 0) diag::linea("webview", "no se pudo ajustar el motor de guiones");
}

Resultado<std::shared_ptr<AplicacionGtk>> iniciar(Opciones opciones) {
    gdk_set_allowed_backends("x11");
    const char* pantalla = std::getenv("DISPLAY");
    if (!pantalla || !*pantalla) return fallo("no hay pantalla X11: DISPLAY no está definido");
    if (!gtk_init_check(nullptr, nullptr)) return fallo(std::string("no se pudo abrir la pantalla X11 ") + pantalla);
    // Lives for the whole process: callbacks queued on the loop hold a plain pointer to it.
    static std::shared_ptr<AplicacionGtk> app = std::make_shared<Gtk>(std::move(opciones));
    return app;
}

}  // namespace kuvo::plataforma::webview
