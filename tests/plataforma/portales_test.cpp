// The portal roads against the mock portal of portal_simulado.py, each on a session bus of its own:
// the session's detection, global shortcuts, screenshots and the remote-desktop keyboard, with
// refusal and absence of each.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <condition_variable>
#include <mutex>

#include "plataforma/atajos_globales.hpp"
#include "plataforma/captura_de_pantalla.hpp"
#include "plataforma/escritorio_remoto.hpp"
#include "plataforma/sesion.hpp"
#include "tests/plataforma/portal_simulado.hpp"

namespace kuvo::plataforma {
namespace {

using namespace std::chrono_literals;
using pruebas::PortalSimulado;

// ---- The session ----

TEST(SesionDetectada, TipoDeLasVariables) {
    struct Caso {
        sesion::Entorno entorno;
        sesion::Tipo tipo;
    };
    // The session type decides when it is given: "wayland" needs no display at all. When it is
    // empty the displays decide, and the Wayland one wins over ":1". "tty" with ":0" still counts
    // as X11, and a row with nothing set is otra.
    const Caso casos[] = {
        {{"wayland", "wayland-0", ":0", "GNOME"}, sesion::Tipo::wayland},
        {{"", "wayland-0", ":1", ""}, sesion::Tipo::wayland},
        {{"wayland", "", "", ""}, sesion::Tipo::wayland},
        {{"x11", "", ":0", "KDE"}, sesion::Tipo::x11},
        {{"tty", "", ":0", ""}, sesion::Tipo::x11},
        {{"", "", "", ""}, sesion::Tipo::otra},
    };
    for (const auto& c : casos) EXPECT_EQ(sesion::tipo_de(c.entorno), c.tipo) << c.entorno.tipo_de_sesion;
}

TEST(SesionDetectada, PortalesYKwinDelBus) {
    // The mock offers just the interfaces listed here, each with its version, so GlobalShortcuts
    // is absent on this bus.
    PortalSimulado portal(Json{{"interfaces", {{"Screenshot", 2}, {"RemoteDesktop", 2}}}});
    // Checked before anything else touches the mock: when its bus does not start, the constructor
    // returns early and leaves simulacro_ null, which control() and llamadas() dereference.
    ASSERT_TRUE(portal.listo()) << "dbusmock did not start";
    // KWin is mocked on the portal's own bus, so one connection shows both to detectar. Being
    // declared later, it is destroyed before the bus it lives on.
    pruebas::Simulacro kwin(dbus::Bus::sesion, portal.conexion(), "org.kde.KWin",
                            {"org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting"});
    ASSERT_TRUE(kwin.listo());

    auto s = sesion::detectar({"wayland", "wayland-0", ":0", "KDE"}, portal.conexion());
    EXPECT_TRUE(s.wayland());
    EXPECT_TRUE(s.xwayland);
    EXPECT_TRUE(s.plasma());
    EXPECT_EQ(s.portal("Screenshot"), 2u);
    EXPECT_EQ(s.portal("RemoteDesktop"), 2u);
    // An interface the portal lacks gives a false value, not an error.
    EXPECT_FALSE(s.portal("GlobalShortcuts"));
    // The portals are described in alphabetical order, although the mock was given Screenshot
    // first.
    EXPECT_EQ(sesion::describir(s), "Wayland con XWayland, escritorio KDE; portales: RemoteDesktop 2, Screenshot 2; KWin");
}

TEST(SesionDetectada, SinPortalNiBus) {
    // A bus of its own with no services on it, so a portal or KWin running on the real desktop
    // cannot answer.
    prueba::BusPrivado bus(dbus::Bus::sesion);
    ASSERT_TRUE(bus.listo());
    auto s = sesion::detectar({"x11", "", ":0", "GNOME"}, bus.conexion);
    EXPECT_TRUE(s.portales.empty());
    EXPECT_FALSE(s.kwin);
    EXPECT_EQ(sesion::describir(s), "X11, escritorio GNOME; portales: ninguno");
    // A null connection is a valid input: detection then finds no portals, just as on an empty
    // bus.
    EXPECT_EQ(sesion::describir(sesion::detectar({"", "", "", ""}, nullptr)),
              "desconocida, escritorio desconocido; portales: ninguno");
}

// ---- Global shortcuts ----

struct Oidos {
    // Guards oido, which the listeners fill while the test waits in esperar.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> oido;

    // Both listeners write to the same list, so a test can check the order of key events and
    // closing together: pressing "hablar" adds "hablar abajo", and the end of the session adds
    // "cerrada".
    atajos_globales::Oyentes oyentes() {
        return {[this](std::string_view id, bool pulsado) {
                    std::lock_guard g(m);
                    oido.push_back(std::string(id) + (pulsado ? " abajo" : " arriba"));
                    cv.notify_all();
                },
                [this] {
                    std::lock_guard g(m);
                    oido.push_back("cerrada");
                    cv.notify_all();
                }};
    }
    // True once at least n events have been heard, counting those that came before the call; false
    // if 20 s pass first.
    bool esperar(std::size_t n) {
        std::unique_lock g(m);
        return cv.wait_for(g, 20s, [&] { return oido.size() >= n; });
    }
};

const std::vector<atajos_globales::Atajo> ATAJOS = {
    {"hablar", "Hablar con Kuvo (mantener pulsado)", "LOGO+Alt_L"},
    {"escribir", "Escribir a Kuvo", "LOGO+t"},
};

TEST(PortalAtajos, VinculaYOyePulsarYSoltar) {
    PortalSimulado portal;
    ASSERT_TRUE(portal.listo()) << "dbusmock did not start";
    auto atajos = atajos_globales::portal(portal.conexion());
    ASSERT_TRUE(atajos);
    Oidos oidos;
    auto ids = (*atajos)->vincular(ATAJOS, oidos.oyentes());
    ASSERT_TRUE(ids) << ids.error().cadena();
    EXPECT_EQ(*ids, (std::vector<std::string>{"hablar", "escribir"}));

    auto vinculadas = portal.llamadas("GlobalShortcuts.BindShortcuts");
    ASSERT_EQ(vinculadas.size(), 1u);
    // Kept in a variable of its own because lista, below, is a bare pointer that does not keep the
    // variant alive. Argument 1 of BindShortcuts is the list of shortcuts; argument 0 is the
    // session.
    const auto atajos_vinculados = PortalSimulado::argumento(vinculadas[0], 1);
    GVariant* lista = atajos_vinculados.get();
    ASSERT_EQ(g_variant_n_children(lista), 2u);
    const gchar *id = nullptr, *descripcion = nullptr, *sugerencia = nullptr;
    GVariant* datos = nullptr;
    // "&s" borrows the id from the list, while "@a{sv}" hands over a new reference to the
    // dictionary. The two strings looked up next point into that dictionary, so it is released
    // only after they have been compared.
    g_variant_get_child(lista, 0, "(&s@a{sv})", &id, &datos);
    g_variant_lookup(datos, "description", "&s", &descripcion);
    g_variant_lookup(datos, "preferred_trigger", "&s", &sugerencia);
    EXPECT_STREQ(id, "hablar");
    EXPECT_STREQ(descripcion, "Hablar con Kuvo (mantener pulsado)");
    EXPECT_STREQ(sugerencia, "LOGO+Alt_L");
    g_variant_unref(datos);

    portal.control("Pulsar", g_variant_new("(s)", "hablar"));
    portal.control("Soltar", g_variant_new("(s)", "hablar"));
    portal.control("CerrarSesiones", nullptr);
    // The signals arrive on their own time, so the list is compared only after three events:
    // press, release and close.
    ASSERT_TRUE(oidos.esperar(3));
    EXPECT_EQ(oidos.oido, (std::vector<std::string>{"hablar abajo", "hablar arriba", "cerrada"}));
}

TEST(PortalAtajos, YaVinculadosNoSePreguntaDeNuevo) {
    PortalSimulado portal(Json{{"vinculados", {"hablar", "escribir"}}});
    ASSERT_TRUE(portal.listo()) << "dbusmock did not start";
    auto atajos = atajos_globales::portal(portal.conexion());
    Oidos oidos;
    ASSERT_TRUE((*atajos)->vincular(ATAJOS, oidos.oyentes()));
    // Binding succeeded without a BindShortcuts call, so the ids the portal already had were
    // enough.
    EXPECT_TRUE(portal.llamadas("GlobalShortcuts.BindShortcuts").empty());
}

TEST(PortalAtajos, RechazoYAusencia) {
    {
        // The portal is there but refuses this one call. The block ends this mock before the next
        // case starts its own.
        PortalSimulado portal(Json{{"rechazadas", {"GlobalShortcuts.BindShortcuts"}}});
        ASSERT_TRUE(portal.listo()) << "dbusmock did not start";
        Oidos oidos;
        auto r = (*atajos_globales::portal(portal.conexion()))->vincular(ATAJOS, oidos.oyentes());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().mensaje, "no se aceptaron los atajos en el escritorio");
    }
    PortalSimulado portal(Json{{"interfaces", {{"Screenshot", 2}}}});
    ASSERT_TRUE(portal.listo()) << "dbusmock did not start";
    Oidos oidos;
    auto r = (*atajos_globales::portal(portal.conexion()))->vincular(ATAJOS, oidos.oyentes());
    ASSERT_FALSE(r);
    // Only the start of the message is compared; a missing interface must read differently from
    // the refusal above.
    EXPECT_TRUE(r.error().mensaje.starts_with("el portal de atajos globales falló")) << r.error().mensaje;
}

// ---- Screenshots ----

TEST(PortalCaptura, ArchivoDeLaUriYRechazo) {
    // The "%20" must come back as a space in the path. The test never creates the file, so the
    // path alone is checked.
    PortalSimulado portal(Json{{"uri", "file:///tmp/kuvo%20captura/Pantallazo.png"}});
    ASSERT_TRUE(portal.listo()) << "dbusmock did not start";
    auto captura = captura::portal(portal.conexion());
    ASSERT_TRUE(captura);
    auto r = (*captura)->pantalla(false);
    ASSERT_TRUE(r) << r.error().cadena();
    EXPECT_EQ(*r, "/tmp/kuvo captura/Pantallazo.png");
    auto pedidas = portal.llamadas("Screenshot.Screenshot");
    ASSERT_EQ(pedidas.size(), 1u);
    // Starts as TRUE so that the FALSE expected below can only come from the option sent.
    gboolean interactiva = TRUE;
    ASSERT_TRUE(g_variant_lookup(PortalSimulado::argumento(pedidas[0], 1).get(), "interactive", "b", &interactiva));
    EXPECT_FALSE(interactiva);

    // The request itself succeeds here, but an https address is not a local file and must be
    // turned down.
    portal.control("PonerUri", g_variant_new("(s)", "https://ejemplo.org/x.png"));
    r = (*captura)->pantalla(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "el escritorio no dio un archivo con la captura");

    // Response 1 is the portal's code for a request the user cancelled. The https address is still
    // set, so the refusal message also shows that the response is judged before the address.
    portal.control("PonerRespuesta", g_variant_new("(u)", 1u));
    r = (*captura)->pantalla(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "no se permitió capturar la pantalla");
}

TEST(PortalCaptura, SinElPortal) {
    PortalSimulado portal(Json{{"interfaces", {{"RemoteDesktop", 2}}}});
    ASSERT_TRUE(portal.listo()) << "dbusmock did not start";
    auto r = (*captura::portal(portal.conexion()))->pantalla(false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().mensaje.starts_with("el portal de capturas falló")) << r.error().mensaje;
}

// ---- The remote-desktop keyboard ----

struct FichaEnMemoria {
    std::mutex m;
    std::optional<std::string> valor;
    // Counts saves and not just changes, so that a token stored again with the same value is
    // noticed.
    int guardadas = 0;
    // The first function reads the token, or nothing if none was saved; the second replaces it.
    escritorio_remoto::Ficha ficha() {
        return {[this] {
                    std::lock_guard g(m);
                    return valor;
                },
                [this](const std::string& v) {
                    std::lock_guard g(m);
                    valor = v;
                    ++guardadas;
                }};
    }
};

// (keysym, down) of every key event the portal received.
std::vector<std::pair<long long, bool>> teclas_recibidas(PortalSimulado& portal) {
    // NotifyKeyboardKeysym takes the session, the options, the keysym and the state, hence
    // arguments 2 and 3; state 1 is pressed and 0 released.
    std::vector<std::pair<long long, bool>> r;
    for (const auto& a : portal.llamadas("RemoteDesktop.NotifyKeyboardKeysym"))
        r.emplace_back(PortalSimulado::argumento(a, 2).entero(), PortalSimulado::argumento(a, 3).entero() == 1);
    return r;
}

TEST(PortalTecladoRemoto, UnConsentimientoLaFichaYLasTeclas) {
    PortalSimulado portal;
    ASSERT_TRUE(portal.listo()) << "dbusmock did not start";
    FichaEnMemoria ficha;
    ficha.valor = "ficha-guardada";
    auto remoto = escritorio_remoto::portal(ficha.ficha(), portal.conexion());
    ASSERT_TRUE(remoto);

    ASSERT_TRUE((*remoto)->teclas({0x11, 0x56}));  // Ctrl+V
    using T = std::vector<std::pair<long long, bool>>;
    // Keys go down in the order given and come up in reverse, so Ctrl is held for the whole of V.
    // The keysym is the lower-case v.
    EXPECT_EQ(teclas_recibidas(portal), (T{{XK_Control_L, true}, {XK_v, true}, {XK_v, false}, {XK_Control_L, false}}));
    auto elegidos = portal.llamadas("RemoteDesktop.SelectDevices");
    ASSERT_EQ(elegidos.size(), 1u);
    const auto elegidas = PortalSimulado::argumento(elegidos[0], 1);
    GVariant* opciones = elegidas.get();
    guint32 tipos = 0, persistir = 0;
    const gchar* ficha_enviada = nullptr;
    EXPECT_TRUE(g_variant_lookup(opciones, "types", "u", &tipos));
    EXPECT_TRUE(g_variant_lookup(opciones, "persist_mode", "u", &persistir));
    EXPECT_TRUE(g_variant_lookup(opciones, "restore_token", "&s", &ficha_enviada));
    // In the portal's terms, type 1 is the keyboard alone and persist mode 2 keeps the permission
    // until it is revoked.
    EXPECT_EQ(tipos, 1u);
    EXPECT_EQ(persistir, 2u);
    EXPECT_STREQ(ficha_enviada, "ficha-guardada");
    // The token sent was replaced by the one the portal returned.
    EXPECT_EQ(ficha.valor, "ficha-nueva");

    // The session stays open: no second consent for the next keys.
    ASSERT_TRUE((*remoto)->escribir(U"é\r\n"));
    EXPECT_EQ(portal.llamadas("RemoteDesktop.Start").size(), 1u);
    // Four events from Ctrl+V plus a press and a release each for "é" and Return make 8: "\r\n" is
    // typed as a single Return. The new presses are therefore at positions 4 and 6.
    EXPECT_EQ(teclas_recibidas(portal).size(), 8u);
    EXPECT_EQ(teclas_recibidas(portal)[4], (std::pair<long long, bool>{XK_eacute, true}));
    EXPECT_EQ(teclas_recibidas(portal)[6], (std::pair<long long, bool>{XK_Return, true}));

    // A session the desktop ended is opened again, with the token it handed out last.
    portal.control("CerrarSesiones", nullptr);
    bool reabierta = false;
    // The closing signal may be noticed some time after the call, so keys are sent until a second
    // Start shows up, for up to 200 tries 50 ms apart. Each try must succeed, whether it meets the
    // old session or the new one.
    for (int i = 0; i < 200 && !reabierta; ++i) {
        ASSERT_TRUE((*remoto)->teclas({0x0D}));
        reabierta = portal.llamadas("RemoteDesktop.Start").size() == 2;
        if (!reabierta) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(reabierta);
    // One save for each of the two sessions started.
    EXPECT_EQ(ficha.guardadas, 2);
}

TEST(PortalTecladoRemoto, RechazoAusenciaYTeclasSinNombre) {
    FichaEnMemoria ficha;
    {
        PortalSimulado portal(Json{{"rechazadas", {"RemoteDesktop.Start"}}});
        ASSERT_TRUE(portal.listo()) << "dbusmock did not start";
        auto remoto = *escritorio_remoto::portal(ficha.ficha(), portal.conexion());
        auto r = remoto->teclas({0x41});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().mensaje, "no se permitió usar el teclado");
        EXPECT_TRUE(teclas_recibidas(portal).empty());
        EXPECT_EQ(ficha.guardadas, 0);
        // A refusal is final for the call: no key is sent, no token is saved and the question is
        // not asked a second time.
        EXPECT_EQ(portal.llamadas("RemoteDesktop.Start").size(), 1u);
    }
    {
        PortalSimulado portal(Json{{"interfaces", {{"Screenshot", 2}}}});
        ASSERT_TRUE(portal.listo()) << "dbusmock did not start";
        auto r = (*escritorio_remoto::portal(ficha.ficha(), portal.conexion()))->escribir(U"hola");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().mensaje.starts_with("el portal de escritorio remoto falló")) << r.error().mensaje;
    }
    PortalSimulado portal;
    ASSERT_TRUE(portal.listo()) << "dbusmock did not start";
    // 0x11 is Ctrl, which is valid, but 0xFF has no key. The whole list is checked before a
    // session is created, so the user is not asked for consent and Ctrl is not left pressed.
    auto r = (*escritorio_remoto::portal(ficha.ficha(), portal.conexion()))->teclas({0x11, 0xFF});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "esa tecla no existe en este teclado");
    EXPECT_TRUE(portal.llamadas("RemoteDesktop.CreateSession").empty());
}

}  // namespace
}  // namespace kuvo::plataforma
