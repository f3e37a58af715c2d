// The D-Bus layer against python3-dbusmock on the session bus and on the private system bus.

#include "plataforma/dbus.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/plataforma/dbusmock.hpp"

namespace kuvo::plataforma::dbus {
namespace {

using namespace std::chrono_literals;
using pruebas::Simulacro;

// Drives the D-Bus layer end to end: calls single and batched, properties, the list of bus names,
// signals and exported objects, with real buses carrying the messages. The fixture gives each test
// its own python3-dbusmock service, and the tests teach it methods as short Python bodies before
// calling them through the shared session connection. Where a second party is needed, a separate
// connection opened by address plays it. Order matters throughout: a method is defined before it
// is called, and a mock is stopped only after the checks that need it.
constexpr const char* NOMBRE = "com.kuvo.Prueba";
constexpr const char* RUTA = "/com/kuvo/Prueba";
constexpr const char* IFAZ = "com.kuvo.Prueba";

// GoogleTest builds the fixture anew for each test, so methods or properties added to the mock by
// one test don't reach the next. The destination repeats the name, path and interface the mock was
// started with.
struct DbusEscritorio : ::testing::Test {
    Simulacro mock{Bus::sesion, NOMBRE, {NOMBRE, RUTA, IFAZ}};
    Destino d{NOMBRE, RUTA, IFAZ};

    // A fatal failure here keeps the test body from running, so a mock that didn't start shows up
    // as that and not as a string of failed calls.
    void SetUp() override { ASSERT_TRUE(mock.listo()) << "dbusmock did not start"; }
};

// Polls every 10 ms and returns as soon as the condition holds.
template <class T>
bool espera_hasta(T&& listo, std::chrono::milliseconds plazo = 3000ms) {
    auto fin = std::chrono::steady_clock::now() + plazo;
    while (std::chrono::steady_clock::now() < fin) {
        if (listo()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return listo();
}

TEST_F(DbusEscritorio, LlamadasPropiedadesYNombres) {
    mock.metodo(RUTA, IFAZ, "Suma", "ii", "i", "ret = args[0] + args[1]");
    // The types are spelled out in the text: Nivel is a uint32, so the later write must send a
    // uint32 too.
    ASSERT_TRUE(mock.mock(RUTA, "AddProperties",
                          g_variant_new_parsed("(%s, {'Nombre': <'beta'>, 'Nivel': <uint32 7>, 'Activo': <true>})",
                                               IFAZ)));
    auto c = conectar(Bus::sesion);
    ASSERT_TRUE(c);

    // Arguments and replies both travel as tuples: (2, 40) goes out, (42) comes back, and the
    // number is the tuple's child 0.
    auto r = llamar(**c, d, "Suma", Variante::tomar(g_variant_new("(ii)", 2, 40)), "(i)");
    ASSERT_TRUE(r) << r.error().nombre;
    EXPECT_EQ(Variante::tomar(g_variant_get_child_value(r->get(), 0)).entero(), 42);

    auto nombre = propiedad(**c, d, "Nombre");
    ASSERT_TRUE(nombre);
    EXPECT_EQ(nombre->texto(), "beta");
    auto todas = propiedades(**c, d);
    ASSERT_TRUE(todas);
    EXPECT_EQ(todas->at("Nivel").entero(), 7);
    EXPECT_TRUE(todas->at("Activo").booleano());

    ASSERT_TRUE(poner_propiedad(**c, d, "Nivel", Variante::tomar(g_variant_new_uint32(9))));
    EXPECT_EQ(propiedad(**c, d, "Nivel")->entero(), 9);

    auto lista = nombres(**c);
    ASSERT_TRUE(lista);
    EXPECT_NE(std::find(lista->begin(), lista->end(), NOMBRE), lista->end());
    EXPECT_TRUE(*tiene_dueno(**c, NOMBRE));
    EXPECT_FALSE(*tiene_dueno(**c, "com.kuvo.Nadie"));
    // The shared connection is the same object on every use.
    EXPECT_EQ(c->get(), conectar(Bus::sesion)->get());
}

TEST_F(DbusEscritorio, LosErroresLlevanSuNombreYTodoTienePlazo) {
    // The name given to the Python exception travels as the D-Bus error name, and its text as the
    // message.
    mock.metodo(RUTA, IFAZ, "Niega", "", "",
                "raise dbus.exceptions.DBusException('bloqueado', name='org.bluez.Error.Blocked')");
    mock.metodo(RUTA, IFAZ, "Lenta", "", "", "time.sleep(3)");
    auto c = conectar(Bus::sesion);
    ASSERT_TRUE(c);

    auto r = llamar(**c, d, "Niega");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().nombre, "org.bluez.Error.Blocked");
    EXPECT_EQ(r.error().mensaje, "bloqueado");
    EXPECT_EQ(r.error().como_error("no se pudo").mensaje, "no se pudo: org.bluez.Error.Blocked: bloqueado");

    // The method sleeps 3 s and the call allows 300 ms. Returning within 1500 ms shows that the
    // bound ended the wait, not the reply.
    auto t0 = std::chrono::steady_clock::now();
    auto lenta = llamar(**c, d, "Lenta", {}, nullptr, 300ms);
    ASSERT_FALSE(lenta);
    EXPECT_EQ(lenta.error().nombre, "org.freedesktop.DBus.Error.Timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);

    // Only the ending is compared, so the check doesn't depend on the prefix the service puts
    // before it.
    EXPECT_TRUE(propiedad(**c, d, "NoExiste").error().nombre.ends_with(".UnknownProperty"));
    // A reply of another type than the one asked for is an error, not a wrong value.
    mock.metodo(RUTA, IFAZ, "Texto", "", "s", "ret = 'hola'");
    EXPECT_FALSE(llamar(**c, d, "Texto", {}, "(u)"));
    // The body of a D-Bus call must be a tuple, even for a single argument, so a bare string is
    // refused.
    EXPECT_EQ(llamar(**c, d, "Texto", Variante::tomar(g_variant_new_string("no es una tupla"))).error().nombre,
              "org.freedesktop.DBus.Error.InvalidArgs");

    // Comes last because the calls above need the service. With the name left ownerless, the bus
    // itself answers with an error, well before the 500 ms run out.
    mock.parar();
    auto muerto = llamar(**c, d, "Niega", {}, nullptr, 500ms);
    ASSERT_FALSE(muerto);
    EXPECT_EQ(muerto.error().nombre, "org.freedesktop.DBus.Error.ServiceUnknown");
}

TEST_F(DbusEscritorio, LasLlamadasJuntasTienenCadaUnaSuRespuesta) {
    mock.metodo(RUTA, IFAZ, "Suma", "ii", "i", "ret = args[0] + args[1]");
    mock.metodo(RUTA, IFAZ, "Niega", "", "",
                "raise dbus.exceptions.DBusException('bloqueado', name='org.bluez.Error.Blocked')");
    mock.metodo(RUTA, IFAZ, "Texto", "", "s", "ret = 'hola'");
    auto c = conectar(Bus::sesion);
    ASSERT_TRUE(c);
    auto suma = [](int a, int b) { return Variante::tomar(g_variant_new("(ii)", a, b)); };
    // Successes surround four different failures: an error raised by the method, a reply of the
    // wrong type, arguments that aren't a tuple and a name without owner. Results are matched to
    // requests by position, so the last sum, 1 + 2, must still be found at index 5 as 3.
    auto r = llamar_juntas(**c, {{d, "Suma", suma(2, 40), "(i)"},
                                 {d, "Niega", {}},
                                 {d, "Texto", {}, "(u)"},
                                 {d, "Suma", Variante::tomar(g_variant_new_string("no es una tupla"))},
                                 {{"com.kuvo.Nadie", RUTA, IFAZ}, "Suma", suma(1, 1)},
                                 {d, "Suma", suma(1, 2), "(i)"}});
    ASSERT_EQ(r.size(), 6u);
    ASSERT_TRUE(r[0]) << r[0].error().nombre;
    EXPECT_EQ(Variante::tomar(g_variant_get_child_value(r[0]->get(), 0)).entero(), 42);
    EXPECT_EQ(r[1].error().nombre, "org.bluez.Error.Blocked");
    EXPECT_FALSE(r[2]);  // a reply of another type than the one asked for
    EXPECT_EQ(r[3].error().nombre, "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(r[4].error().nombre, "org.freedesktop.DBus.Error.ServiceUnknown");
    ASSERT_TRUE(r[5]);
    EXPECT_EQ(Variante::tomar(g_variant_get_child_value(r[5]->get(), 0)).entero(), 3);
    // An empty batch gives an empty result.
    EXPECT_TRUE(llamar_juntas(**c, {}).empty());

    // The bound holds for the batch: a call that hangs ends it with a timeout, the others answered.
    mock.metodo(RUTA, IFAZ, "Lenta", "", "", "time.sleep(3)");
    const auto t0 = std::chrono::steady_clock::now();
    auto lenta = llamar_juntas(**c, {{d, "Suma", suma(1, 1), "(i)"}, {d, "Lenta", {}}}, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    EXPECT_TRUE(lenta[0]);
    EXPECT_EQ(lenta[1].error().nombre, "org.freedesktop.DBus.Error.Timeout");
}

TEST_F(DbusEscritorio, LaListaDeNombresSigueAlBus) {
    auto c = conectar(Bus::sesion);
    ASSERT_TRUE(c);
    const char* OTRO = "com.kuvo.PruebaOtra";
    // The name must be free at the start, or taking it below would not count as a change of owner.
    ASSERT_FALSE(*tiene_dueno(**c, OTRO));
    // The well-known names, sorted: the unique ones come and go with the tests that run beside this one.
    auto conocidos = [](std::vector<std::string> v) {
        // Unique names start with a colon, as in ":1.42"; well-known names can't.
        std::erase_if(v, [](const std::string& n) { return n.starts_with(':'); });
        std::sort(v.begin(), v.end());
        return v;
    };
    // The bus's own answer for the same moment: ours lists every name it does, and no other.
    auto del_bus = [&] {
        // Asked over the same connection whose list is being tested: D-Bus keeps messages in order
        // only within one connection, so a reply to the other one would prove nothing about this
        // one.
        auto r = llamar(**c, {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"}, "ListNames",
                        {}, "(as)");
        // An ASSERT can't be used in a lambda that returns a value, so a failure is recorded here
        // and an empty list returned.
        EXPECT_TRUE(r);
        return conocidos(r ? Variante::tomar(g_variant_get_child_value(r->get(), 0)).textos() : std::vector<std::string>{});
    };
    auto nuestros = [&] { return conocidos(*nombres(**c)); };
    // Another connection takes the name and gives it back. Any reply read after the bus made the
    // change (here, the one to ListNames) comes after the news of it, so the list shows it at once.
    auto otra = conectar_a(g_getenv("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(otra);
    const Destino bus{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"};
    // The count is read before the name is touched and later compared relative to this reading:
    // taking the name adds one, giving it back adds another.
    const auto cambios = cambios_de_dueno(**c, OTRO);
    ASSERT_TRUE(cambios);
    ASSERT_TRUE(llamar(**otra, bus, "RequestName", Variante::tomar(g_variant_new("(su)", OTRO, 0u)), "(u)"));
    auto lista = del_bus();
    EXPECT_TRUE(*tiene_dueno(**c, OTRO));
    EXPECT_EQ(cambios_de_dueno(**c, OTRO), *cambios + 1);
    EXPECT_EQ(nuestros(), lista);
    // Unique names are answered for as well, not just well-known ones.
    EXPECT_TRUE(*tiene_dueno(**c, (*otra)->nombre_unico()));
    ASSERT_TRUE(llamar(**otra, bus, "ReleaseName", Variante::tomar(g_variant_new("(s)", OTRO)), "(u)"));
    lista = del_bus();
    EXPECT_FALSE(*tiene_dueno(**c, OTRO));
    EXPECT_EQ(cambios_de_dueno(**c, OTRO), *cambios + 2);
    EXPECT_EQ(nuestros(), lista);
    // A connection that goes takes its own name with it.
    const std::string unico = (*otra)->nombre_unico();
    ASSERT_TRUE(g_dbus_connection_close_sync((*otra)->get(), nullptr, nullptr));
    // Closing has no reply from the bus to order things by, as the steps above had, so the
    // disappearance is polled for.
    EXPECT_TRUE(espera_hasta([&] { return !*tiene_dueno(**c, unico); }));
}

TEST_F(DbusEscritorio, LasSenalesLleganHastaCancelar) {
    auto c = conectar(Bus::sesion);
    ASSERT_TRUE(c);
    // Atomic, so that the handler may run on another thread than the one polling here.
    std::atomic<int> vistas{0};
    std::atomic<long long> ultimo{0};
    auto s = suscribir(*c, {NOMBRE, RUTA, IFAZ}, "Cambio", [&](const Senal& senal) {
        EXPECT_EQ(senal.nombre, "Cambio");
        EXPECT_EQ(senal.ruta, RUTA);
        // The value is stored before the counter goes up: the test waits for the counter and then
        // reads the value, so the other order could let it read a stale one.
        ultimo = Variante::tomar(g_variant_get_child_value(senal.parametros.get(), 0)).entero();
        ++vistas;
    });
    ASSERT_TRUE(s);
    auto emitir = [&](int n) {
        ASSERT_TRUE(mock.mock(RUTA, "EmitSignal", g_variant_new_parsed("(%s, 'Cambio', 'i', [<%i>])", IFAZ, n)));
    };
    emitir(5);
    EXPECT_TRUE(espera_hasta([&] { return vistas == 1; }));
    EXPECT_EQ(ultimo, 5);
    s.cancelar();
    emitir(6);
    // The absence of a signal can't be polled for, so a fixed wait gives a stray one time to
    // arrive.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(vistas, 1);
}

TEST_F(DbusEscritorio, UnObjetoExportadoAtiendeHastaRetirarlo) {
    auto nuestra = conectar(Bus::sesion);
    ASSERT_TRUE(nuestra);
    // The XML fixes the signatures: Pide takes a string and returns a uint32, Rechaza takes and
    // returns nothing.
    const char* xml = R"(<node><interface name="com.kuvo.Agente">
        <method name="Pide"><arg type="s" direction="in"/><arg type="u" direction="out"/></method>
        <method name="Rechaza"/></interface></node>)";
    std::atomic<int> llamadas{0};
    auto e = exportar(*nuestra, "/com/kuvo/agente", xml, [&](const LlamadaEntrante& ll) {
        ++llamadas;
        // A reply carrying an error name goes out as a D-Bus error; the one below leaves name and
        // message empty and carries a value.
        if (ll.metodo == "Rechaza") return Respuesta{{}, "org.bluez.Error.Rejected", "no"};
        auto texto = Variante::tomar(g_variant_get_child_value(ll.parametros.get(), 0)).texto();
        // The answer is the text's length in bytes, so "hola" gives 4.
        return Respuesta{Variante::tomar(g_variant_new("(u)", static_cast<guint32>(texto.size()))), {}, {}};
    });
    ASSERT_TRUE(e) << e.error().nombre;
    // Another connection calls it, as BlueZ would.
    auto otra = conectar_a(g_getenv("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(otra);
    // Addressed by the connection's unique name, as this connection requests no well-known one for
    // the object.
    Destino agente{(*nuestra)->nombre_unico(), "/com/kuvo/agente", "com.kuvo.Agente"};
    auto r = llamar(**otra, agente, "Pide", Variante::tomar(g_variant_new("(s)", "hola")), "(u)");
    ASSERT_TRUE(r) << r.error().nombre;
    EXPECT_EQ(Variante::tomar(g_variant_get_child_value(r->get(), 0)).entero(), 4);
    EXPECT_EQ(llamar(**otra, agente, "Rechaza").error().nombre, "org.bluez.Error.Rejected");
    e->retirar();
    EXPECT_FALSE(llamar(**otra, agente, "Pide", Variante::tomar(g_variant_new("(s)", "x"))));
    // Pide and Rechaza once each: the call made after withdrawing failed without reaching the
    // handler.
    EXPECT_EQ(llamadas, 2);
}

TEST(DbusSistemaEscritorio, ElBusDeSistemaEsElPrivadoYSeUsa) {
    // Has to come before the mock, which claims logind's name: on the machine's own system bus
    // that name belongs to the real service.
    KUVO_EXIGIR_BUS_DE_SISTEMA_PRIVADO();
    Simulacro logind{Bus::sistema, "org.freedesktop.login1", {"--template", "logind"}};
    ASSERT_TRUE(logind.listo());
    auto c = conectar(Bus::sistema);
    ASSERT_TRUE(c);
    // Only that the property can be read through the system bus is checked, not its value.
    auto o = propiedad(**c, {"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager"},
                       "IdleHint");
    ASSERT_TRUE(o) << o.error().nombre;
}

TEST(Dbus, BusDeSistemaPrivadoSoloConOtraRuta) {
    const char* antes = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied because changing the variable may invalidate the pointer from g_getenv; afterwards
    // that pointer only tells whether the variable was set.
    std::string guardada = antes ? antes : "";
    struct Caso {
        const char* direccion;
        bool privado;
    };
    // Both usual paths of the machine's bus, an empty address and a TCP one count as not private;
    // a Unix socket at another path does.
    for (auto [direccion, privado] : {Caso{"unix:path=/run/dbus/system_bus_socket", false},
                                      Caso{"unix:path=/var/run/dbus/system_bus_socket", false},
                                      Caso{"", false}, Caso{"tcp:host=localhost,port=1", false},
                                      Caso{"unix:path=/tmp/kuvo-bus/bus", true}}) {
        g_setenv("DBUS_SYSTEM_BUS_ADDRESS", direccion, TRUE);
        EXPECT_EQ(bus_de_sistema_privado(), privado) << direccion;
    }
    // An unset variable is unset again rather than left empty, so later tests in the process find
    // the environment as it was.
    if (antes) g_setenv("DBUS_SYSTEM_BUS_ADDRESS", guardada.c_str(), TRUE);
    else g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace kuvo::plataforma::dbus
