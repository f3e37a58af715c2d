// Bluetooth: the pure rules, then BlueZ's dbusmock template on the private system bus, with our
// pairing agent called as BlueZ would call it.

#include "sistema/bluetooth.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "sistema/redes.hpp"
#include "tests/plataforma/dbusmock.hpp"
#include "tests/sistema/datos/temporal.hpp"

namespace kuvo::controles {
namespace {

namespace dbus = plataforma::dbus;
using namespace std::chrono_literals;
using pruebas::Simulacro;

// Pure functions, so no bus is needed. An id is accepted with or without its "bluetooth-" prefix,
// and one that holds no address gives an empty name, not a piece of the text.
TEST(Bluetooth, NombresTiposYOrden) {
    struct Caso {
        const char* id;
        const char* nombre;
    };
    for (auto [id, nombre] : {Caso{"bluetooth-00:1a:7d:da:71:13", "00-1A-7D-DA-71-13"},
                              Caso{"a4:c1:38:0f:22:9b", "A4-C1-38-0F-22-9B"}, Caso{"bluetooth-sin", ""},
                              Caso{"", ""}})
        EXPECT_EQ(nombre_por_direccion(id), nombre) << id;

    // The kind comes from the major device class, bits 8 to 12 of the number; the service bits
    // above them must be masked off. For 0x2580, 0x25 & 0x1f is 5, a peripheral, hence "input";
    // for 0x5a020c the same bits give 2, a phone.
    EXPECT_EQ(tipo_bluetooth(0x5a020c), "phone");
    EXPECT_EQ(tipo_bluetooth(0x240404), "audio");
    EXPECT_EQ(tipo_bluetooth(0x2580), "input");
    EXPECT_EQ(tipo_bluetooth(0x10c), "computer");
    EXPECT_EQ(tipo_bluetooth(0x1f00), "other");
    // The six hex pairs are packed with the first one highest. Five pairs, or dashes in place of
    // colons, give 0, which stands for "no address".
    EXPECT_EQ(direccion_bluetooth("00:1A:7D:DA:71:13"), 0x001a7dda7113ULL);
    EXPECT_EQ(direccion_bluetooth("00:1A:7D:DA:71"), 0u);
    EXPECT_EQ(direccion_bluetooth("00-1A-7D-DA-71-13"), 0u);

    std::vector<DispositivoBluetooth> emparejados{{"1", "beta", false, "other", 0}, {"2", "Zeta", true, "audio", 0},
                                                 {"3", "ÉCHO", false, "other", 0}, {"4", "Alpha", false, "other", 0}};
    ordenar_emparejados(emparejados);
    EXPECT_EQ(emparejados[0].name, "Zeta");  // connected first, whatever its name
    EXPECT_EQ(emparejados[1].name, "Alpha");
    EXPECT_EQ(emparejados[2].name, "beta");
    EXPECT_EQ(emparejados[3].name, "ÉCHO");  // lower-cased é sorts after the ASCII letters
}

// The template's own control interface.
constexpr const char* BLUEZ_MOCK = "org.bluez.Mock";

// Gives each test its own mock of BlueZ with one adapter, hci0, and no devices. The helpers add
// devices through the mock's control interface, while the tests look at them through the functions
// of bluetooth.hpp.
struct BluetoothEscritorio : ::testing::Test {
    std::unique_ptr<Simulacro> bluez;
    datos::prueba::CarpetaTemporal rfkill;

    void SetUp() override {
        // Stands before anything else because the next step takes the name org.bluez on the system
        // bus.
        KUVO_EXIGIR_BUS_DE_SISTEMA_PRIVADO();
        bluez = std::make_unique<Simulacro>(dbus::Bus::sistema, "org.bluez",
                                            std::vector<std::string>{"--template", "bluez5"});
        ASSERT_TRUE(bluez->listo());
        // Never the machine's own rfkill.
        probar_rfkill_con(rfkill.ruta / "no-hay" / "rfkill");
        ASSERT_TRUE(bluez->mock("/", "AddAdapter", g_variant_new("(ss)", "hci0", "kuvo"), BLUEZ_MOCK));
        // The template's StartDiscovery reads a filter that only SetDiscoveryFilter creates.
        auto c = dbus::conectar(dbus::Bus::sistema);
        ASSERT_TRUE(c);
        // An empty filter will do: the call is made for its effect on the template, and it must
        // come before the first search.
        ASSERT_TRUE(dbus::llamar(**c, {"org.bluez", "/org/bluez/hci0", "org.bluez.Adapter1"}, "SetDiscoveryFilter",
                                 dbus::Variante::tomar(g_variant_new_parsed("(@a{sv} {},)"))));
    }
    // The search and the rfkill path are state of the code under test that outlives the fixture,
    // so both are put back here. The result of stopping is dropped because a test may have stopped
    // the mock already, and then there is nobody to answer.
    void TearDown() override {
        (void)buscar_bluetooth(false);
        probar_rfkill_con("/dev/rfkill");
    }

    // Returns the object path the mock gave the new device, which is the first value of its reply;
    // the tests need it to replace methods on the device or to remove it. On failure it returns an
    // empty string and uses EXPECT, since ASSERT cannot be used in a function that returns a
    // value.
    std::string dispositivo(const char* direccion, const char* nombre) {
        auto r = bluez->mock("/", "AddDevice", g_variant_new("(sss)", "hci0", direccion, nombre), BLUEZ_MOCK);
        EXPECT_TRUE(r);
        return r ? dbus::Variante::tomar(g_variant_get_child_value(r->get(), 0)).texto() : "";
    }
    // Class and UUIDs are written after PairDevice, so the values given here are the last ones
    // set. ASSERT leaves just this helper, not the test that called it.
    void emparejado(const char* direccion, const char* nombre, std::uint32_t clase, bool audio) {
        auto ruta = dispositivo(direccion, nombre);
        ASSERT_TRUE(bluez->mock("/", "PairDevice", g_variant_new("(ssi)", "hci0", direccion, 0), BLUEZ_MOCK));
        // The first is the Audio Sink service and the second is HID. Exactly one is announced, so
        // a device is either audio or input and never both.
        std::string uuids = audio ? "['0000110b-0000-1000-8000-00805f9b34fb']" : "['00001124-0000-1000-8000-00805f9b34fb']";
        ASSERT_TRUE(bluez->mock(ruta, "UpdateProperties",
                                g_variant_new_parsed(("('org.bluez.Device1', {'Class': <uint32 " + std::to_string(clase) +
                                                      ">, 'UUIDs': <" + uuids + ">})")
                                                         .c_str())));
    }
    // Polls for up to 200 × 10 ms, about two seconds, because the found list may change some time
    // after the mock has added or removed a device. It waits for a disappearance as well as for an
    // appearance, and returns as soon as the list agrees.
    bool espera_encontrado(const std::string& id, bool presente) {
        for (int i = 0; i < 200; ++i) {
            auto l = bluetooth_encontrados();
            bool esta = std::any_of(l.begin(), l.end(), [&](auto& d) { return d.id == id; });
            if (esta == presente) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

// Each outcome of conectar_bluetooth is covered: true for a connected audio device, false for a
// paired one that is not audio, and an error for one that is not paired.
TEST_F(BluetoothEscritorio, EmparejadosYConectarSoloElAudio) {
    emparejado("00:1A:7D:DA:71:13", "Auriculares", 0x240404, true);
    emparejado("11:22:33:44:55:66", "Ratón", 0x2580, false);
    dispositivo("22:22:22:22:22:22", "Ajeno");  // not paired: not listed

    auto lista = bluetooth_emparejados();
    ASSERT_TRUE(lista) << lista.error().cadena();
    ASSERT_EQ(lista->size(), 2u);
    // Neither device is connected, so the name decides the order. The numeric address is not part
    // of the JSON and is checked on its own below.
    EXPECT_EQ(a_json((*lista)[0]).dump(),
              R"({"id":"bluetooth-00:1a:7d:da:71:13","name":"Auriculares","connected":false,"kind":"audio"})");
    EXPECT_EQ((*lista)[0].direccion, 0x001a7dda7113ULL);
    EXPECT_EQ((*lista)[1].kind, "input");

    auto audio = conectar_bluetooth("bluetooth-00:1a:7d:da:71:13", true);
    ASSERT_TRUE(audio) << audio.error().cadena();
    EXPECT_TRUE(*audio);
    auto raton = conectar_bluetooth("bluetooth-11:22:33:44:55:66", true);
    ASSERT_TRUE(raton);
    EXPECT_FALSE(*raton);  // the panel's "not_audio"
    auto ajeno = conectar_bluetooth("bluetooth-22:22:22:22:22:22", true);
    ASSERT_FALSE(ajeno);
    EXPECT_EQ(ajeno.error().mensaje, "no está emparejado");

    // The radio is the adapter's Powered.
    EXPECT_EQ(radio_encendida("bluetooth"), 1);
    ASSERT_TRUE(encender_radio("bluetooth", false));
    EXPECT_EQ(radio_encendida("bluetooth"), 0);
    // From here on each property write on the adapter fails as it does when rfkill blocks the
    // radio, so this has to come after the switch-off above. BlueZ's error name must reach the
    // message.
    bluez->metodo("/org/bluez/hci0", "org.freedesktop.DBus.Properties", "Set", "ssv", "",
                  "raise dbus.exceptions.DBusException('rfkill', name='org.bluez.Error.Blocked')");
    auto bloqueada = encender_radio("bluetooth", true);
    ASSERT_FALSE(bloqueada);
    EXPECT_EQ(bloqueada.error().mensaje, "el sistema no permitió cambiar la radio (org.bluez.Error.Blocked)");
}

TEST_F(BluetoothEscritorio, LaBusquedaListaLoQueApareceYOlvidaAlEmpezarOtra) {
    auto busqueda = buscar_bluetooth(true);
    ASSERT_TRUE(busqueda) << busqueda.error().cadena();
    // The path is kept because RemoveDevice takes the object path, not the address.
    auto ruta = dispositivo("00:1A:7D:DA:71:13", "");  // classic and nameless: named by its address
    dispositivo("33:33:33:33:33:33", "Altavoz");
    ASSERT_TRUE(espera_encontrado("bluetooth-33:33:33:33:33:33", true));
    ASSERT_TRUE(espera_encontrado("bluetooth-00:1a:7d:da:71:13", true));
    auto l = bluetooth_encontrados();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(a_json(l[0]).dump(), R"({"id":"bluetooth-00:1a:7d:da:71:13","name":"00-1A-7D-DA-71-13"})");
    EXPECT_EQ(l[1].name, "Altavoz");

    auto c = dbus::conectar(dbus::Bus::sistema);
    // RemoveDevice stands in for a device that goes out of sight: its object leaves the bus and
    // the found list has to follow while the search is still running.
    ASSERT_TRUE(dbus::llamar(**c, {"org.bluez", "/org/bluez/hci0", "org.bluez.Adapter1"}, "RemoveDevice",
                             dbus::Variante::tomar(g_variant_new("(o)", ruta.c_str()))));
    ASSERT_TRUE(espera_encontrado("bluetooth-00:1a:7d:da:71:13", false));

    // Stopping keeps what was found; a new search starts empty.
    ASSERT_TRUE(buscar_bluetooth(false));
    EXPECT_EQ(bluetooth_encontrados().size(), 1u);
    ASSERT_TRUE(buscar_bluetooth(true));
    EXPECT_TRUE(bluetooth_encontrados().empty());
    // The mock still holds this device, since just the nameless one was removed. The refusal
    // therefore comes from the emptied found list: an id from an earlier search cannot be paired.
    auto emparejar = emparejar_bluetooth("bluetooth-33:33:33:33:33:33");
    ASSERT_FALSE(emparejar);
    EXPECT_EQ(emparejar.error().mensaje, "ya no está a la vista");
}

// The template's Pair never calls an agent: ours replaces it with one that calls our agent from
// BlueZ's own connection, as BlueZ does, and then ends as `final` says.
std::string pair_que_llama(const std::string& nuestro, const std::string& dispositivo, const std::string& peticiones,
                           const std::string& final, const std::string& otro = "/org/bluez/hci0/dev_00") {
    // The agent's own node name is not known beforehand, so the script introspects its parent path
    // and takes the first child. It then makes each request in turn and collects "ok" or the D-Bus
    // error name in r, in order. `final` runs with r in scope, so it can check the answers; an
    // exception it raises becomes Pair's error reply. In the requests, d is the device being
    // paired and o the other one.
    return "import re\n"
           "c = self.connection\n"
           "x = c.call_blocking('" + nuestro + "', '/com/kuvo/agente_bluetooth', "
           "'org.freedesktop.DBus.Introspectable', 'Introspect', '', [])\n"
           "a = '/com/kuvo/agente_bluetooth/' + re.search('<node name=\"([^\"]+)\"', x).group(1)\n"
           "d = dbus.ObjectPath('" + dispositivo + "')\n"
           "o = dbus.ObjectPath('" + otro + "')\n"
           "r = []\n"
           "for m, firma, args in [" + peticiones + "]:\n"
           "    try:\n"
           "        c.call_blocking('" + nuestro + "', a, 'org.bluez.Agent1', m, firma, args)\n"
           "        r.append('ok')\n"
           "    except dbus.exceptions.DBusException as e:\n"
           "        r.append(e.get_dbus_name())\n"
           "self.respuestas = r\n" + final;
}

TEST_F(BluetoothEscritorio, ElAgenteAceptaTodoMenosElPinYSoloABlueZ) {
    ASSERT_TRUE(buscar_bluetooth(true));
    auto ruta = dispositivo("44:44:44:44:44:44", "Teléfono");
    const std::string id = "bluetooth-44:44:44:44:44:44";
    ASSERT_TRUE(espera_encontrado(id, true));
    // The mock calls the agent at this connection's unique name, so it has to be the same
    // connection on which the code under test offers the agent.
    auto yo = dbus::conectar(dbus::Bus::sistema);
    ASSERT_TRUE(yo);
    const std::string nuestro = (*yo)->nombre_unico();

    // Every request about the device being paired but a PIN or passkey is accepted; the same
    // requests about another device (one that tries to pair meanwhile) are refused, and the pairing
    // then succeeds.
    auto ajeno = dispositivo("66:66:66:66:66:66", "Ajeno");
    // The answers are checked inside the mock: five requests about d must give "ok" and the four
    // about o "Rejected". Any other result makes the assert raise, Pair then fails, and the
    // expectation of true below fails with it.
    bluez->metodo(ruta, "org.bluez.Device1", "Pair", "", "",
                  pair_que_llama(nuestro, ruta,
                                 "('RequestConfirmation', 'ou', [d, 123456]), "
                                 "('RequestAuthorization', 'o', [d]), "
                                 "('AuthorizeService', 'os', [d, '0000110b-0000-1000-8000-00805f9b34fb']), "
                                 "('DisplayPasskey', 'ouq', [d, 1234, 0]), "
                                 "('DisplayPinCode', 'os', [d, '0000']), "
                                 "('RequestConfirmation', 'ou', [o, 123456]), "
                                 "('RequestAuthorization', 'o', [o]), "
                                 "('AuthorizeService', 'os', [o, '0000110b-0000-1000-8000-00805f9b34fb']), "
                                 "('RequestPasskey', 'o', [o])",
                                 "assert r == ['ok'] * 5 + ['org.bluez.Error.Rejected'] * 4, r\n",
                                 ajeno));
    // The agent's requests arrive while this call is still waiting for Pair to end, so the agent
    // must be able to answer in the meantime.
    auto r = emparejar_bluetooth(id);
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_TRUE(*r);
    EXPECT_TRUE(espera_encontrado(id, false)) << "a paired device leaves the found list";

    // A PIN asked for is refused and noted; a pairing that then fails answers false and the device
    // stays listed.
    auto ruta2 = dispositivo("55:55:55:55:55:55", "Teclado");
    const std::string id2 = "bluetooth-55:55:55:55:55:55";
    ASSERT_TRUE(espera_encontrado(id2, true));
    // Two things must come together for a plain false: the agent refused a PIN during this
    // attempt, and Pair then failed. The same failure without the refusal is an error, as the next
    // case shows.
    bluez->metodo(ruta2, "org.bluez.Device1", "Pair", "", "",
                  pair_que_llama(nuestro, ruta2, "('RequestPinCode', 'o', [d])",
                                 "assert r == ['org.bluez.Error.Rejected'], r\n"
                                 "raise dbus.exceptions.DBusException('x', name='org.bluez.Error.AuthenticationFailed')\n"));
    auto r2 = emparejar_bluetooth(id2);
    ASSERT_TRUE(r2) << r2.error().cadena();
    EXPECT_FALSE(*r2);
    EXPECT_TRUE(espera_encontrado(id2, true));

    // Without a PIN request, the failure is reported by name.
    bluez->metodo(ruta2, "org.bluez.Device1", "Pair", "", "",
                  "raise dbus.exceptions.DBusException('x', name='org.bluez.Error.AuthenticationFailed')");
    // This is the device whose PIN was refused a moment ago, so it also proves that the note of
    // that refusal does not last beyond its own attempt.
    auto sin_pin = emparejar_bluetooth(id2);
    ASSERT_FALSE(sin_pin);
    EXPECT_EQ(sin_pin.error().mensaje, "no se pudo emparejar (org.bluez.Error.AuthenticationFailed)");

    // Anyone but BlueZ is refused, and a PIN asked by another peer does not count.
    auto otra = dbus::conectar_a(g_getenv("DBUS_SYSTEM_BUS_ADDRESS"));
    // A second connection with a unique name of its own, so the agent can tell its calls from
    // BlueZ's.
    ASSERT_TRUE(otra);
    // The pause keeps the pairing open long enough for the other peer to find the agent and call
    // it.
    bluez->metodo(ruta2, "org.bluez.Device1", "Pair", "", "",
                  "time.sleep(1)\n"
                  "raise dbus.exceptions.DBusException('x', name='org.bluez.Error.AuthenticationFailed')");
    // Runs on another thread because emparejar_bluetooth blocks this one until Pair ends. It keeps
    // introspecting until the agent's node shows up, then asks for a PIN just once and returns
    // that reply.
    auto intruso = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100; ++i) {
            auto x = dbus::llamar(**otra, {nuestro, "/com/kuvo/agente_bluetooth", "org.freedesktop.DBus.Introspectable"},
                                  "Introspect", {}, "(s)");
            if (x) {
                auto xml = dbus::Variante::tomar(g_variant_get_child_value(x->get(), 0)).texto();
                auto p = xml.find("<node name=\"");
                if (p != std::string::npos) {
                    // The marker <node name=" is 12 characters long, so the name starts at p + 12
                    // and runs to the next quote. With p at 40 and that quote at 55, it takes 3
                    // characters from 52.
                    auto agente = "/com/kuvo/agente_bluetooth/" + xml.substr(p + 12, xml.find('"', p + 12) - p - 12);
                    return dbus::llamar(**otra, {nuestro, agente, "org.bluez.Agent1"}, "RequestPinCode",
                                        dbus::Variante::tomar(g_variant_new("(o)", ruta2.c_str())));
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        // If the agent was never found, this error does not carry the name expected below, so the
        // test fails instead of passing with nothing checked.
        return dbus::ResultadoBus<dbus::Variante>(std::unexpected(dbus::ErrorBus{"sin agente", ""}));
    });
    auto r3 = emparejar_bluetooth(id2);
    auto respuesta = intruso.get();
    ASSERT_FALSE(respuesta);
    EXPECT_EQ(respuesta.error().nombre, "org.bluez.Error.Rejected");
    ASSERT_FALSE(r3);
    // The intruder's PIN request did come during this pairing; had it been noted, the result would
    // be false and not this error.
    EXPECT_EQ(r3.error().mensaje, "no se pudo emparejar (org.bluez.Error.AuthenticationFailed)");
}

// A radio rfkill holds off, as GNOME's switch leaves it: lifted through GNOME's own service where it
// runs, else through /dev/rfkill, then powered; with neither, the refusal. BlueZ refuses to power
// the adapter while `bloqueo` exists and the rfkill file holds no unblock-all event for Bluetooth.
TEST_F(BluetoothEscritorio, UnaRadioBloqueadaSeDesbloqueaAntesDeEncenderla) {
    // The first file marks the radio as blocked and the second plays the part of /dev/rfkill. The
    // mock's Set below reads both at each call, so the test changes what BlueZ does by creating or
    // removing them.
    const auto bloqueo = rfkill.ruta / "bloqueo";
    const auto dispositivo = rfkill.ruta / "rfkill";
    // Bytes 4 to 6 of an rfkill event are the type, the operation and the soft block: 2 is
    // Bluetooth, 3 is change-all and 0 is unblocked. An absent or empty file gives an empty slice,
    // which differs too, so the block holds. Switching off is never refused.
    bluez->metodo("/org/bluez/hci0", "org.freedesktop.DBus.Properties", "Set", "ssv", "",
                  "import os\n"
                  "d = open('" + dispositivo.string() + "', 'rb').read() if os.path.exists('" + dispositivo.string() +
                      "') else b''\n"
                  "if args[2] and os.path.exists('" + bloqueo.string() + "') and d[4:7] != bytes([2, 3, 0]):\n"
                  "    raise dbus.exceptions.DBusException('Blocked through rfkill', name='org.bluez.Error.Blocked')\n"
                  "self.UpdateProperties(args[0], {args[1]: args[2]})");
    // Leaves the radio blocked and off before each case. The marker can be written first because
    // the mock refuses only to switch on.
    auto bloquear = [&] {
        std::ofstream(bloqueo) << "1";
        ASSERT_TRUE(encender_radio("bluetooth", false));
        ASSERT_EQ(radio_encendida("bluetooth"), 0);
    };

    // GNOME's service, whose switch it is.
    bloquear();
    {
        // Lives just inside this block, so the service is gone from the session bus before the
        // /dev/rfkill case, which must not find it.
        Simulacro gnome(dbus::Bus::sesion, "org.gnome.SettingsDaemon.Rfkill",
                        {"org.gnome.SettingsDaemon.Rfkill", "/org/gnome/SettingsDaemon/Rfkill",
                         "org.gnome.SettingsDaemon.Rfkill"});
        ASSERT_TRUE(gnome.listo());
        const char* IF = "org.gnome.SettingsDaemon.Rfkill";
        ASSERT_TRUE(gnome.mock("/org/gnome/SettingsDaemon/Rfkill", "AddProperty",
                               g_variant_new("(ssv)", IF, "BluetoothAirplaneMode", g_variant_new_boolean(TRUE))));
        // Clearing the airplane mode removes the marker, which is what lets BlueZ accept the
        // power-on that follows. Were the order reversed, the adapter would still be refused.
        gnome.metodo("/org/gnome/SettingsDaemon/Rfkill", "org.freedesktop.DBus.Properties", "Set", "ssv", "",
                     "import os\n"
                     "if args[1] == 'BluetoothAirplaneMode' and not args[2]: os.remove('" + bloqueo.string() + "')\n"
                     "self.UpdateProperties(args[0], {args[1]: args[2]})");
        auto r = encender_radio("bluetooth", true);
        ASSERT_TRUE(r) << r.error().cadena();
        EXPECT_EQ(radio_encendida("bluetooth"), 1);
        auto c = dbus::conectar(dbus::Bus::sesion);
        auto modo = dbus::propiedad(**c, {IF, "/org/gnome/SettingsDaemon/Rfkill", IF}, "BluetoothAirplaneMode");
        ASSERT_TRUE(modo);
        EXPECT_FALSE(modo->booleano());
    }

    // /dev/rfkill, when the user may write it: one unblock-all event for Bluetooth.
    bloquear();
    // Creates an empty file, so there is a device to write to; until now the path in use led
    // nowhere.
    std::ofstream(dispositivo).flush();
    probar_rfkill_con(dispositivo);
    auto r = encender_radio("bluetooth", true);
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_EQ(radio_encendida("bluetooth"), 1);
    std::ifstream f(dispositivo, std::ios::binary);
    std::string evento((std::istreambuf_iterator<char>(f)), {});
    // The length is given because the event begins with a zero byte, where a plain C string would
    // end. Comparing the whole file also proves that a single event was written.
    EXPECT_EQ(evento, std::string("\0\0\0\0\2\3\0\0", 8));

    // Neither: the refusal, by BlueZ's own reason.
    std::filesystem::remove(dispositivo);
    // The old event file has to be gone by now: the mock would still read the unblock in it and
    // let the adapter switch on.
    bloquear();
    // The parent folder does not exist either, so opening this path fails even if the code under
    // test tried to create the file.
    probar_rfkill_con(rfkill.ruta / "no-hay" / "rfkill");
    auto negado = encender_radio("bluetooth", true);
    ASSERT_FALSE(negado);
    EXPECT_EQ(negado.error().mensaje, "el sistema no permitió cambiar la radio (org.bluez.Error.Blocked)");
    EXPECT_EQ(radio_encendida("bluetooth"), 0);

    // A BlueZ that does not answer says so, for the list and the switch alike.
    bluez->parar();
    auto lista = bluetooth_emparejados();
    ASSERT_FALSE(lista);
    EXPECT_EQ(lista.error().mensaje, "el servicio de Bluetooth no responde") << lista.error().cadena();
    auto radio = encender_radio("bluetooth", true);
    ASSERT_FALSE(radio);
    EXPECT_EQ(radio.error().mensaje, "el servicio de Bluetooth no responde") << radio.error().cadena();
}

}  // namespace
}  // namespace kuvo::controles
