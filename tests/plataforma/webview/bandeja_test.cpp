// The tray icon as a StatusNotifierItem host sees it, on a session bus of the test's own: a
// watcher of the test's own takes the registration, then acts as the host does on a left click
// (Activate) and on a menu item, and a panel that restarts gets the item again. Without a display
// it skips.

#include "plataforma/webview/bandeja.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/sistema/bus_privado.hpp"

extern char** environ;

namespace kuvo::plataforma::bandeja {
namespace {

using namespace std::chrono_literals;
namespace dbus = plataforma::dbus;

constexpr const char* WATCHER_XML = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)";

// A StatusNotifierWatcher on a connection and a thread of its own, as a panel would run it.
struct Vigilante {
    GDBusConnection* bus = nullptr;
    GMainContext* contexto = nullptr;
    GMainLoop* bucle = nullptr;
    std::thread hilo;
    std::mutex cerrojo;
    std::string registrado;  // the service name the item gave
    std::string emisor;
    std::atomic<bool> listo{false};

    bool arrancar() {
        const char* direccion = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!direccion) return false;
        contexto = g_main_context_new();
        bucle = g_main_loop_new(contexto, FALSE);
        hilo = std::thread([this, d = std::string(direccion)] {
            g_main_context_push_thread_default(contexto);
            GError* e = nullptr;
            bus = g_dbus_connection_new_for_address_sync(
                d.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &e);
            g_clear_error(&e);
            if (bus) {
                GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
                static const GDBusInterfaceVTable tabla = {
                    +[](GDBusConnection*, const gchar* emisor, const gchar*, const gchar*, const gchar*, GVariant* p,
                        GDBusMethodInvocation* llamada, gpointer d) {
                        auto* v = static_cast<Vigilante*>(d);
                        const gchar* servicio = nullptr;
                        g_variant_get(p, "(&s)", &servicio);
                        {
                            std::lock_guard g(v->cerrojo);
                            v->registrado = servicio;
                            v->emisor = emisor;
                        }
                        g_dbus_method_invocation_return_value(llamada, nullptr);
                    },
                    nullptr, nullptr, {}};
                g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &tabla, this,
                                                  nullptr, nullptr);
                g_dbus_node_info_unref(info);
                GVariant* r = g_dbus_connection_call_sync(
                    bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
                if (r) g_variant_unref(r);
            }
            listo = true;
            g_main_loop_run(bucle);
            g_main_context_pop_thread_default(contexto);
        });
        while (!listo) std::this_thread::sleep_for(5ms);
        return bus != nullptr;
    }

    // As a panel that quits: its connection closes, and the name goes with it.
    ~Vigilante() {
        if (bucle) {
            g_main_loop_quit(bucle);
            if (hilo.joinable()) hilo.join();
            g_main_loop_unref(bucle);
        }
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (contexto) g_main_context_unref(contexto);
    }

    std::pair<std::string, std::string> registro() {
        std::lock_guard g(cerrojo);
        return {registrado, emisor};
    }

    // A call to the item, answered while the test's main context turns.
    GVariant* llamar(const std::string& destino, const char* ruta, const char* interfaz, const char* metodo,
                     GVariant* parametros) {
        struct Espera {
            GVariant* r = nullptr;
            bool hecho = false;
        } espera;
        g_dbus_connection_call(
            bus, destino.c_str(), ruta, interfaz, metodo, parametros, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
            +[](GObject* o, GAsyncResult* res, gpointer d) {
                auto* e = static_cast<Espera*>(d);
                e->r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(o), res, nullptr);
                e->hecho = true;
            },
            &espera);
        auto fin = std::chrono::steady_clock::now() + 3s;
        while (!espera.hecho && std::chrono::steady_clock::now() < fin) g_main_context_iteration(nullptr, FALSE);
        return espera.r;
    }
};

// The exported menu's items: (id, label), in order.
std::vector<std::pair<int, std::string>> items_del_menu(Vigilante& v, const std::string& servicio) {
    std::vector<std::pair<int, std::string>> items;
    GVariant* r = v.llamar(servicio, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!r) return items;
    GVariant* raiz = g_variant_get_child_value(r, 1);
    GVariant* hijos = g_variant_get_child_value(raiz, 2);
    for (gsize i = 0; i < g_variant_n_children(hijos); ++i) {
        GVariant* envuelto = g_variant_get_child_value(hijos, i);
        GVariant* item = g_variant_get_variant(envuelto);
        gint32 ident = 0;
        g_variant_get_child(item, 0, "i", &ident);
        GVariant* props = g_variant_get_child_value(item, 1);
        const gchar* etiqueta = "";
        g_variant_lookup(props, "label", "&s", &etiqueta);
        items.emplace_back(ident, etiqueta);
        g_variant_unref(props);
        g_variant_unref(item);
        g_variant_unref(envuelto);
    }
    g_variant_unref(hijos);
    g_variant_unref(raiz);
    g_variant_unref(r);
    return items;
}

TEST(BandejaSni, ElClicIzquierdoActivaYElMenuLlegaPorDBus) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "sin escritorio";
    // A session bus of the test's own, so that no other test's program or watcher meets this one.
    kuvo::prueba::BusPrivado bus(dbus::Bus::sesion);
    ASSERT_TRUE(bus.listo());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto primero = std::make_unique<Vigilante>();
    Vigilante& v = *primero;
    ASSERT_TRUE(v.arrancar());

    std::vector<std::pair<unsigned, bool>> pulsaciones;
    std::vector<std::string> elegidos;
    Config c;
    c.id = "kuvo";
    c.tooltip = "Kuvo";
    c.menu = {{"isla", "Mostrar u ocultar la isla"}, {"clave", "Claves…"}, {"salir", "Salir"}};
    c.al_elegir = [&](std::string_view id) { elegidos.emplace_back(id); };
    c.al_pulsar = [&](unsigned boton, bool soltado) { pulsaciones.emplace_back(boton, soltado); };
    ASSERT_TRUE(crear(std::move(c)));

    auto [servicio, emisor] = v.registro();
    ASSERT_FALSE(servicio.empty()) << "el elemento no se registró con el vigilante";
    EXPECT_TRUE(servicio.starts_with("org.kde.StatusNotifierItem-")) << servicio;

    auto propiedad = [&](const char* nombre) {
        GVariant* r = v.llamar(servicio, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", nombre));
        EXPECT_NE(r, nullptr) << nombre;
        GVariant* valor = nullptr;
        if (r) {
            g_variant_get(r, "(v)", &valor);
            g_variant_unref(r);
        }
        return valor;
    };
    GVariant* id = propiedad("Id");
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(g_variant_get_string(id, nullptr), "kuvo");
    g_variant_unref(id);
    GVariant* menu = propiedad("Menu");
    ASSERT_NE(menu, nullptr);
    EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
    g_variant_unref(menu);
    GVariant* tooltip = propiedad("ToolTip");
    ASSERT_NE(tooltip, nullptr);
    const gchar* titulo = nullptr;
    g_variant_get_child(tooltip, 2, "&s", &titulo);
    EXPECT_STREQ(titulo, "Kuvo");
    g_variant_unref(tooltip);

    // The host's left click: one release of the left button, which the program turns into a toggle.
    GVariant* r = v.llamar(servicio, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    EXPECT_EQ(pulsaciones, (std::vector<std::pair<unsigned, bool>>{{1, false}, {1, true}}));
    EXPECT_TRUE(elegidos.empty());

    // The exported menu has the three items in order; clicking the last one chooses "salir".
    auto items = items_del_menu(v, servicio);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].second, "Mostrar u ocultar la isla");
    EXPECT_EQ(items[1].second, "Claves…");
    EXPECT_EQ(items[2].second, "Salir");

    r = v.llamar(servicio, "/MenuBar", "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", items[2].first, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    auto fin = std::chrono::steady_clock::now() + 2s;
    while (elegidos.empty() && std::chrono::steady_clock::now() < fin) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(elegidos, std::vector<std::string>{"salir"});
    EXPECT_EQ(pulsaciones.size(), 2u);  // the menu never toggles the island

    // The panel restarts: its watcher goes away and a new one takes the name, twice. Each new one
    // gets the item's registration while the program's loop turns.
    primero.reset();
    for (int vez = 0; vez < 2; ++vez) {
        Vigilante otro;
        ASSERT_TRUE(otro.arrancar());
        fin = std::chrono::steady_clock::now() + 10s;
        while (otro.registro().first.empty() && std::chrono::steady_clock::now() < fin) {
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(otro.registro().first, servicio) << "vez " << vez;
    }
    // This test's bus goes away with it: the shared connection must not end the process then.
    if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(c, FALSE);
        g_object_unref(c);
    }
}

// The real program with a panel's watcher: "Salir" from the exported menu ends it in order, with
// exit code 0 and every loop gone in time.
TEST(BandejaSni, SalirDesdeElMenuTerminaElProgramaEnOrden) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "sin escritorio";
    if (!std::filesystem::exists(KUVO_PROGRAMA)) GTEST_SKIP() << "sin programa: " << KUVO_PROGRAMA;
    // A session bus of the test's own, so that no other test's program or watcher meets this one.
    kuvo::prueba::BusPrivado bus(dbus::Bus::sesion);
    ASSERT_TRUE(bus.listo());
    Vigilante v;
    ASSERT_TRUE(v.arrancar());
    std::string plantilla = (std::filesystem::temp_directory_path() / "kuvo-salir.XXXXXX").string();
    std::filesystem::path casa = ::mkdtemp(plantilla.data());
    ::setenv("KUVO_HOME", casa.c_str(), 1);
    pid_t p = -1;
    char* argv[] = {const_cast<char*>(KUVO_PROGRAMA), nullptr};
    ASSERT_EQ(posix_spawn(&p, KUVO_PROGRAMA, nullptr, nullptr, argv, environ), 0);

    auto fin = std::chrono::steady_clock::now() + 20s;
    std::string servicio;
    while (servicio.empty() && std::chrono::steady_clock::now() < fin) {
        servicio = v.registro().first;
        std::this_thread::sleep_for(20ms);
    }
    bool salio = false;
    int estado = 0;
    if (!servicio.empty()) {
        // The menu is exported once the program's loop has its own bus connection.
        auto items = items_del_menu(v, servicio);
        for (int i = 0; i < 100 && items.empty(); ++i) {
            std::this_thread::sleep_for(50ms);
            items = items_del_menu(v, servicio);
        }
        auto salir = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.second == "Salir"; });
        EXPECT_NE(salir, items.end());
        if (salir != items.end()) {
            GVariant* r = v.llamar(servicio, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", salir->first, "clicked", g_variant_new_int32(0), 0u));
            if (r) g_variant_unref(r);
            fin = std::chrono::steady_clock::now() + 10s;
            while (!salio && std::chrono::steady_clock::now() < fin) {
                salio = waitpid(p, &estado, WNOHANG) == p;
                if (!salio) std::this_thread::sleep_for(20ms);
            }
        }
    }
    if (!salio) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
    ASSERT_FALSE(servicio.empty()) << "el programa no registró su icono";
    ASSERT_TRUE(salio) << "«Salir» no terminó el programa";
    EXPECT_TRUE(WIFEXITED(estado)) << "terminó por una señal: " << WTERMSIG(estado);
    EXPECT_EQ(WEXITSTATUS(estado), 0);
    std::ifstream f(casa / "registro.log");
    std::string registro((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(registro.find("no terminaron a tiempo"), std::string::npos) << registro;
    std::filesystem::remove_all(casa);
}

}  // namespace
}  // namespace kuvo::plataforma::bandeja
