/*
 * Exercises the screen actions over a fake desktop and a fake accessibility tree. A reading of a
 * window numbers its controls from 1 and is kept as shared state. A press by number uses that
 * stored reading, while a press by text takes a new one, which then replaces the numbering. The
 * change report compares two lists of controls and numbers its entries by the later list. The
 * fixture therefore clears the stored reading before each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/acciones/acciones.hpp"
#include "app/estado/estado.hpp"
#include "plataforma/accesibilidad_falsa.hpp"
#include "plataforma/escritorio_falso.hpp"
#include "plataforma/shell_falso.hpp"

namespace kuvo::acciones {
namespace {

namespace a11y = plataforma::accesibilidad;
namespace esc = plataforma::escritorio;

// A mark of 0 is an empty box and 1 a ticked one. The default 2 is for controls without a box,
// which are printed with no brackets after the name.
ControlLeido control(std::string tipo, std::string nombre, std::uint8_t marcado = 2) {
    ControlLeido c;
    c.tipo = std::move(tipo);
    c.nombre = std::move(nombre);
    c.marcado = marcado;
    return c;
}

// The editor is in front with three buttons, and the app's own window is known by its native id,
// so tests can tell the two apart.
class AccionesPantalla : public ::testing::Test {
protected:
    static constexpr esc::Ventana ISLA = 5, EDITOR = 7;

    void SetUp() override {
        app.ventanas["isla"].nativa = ISLA;
        escritorio = std::make_shared<esc::EscritorioFalso>();
        escritorio->delante = EDITOR;
        escritorio->ventanas[EDITOR] = {1234, "Editor", "editor", esc::Rect{0, 0, 400, 300}};
        escritorio->apiladas = {EDITOR};
        esc::usar(escritorio);
        a11y::Arbol arbol;
        arbol.ventana = {0, 0, 400, 300};
        // Each box is 40 wide and 20 high, so the centre of "Abrir" is at x 60 + 20 = 80.
        for (auto [nombre, x] : {std::pair{"Guardar", 10}, {"Abrir", 60}, {"Cerrar", 110}}) {
            a11y::Nodo n;
            n.ref = {":1.2", std::string("/") + nombre};
            n.rol = a11y::rol::PUSH_BUTTON;
            n.nombre = nombre;
            n.caja = a11y::Rect{x, 10, 40, 20};
            arbol.nodos.push_back(n);
        }
        falsa->arboles[EDITOR] = arbol;
        a11y::usar(falsa);
        // The last reading outlives a test, so an empty one is stored to keep old numbers out of
        // the next.
        guardar_lectura(0, {});
    }
    void TearDown() override {
        a11y::usar(nullptr);
        esc::usar(nullptr);
    }

    plataforma::shell::AplicacionFalsa app;
    estado::AppState estado;
    std::shared_ptr<esc::EscritorioFalso> escritorio;
    std::shared_ptr<a11y::AccesibilidadFalsa> falsa = std::make_shared<a11y::AccesibilidadFalsa>();
};

TEST_F(AccionesPantalla, PulsarPorNumeroYPorTexto) {
    guardar_lectura(EDITOR, {control("botón", "Uno"), control("botón", "Dos")});
    // Kept to check later that the press by text really took a new reading.
    const auto generacion = GENERACION_DE_LECTURA.load();
    auto r = pulsar(app, estado, *escritorio, 2, "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, EDITOR);
    EXPECT_EQ(r->second.nombre, "Dos");
    // Two controls make 1 and 2 the valid numbers. 0 has to be refused as well, not turned into an
    // index before the first.
    for (std::uint64_t n : {0, 3}) {
        auto e = pulsar(app, estado, *escritorio, n, "");
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().mensaje, "no hay ningún control [" + std::to_string(n) + "] en la última lectura");
    }
    // Text made only of spaces counts as no text at all.
    EXPECT_EQ(pulsar(app, estado, *escritorio, std::nullopt, "  ").error().mensaje, "no sé qué control");
    EXPECT_EQ(pulsar(app, estado, *escritorio, std::nullopt, "Nada").error().mensaje, "no veo nada que se llame «Nada»");

    // By text: a fresh reading becomes the numbering.
    auto t = pulsar(app, estado, *escritorio, std::nullopt, "abrir");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->second.nombre, "Abrir");
    // The press goes to the middle of the control, not to its corner at 60.
    EXPECT_EQ(t->second.x, 80);
    EXPECT_GT(GENERACION_DE_LECTURA.load(), generacion);
    // 3 was out of range in the old reading and is now the third button of the new one.
    EXPECT_EQ(pulsar(app, estado, *escritorio, 3, "")->second.nombre, "Cerrar");

    // The window of the reading is gone: nothing is pressed on a stale reading.
    escritorio->ventanas.erase(EDITOR);
    EXPECT_EQ(pulsar(app, estado, *escritorio, 1, "").error().mensaje,
              "esa ventana ya no está: vuelve a leer la pantalla");
}

TEST_F(AccionesPantalla, VentanaDelante) {
    ASSERT_EQ(ventana_delante(app, estado, *escritorio), EDITOR);
    // The app's own window never counts as the one in front. The call keeps waiting for another to
    // take its place, and the time check proves that it does not give up at once.
    escritorio->delante = ISLA;
    auto t0 = std::chrono::steady_clock::now();
    auto r = ventana_delante(app, estado, *escritorio);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "no hay ninguna ventana delante");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(340));
    // 0 stands for no active window.
    escritorio->delante = 0;
    EXPECT_FALSE(ventana_delante(app, estado, *escritorio));
}

// Controls are matched by type and name together, so "Modo" turning from button into link is
// reported both as gone and as new. The text "Hola" also disappears, but is not listed.
TEST(AccionesInforme, Cambios) {
    std::vector<ControlLeido> antes = {control("botón", "Guardar"), control("casilla", "Recordar", 0),
                                       control("texto", "Hola"), control("botón", "Modo")};
    std::vector<ControlLeido> despues = {control("botón", "Guardar"), control("casilla", "Recordar", 1),
                                         control("enlace", "Modo")};
    auto [texto, cambio] = informe_de_cambios(antes, despues, "Editor");
    EXPECT_TRUE(cambio);
    EXPECT_EQ(texto,
              "\nYa no está: «Modo»"
              "\nCambió en «Editor»:\n[2] casilla «Recordar» [x]"
              "\nAhora aparece en «Editor» (lo nuevo, con su número para pulsar):\n[3] enlace «Modo»");
    auto [igual, nada] = informe_de_cambios(despues, despues, "Editor");
    EXPECT_FALSE(nada);
    EXPECT_EQ(igual, "\nEn «Editor» no apareció, cambió ni se cerró nada.");

    // Both lists are cut. Of 8 names gone, 6 are shown and 2 counted. Of 45 new controls, 40 are
    // shown and 5 counted; names start at N0, so number 40 is N39.
    std::vector<ControlLeido> muchos, idos;
    for (int i = 0; i < 45; ++i) muchos.push_back(control("botón", "N" + std::to_string(i)));
    for (int i = 0; i < 8; ++i) idos.push_back(control("botón", "G" + std::to_string(i)));
    auto [largo, _] = informe_de_cambios(idos, muchos, "V");
    EXPECT_NE(largo.find("\nYa no está: «G0», «G1», «G2», «G3», «G4», «G5» y 2 más\n"), std::string::npos);
    EXPECT_NE(largo.find("[40] botón «N39»\n… y 5 más; usa leer_pantalla con un filtro."), std::string::npos);
    EXPECT_EQ(largo.find("[41]"), std::string::npos);
}

// "Cerrar" is missing from the earlier list and so is the only news. The whole new reading is
// stored, which makes its number 3 ready to press.
TEST_F(AccionesPantalla, CambiosEnPantallaGuardaLaLectura) {
    std::vector<ControlLeido> antes = {control("botón", "Guardar"), control("botón", "Abrir")};
    auto [texto, cambio] = cambios_en_pantalla(app, estado, *escritorio, antes);
    EXPECT_TRUE(cambio);
    EXPECT_EQ(texto, "\nAhora aparece en «Editor» (lo nuevo, con su número para pulsar):\n[3] botón «Cerrar»");
    EXPECT_EQ(copiar_lectura().controles.size(), 3u);
    falsa->arboles.clear();  // the reading fails: empty text, as if something changed
    EXPECT_EQ(cambios_en_pantalla(app, estado, *escritorio, antes), std::pair(std::string(), true));
}

// Names with a suffix, such as "vivaldi-bin", have to be recognised too.
TEST(AccionesNavegador, NombresConocidos) {
    for (const char* n : {"chrome", "firefox", "firefox-esr", "vivaldi-bin", "epiphany"}) EXPECT_TRUE(es_navegador(n)) << n;
}

}  // namespace
}  // namespace kuvo::acciones
