// A media player's MPRIS properties (its metadata above all) as the program reads them over the
// session bus. The fuzzer runs a private bus and serves one player on it whose properties come
// from the input: a serialized GVariant "(ssa{sv}x)" of PlaybackStatus, Identity, Metadata and
// Position, taken in its normal form as D-Bus would deliver it. A set the bus cannot carry (an
// empty structure, a maybe, nesting past the bus's limit) is passed over: no player could send it,
// and the player here would only stay silent while every call waits out its bound.

#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

#include "comun/json.hpp"
#include "fuzz.hpp"
#include "sistema/multimedia.hpp"

using namespace kuvo;
namespace fs = std::filesystem;

namespace {

constexpr const char* NOMBRE = "org.mpris.MediaPlayer2.fuzz";
constexpr const char* INTERFACES = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <property name="Identity" type="s" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Play"/><method name="Pause"/><method name="PlayPause"/><method name="Next"/><method name="Previous"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition"><arg name="TrackId" type="o" direction="in"/><arg name="Position" type="x" direction="in"/></method>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
  </interface>
</node>)";

// What the player answers, replaced by each input.
struct Reproductor {
    std::mutex cerrojo;
    GVariant* propiedades = nullptr;  // (ssa{sv}x)
};
Reproductor REPRODUCTOR;

GVariant* propiedad(GDBusConnection*, const char*, const char*, const char*, const char* nombre, GError**, gpointer) {
    std::lock_guard g(REPRODUCTOR.cerrojo);
    const std::string_view n = nombre;
    if (n.starts_with("Can")) return g_variant_new_boolean(TRUE);
    const int i = n == "PlaybackStatus" ? 0 : n == "Identity" ? 1 : n == "Metadata" ? 2 : 3;
    return g_variant_get_child_value(REPRODUCTOR.propiedades, i);
}

void metodo(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
            GDBusMethodInvocation* llamada, gpointer) {
    g_dbus_method_invocation_return_value(llamada, nullptr);
}

const GDBusInterfaceVTable TABLA = {metodo, propiedad, nullptr, {}};

// Containers nested in the value, the values inside variants included.
std::size_t anidado(GVariant* v) {
    if (!g_variant_is_container(v)) return 0;
    std::size_t hondo = 0;
    const gsize n = g_variant_n_children(v);
    for (gsize i = 0; i < n; ++i) {
        GVariant* hijo = g_variant_get_child_value(v, i);
        hondo = std::max(hondo, anidado(hijo));
        g_variant_unref(hijo);
    }
    return hondo + 1;
}

// Whether a D-Bus message can hold the value: GDBus writes it and reads it back, and it nests no
// deeper than the bus daemon lets a message nest.
bool el_bus_lo_lleva(GVariant* v) {
    if (anidado(v) > 32) return false;
    GDBusMessage* m = g_dbus_message_new_signal("/fuzz", "org.mpris.MediaPlayer2.Fuzz", "Prueba");
    g_dbus_message_set_body(m, v);
    gsize n = 0;
    guchar* blob = g_dbus_message_to_blob(m, &n, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
    g_object_unref(m);
    if (!blob) return false;
    GDBusMessage* leido = g_dbus_message_new_from_blob(blob, n, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
    g_free(blob);
    if (!leido) return false;
    g_object_unref(leido);
    return true;
}

// The bus daemon, ended with this process however it ends.
void lanzar_bus(const std::string& programa, const std::string& direccion) {
    const pid_t pid = ::fork();
    fuzz::exigir(pid >= 0, "mpris: fork falló");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execl(programa.c_str(), programa.c_str(), "--session", "--nofork", "--nopidfile",
                ("--address=" + direccion).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

// Serves the player on a connection of its own, from a thread running that connection's context.
void servir(const std::string& direccion) {
    std::mutex m;
    std::condition_variable cv;
    bool listo = false;
    std::thread([&, direccion] {
        GMainContext* contexto = g_main_context_new();
        g_main_context_push_thread_default(contexto);
        GError* e = nullptr;
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            direccion.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &e);
        fuzz::exigir(c != nullptr, "mpris: el reproductor no se conectó al bus");
        GDBusNodeInfo* nodo = g_dbus_node_info_new_for_xml(INTERFACES, &e);
        fuzz::exigir(nodo != nullptr, "mpris: interfaces mal escritas");
        for (GDBusInterfaceInfo** i = nodo->interfaces; *i; ++i)
            fuzz::exigir(g_dbus_connection_register_object(c, "/org/mpris/MediaPlayer2", *i, &TABLA, nullptr, nullptr, &e) > 0,
                         "mpris: no se registró el reproductor");
        g_dbus_node_info_unref(nodo);  // each registration holds its interface
        GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "RequestName", g_variant_new("(su)", NOMBRE, 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
        fuzz::exigir(r != nullptr, "mpris: el reproductor no tomó su nombre");
        g_variant_unref(r);
        {
            std::lock_guard g(m);
            listo = true;
        }
        cv.notify_all();
        for (;;) g_main_context_iteration(contexto, TRUE);
    }).detach();
    std::unique_lock l(m);
    fuzz::exigir(cv.wait_for(l, std::chrono::seconds(10), [&] { return listo; }), "mpris: el reproductor no arrancó");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gchar* programa = g_find_program_in_path("dbus-daemon");
    fuzz::exigir(programa != nullptr, "mpris: falta dbus-daemon");
    const std::string demonio = programa;
    g_free(programa);
    fuzz::aislar();

    const fs::path socket = fuzz::carpeta() / "bus-de-sesion";
    const std::string direccion = "unix:path=" + socket.string();
    lanzar_bus(demonio, direccion);
    // The daemon listens once its socket is there.
    const auto plazo = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(socket)) {
        fuzz::exigir(std::chrono::steady_clock::now() < plazo, "mpris: el bus no arrancó");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", direccion.c_str(), 1);
    REPRODUCTOR.propiedades = g_variant_ref_sink(g_variant_new("(ssa{sv}x)", "Stopped", "", nullptr, gint64{0}));
    servir(direccion);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    GBytes* bytes = g_bytes_new(datos, n);
    GVariant* crudo = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("(ssa{sv}x)"), bytes, FALSE));
    g_bytes_unref(bytes);
    GVariant* normal = g_variant_ref_sink(g_variant_get_normal_form(crudo));
    g_variant_unref(crudo);
    if (!el_bus_lo_lleva(normal)) {
        g_variant_unref(normal);
        return -1;  // not worth keeping in the corpus either
    }
    {
        std::lock_guard g(REPRODUCTOR.cerrojo);
        std::swap(REPRODUCTOR.propiedades, normal);
    }
    g_variant_unref(normal);

    auto fuente = controles::multimedia_del_sistema();
    if (auto s = fuente->sesion()) {
        fuzz::exigir(s->position >= 0 && s->duration >= 0, "mpris: posición o duración negativas");
        fuzz::exigir(s->duration == 0 || s->position <= s->duration, "mpris: posición tras el final");
        (void)json::escribir(controles::a_json(*s));
    }
    (void)fuente->que_suena();
    (void)fuente->orden({controles::Transporte::seek, 12.5});
    return 0;
}
