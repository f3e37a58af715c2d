// Input and windows in a Wayland session: where synthetic keys go (X11, the desktop's keyboard
// session, or nowhere), a paste that cannot reach a window failing before it touches the clipboard,
// and the Plasma road through KWin for the window arms.

#include <gtest/gtest.h>

#include "app/estado/estado.hpp"
#include "app/herramientas/brazos_ventanas.hpp"
#include "app/main/despacho.hpp"
#include "app/win.hpp"
#include "plataforma/escritorio_falso.hpp"
#include "plataforma/escritorio_remoto_falso.hpp"
#include "plataforma/kwin_falso.hpp"
#include "plataforma/portapapeles_falso.hpp"
#include "plataforma/sesion.hpp"
#include "plataforma/shell_falso.hpp"
#include "sistema/portapapeles.hpp"
#include "tests/app/herramientas/salida_texto.hpp"

namespace kuvo::win {
namespace {

namespace esc = plataforma::escritorio;
namespace sesion = plataforma::sesion;
namespace remoto = plataforma::escritorio_remoto;
namespace kwin = plataforma::kwin;

sesion::Sesion de_tipo(sesion::Tipo t, bool kwin = false) {
    sesion::Sesion s;
    s.tipo = t;
    s.kwin = kwin;
    return s;
}

struct EntradaEnWayland : ::testing::Test {
    std::shared_ptr<esc::EscritorioFalso> x11 = std::make_shared<esc::EscritorioFalso>();
    std::shared_ptr<remoto::EscritorioRemotoFalso> portal = std::make_shared<remoto::EscritorioRemotoFalso>();
    std::shared_ptr<kwin::KwinFalso> k = std::make_shared<kwin::KwinFalso>();

    void SetUp() override { esc::usar(x11); }
    void TearDown() override {
        esc::usar(nullptr);
        remoto::usar(nullptr);
        kwin::usar(nullptr);
        sesion::usar({});
    }
};

TEST_F(EntradaEnWayland, LasTeclasVanDondeLlegan) {
    struct Caso {
        sesion::Tipo tipo;
        esc::Ventana delante;
        bool con_portal;
        bool enviadas;
        std::vector<std::string> en_x11, en_portal;
    };
    const Caso casos[] = {
        // An X11 session keeps XTest whatever is in front.
        {sesion::Tipo::x11, 0, true, true, {"teclas 17 86", "escribir hé"}, {}},
        // Wayland with an X11 window in front: XTest reaches it.
        {sesion::Tipo::wayland, 7, true, true, {"teclas 17 86", "escribir hé"}, {}},
        // A Wayland window in front: the desktop's keyboard session, or nothing at all.
        {sesion::Tipo::wayland, 0, true, true, {}, {"teclas 17 86", "escribir hé"}},
        {sesion::Tipo::wayland, 0, false, false, {}, {}},
    };
    for (const auto& c : casos) {
        sesion::usar(de_tipo(c.tipo));
        x11->delante = c.delante;
        x11->olvidar();
        portal = std::make_shared<remoto::EscritorioRemotoFalso>();
        remoto::usar(c.con_portal ? portal : nullptr);
        EXPECT_EQ(pulsar_teclas({0x11}, 0x56), c.enviadas);
        EXPECT_EQ(escribir_texto("hé"), c.enviadas);
        EXPECT_EQ(se_puede_teclear(), c.enviadas);
        EXPECT_EQ(x11->llamadas(), c.en_x11);
        EXPECT_EQ(portal->enviado(), c.en_portal);
        // A click needs a place on the screen: only XTest, only on an X11 window.
        EXPECT_EQ(clic(3, 4), c.tipo == sesion::Tipo::x11 || c.delante != 0);
    }
    // The desktop refusing the keys is a failure too.
    sesion::usar(de_tipo(sesion::Tipo::wayland));
    x11->delante = 0;
    portal->error = Error("no se permitió usar el teclado");
    remoto::usar(portal);
    EXPECT_FALSE(pulsar_teclas({}, 0x0D));
}

TEST_F(EntradaEnWayland, PegarSinDestinoFallaSinTocarElPortapapeles) {
    sesion::usar(de_tipo(sesion::Tipo::wayland));
    x11->delante = 0;
    plataforma::portapapeles::PortapapelesFalso acceso;
    acceso.poner(std::string("lo del usuario"));
    auto r = portapapeles::pegar_texto("hola", acceso, teclado_para_pegar());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "no hay ninguna ventana delante");
    r = portapapeles::Contenido{portapapeles::Texto{"hola"}}.pegar(acceso, teclado_para_pegar());
    ASSERT_FALSE(r);
    EXPECT_TRUE(acceso.llamadas().empty());
    EXPECT_TRUE(x11->llamadas().empty());
}

TEST_F(EntradaEnWayland, PlasmaVeTodasLasVentanasPorKwin) {
    sesion::usar(de_tipo(sesion::Tipo::wayland, true));
    kwin::usar(k);
    k->lista = {
        {"{a}", "Documento - Escritor", "escritor", 4242, 0, true, false, false},
        {"{b}", "Kuvo", "kuvo", std::nullopt, 0x600003, false, false, false},
        {"{c}", "", "sin-titulo", std::nullopt, 0, false, false, false},
        {"{d}", "Terminal", "konsole", std::nullopt, 0, false, true, true},
    };
    auto lista = ventanas_visibles();
    ASSERT_EQ(lista.size(), 3u);
    EXPECT_EQ(lista[0].titulo, "Documento - Escritor");
    EXPECT_GE(lista[0].hwnd, Ventana{1} << 40);  // a Wayland window: above every X11 id
    EXPECT_EQ(lista[1].hwnd, 0x600003u);          // an X11 window keeps its own id
    const Ventana escritor = lista[0].hwnd, terminal = lista[2].hwnd;
    EXPECT_EQ(ventanas_visibles()[0].hwnd, escritor);  // stable while it is listed

    // X11 has nothing in front: KWin's active window is the one.
    x11->delante = 0;
    EXPECT_EQ(ventana_delante(), escritor);
    cerrar_ventana(escritor);
    minimizar(terminal);
    restaurar(terminal);
    EXPECT_TRUE(maximizada(terminal));
    EXPECT_TRUE(cambiar_de_ventana(0x600003));  // the first other window with a title
    mostrar_escritorio();
    EXPECT_EQ(k->hechos(), (std::vector<std::string>{"cerrar {a}", "minimizar {d}", "restaurar {d}", "activar {d}",
                                                     "escritorio"}));
    EXPECT_TRUE(x11->llamadas().empty());

    // Elsewhere, only X11's windows.
    sesion::usar(de_tipo(sesion::Tipo::wayland));
    EXPECT_TRUE(ventanas_visibles().empty());
    EXPECT_EQ(ventana_delante(), 0u);
}

}  // namespace
}  // namespace kuvo::win

namespace kuvo::herramientas {
namespace {

namespace esc = plataforma::escritorio;
namespace sesion = plataforma::sesion;
namespace kwin = plataforma::kwin;
using prueba::texto_de;

// The window arms where the window in front is a Wayland one.
struct BrazosEnWayland : ::testing::Test {
    static constexpr esc::Ventana ISLA = 5;
    std::shared_ptr<plataforma::shell::AplicacionFalsa> aplicacion = std::make_shared<plataforma::shell::AplicacionFalsa>();
    std::shared_ptr<esc::EscritorioFalso> x11 = std::make_shared<esc::EscritorioFalso>();
    std::shared_ptr<kwin::KwinFalso> k = std::make_shared<kwin::KwinFalso>();
    App app;
    ServiciosDeVentanas s;

    void SetUp() override {
        aplicacion->ventanas["isla"].nativa = ISLA;
        x11->delante = 0;  // X11 sees nothing in front
        esc::usar(x11);
        app.app = aplicacion;
        app.estado = std::make_shared<estado::AppState>();
        s.es_navegador = [](win::Ventana) { return false; };
        s.dormir = [](std::chrono::milliseconds) {};
        k->lista = {
            {"{a}", "Notas - Editor", "editor", std::nullopt, 0, true, false, false},
            {"{k}", "Kuvo", "kuvo", std::nullopt, ISLA, false, false, false},
            {"{b}", "Hoja - Editor", "editor", std::nullopt, 0, false, false, false},
        };
    }
    void TearDown() override {
        esc::usar(nullptr);
        kwin::usar(nullptr);
        sesion::usar({});
    }
    Llamada llamada() const { return Llamada{app, 1, ""}; }
};

TEST_F(BrazosEnWayland, SinKwinLaVentanaNoSeVe) {
    sesion::Sesion gnome;
    gnome.tipo = sesion::Tipo::wayland;
    sesion::usar(gnome);
    EXPECT_EQ(texto_de(ventanas::ventana(llamada(), {"minimizar"}, s)), "error: no hay ninguna ventana delante");
    EXPECT_EQ(texto_de(ventanas::cerrar_app(llamada(), {"Editor"}, s)), "error: no hay ninguna ventana abierta de «Editor»");
    EXPECT_TRUE(x11->llamadas().empty());
}

TEST_F(BrazosEnWayland, EnPlasmaPorKwin) {
    sesion::Sesion plasma;
    plasma.tipo = sesion::Tipo::wayland;
    plasma.kwin = true;
    sesion::usar(plasma);
    kwin::usar(k);
    EXPECT_EQ(texto_de(ventanas::ventana(llamada(), {"minimizar"}, s)), "texto: Ventana minimizada");
    EXPECT_EQ(texto_de(ventanas::ventana(llamada(), {"maximizar"}, s)), "texto: Ventana maximizada");
    // F11 needs keys, and without the desktop's keyboard there are none for a Wayland window.
    EXPECT_EQ(texto_de(ventanas::ventana(llamada(), {"pantalla_completa"}, s)), "error: no hay ninguna ventana delante");
    // The controls are read from X11's windows only: a Wayland one is not Kuvo's to read.
    EXPECT_EQ(texto_de(ventanas::leer_pantalla(llamada(), {""}, s)), "error: no hay ninguna ventana delante");
    EXPECT_EQ(texto_de(ventanas::cerrar_app(llamada(), {"Editor"}, s)), "texto: Cerré 2 ventanas de Editor");
    EXPECT_EQ(k->hechos(), (std::vector<std::string>{"minimizar {a}", "maximizar {a}", "cerrar {a}", "cerrar {b}"}));
    EXPECT_TRUE(x11->llamadas().empty());
}

}  // namespace
}  // namespace kuvo::herramientas
