/*
 * Checks the island window's logic without a real desktop: where it sits, when it takes the mouse,
 * when it goes back on top and which events it sends. The Vigia fixture feeds isla::tick a set of
 * happenings and a made-up time, then reads what the fake application and fake desktop recorded.
 * Each look depends on the state left by the earlier ones, so the order of looks inside a test
 * matters. Zone, panel, drag and pause values belong to the whole process and are put back before
 * each fixture test. One test runs the real watcher thread, in a child process.
 */
#include "app/isla.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/estado/estado.hpp"
#include "plataforma/escritorio_falso.hpp"
#include "plataforma/shell_falso.hpp"

namespace kuvo {
namespace {

using plataforma::escritorio::EscritorioFalso;
using plataforma::escritorio::Puntero;
using plataforma::shell::AplicacionFalsa;
using plataforma::shell::Monitor;
using plataforma::shell::Posicion;

constexpr unsigned long ISLA = 77;

// Joins name and payload into one string, so a single comparison checks the content, the order and
// the number of events.
std::vector<std::string> nombres(const std::vector<AplicacionFalsa::Evento>& ev) {
    std::vector<std::string> n;
    for (const auto& e : ev) n.push_back(e.nombre + " " + e.carga);
    return n;
}

// An island window placed on a 1920 x 1080 monitor at scale 1, a desktop with another window in
// front and the pointer far from the island, and the process-wide values back at their start. The
// watcher is given what happened and when, as its thread would.
namespace suceso = plataforma::escritorio::suceso;
using namespace std::chrono_literals;

class Vigia : public ::testing::Test {
protected:
    void SetUp() override {
        // These values outlive a test because they belong to the process; without the reset, a
        // panel left open or a pause left on would change the next test's result.
        isla::poner_zona(0, 0, 0, 0);
        isla::PANEL_ABIERTO = false;
        isla::RODEANDO = false;
        isla::ARRASTRANDO = false;
        isla::ENCIMA_EN_PAUSA = false;
        isla::ULTIMA_VENTANA = 0;
        isla::VENTANA_SOLTAR = 0;
        isla::SOLTAR_MOSTRADA = {};
        isla::poner_a_oscuras(false);
        app.monitor = Monitor{0, 0, 1920, 1080, 1.0};
        app.ventanas["isla"].nativa = ISLA;
        // 400 is the centred place on this monitor, (1920 - 1120) / 2, so a look finds nothing to
        // correct unless a test moves the window.
        app.ventanas["isla"].posicion = Posicion{400, 0};
        escritorio.delante = 5;
        escritorio.raton = Puntero{1500, 900, false, false};
    }
    // One look, `ms` after the start, with what happened since the last one.
    void mirar(unsigned que = suceso::movimiento, int ms = -1) {
        // A time given is absolute, counted from the start; without one the clock moves on by one
        // PASO from the previous look. A test that mixes both continues from the last absolute
        // time.
        if (ms >= 0) ahora = inicio + std::chrono::milliseconds(ms);
        else ahora += isla::PASO;
        isla::tick(v, app, escritorio, que, ahora);
    }
    void puntero(double x, double y, bool boton = false) { escritorio.raton = Puntero{x, y, boton, false}; }
    // The drop window's calls only.
    std::vector<std::string> soltar() {
        std::vector<std::string> r;
        for (auto& l : escritorio.llamadas())
            if (!l.starts_with("encima")) r.push_back(l);
        return r;
    }
    // When the next look is due, in ms from the start; -1 for none.
    long long proxima() {
        // Asks with the time of the last look, so the answer reflects what that look left
        // scheduled.
        auto p = isla::proxima(v, ahora);
        return p ? std::chrono::duration_cast<std::chrono::milliseconds>(*p - inicio).count() : -1;
    }
    int encimas() {
        int n = 0;
        for (const auto& l : escritorio.llamadas()) n += l == "encima 77";
        // Forgets every recorded desktop call, not just those counted, so each use counts since
        // the previous one and the drop window's calls go too.
        escritorio.olvidar();
        return n;
    }

    AplicacionFalsa app;
    EscritorioFalso escritorio;
    isla::Vigia v;
    const isla::Instante inicio = isla::Reloj::now();
    isla::Instante ahora = inicio;
};

TEST(IslaColocacion, CentradaArribaDelMonitorPrincipal) {
    struct Caso {
        Monitor m;
        double x, y;
    };
    // The monitor is in physical pixels and the result in logical ones. For 1920 at scale 1.5 the
    // width is 1280 and x is (1280 - 1120) / 2 = 80; for the last case, 3840 / 2 gives x = 400 and
    // the offset 200 / 2 gives y = 100.
    const Caso casos[] = {
        {{0, 0, 1920, 1080, 1.5}, 80, 0},
        {{0, 0, 2560, 1440, 1.25}, 464, 0},
        {{1920, 0, 1920, 1080, 1.0}, 2320, 0},
        {{0, 200, 3840, 2160, 2.0}, 400, 100},
    };
    for (const auto& c : casos) {
        auto p = isla::colocacion(c.m);
        EXPECT_DOUBLE_EQ(p.x, c.x);
        EXPECT_DOUBLE_EQ(p.y, c.y);
        EXPECT_EQ(p.ancho, 1120);
        EXPECT_EQ(p.alto, 700);
    }

    AplicacionFalsa app;
    app.ventanas["isla"];
    isla::colocar_isla(app);
    EXPECT_TRUE(app.operaciones.empty()) << "sin monitor no se toca la ventana";
    app.monitor = Monitor{0, 0, 1920, 1080, 1.5};
    isla::colocar_isla(app);
    EXPECT_EQ(app.operaciones, (std::vector<std::string>{"tamano isla 1120x700", "posicion isla 80,0"}));
}

// The tolerance of 2 px applies sideways and is inclusive, in both directions. Downwards a single
// pixel already counts as out of place.
TEST(IslaColocacion, SoloSeCorrigeLaDerivaMayorQueLaTolerancia) {
    const Monitor m{0, 0, 1920, 1080, 1.0};  // expected at x = 400, y = 0
    EXPECT_FALSE(isla::fuera_de_sitio(m, {400, 0}));
    EXPECT_FALSE(isla::fuera_de_sitio(m, {402, 0}));
    EXPECT_FALSE(isla::fuera_de_sitio(m, {398, 0}));
    EXPECT_TRUE(isla::fuera_de_sitio(m, {403, 0}));
    EXPECT_TRUE(isla::fuera_de_sitio(m, {400, 1}));
}

TEST(IslaZona, BordesDentroYNanFuera) {
    const isla::Zona z{10, 0, 200, 40};
    EXPECT_TRUE(isla::dentro(z, 210, 40));
    EXPECT_TRUE(isla::dentro(z, 10, 0));
    EXPECT_FALSE(isla::dentro(z, 210.5, 40));
    EXPECT_FALSE(isla::dentro(z, 9.99, 20));
    // Comparisons with NaN are false, so neither a pointer nor a zone that could not be computed
    // may ever count as a hit.
    EXPECT_FALSE(isla::dentro(z, std::nan(""), 20));
    EXPECT_FALSE(isla::dentro({std::nan(""), 0, 10, 10}, 5, 5));
    // The start value holds only the window's corner.
    EXPECT_TRUE(isla::dentro({}, 0, 0));
    EXPECT_FALSE(isla::dentro({}, 0.5, 0));
}

TEST_F(Vigia, SinZonaNuncaTomaElRatonNiAvisa) {
    // All three points lie over the island's window, which spans x 400 to 1520, yet outside the
    // empty zone. The window must let them through to whatever is beneath.
    for (double x : {400.0, 900.0, 1519.0}) {
        puntero(x, 30);
        mirar();
    }
    for (const auto& e : app.tomar_eventos()) EXPECT_NE(e.nombre, "isla-raton");
    for (const auto& op : app.operaciones) EXPECT_EQ(op.find("raton"), std::string::npos) << op;
}

TEST_F(Vigia, ElRatonEntraYSaleDeLaMuesca) {
    isla::poner_zona(460, 0, 200, 36);  // screen x 860..1060, y 0..36
    mirar();
    // Discards what the first look sent, so that the comparison below holds only the pointer's
    // crossings.
    app.tomar_eventos();
    puntero(1060, 36);  // right-bottom corner: inside
    mirar();
    // Still inside, so it adds no event: only a change of side is told, which leaves one true and
    // one false for the three moves.
    puntero(1000, 20);
    mirar();
    puntero(1061, 20);
    mirar();
    EXPECT_EQ(nombres(app.tomar_eventos()), (std::vector<std::string>{"isla-raton true", "isla-raton false"}));
    EXPECT_EQ(app.operaciones.back(), "raton isla ignora");
    EXPECT_EQ(app.operaciones[app.operaciones.size() - 2], "raton isla acepta");
    // The notch growing under a still pointer: the new rectangle alone brings it in.
    puntero(1000, 50);
    mirar();
    isla::poner_zona(460, 0, 200, 60);
    mirar(suceso::aviso);
    EXPECT_EQ(nombres(app.tomar_eventos()), (std::vector<std::string>{"isla-raton true"}));
}

TEST_F(Vigia, ConvierteElPunteroAPixelesLogicosDeLaVentana) {
    app.ventanas["isla"].posicion = Posicion{100, 50};
    app.ventanas["isla"].escala = 2.0;
    // At scale 2 this monitor starts at -350 and is 1920 wide in logical pixels; -350 + 400 = 50,
    // which is 100 in physical ones, the window's x. Otherwise the look might move the window.
    app.monitor = Monitor{-700, 50, 3840, 1080, 2.0};  // so the window is in place
    isla::RODEANDO = true;
    puntero(101, 70);
    mirar(0);
    ASSERT_EQ(isla::proxima(v, ahora), ahora + isla::PASO) << "while circling it looks every 30 ms";
    mirar(0);
    auto ev = app.tomar_eventos();
    ASSERT_EQ(ev.size(), 2u) << "also when the pointer does not move";
    EXPECT_EQ(ev[0].nombre, "isla-puntero");
    // The offset from the window's corner is divided by its scale: (101 - 100) / 2 = 0.5 and (70 -
    // 50) / 2 = 10.
    EXPECT_EQ(ev[0].carga, R"({"x":0.5,"y":10.0})");
}

TEST_F(Vigia, VuelveASuSitioCuandoSeMueve) {
    app.ventanas["isla"].posicion = Posicion{402, 0};
    mirar();
    EXPECT_TRUE(app.operaciones.empty()) << "2 px is within the tolerance";
    app.ventanas["isla"].posicion = Posicion{403, 0};
    mirar();
    EXPECT_TRUE(app.operaciones.empty()) << "the geometry is read when the window or the screen moves";
    // The same drift of 3 px that the previous look ignored is now corrected, because this
    // happening makes the watcher read the geometry again.
    mirar(suceso::geometria);
    EXPECT_EQ(app.operaciones, (std::vector<std::string>{"tamano isla 1120x700", "posicion isla 400,0"}));
    EXPECT_EQ(app.ventanas["isla"].posicion->x, 400);
    // A geometry that cannot be read is asked again 30 ms later.
    app.ventanas["isla"].escala = std::nullopt;
    mirar(suceso::geometria);
    EXPECT_FALSE(v.geometria);
    EXPECT_EQ(isla::proxima(v, ahora), ahora + isla::PASO);
}

TEST_F(Vigia, LaInactividadSeLeeCuandoVenceYSeAcabaConLaPrimeraEntrada) {
    escritorio.delante = 0;  // nothing comes to the front: no keep-on-top follow-ups
    // In milliseconds. The limit is 300 000, five minutes, so 299 000 leaves 1000 until the next
    // reading is due.
    escritorio.inactivo = 299'000;
    mirar(0, 0);  // the first look reads it: idle in one second
    EXPECT_EQ(proxima(), 1000) << "no clock at rest: only the idle time's due moment";
    escritorio.inactivo = 300'000;
    // The idle time already stands at the limit here, but a look caused by input does not read it
    // while the island counts as active; the due moment at 1000 does.
    mirar(suceso::movimiento, 999);
    EXPECT_TRUE(app.tomar_eventos().empty()) << "input while active: nothing to read";
    mirar(0, 1000);
    EXPECT_EQ(nombres(app.tomar_eventos()), (std::vector<std::string>{"isla-inactiva true"}));
    EXPECT_EQ(proxima(), -1) << "idle: asleep until some input";
    escritorio.inactivo = 10;
    mirar(0, 60'000);
    EXPECT_TRUE(app.tomar_eventos().empty());
    mirar(suceso::tecla, 60'030);
    EXPECT_EQ(nombres(app.tomar_eventos()), (std::vector<std::string>{"isla-inactiva false"}));
    // The last input was 10 ms before this look, so the next reading is due at 60 030 + 300 000 -
    // 10 = 360 020. The look at 400 000 below is past that and does read.
    EXPECT_EQ(proxima(), 60'030 + 300'000 - 10);
    escritorio.inactivo = std::nullopt;  // cannot be read: counts as active
    mirar(0, 400'000);
    EXPECT_TRUE(app.tomar_eventos().empty());

    // Without input happenings the idle time is looked at about once a second, as on a clock.
    isla::Vigia sin;
    sin.con_entrada = false;
    escritorio.inactivo = 400'000;
    isla::tick(sin, app, escritorio, 0, inicio);
    EXPECT_EQ(nombres(app.tomar_eventos()), (std::vector<std::string>{"isla-inactiva true"}));
    // With no input happenings to wake it, this watcher keeps coming back every PASO, even while
    // idle, when the other one sleeps without a limit.
    EXPECT_EQ(isla::proxima(sin, inicio), inicio + isla::PASO);
    escritorio.inactivo = 5;
    isla::tick(sin, app, escritorio, 0, inicio + 1000ms);
    EXPECT_EQ(nombres(app.tomar_eventos()), (std::vector<std::string>{"isla-inactiva false"}));
}

TEST_F(Vigia, ClicFueraConPanelAbiertoAvisaUnaVezPorPulsacion) {
    isla::poner_zona(460, 0, 200, 36);
    // The button is already down at the first look, which only takes note of it. A press needs a
    // change from up to down, or a press happening, seen later.
    puntero(100, 500, true);
    isla::PANEL_ABIERTO = true;
    mirar();
    mirar();
    EXPECT_TRUE(app.tomar_eventos().empty()) << "a button held when the watcher starts is no new press";
    puntero(100, 500, false);
    mirar(suceso::suelta);
    puntero(100, 500, true);
    mirar(suceso::pulsacion);
    for (int i = 0; i < 4; ++i) mirar();
    puntero(100, 500, false);
    mirar(suceso::suelta);
    escritorio.raton = Puntero{100, 500, false, true};  // right button
    mirar(suceso::pulsacion);
    // One event for the left press, despite four more looks while it was held, and one for the
    // right press.
    EXPECT_EQ(nombres(app.tomar_eventos()), (std::vector<std::string>{"isla-fuera null", "isla-fuera null"}));
    // A click that came and went between two looks still counts, once.
    puntero(100, 500, false);
    mirar(suceso::suelta);
    // Both buttons read as up here, so only the happenings tell that a click took place. The plain
    // look after it must not count it again.
    mirar(suceso::pulsacion | suceso::suelta);
    mirar();
    EXPECT_EQ(nombres(app.tomar_eventos()), (std::vector<std::string>{"isla-fuera null"}));

    // With the panel closed there is nothing to dismiss, so the same press outside sends no event.
    isla::PANEL_ABIERTO = false;
    puntero(100, 500, false);
    mirar(suceso::suelta);
    puntero(100, 500, true);
    mirar(suceso::pulsacion);
    EXPECT_TRUE(app.tomar_eventos().empty());
}

TEST_F(Vigia, ArrastrarDesdeFueraMuestraLaVentanaDeSoltar) {
    isla::poner_zona(460, 0, 200, 36);
    isla::VENTANA_SOLTAR = 9;
    puntero(100, 500);
    mirar();
    // Where the press began decides everything that follows: it must be outside the notch for the
    // drop window to appear when the pointer reaches the notch.
    puntero(100, 500, true);  // press outside
    mirar(suceso::pulsacion);
    puntero(900, 10, true);  // dragged onto the notch
    mirar();
    puntero(950, 12, true);
    mirar();
    // The zone moved to screen coordinates: 400 + 460 = 860 across, with the size unchanged at
    // scale 1.
    EXPECT_EQ(soltar().back(), "mostrar 9 860,0 200x36");
    int mostradas = 0;
    for (const auto& l : soltar()) mostradas += l.starts_with("mostrar");
    EXPECT_EQ(mostradas, 1) << "the same rectangle is not shown again";

    isla::ARRASTRANDO = true;  // the drop target has a drag over it
    puntero(950, 12, false);
    mirar(suceso::suelta);
    // The button is up, but a drag over the target still holds the window open. Hiding it now
    // would take the target away before the drop is finished.
    EXPECT_TRUE(soltar().back().starts_with("mostrar"));
    isla::ARRASTRANDO = false;  // wakes the watcher, which then hides it
    mirar(suceso::aviso);
    EXPECT_EQ(soltar().back(), "ocultar 9");
    mirar(suceso::aviso);
    EXPECT_EQ(soltar().back(), "ocultar 9");
    escritorio.olvidar();

    // Started inside, out and back in: never shown.
    puntero(950, 12, true);
    mirar(suceso::pulsacion);
    puntero(100, 500, true);
    mirar();
    puntero(950, 12, true);
    mirar();
    for (const auto& l : soltar()) EXPECT_FALSE(l.starts_with("mostrar")) << l;
}

TEST_F(Vigia, SeMantieneEncimaTrasCadaCambioDeVentanaYDeApilado) {
    mirar(0, 0);  // 5 comes to the front
    EXPECT_EQ(encimas(), 1);
    EXPECT_EQ(isla::ULTIMA_VENTANA.load(), 5u);
    // Again 120, 300 and 750 ms after the change, each at its time, and then nothing on a clock.
    for (int ms : {0, 119, 120, 299, 300, 749, 750}) {
        EXPECT_EQ(proxima(), ms <= 120 ? 120 : ms <= 300 ? 300 : 750) << ms;
        mirar(0, ms);
        EXPECT_EQ(encimas(), ms == 120 || ms == 300 || ms == 750 ? 1 : 0) << ms;
    }
    EXPECT_EQ(proxima(), 300'000) << "left: the idle time's due moment";

    escritorio.delante = ISLA;  // the island itself in front
    mirar(suceso::delante, 2000);
    // The island coming to the front must not replace the remembered window, which stays the last
    // one that was not the island.
    EXPECT_EQ(isla::ULTIMA_VENTANA.load(), 5u);
    EXPECT_EQ(encimas(), 1);

    // Another window raised above the island: on top again; the same order written again (a window
    // manager that keeps something above) is no reason to try again.
    escritorio.en_pila = {ISLA, 8};
    mirar(suceso::apilado, 5000);
    EXPECT_EQ(encimas(), 1);
    // More than a second has passed since the try at 5000, so it is the unchanged order that stops
    // another try and not the one-second wait.
    mirar(suceso::apilado, 6100);
    EXPECT_EQ(encimas(), 0);
    escritorio.en_pila = {8, ISLA};
    mirar(suceso::apilado, 6200);
    EXPECT_EQ(encimas(), 0) << "already on top";
    escritorio.en_pila = {ISLA, 9};
    mirar(suceso::apilado, 6300);
    EXPECT_EQ(encimas(), 1);
    // Within a second of that try, the next waits for the second to pass.
    escritorio.en_pila = {ISLA, 9, 8};
    mirar(suceso::apilado, 6400);
    EXPECT_EQ(encimas(), 0);
    // The last try was at 6300, and the next may come 1000 ms later, at 7300. The raise is put off
    // until then, not dropped.
    EXPECT_EQ(proxima(), 7300);
    mirar(0, 7300);
    EXPECT_EQ(encimas(), 1);

    isla::ENCIMA_EN_PAUSA = true;
    escritorio.delante = 6;
    // Steps of 30 ms over a whole second pass the 120, 300 and 750 ms follow-ups, so a pause that
    // held back only the first try would be noticed.
    for (int ms = 10'000; ms <= 11'000; ms += 30) mirar(ms == 10'000 ? suceso::delante : 0, ms);
    escritorio.en_pila = {ISLA, 6};
    mirar(suceso::apilado, 12'000);
    EXPECT_EQ(encimas(), 0);
    // The pause stops the raising only; the window in front is still remembered.
    EXPECT_EQ(isla::ULTIMA_VENTANA.load(), 6u);
    isla::ENCIMA_EN_PAUSA = false;  // the dialog closed: back on top
    mirar(suceso::aviso, 13'000);
    EXPECT_EQ(encimas(), 1);
}

TEST_F(Vigia, NadaALaVistaDetieneLasPaginas) {
    mirar(0, 0);
    EXPECT_TRUE(app.paginas_a_la_vista);
    // The screen blanked (screen saver or DPMS) and back.
    escritorio.apagado = true;
    mirar(suceso::pantalla);
    EXPECT_FALSE(app.paginas_a_la_vista);
    escritorio.apagado = false;
    mirar(suceso::pantalla);
    EXPECT_TRUE(app.paginas_a_la_vista);
    // Locked, or a screen saver of the session on.
    isla::poner_a_oscuras(true);
    mirar(suceso::aviso);
    EXPECT_FALSE(app.paginas_a_la_vista);
    isla::poner_a_oscuras(false);
    mirar(suceso::aviso);
    EXPECT_TRUE(app.paginas_a_la_vista);
    // A full-screen window in front that covers the island, until the island is above it.
    escritorio.delante = 6;
    escritorio.completas.insert(6);
    // The rectangle matters along with the full-screen mark: it has to cover the island, which
    // spans x 400 to 1520, and the window has to be above it in the stack.
    escritorio.ventanas[6].geometria = plataforma::escritorio::Rect{0, 0, 1920, 1080};
    escritorio.en_pila = {ISLA, 6};
    mirar(suceso::delante);
    EXPECT_FALSE(app.paginas_a_la_vista);
    escritorio.en_pila = {6, ISLA};
    mirar(suceso::apilado);
    EXPECT_TRUE(app.paginas_a_la_vista);
    // On another monitor it covers nothing of the island.
    escritorio.en_pila = {ISLA, 6};
    escritorio.ventanas[6].geometria = plataforma::escritorio::Rect{1920, 0, 1920, 1080};
    mirar(suceso::apilado);
    EXPECT_TRUE(app.paginas_a_la_vista);
    int cambios = 0;
    for (const auto& op : app.operaciones) cambios += op.starts_with("paginas");
    // Three times hidden and three times back: screen off, session dark, full-screen window.
    // Neither the first look nor the window on the other monitor adds a call.
    EXPECT_EQ(cambios, 6) << "told only on a change";
}

TEST_F(Vigia, SinVentanaNoHaceNadaYVuelveAMirarCadaSegundo) {
    app.ventanas.clear();
    // Well past the idle limit, so the absence of events shows that the idle time is not reported
    // either while there is no window.
    escritorio.inactivo = 400'000;
    mirar(0, 0);
    EXPECT_TRUE(v.sin_ventana);
    EXPECT_EQ(isla::proxima(v, ahora), ahora + 1s);
    EXPECT_TRUE(app.tomar_eventos().empty());
    EXPECT_TRUE(escritorio.llamadas().empty());
}

[[noreturn]] void vigilante_en_reposo() {
    auto app = std::make_shared<AplicacionFalsa>();
    app->monitor = Monitor{0, 0, 1920, 1080, 1.0};
    app->ventanas["isla"].nativa = ISLA;
    app->ventanas["isla"].posicion = Posicion{400, 0};
    auto escritorio = std::make_shared<EscritorioFalso>();
    escritorio->delante = 5;
    escritorio->raton = Puntero{1500, 900, false, false};
    auto sucesos = std::make_shared<plataforma::escritorio::SucesosFalsos>();
    // The thread holds shared pointers of its own, since it is detached and runs on after this
    // function has stopped using them.
    std::thread([app, escritorio, sucesos] { isla::vigilar_isla(app, escritorio, sucesos); }).detach();
    bool ok = sucesos->esperar_esperas(1, 5s) && sucesos->seguida() == ISLA;
    // Settled: once the follow-ups of the first window in front are done, only the idle time's due
    // moment bounds the wait.
    bool quieto = false;
    for (int i = 0; i < 250 && ok && !quieto; ++i) {
        auto p = sucesos->plazos();
        // Over 60 s can only be the idle time's due moment, as the follow-ups wait 750 ms at most.
        // Polling goes on for up to 250 x 20 ms = 5 s.
        quieto = !p.empty() && p.back() && *p.back() > 60s;
        if (!quieto) std::this_thread::sleep_for(20ms);
    }
    ok = ok && quieto;
    const auto n = sucesos->plazos().size();
    isla::RODEANDO = true;
    // Three more waits give the watcher room to finish the long one and start on short ones; the
    // last recorded wait must then be no longer than one PASO.
    ok = ok && sucesos->esperar_esperas(n + 3, 5s);
    auto p = sucesos->plazos();
    ok = ok && p.back() && *p.back() <= isla::PASO;
    // Ends the child at once without running static destructors, which the watcher thread, still
    // running, could otherwise find half done. The exit code carries the result to the parent.
    std::_Exit(ok ? 0 : 1);
}

// The watcher's thread: at rest it sleeps with no clock but the idle time's due moment; circling
// wakes it and puts it on its 30 ms clock. In a child process: the thread never ends.
TEST(IslaVigilante, DuermeEnReposoYDespiertaConLoQueCambia) {
    EXPECT_EXIT(vigilante_en_reposo(), ::testing::ExitedWithCode(0), "");
}

TEST(IslaZona, EnPantallaCortaHaciaCeroYSatura) {
    isla::Geometria g{{100, 10}, 1.5};
    auto r = isla::zona_en_pantalla({10.9, 0.5, 200.7, 3e10}, g);
    // Each value is scaled, moved by the window's corner and then cut: 100 + 10.9 x 1.5 = 116.35
    // gives 116, 10 + 0.75 gives 10, and 200.7 x 1.5 = 301.05 gives 301. The height exceeds an int
    // and stops at its maximum.
    EXPECT_EQ(r, (plataforma::escritorio::Rect{116, 10, 301, std::numeric_limits<int>::max()}));
    // The result is 0 and not the corner's 100, so the conversion happens after the corner is
    // added. The same holds for the minimum below, which would otherwise be 10 higher.
    EXPECT_EQ(isla::zona_en_pantalla({std::nan(""), -3e10, 1, 1}, g).x, 0);
    EXPECT_EQ(isla::zona_en_pantalla({std::nan(""), -3e10, 1, 1}, g).y, std::numeric_limits<int>::min());
}

TEST(IslaEventos, CargasExactas) {
    AplicacionFalsa app;
    isla::abrir_panel(app, "clave");
    isla::emitir_actividad(app, std::nullopt);
    isla::emitir_actividad(app, "escuchando");
    isla::emitir_gesto(app, "ups");
    isla::emitir_mostrar(app);
    isla::emitir_alternar(app);
    isla::emitir_escribir(app);
    EXPECT_EQ(nombres(app.tomar_eventos()), (std::vector<std::string>{
                                                 R"(isla-panel {"panel":"clave","solo":true})",
                                                 R"(isla-actividad {"actividad":null})",
                                                 R"(isla-actividad {"actividad":"escuchando"})",
                                                 R"(isla-gesto {"gesto":"ups"})",
                                                 "isla-mostrar null",
                                                 "isla-alternar null",
                                                 "isla-escribir null",
                                             }));
    EXPECT_EQ(isla::musica_a_json(0), "nada");
    EXPECT_EQ(isla::musica_a_json(1), "musica");
    EXPECT_EQ(isla::musica_a_json(2), "video");
    // A value outside the known ones falls into the same case as 2.
    EXPECT_EQ(isla::musica_a_json(7), "video");
}

TEST(IslaMusica, PrimeroSiempreYLuegoSoloLosCambios) {
    AplicacionFalsa app;
    // Starts empty, which differs from every value, so the first reading is told whatever it is.
    // Of 2, 2, 0, 0, 1 the repeats are dropped and three events remain.
    std::optional<int> anterior;
    for (int q : {2, 2, 0, 0, 1}) isla::paso_musica(anterior, q, app);
    EXPECT_EQ(nombres(app.tomar_eventos()),
              (std::vector<std::string>{R"(isla-musica "video")", R"(isla-musica "nada")", R"(isla-musica "musica")"}));
}

// A voice state in miniature for the level meter.
struct VozFalsa {
    std::optional<std::string> actividad;
    float microfono = 0;
    std::optional<isla::EstadoAltavoz> altavoz;
    bool hablando = false;

    // The functions read the fields through this, so a change made between two steps is seen at
    // the next one, and the VozFalsa must outlive the source it hands out.
    isla::FuenteNivel fuente() {
        return {[this] { return actividad; }, [this] { return microfono; }, [this] { return altavoz; },
                [this] { return hablando; },
                [this](const std::function<void()>& al_limpiar) {
                    // The callback runs only if there was an activity to clear, so clearing twice
                    // tells it once.
                    if (actividad) {
                        actividad.reset();
                        al_limpiar();
                    }
                }};
    }
};

TEST(IslaNivel, GananciasYTope) {
    struct Caso {
        const char* actividad;
        float microfono;
        std::optional<isla::EstadoAltavoz> altavoz;
        const char* carga;
    };
    // The microphone's level is multiplied by 2.5 and the speaker's by 1.8, both capped at 1: 0.2
    // x 2.5 = 0.5 and 0.5 x 1.8 = 0.9, while 0.5 x 2.5 = 1.25 and 0.6 x 1.8 = 1.08 are cut to 1.0.
    const Caso casos[] = {
        {"escuchando", 0.5f, std::nullopt, "1.0"},
        {"escuchando", 0.2f, std::nullopt, "0.5"},
        {"hablando", 0, isla::EstadoAltavoz{true, 0.5f}, "0.9"},
        {"hablando", 0, isla::EstadoAltavoz{true, 0.6f}, "1.0"},
    };
    for (const auto& c : casos) {
        AplicacionFalsa app;
        VozFalsa voz{c.actividad, c.microfono, c.altavoz, false};
        isla::paso_nivel(voz.fuente(), app);
        auto ev = app.tomar_eventos();
        ASSERT_EQ(ev.size(), 1u) << c.actividad;
        EXPECT_EQ(ev[0].nombre, "isla-nivel");
        EXPECT_EQ(ev[0].carga, c.carga);
    }
    AplicacionFalsa app;
    // The microphone is at full level, so silence here shows that the activity decides whether a
    // level is sent.
    VozFalsa voz{"pensando", 1, std::nullopt, false};
    isla::paso_nivel(voz.fuente(), app);
    voz.actividad.reset();
    isla::paso_nivel(voz.fuente(), app);
    EXPECT_TRUE(app.tomar_eventos().empty());
}

TEST(IslaNivel, ElHablandoSeQuitaCuandoTerminaDeSonar) {
    AplicacionFalsa app;
    VozFalsa voz{"hablando", 0, isla::EstadoAltavoz{true, 0.1f}, false};
    isla::paso_nivel(voz.fuente(), app);
    voz.altavoz->pendiente = false;
    // Nothing is pending in the speaker, but speech is still under way, and either one is enough
    // to keep the activity.
    voz.hablando = true;
    isla::paso_nivel(voz.fuente(), app);
    EXPECT_EQ(voz.actividad, "hablando");
    voz.hablando = false;
    voz.altavoz.reset();
    isla::paso_nivel(voz.fuente(), app);
    EXPECT_FALSE(voz.actividad);
    auto ev = nombres(app.tomar_eventos());
    ASSERT_EQ(ev.size(), 4u);
    // The level drops to zero before the activity is cleared, so the meter is not left standing at
    // its last value.
    EXPECT_EQ(ev[2], "isla-nivel 0.0");
    EXPECT_EQ(ev[3], R"(isla-actividad {"actividad":null})");
}

TEST(IslaAvisos, CargasEIconos) {
    EXPECT_EQ(json::escribir(isla::carga_popup(std::nullopt, "Borrador en Gmail", "Listo", 3500)),
              R"({"icono":null,"titulo":"Borrador en Gmail","detalle":"Listo","ms":3500})");
    EXPECT_EQ(json::escribir(isla::carga_abriendo("Notas", std::string("data:image/png;base64,AA=="))),
              R"({"nombre":"Notas","icono":"data:image/png;base64,AA=="})");

    auto app = std::make_shared<AplicacionFalsa>();
    std::atomic<int> busquedas{0};
    isla::poner_buscador_de_iconos([&](std::string_view tipo, std::string_view origen) -> std::optional<std::string> {
        // Three outcomes are told apart below: an icon, no icon, which still sends the notice with
        // null, and an exception, which sends no notice at all.
        ++busquedas;
        if (origen == "/roto") throw std::runtime_error("sin icono");
        if (tipo == "file") return "data:image/png;base64,QQ==";
        return std::nullopt;
    });
    isla::hilo_popup(app, "T", "D", "", "", 10);
    EXPECT_EQ(busquedas.load(), 0) << "no origin, no lookup";
    isla::hilo_popup(app, "T", "D", "file", "/usr/bin/ls", 10);
    isla::hilo_abriendo(app, "id.desconocido", "app", "Algo");
    isla::hilo_popup(app, "T", "D", "file", "/roto", 10);  // the lookup failed: no notice
    // The finder refers to a counter local to this test, so it must be removed before the test
    // ends.
    isla::poner_buscador_de_iconos({});
    EXPECT_EQ(nombres(app->tomar_eventos()),
              (std::vector<std::string>{
                  R"(isla-popup {"icono":null,"titulo":"T","detalle":"D","ms":10})",
                  R"(isla-popup {"icono":"data:image/png;base64,QQ==","titulo":"T","detalle":"D","ms":10})",
                  R"(isla-abriendo {"nombre":"Algo","icono":null})",
              }));
    auto sin_buscador = isla::icono_en_hilo("file", "/x");
    // Two layers: the outer one says the lookup did not fail, the inner one that it found no icon.
    // Without a finder the answer is "no icon", not a failure.
    ASSERT_TRUE(sin_buscador);
    EXPECT_FALSE(*sin_buscador);
}

TEST(IslaAvisos, VuelvenEnSeguidaYSalenDesdeSuHilo) {
    auto app = std::make_shared<AplicacionFalsa>();
    isla::mostrar_popup(app, "T", "D", "", "", 5);
    isla::mostrar_abriendo(app, "", "file", "N");
    // The notices come from other threads, so the test polls for at most 200 x 10 ms = 2 s, taking
    // the lock for each look. Only the number is checked, as the two may arrive in either order.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard g(app->cerrojo);
            if (app->eventos.size() == 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard g(app->cerrojo);
    EXPECT_EQ(app->eventos.size(), 2u);
}

TEST(IslaFoco, RecuerdaLaVentanaDeDelanteMenosLaIsla) {
    AplicacionFalsa app;
    EscritorioFalso escritorio;
    estado::AppState estado;
    app.ventanas["isla"].nativa = ISLA;

    escritorio.delante = 5;
    isla::tomar_foco(app, estado, escritorio);
    EXPECT_EQ(estado.ventana_anterior.leer(), 5u);
    EXPECT_TRUE(app.ventanas["isla"].enfocada);

    escritorio.delante = ISLA;
    isla::tomar_foco(app, estado, escritorio);
    // The island was in front, so the slot keeps 5; storing the island itself would make giving
    // the focus back pointless.
    EXPECT_EQ(estado.ventana_anterior.leer(), 5u);

    escritorio.delante = 0;  // nothing in front empties the slot
    isla::tomar_foco(app, estado, escritorio);
    EXPECT_EQ(estado.ventana_anterior.leer(), 0u);

    app.ventanas["isla"].nativa = 0;  // the island's id cannot be read
    escritorio.delante = 8;
    isla::tomar_foco(app, estado, escritorio);
    escritorio.delante = 0;
    isla::tomar_foco(app, estado, escritorio);
    // Both ids are 0 in the second call, so "nothing in front" equals the unreadable island id and
    // counts as the island. The slot therefore keeps 8 instead of being emptied as above.
    EXPECT_EQ(estado.ventana_anterior.leer(), 8u);

    isla::devolver_foco(estado, escritorio);
    isla::devolver_foco(estado, escritorio);
    // Giving the focus back does not empty the slot, so a second call activates the same window
    // again. Only a slot holding 0 makes it do nothing.
    EXPECT_EQ(escritorio.llamadas(), (std::vector<std::string>{"activar 8", "activar 8"}));
    estado.ventana_anterior.poner(0);
    isla::devolver_foco(estado, escritorio);
    EXPECT_EQ(escritorio.llamadas().size(), 2u);
}

}  // namespace
}  // namespace kuvo
