// The session's facilities as the program puts them in use, against the mock portal: in a Wayland
// session the keyboard's restore token goes with the settings and "borrar todo" ends the session.

#include "app/entorno.hpp"

#include <gtest/gtest.h>

#include "plataforma/captura_de_pantalla.hpp"
#include "plataforma/escritorio_remoto.hpp"
#include "plataforma/kwin.hpp"
#include "sistema/datos/datos.hpp"
#include "tests/plataforma/portal_simulado.hpp"

namespace kuvo::entorno {
namespace {

namespace sesion = plataforma::sesion;

// Each test gets a fresh in-memory store. The facilities and the session are process-wide, so
// TearDown resets them; otherwise the next test would start with this one's portal objects.
struct Facilidades : ::testing::Test {
    std::shared_ptr<datos::Datos> d = *datos::abrir_en_memoria();
    void TearDown() override {
        plataforma::captura::usar(nullptr);
        plataforma::escritorio_remoto::usar(nullptr);
        plataforma::kwin::usar(nullptr);
        sesion::usar({});
    }
};

TEST_F(Facilidades, EnWaylandLaFichaDelTecladoVaConLosAjustes) {
    pruebas::PortalSimulado portal;
    ASSERT_TRUE(portal.listo()) << "dbusmock did not start";
    // Stored before the facilities are set up, so that the first session has a token to send.
    ASSERT_TRUE(datos::guardar_valor(*d, CLAVE_FICHA, Json("ficha-guardada")));
    auto s = sesion::detectar({"wayland", "wayland-0", ":0", "GNOME"}, portal.conexion());
    poner_facilidades(s, d, portal.conexion());
    EXPECT_TRUE(sesion::actual().wayland());
    EXPECT_TRUE(plataforma::captura::actual());
    EXPECT_FALSE(plataforma::kwin::actual());
    auto teclado = plataforma::escritorio_remoto::actual();
    ASSERT_TRUE(teclado);

    ASSERT_TRUE(teclado->teclas({0x0D}));
    auto elegidos = portal.llamadas("RemoteDesktop.SelectDevices");
    ASSERT_EQ(elegidos.size(), 1u);
    const auto opciones = pruebas::PortalSimulado::argumento(elegidos[0], 1);
    // The "&s" format borrows the string from the variant, so this pointer is valid only while
    // opciones lives and must not be freed.
    const gchar* enviada = nullptr;
    ASSERT_TRUE(g_variant_lookup(opciones.get(), "restore_token", "&s", &enviada));
    EXPECT_STREQ(enviada, "ficha-guardada");
    // The token is replaced after each use: the one the portal hands back overwrites the one just
    // sent.
    EXPECT_EQ(datos::leer_valor(*d, CLAVE_FICHA), Json("ficha-nueva"));

    // After "borrar todo" the next keys open a new session.
    olvidar_permisos();
    ASSERT_TRUE(teclado->teclas({0x0D}));
    // One start for the first keys and one after forgetting; a count of 1 would mean the old
    // session was still in use.
    EXPECT_EQ(portal.llamadas("RemoteDesktop.Start").size(), 2u);
}

TEST_F(Facilidades, UnaSesionX11SigueConX11) {
    pruebas::PortalSimulado portal;
    ASSERT_TRUE(portal.listo()) << "dbusmock did not start";
    auto s = sesion::detectar({"x11", "", ":0", "GNOME"}, portal.conexion());
    // The portals are found here too, so the null facilities below come from the session being X11
    // and not from a portal that is absent.
    EXPECT_EQ(s.portales.size(), 4u);
    poner_facilidades(s, d, portal.conexion());
    EXPECT_FALSE(plataforma::captura::actual());
    EXPECT_FALSE(plataforma::escritorio_remoto::actual());
}

}  // namespace
}  // namespace kuvo::entorno
