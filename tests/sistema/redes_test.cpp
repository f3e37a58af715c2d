// Radios and Wi-Fi: the pure rules, then NetworkManager's dbusmock template on the private system
// bus.

#include "sistema/redes.hpp"

#include <gtest/gtest.h>

#include "tests/plataforma/dbusmock.hpp"

namespace kuvo::controles {
namespace {

namespace dbus = plataforma::dbus;
using namespace std::chrono_literals;
using pruebas::Simulacro;

TEST(Redes, SeguridadYEtiquetaPorLasBanderasDelPunto) {
    struct Caso {
        std::uint32_t flags, wpa, rsn;
        bool segura;
        std::uint32_t alg;
        const char* etiqueta;
    };
    // The RSN flags win when both sets name a key management, as in the row with 0x100 twice.
    // 0x500 is 0x100 and 0x400 together, and PSK is chosen over SAE. WEP shares ABIERTA with an
    // open network, so the algorithm alone does not give the label: segura has to go with it. The
    // last row has flags that match no key management of the other rows, yet the network still
    // counts as secured.
    const Caso casos[] = {
        {0, 0, 0, false, algoritmo::ABIERTA, "Abierta"},
        {1, 0, 0, true, algoritmo::ABIERTA, "WEP"},
        {1, 0x100, 0, true, algoritmo::WPA_PSK, "WPA"},
        {1, 0x200, 0, true, algoritmo::WPA, "WPA"},
        {1, 0x100, 0x100, true, algoritmo::RSNA_PSK, "WPA2"},
        {1, 0, 0x200, true, algoritmo::RSNA, "WPA2"},
        {1, 0, 0x400, true, algoritmo::WPA3_SAE, "WPA3"},
        {1, 0, 0x500, true, algoritmo::RSNA_PSK, "WPA2"},  // transition: PSK joins from any card
        {1, 0, 0x2000, true, algoritmo::WPA3, "WPA3"},
        {0, 0, 0x800, true, algoritmo::OWE, "Abierta mejorada"},
        {1, 0x4, 0x8, true, algoritmo::COMPARTIDA, "Protegida"},
    };
    // Each row prints its label on failure, since the loop's line number would not tell which one
    // broke.
    for (const auto& c : casos) {
        auto [segura, alg] = seguridad(PuntoDeAcceso{"", "x", 50, c.flags, c.wpa, c.rsn});
        EXPECT_EQ(segura, c.segura) << c.etiqueta;
        EXPECT_EQ(alg, c.alg) << c.etiqueta;
        EXPECT_EQ(etiqueta_seguridad(alg, segura), c.etiqueta);
    }
    EXPECT_EQ(etiqueta_seguridad(algoritmo::WPA3_EMPRESA, true), "WPA3");
}

TEST(Redes, FusionYOrden) {
    // known follows from having a profile, so a test cannot build a network that is known and has
    // no profile path.
    auto red = [](std::string ssid, std::uint32_t senal, bool conectada = false, std::string perfil = "") {
        RedWifi r;
        r.ssid = std::move(ssid);
        r.signal = senal;
        r.connected = conectada;
        r.known = !perfil.empty();
        r.perfil = std::move(perfil);
        return r;
    };
    // Two access points of one network: the strongest signal, connected when either is.
    auto una = fusionar_redes({red("Casa", 40), red("Casa", 80, true, "/p/1")});
    ASSERT_EQ(una.size(), 1u);
    EXPECT_EQ(una[0].signal, 80u);
    EXPECT_TRUE(una[0].connected);
    EXPECT_TRUE(una[0].known);
    // The profile must survive the merge whichever access point carries it; here the first of the
    // two has none.
    EXPECT_EQ(una[0].perfil, "/p/1");
    // Connected first, then strongest first; hidden networks never listed.
    auto orden = fusionar_redes({red("A", 60), red("", 99), red("B", 30, true), red("C", 90)});
    // The unnamed network has the strongest signal, 99, and is still dropped. B leads with only 30
    // because it is connected; C with 90 and A with 60 follow by signal.
    ASSERT_EQ(orden.size(), 3u);
    EXPECT_EQ(orden[0].ssid, "B");
    EXPECT_EQ(orden[1].ssid, "C");
    EXPECT_EQ(orden[2].ssid, "A");
    EXPECT_EQ(ssid_como_texto("caf\xC3\xA9"), "café");
    // An SSID is plain bytes and need not be UTF-8. 0xFF can never appear in UTF-8, so it becomes
    // U+FFFD, the three bytes EF BF BD, and the text stays valid for JSON.
    EXPECT_EQ(ssid_como_texto("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(Redes, RadioDesconocidaSinPreguntarANadie) {
    // A plain TEST with no simulated service: the kind is refused by name, and the error repeats
    // it.
    auto r = encender_radio("nfc", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "radio desconocida: nfc");
}

// NetworkManager with one Wi-Fi device and its access points.
struct RedesEscritorio : ::testing::Test {
    // Held by pointer so that a test can stop the service and put a fresh one in its place.
    std::unique_ptr<Simulacro> nm;
    // Object path that the template gave to the Wi-Fi device; later calls name the device by it.
    std::string wlan;
    // The template's own methods, which add devices, points and connections, are called here.
    // NetworkManager's real interface is one level down, at /org/freedesktop/NetworkManager.
    const std::string RAIZ = "/org/freedesktop";
    static constexpr std::uint32_t PSK = 0x100;

    void SetUp() override {
        // Comes before anything else in SetUp, because the lines after it put a service on the
        // system bus.
        KUVO_EXIGIR_BUS_DE_SISTEMA_PRIVADO();
        nm = std::make_unique<Simulacro>(dbus::Bus::sistema, "org.freedesktop.NetworkManager",
                                         std::vector<std::string>{"--template", "networkmanager"});
        ASSERT_TRUE(nm->listo());
        auto d = nm->mock(RAIZ, "AddWiFiDevice", g_variant_new("(ssu)", "wlan0", "wlan0", 30u));
        ASSERT_TRUE(d);
        wlan = dbus::Variante::tomar(g_variant_get_child_value(d->get(), 0)).texto();
    }

    // Adds an access point to wlan and returns its path, or an empty text after a failed check;
    // EXPECT is used because ASSERT cannot leave a function that returns a value. The signal is
    // narrowed to a byte to match the y in the format. Points differ only in name, SSID, signal
    // and security: the hardware address is the same for all.
    std::string punto(const char* nombre, const char* ssid, std::uint32_t senal, std::uint32_t seguridad) {
        auto r = nm->mock(RAIZ, "AddAccessPoint",
                          g_variant_new("(ssssuuuyu)", wlan.c_str(), nombre, ssid, "00:11:22:33:44:55", 2u, 2437u,
                                        54000u, static_cast<guchar>(senal), seguridad));
        EXPECT_TRUE(r);
        return r ? dbus::Variante::tomar(g_variant_get_child_value(r->get(), 0)).texto() : "";
    }

    // Asks the service directly over its own connection instead of going through the code under
    // test. Comparing the paths from before and after an attempt shows whether a profile was left
    // behind or lost.
    std::vector<std::string> conexiones_guardadas() {
        auto c = dbus::conectar(dbus::Bus::sistema);
        auto r = dbus::llamar(**c, {"org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager/Settings",
                                    "org.freedesktop.NetworkManager.Settings"},
                              "ListConnections", {}, "(ao)");
        EXPECT_TRUE(r);
        return r ? dbus::Variante::tomar(g_variant_get_child_value(r->get(), 0)).textos() : std::vector<std::string>{};
    }
};

TEST_F(RedesEscritorio, RadiosLeidasYCambiadas) {
    auto lista = radios();
    ASSERT_TRUE(lista);
    ASSERT_EQ(lista->size(), 1u);  // no modem, no BlueZ
    EXPECT_EQ((*lista)[0].tipo, "wifi");
    EXPECT_EQ((*lista)[0].nombre, "wlan0");
    // The answer has three values: 1 on, 0 off and 2 when there is no such radio to read, as for
    // Bluetooth and mobile here.
    EXPECT_EQ(radio_encendida("wifi"), 1);
    EXPECT_EQ(radio_encendida("bluetooth"), 2);
    EXPECT_EQ(radio_encendida("mobile"), 2);

    ASSERT_TRUE(encender_radio("wifi", false));
    EXPECT_EQ(radio_encendida("wifi"), 0);
    ASSERT_TRUE(encender_radio("wifi", true));
    EXPECT_EQ(radio_encendida("wifi"), 1);

    // No BlueZ answering is not the same as no adapter.
    auto sin_bluez = encender_radio("bluetooth", true);
    ASSERT_FALSE(sin_bluez);
    EXPECT_EQ(sin_bluez.error().mensaje, "el servicio de Bluetooth no responde");
    // The template starts without an adapter. The service now has an owner, so the same call must
    // fail with the other message.
    Simulacro bluez(dbus::Bus::sistema, "org.bluez", {"--template", "bluez5"});
    ASSERT_TRUE(bluez.listo());
    auto sin_adaptador = encender_radio("bluetooth", true);
    ASSERT_FALSE(sin_adaptador);
    EXPECT_EQ(sin_adaptador.error().mensaje, "no hay adaptador bluetooth");
    EXPECT_EQ(radio_encendida("bluetooth"), 2);
}

// A reading asks for the devices of the last one beside the manager, and remembers their kinds
// while the service keeps its owner: a device that came since is read all the same, and a path that
// a restarted service gave to another device is read again.
TEST_F(RedesEscritorio, LasRadiosSiguenALosDispositivosQueVienenYVan) {
    ASSERT_EQ(radio_encendida("wifi"), 1);
    // Stop first: make_unique starts the new service before the assignment destroys the old one,
    // and both would want the same bus name.
    nm->parar();
    nm = std::make_unique<Simulacro>(dbus::Bus::sistema, "org.freedesktop.NetworkManager",
                                     std::vector<std::string>{"--template", "networkmanager"});
    ASSERT_TRUE(nm->listo());
    // The first argument names the object and the second the interface, so this wired device gets
    // the path the Wi-Fi one had. A kind remembered from before the restart would still answer 1
    // below.
    ASSERT_TRUE(nm->mock(RAIZ, "AddEthernetDevice", g_variant_new("(ssu)", "wlan0", "eth0", 30u)));
    EXPECT_EQ(radio_encendida("wifi"), 2);
    auto sin = radios();
    ASSERT_TRUE(sin);
    EXPECT_TRUE(sin->empty());

    // Added with no restart, so the service keeps its owner and the remembered kinds stay valid;
    // the new path is simply not among them yet.
    ASSERT_TRUE(nm->mock(RAIZ, "AddWiFiDevice", g_variant_new("(ssu)", "wlp2s0", "wlp2s0", 30u)));
    EXPECT_EQ(radio_encendida("wifi"), 1);
    auto con = radios();
    ASSERT_TRUE(con);
    ASSERT_EQ(con->size(), 1u);
    EXPECT_EQ((*con)[0].tipo, "wifi");
    EXPECT_EQ((*con)[0].nombre, "wlp2s0");
    ASSERT_TRUE(encender_radio("wifi", false));
    EXPECT_EQ(radio_encendida("wifi"), 0);
}

TEST_F(RedesEscritorio, ListaFusionadaConEtiquetasYConocidas) {
    // Four points give two networks: Casa merges 40 and 80 into 80, Bar stays at 60 and the
    // unnamed one is dropped in spite of its 99.
    punto("ap1", "Casa", 40, PSK);
    punto("ap2", "Casa", 80, PSK);
    punto("ap3", "Bar", 60, 0);
    punto("ap4", "", 99, 0);
    ASSERT_TRUE(nm->mock(RAIZ, "AddWiFiConnection", g_variant_new("(ssss)", wlan.c_str(), "bar", "Bar", "")));
    auto redes = redes_wifi(false);
    ASSERT_TRUE(redes) << redes.error().mensaje;
    ASSERT_EQ(redes->size(), 2u);
    EXPECT_EQ(a_json((*redes)[0]).dump(),
              R"({"ssid":"Casa","signal":80,"secure":true,"auth":"WPA2","known":false,"connected":false})");
    EXPECT_EQ(a_json((*redes)[1]).dump(),
              R"({"ssid":"Bar","signal":60,"secure":false,"auth":"Abierta","known":true,"connected":false})");
    // The profile path is not part of the JSON, so it is checked apart. It ends in the
    // connection's name, bar, not in the SSID.
    EXPECT_EQ((*redes)[1].perfil, "/org/freedesktop/NetworkManager/Settings/bar");
}

TEST_F(RedesEscritorio, UnirseBienPideClaveSinEscribirYNoEncuentra) {
    punto("ap1", "Casa", 70, PSK);
    // Being out of range is reported even when a key was given.
    EXPECT_EQ(conectar_wifi("Otra", std::string("x")), ResultadoWifi::not_found);

    // A missing key and an empty one are the same case: the answer is needs_password, and it has
    // to come before anything is saved, which the equal lists prove.
    auto antes = conexiones_guardadas();
    EXPECT_EQ(conectar_wifi("Casa", std::nullopt), ResultadoWifi::needs_password);
    EXPECT_EQ(conectar_wifi("Casa", std::string()), ResultadoWifi::needs_password);
    EXPECT_EQ(conexiones_guardadas(), antes);

    // Short limits, so that an attempt that never finishes costs the test about a second.
    PlazosWifi cortos{1s, 1s, 50ms};
    EXPECT_EQ(conectar_wifi("Casa", std::string("secreta123"), cortos), ResultadoWifi::ok);
    EXPECT_EQ(conexiones_guardadas().size(), antes.size() + 1);
    auto e = estado_wifi();
    EXPECT_TRUE(e.conectada);
    EXPECT_EQ(e.ssid, "Casa");
    EXPECT_EQ(e.senal, 70u);
    auto redes = redes_wifi(false);
    ASSERT_TRUE(redes);
    EXPECT_TRUE((*redes)[0].connected);
    EXPECT_TRUE((*redes)[0].known);

    // Forgetting removes the one profile the attempt saved, which brings the list back to antes.
    // The second call has nothing left to remove and must say so.
    ASSERT_TRUE(olvidar_wifi("Casa"));
    EXPECT_EQ(conexiones_guardadas(), antes);
    EXPECT_FALSE(olvidar_wifi("Casa"));
}

TEST_F(RedesEscritorio, ClaveMalaNoDejaConexionYWepEsEmpresa) {
    punto("ap1", "Casa", 70, PSK);
    punto("ap2", "Vieja", 50, 0);
    // WEP: privacy on without WPA or RSN.
    ASSERT_TRUE(nm->mock("/org/freedesktop/NetworkManager/AccessPoint/ap2", "UpdateProperties",
                         g_variant_new_parsed("('org.freedesktop.NetworkManager.AccessPoint', {'Flags': <uint32 1>})")));
    // seguridad marks WEP as secured with the algorithm ABIERTA; joining it is not tried with the
    // key but answered as enterprise.
    EXPECT_EQ(conectar_wifi("Vieja", std::string("clave")), ResultadoWifi::enterprise);

    // The service saves the connection and starts it, but it never gets past activating, as with a
    // wrong key (the template marks the device itself connected meanwhile).
    nm->metodo("/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", "AddAndActivateConnection",
               "a{sa{sv}}oo", "oo",
               "c = objects['/org/freedesktop'].AddWiFiConnection(args[1], 'intento', 'Casa', '')\n"
               "a = objects['/org/freedesktop'].AddActiveConnection([args[1]], c, args[2], 'intento', dbus.UInt32(1))\n"
               "ret = (c, a)");
    // Taken after the method is replaced but before the attempt, so the profile the replacement
    // saves under the name intento counts as new and has to be gone afterwards.
    auto antes = conexiones_guardadas();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(conectar_wifi("Casa", std::string("mala"), PlazosWifi{1s, 1s, 50ms}), ResultadoWifi::wrong_password);
    // The activation stays pending for good, so only running out the 1 s limit can end the wait. A
    // quicker answer would mean that the result was taken from something else, such as the
    // device's state.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(conexiones_guardadas(), antes);
    EXPECT_FALSE(estado_wifi().conectada);
}

// A network already saved and in use: a new key updates its own profile, and a wrong one is reported
// as such (the device being connected to that network proves nothing) with the profile put back.
TEST_F(RedesEscritorio, UnaRedGuardadaTomaLaClaveNuevaYUnaMalaNoEsOk) {
    punto("ap1", "Casa", 70, PSK);
    ASSERT_TRUE(nm->mock(RAIZ, "AddWiFiConnection", g_variant_new("(ssss)", wlan.c_str(), "casa", "Casa", "")));
    const std::string perfil = "/org/freedesktop/NetworkManager/Settings/casa";
    // NM's Update replaces every setting (the template's merges them).
    nm->metodo(perfil, "org.freedesktop.NetworkManager.Settings.Connection", "Update", "a{sa{sv}}", "",
               "self.settings = args[0]");
    // Reads one value of the profile's security group as the service holds it. A failed call, a
    // missing group and a missing key all give an empty text. The mock hands back the key with the
    // other settings, which the real GetSettings leaves out, so this check works only against the
    // mock.
    auto seguridad = [&](const char* clave) {
        auto c = dbus::conectar(dbus::Bus::sistema);
        auto r = dbus::llamar(**c, {"org.freedesktop.NetworkManager", perfil,
                                    "org.freedesktop.NetworkManager.Settings.Connection"},
                              "GetSettings", {}, "(a{sa{sv}})");
        EXPECT_TRUE(r);
        if (!r) return std::string();
        auto todo = dbus::Variante::tomar(g_variant_get_child_value(r->get(), 0));
        GVariant* grupo = g_variant_lookup_value(todo.get(), "802-11-wireless-security", G_VARIANT_TYPE_VARDICT);
        if (!grupo) return std::string();
        auto p = dbus::a_propiedades(dbus::Variante::tomar(grupo));
        return p.contains(clave) ? p[clave].texto() : std::string();
    };
    const auto antes = conexiones_guardadas();

    EXPECT_EQ(conectar_wifi("Casa", std::string("buena123"), PlazosWifi{5s, 5s, 50ms}), ResultadoWifi::ok);
    EXPECT_EQ(conexiones_guardadas(), antes) << "no second profile of the same name";
    EXPECT_EQ(seguridad("psk"), "buena123");
    EXPECT_EQ(seguridad("key-mgmt"), "wpa-psk");
    EXPECT_EQ(estado_wifi().ssid, "Casa");

    // Now the key is refused: the activation starts and fails, while the device still shows Casa.
    nm->metodo("/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", "ActivateConnection", "ooo", "o",
               "ret = objects['/org/freedesktop'].AddActiveConnection([args[1]], args[0], args[2], "
               "'intento%d' % len(objects), dbus.UInt32(4))");
    // The replaced method names each activation after the number of objects, so a repeated call
    // does not clash with the one before it.
    EXPECT_EQ(conectar_wifi("Casa", std::string("mala"), PlazosWifi{5s, 5s, 50ms}), ResultadoWifi::wrong_password);
    EXPECT_EQ(conexiones_guardadas(), antes);
    EXPECT_EQ(seguridad("psk"), "buena123") << "the saved key is put back";
    // It was in use: it is asked to come back with the key it had.
    auto llamadas =
        nm->mock("/org/freedesktop/NetworkManager", "GetMethodCalls", g_variant_new("(s)", "ActivateConnection"));
    ASSERT_TRUE(llamadas);
    // Three calls: the good key, the refused one, and the one that brings the connection back with
    // the old key. Two would mean that the user was left offline after a wrong key.
    EXPECT_EQ(g_variant_n_children(dbus::Variante::tomar(g_variant_get_child_value(llamadas->get(), 0)).get()), 3u);
}

TEST_F(RedesEscritorio, UnServicioMuertoFallaDentroDeSuPlazo) {
    nm->parar();
    auto t0 = std::chrono::steady_clock::now();
    auto redes = redes_wifi(false);
    // With no owner for the name the bus itself answers ServiceUnknown, so the failure comes at
    // once instead of after a timeout.
    ASSERT_FALSE(redes);
    EXPECT_EQ(redes.error().mensaje, "no hay servicio de Wi-Fi (org.freedesktop.DBus.Error.ServiceUnknown)");
    EXPECT_EQ(conectar_wifi("Casa", std::string("x")), ResultadoWifi::failed);
    EXPECT_EQ(estado_wifi().ssid, "");
    EXPECT_EQ(radio_encendida("wifi"), 2);
    // An error, unlike the empty list that a running service without radios gives.
    EXPECT_FALSE(radios());
    // Not answering is no proof that the adapter is missing.
    auto radio = encender_radio("wifi", true);
    ASSERT_FALSE(radio);
    EXPECT_EQ(radio.error().mensaje, "el gestor de redes no responde");
    // Covers all six calls above together, so none of them may sit out a long timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

}  // namespace
}  // namespace kuvo::controles
