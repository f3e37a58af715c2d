#include "plataforma/accesibilidad.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "comun/diag.hpp"

namespace kuvo::plataforma::accesibilidad {

namespace {

constexpr int ESPERA_MS = 1500;  // any one answer, and one batch of answers
constexpr const char* RAIZ = "/org/a11y/atspi/accessible/root";
constexpr const char* NULO = "/org/a11y/atspi/null";
constexpr const char* I_ACC = "org.a11y.atspi.Accessible";

// AT-SPI state bits.
constexpr unsigned E_ACTIVE = 1, E_CHECKED = 4, E_EDITABLE = 7, E_ENABLED = 8, E_EXPANDABLE = 9,
                   E_EXPANDED = 10, E_SENSITIVE = 24, E_SHOWING = 25, E_MANAGES = 31, E_CHECKABLE = 41;

struct Variante {
    GVariant* v = nullptr;
    Variante() = default;
    explicit Variante(GVariant* x) : v(x) {}
    Variante(const Variante&) = delete;
    Variante(Variante&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
    ~Variante() {
        if (v) g_variant_unref(v);
    }
    explicit operator bool() const { return v != nullptr; }
};

bool tiene(const std::vector<std::uint32_t>& estados, unsigned bit) {
    return bit / 32 < estados.size() && (estados[bit / 32] >> (bit % 32) & 1u) != 0;
}

// One object as the cache reports it.
struct Item {
    Referencia ref;
    std::string padre;  // parent's path
    int indice = 0;
    std::vector<std::string> interfaces;
    std::string nombre;
    std::uint32_t rol = 0;
    std::vector<std::uint32_t> estados;
    bool con(std::string_view i) const { return std::find(interfaces.begin(), interfaces.end(), i) != interfaces.end(); }
};

Nodo nodo_de(const Item& it) {
    Nodo n;
    n.ref = it.ref;
    n.indice = it.indice;
    n.rol = it.rol;
    n.nombre = it.nombre;
    n.visible = tiene(it.estados, E_SHOWING);
    n.activo = tiene(it.estados, E_ENABLED) || tiene(it.estados, E_SENSITIVE);
    n.editable = tiene(it.estados, E_EDITABLE);
    n.marcable = tiene(it.estados, E_CHECKABLE);
    n.marcado = tiene(it.estados, E_CHECKED);
    n.expandible = tiene(it.estados, E_EXPANDABLE);
    n.expandido = tiene(it.estados, E_EXPANDED);
    n.con_acciones = it.con("org.a11y.atspi.Action");
    return n;
}

// Many calls in flight at once, answered on a private context; the batch ends when every answer
// came or the time is up (the rest are cancelled).
class Lote {
public:
    explicit Lote(GDBusConnection* bus) : bus_(bus), ctx_(g_main_context_new()), cancelar_(g_cancellable_new()) {}
    Lote(const Lote&) = delete;
    Lote& operator=(const Lote&) = delete;
    ~Lote() {
        g_object_unref(cancelar_);
        g_main_context_unref(ctx_);
    }
    void llamar(const std::string& destino, const std::string& ruta, const char* iface, const char* metodo,
                GVariant* args, const char* tipo, std::function<void(GVariant*)> al_llegar) {
        auto* p = new Pendiente{this, std::move(al_llegar)};
        ++pendientes_;
        g_main_context_push_thread_default(ctx_);
        g_dbus_connection_call(bus_, destino.c_str(), ruta.c_str(), iface, metodo, args,
                               tipo ? G_VARIANT_TYPE(tipo) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, ESPERA_MS,
                               cancelar_, &Lote::llego, p);
        g_main_context_pop_thread_default(ctx_);
    }
    void esperar() {
        auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(ESPERA_MS);
        bool cancelado = false;
        while (pendientes_ > 0) {
            if (!cancelado && std::chrono::steady_clock::now() >= fin) {
                g_cancellable_cancel(cancelar_);
                cancelado = true;
            }
            if (!g_main_context_iteration(ctx_, FALSE)) {
                // Nothing ready: wait a little without spinning, bounded by the deadline.
                GSource* t = g_timeout_source_new(5);
                g_source_set_callback(t, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
                g_source_attach(t, ctx_);
                g_main_context_iteration(ctx_, TRUE);
                g_source_destroy(t);
                g_source_unref(t);
            }
        }
    }

private:
    struct Pendiente {
        Lote* lote;
        std::function<void(GVariant*)> al_llegar;
    };
    static void llego(GObject* fuente, GAsyncResult* res, gpointer datos) {
        auto* p = static_cast<Pendiente*>(datos);
        GError* e = nullptr;
        GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(fuente), res, &e);
        if (e) g_error_free(e);
        if (v) {
            p->al_llegar(v);
            g_variant_unref(v);
        }
        --p->lote->pendientes_;
        delete p;
    }
    GDBusConnection* bus_;
    GMainContext* ctx_;
    GCancellable* cancelar_;
    int pendientes_ = 0;
};

// Kinds of object whose box and value are worth reading.
bool rol_que_importa(std::uint32_t r) {
    switch (r) {
        case rol::CHECK_BOX: case rol::CHECK_MENU_ITEM: case rol::COMBO_BOX: case rol::LABEL: case rol::LIST_ITEM:
        case rol::MENU_ITEM: case rol::PAGE_TAB: case rol::PASSWORD_TEXT: case rol::PUSH_BUTTON:
        case rol::RADIO_BUTTON: case rol::RADIO_MENU_ITEM: case rol::SLIDER: case rol::SPIN_BUTTON:
        case rol::TABLE_CELL: case rol::TABLE_COLUMN_HEADER: case rol::TEXT: case rol::TOGGLE_BUTTON:
        case rol::TREE_ITEM: case rol::ENTRY: case rol::HEADING: case rol::LINK: case rol::STATIC:
        case rol::PUSH_BUTTON_MENU:
            return true;
        default:
            return false;
    }
}

bool es_clase_de_navegador(std::string_view c) {
    static constexpr std::string_view NOMBRES[] = {
        "firefox", "chromium", "chrome", "brave", "vivaldi", "opera", "epiphany", "msedge", "microsoft-edge",
        "librewolf", "waterfox", "floorp", "zen", "thorium", "navigator",
    };
    for (std::string_view n : NOMBRES)
        if (c.find(n) != std::string_view::npos) return true;
    return false;
}

class AtSpi final : public Accesibilidad {
public:
    AtSpi(GDBusConnection* sesion, GDBusConnection* bus, std::shared_ptr<escritorio::Escritorio> esc)
        : sesion_(sesion), bus_(bus), esc_(std::move(esc)) {}
    ~AtSpi() override {
        g_object_unref(bus_);
        g_object_unref(sesion_);
    }

    Resultado<Arbol> leer(Ventana ventana, std::size_t maximo) override {
        encender_una_vez();
        auto marco = buscar_marco(ventana);
        if (!marco) return std::unexpected(marco.error());
        Marco& m = *marco;

        // Children by parent, in their order; the window's subtree in tree order. An object on
        // screen under a parent that says it is not goes under the window rather than be lost.
        std::set<std::string_view> rutas;
        for (const Item& it : m.items) rutas.insert(it.ref.ruta);
        std::map<std::string, std::vector<const Item*>> hijos;
        for (const Item& it : m.items)
            if (&it != m.item) hijos[rutas.contains(it.padre) ? it.padre : m.item->ref.ruta].push_back(&it);
        for (auto& [_, l] : hijos)
            std::stable_sort(l.begin(), l.end(), [](const Item* a, const Item* b) { return a->indice < b->indice; });
        Arbol arbol;
        std::vector<std::pair<const Item*, int>> pila;
        auto apilar = [&](const std::string& ruta, int padre) {
            auto it = hijos.find(ruta);
            if (it == hijos.end()) return;
            for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) pila.emplace_back(*r, padre);
        };
        apilar(m.item->ref.ruta, -1);
        while (!pila.empty() && arbol.nodos.size() < maximo) {
            auto [it, padre] = pila.back();
            pila.pop_back();
            Nodo n = nodo_de(*it);
            n.padre = padre;
            arbol.nodos.push_back(std::move(n));
            apilar(it->ref.ruta, static_cast<int>(arbol.nodos.size()) - 1);
        }

        // Boxes and values, only where they can matter: all asked at once.
        Lote lote(bus_);
        std::optional<Rect> caja_marco;
        pedir_caja(lote, m.item->ref, [&](Rect r) { caja_marco = r; });
        for (std::size_t i = 0; i < arbol.nodos.size(); ++i) {
            Nodo& n = arbol.nodos[i];
            if (!n.visible || !rol_que_importa(n.rol)) continue;
            pedir_caja(lote, n.ref, [&n](Rect r) { n.caja = r; });
            const bool texto = n.rol == rol::ENTRY || n.rol == rol::COMBO_BOX || (n.rol == rol::TEXT && n.editable);
            if (texto)
                lote.llamar(n.ref.bus, n.ref.ruta, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1),
                            "(s)", [&n](GVariant* v) {
                                const char* s = nullptr;
                                g_variant_get(v, "(&s)", &s);
                                n.valor = s ? s : "";
                            });
            else if (n.rol == rol::SLIDER || n.rol == rol::SPIN_BUTTON)
                lote.llamar(n.ref.bus, n.ref.ruta, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.a11y.atspi.Value", "CurrentValue"), "(v)", [&n](GVariant* v) {
                                GVariant* d = nullptr;
                                g_variant_get(v, "(v)", &d);
                                if (d && g_variant_is_of_type(d, G_VARIANT_TYPE_DOUBLE)) {
                                    char buf[64];
                                    g_snprintf(buf, sizeof buf, "%g", g_variant_get_double(d));
                                    n.valor = buf;
                                }
                                if (d) g_variant_unref(d);
                            });
        }
        lote.esperar();

        int k = escala(caja_marco, m.geometria);
        if (k > 1)
            for (Nodo& n : arbol.nodos)
                if (n.caja) *n.caja = Rect{n.caja->x * k, n.caja->y * k, n.caja->w * k, n.caja->h * k};
        if (caja_marco && caja_marco->w > 0)
            arbol.ventana = Rect{caja_marco->x * k, caja_marco->y * k, caja_marco->w * k, caja_marco->h * k};
        else if (m.geometria)
            arbol.ventana = *m.geometria;
        return arbol;
    }

    bool despertar(Ventana ventana) override {
        if (!es_clase_de_navegador(esc_->clase(ventana))) return false;
        // Browsers build their tree only once assistive technology is said to be on.
        encender_una_vez();
        return true;
    }

    std::vector<Nodo> en_punto(Ventana ventana, int x, int y, std::size_t cuantos) override {
        std::vector<Nodo> cadena;
        auto marco = buscar_marco(ventana);
        if (!marco || cuantos == 0) return cadena;
        Marco& m = *marco;
        std::map<std::string, const Item*> por_ruta;
        for (const Item& it : m.items) por_ruta[it.ref.ruta] = &it;
        std::optional<Rect> caja_marco;
        {
            Lote lote(bus_);
            pedir_caja(lote, m.item->ref, [&](Rect r) { caja_marco = r; });
            lote.esperar();
        }
        int k = escala(caja_marco, m.geometria);
        // Descend until no child holds the point.
        Referencia actual = m.item->ref;
        for (int nivel = 0; nivel < 64; ++nivel) {
            Variante v(llamar(actual, "org.a11y.atspi.Component", "GetAccessibleAtPoint",
                              g_variant_new("(iiu)", x / k, y / k, 0u), "((so))"));
            if (!v) break;
            const char *bus = nullptr, *ruta = nullptr;
            g_variant_get(v.v, "((&s&o))", &bus, &ruta);
            if (!ruta || std::string_view(ruta) == NULO || !*bus) break;
            Referencia r{bus, ruta};
            if (r == actual) break;
            actual = r;
        }
        if (actual == m.item->ref) return cadena;
        // The object, then its ancestors up to the window.
        std::vector<Referencia> refs;
        for (Referencia r = actual; refs.size() < cuantos && !(r == m.item->ref) && r.ruta != RAIZ;) {
            refs.push_back(r);
            auto it = por_ruta.find(r.ruta);
            if (it != por_ruta.end()) {
                r = Referencia{r.bus, it->second->padre};
                continue;
            }
            Variante p(llamar(r, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", I_ACC, "Parent"),
                              "(v)"));
            if (!p) break;
            GVariant* dentro = nullptr;
            g_variant_get(p.v, "(v)", &dentro);
            Variante d(dentro);
            if (!d || !g_variant_is_of_type(d.v, G_VARIANT_TYPE("(so)"))) break;
            const char *bus = nullptr, *ruta = nullptr;
            g_variant_get(d.v, "(&s&o)", &bus, &ruta);
            r = Referencia{bus, ruta};
        }
        cadena = describir(refs, por_ruta);
        Lote lote(bus_);
        for (Nodo& n : cadena) pedir_caja(lote, n.ref, [&n](Rect r) { n.caja = r; });
        lote.esperar();
        if (k > 1)
            for (Nodo& n : cadena)
                if (n.caja) *n.caja = Rect{n.caja->x * k, n.caja->y * k, n.caja->w * k, n.caja->h * k};
        return cadena;
    }

    std::vector<std::string> acciones(const Referencia& objeto) override {
        std::vector<std::string> nombres;
        Variante v(llamar(objeto, "org.a11y.atspi.Action", "GetActions", nullptr, "(a(sss))"));
        if (!v) return nombres;
        GVariantIter* iter = nullptr;
        g_variant_get(v.v, "(a(sss))", &iter);
        const char *n = nullptr, *d = nullptr, *t = nullptr;
        while (g_variant_iter_next(iter, "(&s&s&s)", &n, &d, &t)) nombres.emplace_back(n);
        g_variant_iter_free(iter);
        return nombres;
    }

    bool hacer_accion(const Referencia& objeto, int indice) override {
        return booleano(llamar(objeto, "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", indice), "(b)"));
    }

    bool seleccionar(const Referencia& objeto) override {
        Variante p(llamar(objeto, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", I_ACC, "Parent"),
                          "(v)"));
        Variante i(llamar(objeto, I_ACC, "GetIndexInParent", nullptr, "(i)"));
        if (!p || !i) return false;
        GVariant* dentro = nullptr;
        g_variant_get(p.v, "(v)", &dentro);
        Variante d(dentro);
        if (!d || !g_variant_is_of_type(d.v, G_VARIANT_TYPE("(so)"))) return false;
        const char *bus = nullptr, *ruta = nullptr;
        g_variant_get(d.v, "(&s&o)", &bus, &ruta);
        int indice = 0;
        g_variant_get(i.v, "(i)", &indice);
        return booleano(llamar(Referencia{bus, ruta}, "org.a11y.atspi.Selection", "SelectChild",
                               g_variant_new("(i)", indice), "(b)"));
    }

    bool enfocar(const Referencia& objeto) override {
        return booleano(llamar(objeto, "org.a11y.atspi.Component", "GrabFocus", nullptr, "(b)"));
    }

private:
    struct Marco {
        std::vector<Item> items;  // every object of the window's program
        const Item* item = nullptr;
        std::optional<Rect> geometria;
    };

    // Programs join the bus at their start, and only when the desktop says assistive technology is
    // on: said once, at the first reading, so that those started afterwards can be read. Never the
    // screen-reader flag: that starts the desktop's screen reader.
    void encender_una_vez() {
        bool esperado = false;
        if (!encendido_.compare_exchange_strong(esperado, true)) return;
        GVariant* v = g_dbus_connection_call_sync(sesion_, "org.a11y.Bus", "/org/a11y/bus",
                                                  "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, ESPERA_MS, nullptr,
                                                  nullptr);
        if (v) {
            Variante r(v);
            GVariant* dentro = nullptr;
            g_variant_get(r.v, "(v)", &dentro);
            Variante d(dentro);
            if (d && g_variant_is_of_type(d.v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(d.v)) return;
        }
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_sync(
            sesion_, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
            G_DBUS_CALL_FLAGS_NONE, ESPERA_MS, nullptr, &e);
        if (r) g_variant_unref(r);
        if (e) {
            diag::linea("accesibilidad", std::string("no se pudo activar la accesibilidad: ") + e->message);
            g_error_free(e);
            return;
        }
        diag::linea("accesibilidad",
                    "activé la accesibilidad del escritorio: los programas que se abran desde ahora se podrán leer");
    }

    GVariant* llamar(const Referencia& r, const char* iface, const char* metodo, GVariant* args, const char* tipo) {
        GError* e = nullptr;
        GVariant* v = g_dbus_connection_call_sync(bus_, r.bus.c_str(), r.ruta.c_str(), iface, metodo, args,
                                                  tipo ? G_VARIANT_TYPE(tipo) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, ESPERA_MS, nullptr, &e);
        if (e) g_error_free(e);
        return v;
    }

    static bool booleano(GVariant* v) {
        Variante x(v);
        if (!x) return false;
        gboolean b = FALSE;
        g_variant_get(x.v, "(b)", &b);
        return b;
    }

    void pedir_caja(Lote& lote, const Referencia& r, std::function<void(Rect)> al_llegar) {
        lote.llamar(r.bus, r.ruta, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u), "((iiii))",
                    [f = std::move(al_llegar)](GVariant* v) {
                        int x = 0, y = 0, w = 0, h = 0;
                        g_variant_get(v, "((iiii))", &x, &y, &w, &h);
                        f(Rect{x, y, w, h});
                    });
    }

    // GTK 3 reports logical pixels under a scale factor: the frame's box against the window's.
    static int escala(const std::optional<Rect>& marco, const std::optional<Rect>& geometria) {
        if (!marco || !geometria || marco->w <= 0) return 1;
        double k = static_cast<double>(geometria->w) / marco->w;
        long r = std::lround(k);
        return r >= 2 && std::fabs(k - static_cast<double>(r)) < 0.1 ? static_cast<int>(r) : 1;
    }

    // The frame and the objects under it that are on screen: their references in tree order in one
    // call, then role, states, name and parent of all of them at once. What is off screen is never
    // listed nor acted on, and most of a long list or page is off screen: it is not read at all.
    std::vector<Item> items_del_marco(const Item& marco) {
        std::vector<Item> items{marco};
        GVariantBuilder vacio;
        g_variant_builder_init(&vacio, G_VARIANT_TYPE("a{ss}"));
        gint32 en_pantalla[2] = {};
        en_pantalla[E_SHOWING / 32] = static_cast<gint32>(1u << (E_SHOWING % 32));
        constexpr gint32 TODOS = 1;  // the rule's "all of these" match
        GVariant* regla = g_variant_new("(@aii@a{ss}i@aii@asib)",
                                        g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, en_pantalla, 2, sizeof(gint32)),
                                        TODOS, g_variant_builder_end(&vacio), 1,
                                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), 1,
                                        g_variant_new_strv(nullptr, 0), 1, FALSE);
        Variante v(llamar(marco.ref, "org.a11y.atspi.Collection", "GetMatches",
                          g_variant_new("(@(aiia{ss}iaiiasib)uib)", regla, 1u, 20000, TRUE), "(a(so))"));
        if (!v) return items;
        GVariantIter* iter = nullptr;
        g_variant_get(v.v, "(a(so))", &iter);
        const char *b = nullptr, *r = nullptr;
        while (g_variant_iter_next(iter, "(&s&o)", &b, &r)) {
            if (marco.ref.ruta == r) continue;
            Item it;
            it.ref = Referencia{b, r};
            it.indice = static_cast<int>(items.size());
            items.push_back(std::move(it));
        }
        g_variant_iter_free(iter);
        Lote lote(bus_);
        for (std::size_t i = 1; i < items.size(); ++i) pedir_datos(lote, items[i]);
        lote.esperar();
        completar_gestionados(items);
        return items;
    }

    // Objects that manage their descendants (tree and list views) keep them out of the cache:
    // their visible children are read here, all at once.
    void completar_gestionados(std::vector<Item>& items) {
        std::vector<Referencia> padres;
        for (const Item& it : items)
            if (tiene(it.estados, E_MANAGES) && tiene(it.estados, E_SHOWING)) padres.push_back(it.ref);
        if (padres.empty()) return;
        std::vector<std::pair<Referencia, std::string>> nuevos;
        {
            Lote lote(bus_);
            for (const Referencia& p : padres)
                lote.llamar(p.bus, p.ruta, I_ACC, "GetChildren", nullptr, "(a(so))", [&nuevos, p](GVariant* v) {
                    GVariantIter* iter = nullptr;
                    g_variant_get(v, "(a(so))", &iter);
                    const char *b = nullptr, *r = nullptr;
                    while (g_variant_iter_next(iter, "(&s&o)", &b, &r) && nuevos.size() < 2000)
                        nuevos.emplace_back(Referencia{b, r}, p.ruta);
                    g_variant_iter_free(iter);
                });
            lote.esperar();
        }
        std::set<std::string> vistos;
        for (const Item& it : items) vistos.insert(it.ref.ruta);
        std::erase_if(nuevos, [&](const auto& n) { return !vistos.insert(n.first.ruta).second; });
        std::vector<Item> extra(nuevos.size());
        {
            Lote lote(bus_);
            for (std::size_t i = 0; i < nuevos.size(); ++i) {
                Item& it = extra[i];
                it.ref = nuevos[i].first;
                it.padre = nuevos[i].second;
                it.indice = static_cast<int>(items.size() + i);
                pedir_estados(lote, it);
            }
            lote.esperar();
        }
        // A long list keeps most of its rows out of view: only those on screen are read further.
        std::erase_if(extra, [](const Item& it) { return !tiene(it.estados, E_SHOWING); });
        Lote lote(bus_);
        for (Item& it : extra) pedir_rol_y_nombre(lote, it);
        lote.esperar();
        for (Item& it : extra) items.push_back(std::move(it));
    }

    void pedir_datos(Lote& lote, Item& it) {
        pedir_estados(lote, it);
        pedir_rol_y_nombre(lote, it);
    }

    void pedir_estados(Lote& lote, Item& it) {
        const Referencia& r = it.ref;
        lote.llamar(r.bus, r.ruta, I_ACC, "GetState", nullptr, "(au)", [&it](GVariant* v) {
            GVariantIter* iter = nullptr;
            g_variant_get(v, "(au)", &iter);
            guint32 u = 0;
            while (g_variant_iter_next(iter, "u", &u)) it.estados.push_back(u);
            g_variant_iter_free(iter);
        });
    }

    void pedir_rol_y_nombre(Lote& lote, Item& it) {
        const Referencia& r = it.ref;
        lote.llamar(r.bus, r.ruta, I_ACC, "GetRole", nullptr, "(u)", [&it](GVariant* v) { g_variant_get(v, "(u)", &it.rol); });
        lote.llamar(r.bus, r.ruta, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", I_ACC),
                    "(a{sv})", [&it](GVariant* v) {
                        GVariant* dic = g_variant_get_child_value(v, 0);
                        const char* nombre = nullptr;
                        if (g_variant_lookup(dic, "Name", "&s", &nombre) && nombre) it.nombre = nombre;
                        const char *pb = nullptr, *pr = nullptr;
                        if (it.padre.empty() && g_variant_lookup(dic, "Parent", "(&s&o)", &pb, &pr) && pr) it.padre = pr;
                        g_variant_unref(dic);
                    });
    }

    std::vector<Nodo> describir(const std::vector<Referencia>& refs, const std::map<std::string, const Item*>& cache) {
        std::vector<Item> items(refs.size());
        Lote lote(bus_);
        for (std::size_t i = 0; i < refs.size(); ++i) {
            auto it = cache.find(refs[i].ruta);
            if (it != cache.end() && it->second->ref.bus == refs[i].bus) {
                items[i] = *it->second;
                continue;
            }
            items[i].ref = refs[i];
            pedir_datos(lote, items[i]);
        }
        lote.esperar();
        std::vector<Nodo> nodos;
        for (const Item& it : items) nodos.push_back(nodo_de(it));
        return nodos;
    }

    // The window's own object: through the program of its process id, else by its title.
    Resultado<Marco> buscar_marco(Ventana ventana) {
        std::optional<int> pid = esc_->pid(ventana);
        std::string titulo = esc_->titulo(ventana);
        Marco m;
        m.geometria = esc_->geometria(ventana);
        Variante apps(llamar(Referencia{"org.a11y.atspi.Registry", RAIZ}, I_ACC, "GetChildren", nullptr, "(a(so))"));
        if (!apps) return fallo("el bus de accesibilidad no responde");
        std::vector<std::string> buses, del_pid;
        GVariantIter* iter = nullptr;
        g_variant_get(apps.v, "(a(so))", &iter);
        const char *b = nullptr, *r = nullptr;
        while (g_variant_iter_next(iter, "(&s&o)", &b, &r)) buses.emplace_back(b);
        g_variant_iter_free(iter);
        if (pid) {
            std::map<std::string, guint32> pids;
            Lote lote(bus_);
            for (const std::string& bus : buses)
                lote.llamar("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), "(u)",
                            [&pids, bus](GVariant* v) { g_variant_get(v, "(u)", &pids[bus]); });
            lote.esperar();
            for (const std::string& bus : buses)
                if (pids.contains(bus) && static_cast<int>(pids[bus]) == *pid) del_pid.push_back(bus);
        }
        // A sandboxed program's process id is not ours to see: then by title across programs.
        const bool por_titulo = del_pid.empty();
        for (const std::string& bus : por_titulo ? buses : del_pid) {
            std::vector<Item> marcos;
            Variante hijos(llamar(Referencia{bus, RAIZ}, I_ACC, "GetChildren", nullptr, "(a(so))"));
            if (!hijos) continue;
            GVariantIter* it_h = nullptr;
            g_variant_get(hijos.v, "(a(so))", &it_h);
            const char *hb = nullptr, *hr = nullptr;
            while (g_variant_iter_next(it_h, "(&s&o)", &hb, &hr)) {
                Item it;
                it.ref = Referencia{hb, hr};
                it.padre = RAIZ;
                marcos.push_back(std::move(it));
            }
            g_variant_iter_free(it_h);
            {
                Lote lote(bus_);
                for (Item& it : marcos) pedir_datos(lote, it);
                lote.esperar();
            }
            const Item* elegido = nullptr;
            const Item* activo = nullptr;
            for (const Item& it : marcos) {
                if (!titulo.empty() && it.nombre == titulo && (!elegido || tiene(it.estados, E_ACTIVE))) elegido = &it;
                if (tiene(it.estados, E_ACTIVE) && !activo) activo = &it;
            }
            if (!elegido && !por_titulo) elegido = activo ? activo : (marcos.size() == 1 ? &marcos[0] : nullptr);
            if (elegido) {
                m.items = items_del_marco(*elegido);
                m.item = &m.items[0];
                return m;
            }
        }
        return fallo(std::string(FUERA_DEL_BUS));
    }

    GDBusConnection* sesion_;
    GDBusConnection* bus_;
    std::shared_ptr<escritorio::Escritorio> esc_;
    std::atomic<bool> encendido_{false};
};

std::atomic<std::shared_ptr<Accesibilidad>> ACTUAL;

}  // namespace

Resultado<std::shared_ptr<Accesibilidad>> atspi(std::shared_ptr<escritorio::Escritorio> esc) {
    if (!esc) return fallo("no hay pantalla X11");
    GError* e = nullptr;
    GDBusConnection* sesion = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!sesion) {
        std::string m = e ? e->message : "";
        if (e) g_error_free(e);
        return fallo("no hay bus de sesión: " + m);
    }
    GVariant* dir = g_dbus_connection_call_sync(sesion, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
                                                &e);
    if (!dir) {
        std::string m = e ? e->message : "";
        if (e) g_error_free(e);
        g_object_unref(sesion);
        return fallo("no hay bus de accesibilidad: " + m);
    }
    const char* direccion = nullptr;
    g_variant_get(dir, "(&s)", &direccion);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        direccion,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    g_variant_unref(dir);
    if (!bus) {
        std::string m = e ? e->message : "";
        if (e) g_error_free(e);
        g_object_unref(sesion);
        return fallo("no se pudo entrar en el bus de accesibilidad: " + m);
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return std::shared_ptr<Accesibilidad>(std::make_shared<AtSpi>(sesion, bus, std::move(esc)));
}

std::shared_ptr<Accesibilidad> actual() {
    return ACTUAL.load();
}

void usar(std::shared_ptr<Accesibilidad> otra) {
    ACTUAL.store(std::move(otra));
}

}  // namespace kuvo::plataforma::accesibilidad
