/*
 * Exercises how a window's accessibility tree becomes a list of controls and how one of them is
 * then acted on. The first tests pass hand-built trees, controls and strings straight to the
 * functions that normalise, list, score, describe and extract an address. The later ones store
 * trees in a fake accessibility service under a window id, call the functions that read or press,
 * and then check what the fake recorded in `llamadas` and counted in `lecturas`. Boxes are x, y,
 * width and height, and a parent is an index into the same node vector.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plataforma/accesibilidad_falsa.hpp"
#include "plataforma/escritorio_falso.hpp"
#include "sistema/controles.hpp"

namespace kuvo::controles {
namespace {

namespace a11y = plataforma::accesibilidad;
namespace rol = plataforma::accesibilidad::rol;

// Every node shares one bus name, so the path alone tells them apart in the fake's records.
// `padre` depends on insertion order: adding a node in the middle of a tree shifts the indices of
// those after it.
a11y::Nodo nodo(std::string ruta, std::uint32_t r, std::string nombre, a11y::Rect caja, int padre = -1) {
    a11y::Nodo n;
    n.ref = {":1.1", std::move(ruta)};
    n.rol = r;
    n.nombre = std::move(nombre);
    n.caja = caja;
    n.padre = padre;
    return n;
}

// Leaves x and y untouched, so a test that acts on the control by position has to set its centre
// first.
ControlVentana control(std::string tipo, std::string nombre, bool activo = true,
                       std::optional<std::string> valor = std::nullopt) {
    ControlVentana c;
    c.tipo = std::move(tipo);
    c.nombre = std::move(nombre);
    c.activo = activo;
    c.valor = std::move(valor);
    return c;
}

TEST(ControlesVentana, NormalizarYCortar) {
    // Tabs, newlines and the no-break space count as blanks too: a run of them becomes one space
    // and the ends are trimmed.
    EXPECT_EQ(normalizar_texto("  Guardar \t como\n\u00a0 ya "), "Guardar como ya");
    std::string largo(100, 'a');
    EXPECT_EQ(normalizar_texto(largo), std::string(90, 'a') + "…");
    // The limit counts characters, not bytes: ñ takes two bytes in UTF-8, so a byte count of 3
    // would stop after "ña". Text of exactly the limit gets no ellipsis, as the next line checks.
    EXPECT_EQ(cortar_texto("ñandú", 3), "ñan…");
    EXPECT_EQ(cortar_texto("ñan", 3), "ñan");
    // Folding lowers accented capitals but keeps the accents, so "árbol" and "arbol" stay
    // different here, unlike in the note search.
    EXPECT_EQ(plegar_texto("ÁRBOL Ñu Ça"), "arbol ñu ça");
}

TEST(ControlesVentana, ReglasDeLaLectura) {
    a11y::Arbol arbol;
    arbol.ventana = {0, 0, 200, 100};
    auto& n = arbol.nodos;
    n.push_back(nodo("/panel", 39, "Panel", {0, 0, 200, 100}));           // a kind never listed
    n.push_back(nodo("/ok", rol::PUSH_BUTTON, "  Aceptar ", {10, 10, 20, 10}));
    n.push_back(nodo("/ok2", rol::PUSH_BUTTON, "Aceptar", {40, 10, 20, 10}));  // same name in a row
    n.push_back(nodo("/t", rol::LABEL, "Título", {0, 30, 20, 10}));
    n.push_back(nodo("/ok3", rol::PUSH_BUTTON, "Aceptar", {70, 10, 20, 10}));  // after a text: listed
    n.push_back(nodo("/oculto", rol::PUSH_BUTTON, "Oculto", {0, 0, 10, 10}));
    n.back().visible = false;
    // Two pixels wide is too thin to be listed, although it is visible and inside the window.
    n.push_back(nodo("/fino", rol::PUSH_BUTTON, "Fino", {0, 0, 2, 10}));
    n.push_back(nodo("/fuera", rol::PUSH_BUTTON, "Fuera", {250, 10, 10, 10}));
    // The centre is 190 + 20/2 = 200 and 90 + 20/2 = 100, exactly the window's far edge, which
    // still counts as inside.
    n.push_back(nodo("/borde", rol::PUSH_BUTTON, "Borde", {190, 90, 20, 20}));  // centre on the corner
    // A button with no name is dropped, while the nameless editable field added next is kept: it
    // shows up as "campo «»".
    n.push_back(nodo("/sin", rol::PUSH_BUTTON, "", {10, 50, 10, 10}));
    n.push_back(nodo("/campo", rol::TEXT, "", {10, 60, 50, 10}));
    n.back().editable = true;
    n.push_back(nodo("/casilla", rol::CHECK_BOX, "Recordarme", {10, 80, 10, 10}));
    n.back().marcado = true;
    // `marcado` is left at its default, yet the line reads "[ ]": a toggle shows its state even
    // when off, whereas plain buttons show no mark.
    n.push_back(nodo("/apagado", rol::TOGGLE_BUTTON, "Wifi", {30, 80, 10, 10}));
    n.push_back(nodo("/nodo", rol::TABLE_CELL, "Carpeta", {50, 80, 10, 10}));
    n.back().expandible = true;
    n.push_back(nodo("/sincaja", rol::PUSH_BUTTON, "Sin caja", {}));
    // An empty brace gives a zero-sized box, not a missing one, so the box is removed explicitly
    // to cover a node that reports none.
    n.back().caja.reset();

    auto lista = controles_de_arbol(arbol, true, 600);
    std::vector<std::string> vistas;
    for (const auto& c : lista) vistas.push_back(describir_ventana(c));
    EXPECT_EQ(vistas, (std::vector<std::string>{"botón «Aceptar»", "texto «Título»", "botón «Aceptar»",
                                                "botón «Borde»", "campo «»", "casilla «Recordarme» [x]",
                                                "botón «Wifi» [ ]", "nodo «Carpeta»"}));
    // The recorded position is the centre of the box: 10 + 20/2 = 20 across and 10 + 10/2 = 15
    // down.
    EXPECT_EQ(lista[0].x, 20);
    EXPECT_EQ(lista[0].y, 15);

    auto sin_textos = controles_de_arbol(arbol, false, 600);
    EXPECT_EQ(sin_textos.size(), 6u);  // the text goes, and with it the second "Aceptar"
    // The limit counts listed controls, not nodes walked: the first two nodes are the panel and
    // one button, which would give a single entry.
    EXPECT_EQ(controles_de_arbol(arbol, true, 2).size(), 2u);
}

TEST(ControlesVentana, Elegir) {
    // Each entry matches "aceptar" in a different way: name contains it (35), enabled prefix (70),
    // disabled exact name (80), and only the value matches (30).
    std::vector<ControlVentana> l = {control("texto", "Contiene aceptar aquí"), control("botón", "Aceptar todo"),
                                     control("botón", "aceptar", false), control("campo", "Buscar", true, "aceptar")};
    auto e = elegir_elemento(l, "  Aceptar  ");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->first, 2u);  // disabled exact (80) beats enabled prefix (70)
    EXPECT_EQ(puntuar_control(l[0], "aceptar"), 35);
    EXPECT_EQ(puntuar_control(l[3], "aceptar"), 30);
    // A query that is blank once trimmed chooses nothing, instead of matching every name as an
    // empty prefix would.
    EXPECT_FALSE(elegir_elemento(l, "   "));
    EXPECT_FALSE(elegir_elemento(l, "nada"));
    std::vector<ControlVentana> iguales = {control("botón", "Sí"), control("enlace", "sí")};
    // Both names fold to "sí" and tie, so the earlier control wins.
    EXPECT_EQ(elegir_elemento(iguales, "SÍ")->first, 0u);
}

// A value is shown only when it adds something: one equal to the name or empty is left out, and a
// long one is cut, here from 70 characters to 60 plus the ellipsis.
TEST(ControlesVentana, Describir) {
    struct Caso {
        ControlVentana c;
        std::string linea;
    } casos[] = {
        {control("botón", "Enviar", false), "botón «Enviar» (desactivado)"},
        {control("campo", "Nombre", true, "Nombre"), "campo «Nombre»"},
        {control("campo", "Nombre", true, ""), "campo «Nombre»"},
        {control("campo", "Nombre", true, std::string(70, 'x')), "campo «Nombre» = «" + std::string(60, 'x') + "…»"},
    };
    for (const auto& [c, linea] : casos) EXPECT_EQ(describir_ventana(c), linea);
}

TEST(ControlesVentana, DireccionDeCampo) {
    struct Caso {
        const char* valor;
        std::optional<std::string> direccion;
    } casos[] = {
        {"ejemplo.org/ruta?a=1", "https://ejemplo.org/ruta?a=1"},
        {"localhost:8080/x", "https://localhost:8080/x"},
        {"about:blank", "about:blank"},
        {"HTTP://Ejemplo.ORG", "HTTP://Ejemplo.ORG"},
        {"Ejemplo.ORG/Ruta", "https://Ejemplo.ORG/Ruta"},
        {"-a-.com", "https://-a-.com"},
        {"dos palabras.com", std::nullopt},
        {"abc", std::nullopt},
        {"mal_host.com", std::nullopt},
        {".ejemplo.org", std::nullopt},
        {"buscar algo", std::nullopt},
        {"mailto:x@y", std::nullopt},
    };
    for (const auto& [valor, direccion] : casos) EXPECT_EQ(direccion_de_campo(valor), direccion) << valor;
}

TEST(ControlesVentana, DireccionFueraDeLaPagina) {
    a11y::Arbol arbol;
    auto& n = arbol.nodos;
    n.push_back(nodo("/barra", 60, "", {}));                  // 0 toolbar
    n.push_back(nodo("/doc", rol::DOCUMENT_WEB, "", {}));     // 1 page content
    n.push_back(nodo("/cebo", rol::ENTRY, "", {}, 1));        // 2 inside the page
    // This value would pass as an address and comes first in the tree, so only its parent, the web
    // document, keeps it from being returned.
    n[2].valor = "cebo.example.com";
    n.push_back(nodo("/busca", rol::ENTRY, "", {}, 0));       // 3 two words
    n[3].valor = "dos palabras";
    n.push_back(nodo("/url", rol::ENTRY, "", {}, 0));         // 4 the address
    n[4].valor = "kuvo.example.org/x";
    EXPECT_EQ(direccion_en_arbol(arbol), "https://kuvo.example.org/x");
    // With the real address gone, the page's own field and the two-word search remain, and neither
    // may be used as a fallback.
    n.pop_back();
    EXPECT_EQ(direccion_en_arbol(arbol), std::nullopt);
}

class ControlesActuar : public ::testing::Test {
protected:
    // Window 7 holds one case per way of finding a target: a plain button, a label lying over a
    // button as its sibling, the same label as the button's child, and an expandable cell.
    void SetUp() override {
        a11y::Arbol arbol;
        arbol.ventana = {0, 0, 400, 300};
        auto& n = arbol.nodos;
        n.push_back(nodo("/panel", 39, "", {0, 0, 400, 300}));                     // 0
        n.push_back(nodo("/b1", rol::PUSH_BUTTON, "Guardar", {100, 100, 40, 20}, 0));  // 1 centre 120,110
        n.push_back(nodo("/etq", rol::LABEL, "Abrir", {200, 100, 20, 10}, 0));
        // Spans 195 to 235 across and 95 to 125 down, so it covers the labels' centre at 210, 105.
        n.push_back(nodo("/b2", rol::PUSH_BUTTON, "Abrir", {195, 95, 40, 30}, 0));   // 3 holds the label
        n.push_back(nodo("/et2", rol::LABEL, "Abrir", {200, 100, 20, 10}, 3));     // 4 label inside
        n.push_back(nodo("/nodo", rol::TABLE_CELL, "Carpeta", {10, 200, 40, 20}, 0));
        n.back().expandible = true;
        n.back().expandido = true;
        falsa->arboles[7] = arbol;
        // The order of these names matters: an action is run by its index, which is the number at
        // the end of "accion /b1 0".
        falsa->nombres_de_acciones["/b1"] = {"click"};
        falsa->nombres_de_acciones["/b2"] = {"click"};
        falsa->nombres_de_acciones["/nodo"] = {"activate", "expand or contract"};
    }
    std::shared_ptr<a11y::AccesibilidadFalsa> falsa = std::make_shared<a11y::AccesibilidadFalsa>();
};

TEST_F(ControlesActuar, BajoElCentroYPorCercania) {
    auto guardar = control("botón", "Guardar");
    guardar.x = 120, guardar.y = 110;
    EXPECT_TRUE(automatizar_ventana(falsa, 7, guardar, activar_elemento));
    EXPECT_EQ(falsa->llamadas.back(), "accion /b1 0");
    EXPECT_EQ(falsa->lecturas, 0);  // found under the point, no search

    // Moved off its recorded centre: the window search finds it up to 40 px away (x + y).
    struct Caso {
        int x;
        bool hallado;
    } casos[] = {{130, true}, {140, true}, {141, false}};  // centres 30, 40 and 41 px away
    for (const auto& [x, hallado] : casos) {
        // Only x changes, so the distance is all horizontal: at 140 the centre is 160, 40 from the
        // recorded 120 and still accepted; at 141 it is 41 away and refused.
        falsa->arboles[7].nodos[1].caja = a11y::Rect{x, 100, 40, 20};
        falsa->llamadas.clear();
        EXPECT_EQ(automatizar_ventana(falsa, 7, guardar, activar_elemento), hallado) << x;
        // A miss must leave no call behind, so that no other control gets pressed in place of the
        // lost one.
        EXPECT_EQ(falsa->llamadas.size(), hallado ? 1u : 0u);
    }
    EXPECT_FALSE(automatizar_ventana(falsa, 7, control("pez", "Guardar"), activar_elemento));
}

TEST_F(ControlesActuar, EtiquetaPulsaSuBoton) {
    auto etiqueta = control("texto", "Abrir");
    etiqueta.x = 210, etiqueta.y = 105;
    EXPECT_TRUE(automatizar_ventana(falsa, 7, etiqueta, activar_elemento));
    // The label has no action of its own; the press lands on the button around it.
    EXPECT_EQ(falsa->llamadas.back(), "accion /b2 0");
}

TEST_F(ControlesActuar, ExpandirYPlegarYEnfocar) {
    auto carpeta = control("nodo", "Carpeta");
    carpeta.x = 30, carpeta.y = 210;
    // Replaces the fixture's two actions, so expanding is now the only one and has index 0.
    falsa->nombres_de_acciones["/nodo"] = {"expand or contract"};
    EXPECT_TRUE(automatizar_ventana(falsa, 7, carpeta, activar_elemento));
    EXPECT_EQ(falsa->llamadas.back(), "accion /nodo 0");
    // With no actions left, activating falls back to selecting the item.
    falsa->nombres_de_acciones["/nodo"] = {};
    falsa->seleccionables.insert("/nodo");
    EXPECT_TRUE(automatizar_ventana(falsa, 7, carpeta, activar_elemento));
    EXPECT_EQ(falsa->llamadas.back(), "seleccionar /nodo");
    EXPECT_TRUE(automatizar_ventana(falsa, 7, carpeta, enfocar_elemento));
    EXPECT_EQ(falsa->llamadas.back(), "enfocar /nodo");
    // The fake now refuses calls on this path. With no delay set, the refusal arrives in time and
    // is reported as false.
    falsa->fallan.insert("/nodo");
    EXPECT_FALSE(automatizar_ventana(falsa, 7, carpeta, enfocar_elemento));
}

TEST_F(ControlesActuar, UnaAccionLentaCuentaComoHecha) {
    auto guardar = control("botón", "Guardar");
    guardar.x = 120, guardar.y = 110;
    // The action would report failure, so a true result can only come from not waiting for its
    // answer.
    falsa->fallan.insert("/b1");
    falsa->demora = std::chrono::milliseconds(800);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(automatizar_ventana(falsa, 7, guardar, activar_elemento));
    // The bound lies below the fake's 800 ms delay, so passing it proves that the call returned
    // before the action ended.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(700));
}

TEST(ControlesVentana, NavegadorReleeHastaQueSeEstabiliza) {
    auto falsa = std::make_shared<a11y::AccesibilidadFalsa>();
    a11y::Arbol arbol;
    arbol.ventana = {0, 0, 100, 100};
    for (int i = 0; i < 5; ++i)
        arbol.nodos.push_back(nodo("/b" + std::to_string(i), rol::PUSH_BUTTON, "B" + std::to_string(i),
                                   {i * 10, 0, 10, 10}));
    falsa->arboles[41] = arbol;
    falsa->arboles[42] = arbol;
    // Not a browser: read once, however often.
    ASSERT_TRUE(elementos_de_ventana(*falsa, 42, false, 600));
    ASSERT_TRUE(elementos_de_ventana(*falsa, 42, false, 600));
    EXPECT_EQ(falsa->lecturas, 2);

    falsa->navegadores.insert(41);
    falsa->lecturas = 0;
    // Sizes the fake gives its tree on successive reads. Reading stops when two in a row agree: 2,
    // then 3, then 3 again, which makes three reads and three controls, not the five stored.
    falsa->tamanos = {2, 3, 3};  // the page's tree grows, then holds
    auto l = elementos_de_ventana(*falsa, 41, false, 600);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->size(), 3u);
    EXPECT_EQ(falsa->lecturas, 3);
    // Woken already: one read.
    ASSERT_TRUE(elementos_de_ventana(*falsa, 41, false, 600));
    // The counter runs on from 3, so 4 means one more read and no new wait for the tree to settle.
    EXPECT_EQ(falsa->lecturas, 4);
    EXPECT_FALSE(elementos_de_ventana(*falsa, 99, false, 600));
}

TEST(ControlesVentana, ProgramaFueraDelBusDiceQuienYQueHacer) {
    // A program started before accessibility was on is not on the bus: the person is told which
    // one and how to make it readable, not a bus detail.
    auto esc = std::make_shared<plataforma::escritorio::EscritorioFalso>();
    // The message takes its name from the window class, with a capital, and not from the title.
    esc->ventanas[7] = {std::nullopt, "Inicio - Chromium", "chromium", {}};
    esc->ventanas[8] = {std::nullopt, "Sin clase", "", {}};
    plataforma::escritorio::usar(esc);
    // Holds no tree for any window, so both readings fail and only the desktop's data can name the
    // program.
    a11y::AccesibilidadFalsa falsa;
    struct Caso {
        a11y::Ventana ventana;
        const char* texto;
    };
    for (const Caso& c : {Caso{7, "«Chromium» no deja leer su ventana: ciérralo y vuelve a abrirlo"},
                          Caso{8, "ese programa no deja leer su ventana: ciérralo y vuelve a abrirlo"}}) {
        auto l = elementos_de_ventana(falsa, c.ventana, true, 600);
        ASSERT_FALSE(l);
        EXPECT_EQ(l.error().mensaje, c.texto);
    }
    // The desktop is installed through a free function, so without this call the fake would
    // outlive the test.
    plataforma::escritorio::usar(nullptr);
}

}  // namespace
}  // namespace kuvo::controles
