#include "app/isla.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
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

std::vector<std::string> nombres(const std::vector<AplicacionFalsa::Evento>& ev) {
    std::vector<std::string> n;
    for (const auto& e : ev) n.push_back(e.nombre + " " + e.carga);
    return n;
}

// An island window placed on a 1920 x 1080 monitor at scale 1, a desktop with another window in
// front and the pointer far from the island, and the process-wide values back at their start.
class Vigia : public ::testing::Test {
protected:
    void SetUp() override {
        isla::poner_zona(0, 0, 0, 0);
        isla::PANEL_ABIERTO = false;
        isla::RODEANDO = false;
        isla::ARRASTRANDO = false;
        isla::ENCIMA_EN_PAUSA = false;
        isla::ULTIMA_VENTANA = 0;
        isla::VENTANA_SOLTAR = 0;
        isla::SOLTAR_MOSTRADA = {};
        app.monitor = Monitor{0, 0, 1920, 1080, 1.0};
        app.ventanas["isla"].nativa = ISLA;
        app.ventanas["isla"].posicion = Posicion{400, 0};
        escritorio.delante = 5;
        escritorio.raton = Puntero{1500, 900, false, false};
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) isla::tick(v, app, escritorio);
    }
    void puntero(double x, double y, bool boton = false) { escritorio.raton = Puntero{x, y, boton, false}; }
    // The drop window's calls only.
    std::vector<std::string> soltar() {
        std::vector<std::string> r;
        for (auto& l : escritorio.llamadas())
            if (!l.starts_with("encima")) r.push_back(l);
        return r;
    }

    AplicacionFalsa app;
    EscritorioFalso escritorio;
    isla::Vigia v;
};

TEST(IslaColocacion, CentradaArribaDelMonitorPrincipal) {
    struct Caso {
        Monitor m;
        double x, y;
    };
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
    EXPECT_FALSE(isla::dentro(z, std::nan(""), 20));
    EXPECT_FALSE(isla::dentro({std::nan(""), 0, 10, 10}, 5, 5));
    // The start value holds only the window's corner.
    EXPECT_TRUE(isla::dentro({}, 0, 0));
    EXPECT_FALSE(isla::dentro({}, 0.5, 0));
}

TEST_F(Vigia, SinZonaNuncaTomaElRatonNiAvisa) {
    for (double x : {400.0, 900.0, 1519.0}) {
        puntero(x, 30);
        tick();
    }
    for (const auto& e : app.tomar_eventos()) EXPECT_NE(e.nombre, "isla-raton");
    for (const auto& op : app.operaciones) EXPECT_EQ(op.find("raton"), std::string::npos) << op;
}

TEST_F(Vigia, ElRatonEntraYSaleDeLaMuesca) {
    isla::poner_zona(460, 0, 200, 36);  // screen x 860..1060, y 0..36
    tick();
    app.tomar_eventos();
    puntero(1060, 36);  // right-bottom corner: inside
    tick();
    puntero(1000, 20);
    tick();
    puntero(1061, 20);
    tick();
    EXPECT_EQ(nombres(app.tomar_eventos()), (std::vector<std::string>{"isla-raton true", "isla-raton false"}));
    EXPECT_EQ(app.operaciones.back(), "raton isla ignora");
    EXPECT_EQ(app.operaciones[app.operaciones.size() - 2], "raton isla acepta");
}

TEST_F(Vigia, ConvierteElPunteroAPixelesLogicosDeLaVentana) {
    app.ventanas["isla"].posicion = Posicion{100, 50};
    app.ventanas["isla"].escala = 2.0;
    app.monitor = Monitor{-700, 50, 3840, 1080, 2.0};  // so the window is in place
    isla::RODEANDO = true;
    puntero(101, 70);
    tick();
    tick();
    auto ev = app.tomar_eventos();
    ASSERT_EQ(ev.size(), 2u) << "also when the pointer does not move";
    EXPECT_EQ(ev[0].nombre, "isla-puntero");
    EXPECT_EQ(ev[0].carga, R"({"x":0.5,"y":10.0})");
}

TEST_F(Vigia, VuelveASuSitioCuandoDeriva) {
    app.ventanas["isla"].posicion = Posicion{402, 0};
    tick();
    EXPECT_TRUE(app.operaciones.empty()) << "2 px is within the tolerance";
    app.ventanas["isla"].posicion = Posicion{403, 0};
    tick(98);
    EXPECT_TRUE(app.operaciones.empty()) << "the geometry is only checked every 100 ticks";
    tick();
    EXPECT_EQ(app.operaciones, (std::vector<std::string>{"tamano isla 1120x700", "posicion isla 400,0"}));
    EXPECT_EQ(app.ventanas["isla"].posicion->x, 400);
}

TEST_F(Vigia, AvisaDeLaInactividadUnaVezPorCambio) {
    escritorio.inactivo = 300'000;
    tick(32);
    EXPECT_TRUE(app.tomar_eventos().empty());
    tick();
    EXPECT_EQ(nombres(app.tomar_eventos()), (std::vector<std::string>{"isla-inactiva true"}));
    tick(33);
    EXPECT_TRUE(app.tomar_eventos().empty());
    escritorio.inactivo = 10;
    tick(33);
    EXPECT_EQ(nombres(app.tomar_eventos()), (std::vector<std::string>{"isla-inactiva false"}));
    escritorio.inactivo = std::nullopt;  // cannot be read: counts as active
    tick(66);
    EXPECT_TRUE(app.tomar_eventos().empty());
}

TEST_F(Vigia, ClicFueraConPanelAbiertoAvisaUnaVezPorPulsacion) {
    isla::poner_zona(460, 0, 200, 36);
    puntero(100, 500, true);
    isla::PANEL_ABIERTO = true;
    tick(3);
    EXPECT_TRUE(app.tomar_eventos().empty()) << "a button held when the watcher starts is no new press";
    puntero(100, 500, false);
    tick();
    puntero(100, 500, true);
    tick(5);
    puntero(100, 500, false);
    tick();
    escritorio.raton = Puntero{100, 500, false, true};  // right button
    tick();
    EXPECT_EQ(nombres(app.tomar_eventos()), (std::vector<std::string>{"isla-fuera null", "isla-fuera null"}));

    isla::PANEL_ABIERTO = false;
    puntero(100, 500, false);
    tick();
    puntero(100, 500, true);
    tick();
    EXPECT_TRUE(app.tomar_eventos().empty());
}

TEST_F(Vigia, ArrastrarDesdeFueraMuestraLaVentanaDeSoltar) {
    isla::poner_zona(460, 0, 200, 36);
    isla::VENTANA_SOLTAR = 9;
    puntero(100, 500);
    tick();
    puntero(100, 500, true);  // press outside
    tick();
    puntero(900, 10, true);  // dragged onto the notch
    tick();
    puntero(950, 12, true);
    tick();
    EXPECT_EQ(soltar().back(), "mostrar 9 860,0 200x36");
    int mostradas = 0;
    for (const auto& l : soltar()) mostradas += l.starts_with("mostrar");
    EXPECT_EQ(mostradas, 1) << "the same rectangle is not shown again";

    isla::ARRASTRANDO = true;  // the drop target has a drag over it
    puntero(950, 12, false);
    tick();
    EXPECT_TRUE(soltar().back().starts_with("mostrar"));
    isla::ARRASTRANDO = false;
    tick();
    EXPECT_EQ(soltar().back(), "ocultar 9");
    tick();
    EXPECT_EQ(soltar().back(), "ocultar 9");
    escritorio.olvidar();

    // Started inside, out and back in: never shown.
    puntero(950, 12, true);
    tick();
    puntero(100, 500, true);
    tick();
    puntero(950, 12, true);
    tick();
    for (const auto& l : soltar()) EXPECT_FALSE(l.starts_with("mostrar")) << l;
}

TEST_F(Vigia, SeMantieneEncimaTrasCadaCambioDeVentana) {
    auto encimas = [&] {
        int n = 0;
        for (const auto& l : escritorio.llamadas()) n += l == "encima 77";
        escritorio.olvidar();
        return n;
    };
    tick();  // 5 comes to the front
    EXPECT_EQ(encimas(), 1);
    EXPECT_EQ(isla::ULTIMA_VENTANA.load(), 5u);
    tick(25);  // unchanged for 4, 10 and 25 ticks; tick 33 not reached
    EXPECT_EQ(encimas(), 3);
    tick(7);  // tick 33
    EXPECT_EQ(encimas(), 1);

    escritorio.delante = ISLA;  // the island itself in front
    tick();
    EXPECT_EQ(isla::ULTIMA_VENTANA.load(), 5u);
    EXPECT_EQ(encimas(), 1);

    isla::ENCIMA_EN_PAUSA = true;
    escritorio.delante = 6;
    tick(40);
    EXPECT_EQ(encimas(), 0);
    EXPECT_EQ(isla::ULTIMA_VENTANA.load(), 6u);
}

TEST_F(Vigia, SinVentanaNoHaceNadaPeroCuentaVueltas) {
    app.ventanas.clear();
    escritorio.inactivo = 400'000;
    tick(33);
    EXPECT_EQ(v.vueltas, 33u);
    EXPECT_TRUE(app.tomar_eventos().empty());
    EXPECT_TRUE(escritorio.llamadas().empty());
}

TEST(IslaZona, EnPantallaCortaHaciaCeroYSatura) {
    isla::Geometria g{{100, 10}, 1.5};
    auto r = isla::zona_en_pantalla({10.9, 0.5, 200.7, 3e10}, g);
    EXPECT_EQ(r, (plataforma::escritorio::Rect{116, 10, 301, std::numeric_limits<int>::max()}));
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
    EXPECT_EQ(isla::musica_a_json(7), "video");
}

TEST(IslaMusica, PrimeroSiempreYLuegoSoloLosCambios) {
    AplicacionFalsa app;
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

    isla::FuenteNivel fuente() {
        return {[this] { return actividad; }, [this] { return microfono; }, [this] { return altavoz; },
                [this] { return hablando; },
                [this](const std::function<void()>& al_limpiar) {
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
    voz.hablando = true;
    isla::paso_nivel(voz.fuente(), app);
    EXPECT_EQ(voz.actividad, "hablando");
    voz.hablando = false;
    voz.altavoz.reset();
    isla::paso_nivel(voz.fuente(), app);
    EXPECT_FALSE(voz.actividad);
    auto ev = nombres(app.tomar_eventos());
    ASSERT_EQ(ev.size(), 4u);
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
    isla::poner_buscador_de_iconos({});
    EXPECT_EQ(nombres(app->tomar_eventos()),
              (std::vector<std::string>{
                  R"(isla-popup {"icono":null,"titulo":"T","detalle":"D","ms":10})",
                  R"(isla-popup {"icono":"data:image/png;base64,QQ==","titulo":"T","detalle":"D","ms":10})",
                  R"(isla-abriendo {"nombre":"Algo","icono":null})",
              }));
    auto sin_buscador = isla::icono_en_hilo("file", "/x");
    ASSERT_TRUE(sin_buscador);
    EXPECT_FALSE(*sin_buscador);
}

TEST(IslaAvisos, VuelvenEnSeguidaYSalenDesdeSuHilo) {
    auto app = std::make_shared<AplicacionFalsa>();
    isla::mostrar_popup(app, "T", "D", "", "", 5);
    isla::mostrar_abriendo(app, "", "file", "N");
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
    EXPECT_EQ(estado.ventana_anterior.leer(), 5u);

    escritorio.delante = 0;  // nothing in front empties the slot
    isla::tomar_foco(app, estado, escritorio);
    EXPECT_EQ(estado.ventana_anterior.leer(), 0u);

    app.ventanas["isla"].nativa = 0;  // the island's id cannot be read
    escritorio.delante = 8;
    isla::tomar_foco(app, estado, escritorio);
    escritorio.delante = 0;
    isla::tomar_foco(app, estado, escritorio);
    EXPECT_EQ(estado.ventana_anterior.leer(), 8u);

    isla::devolver_foco(estado, escritorio);
    isla::devolver_foco(estado, escritorio);
    EXPECT_EQ(escritorio.llamadas(), (std::vector<std::string>{"activar 8", "activar 8"}));
    estado.ventana_anterior.poner(0);
    isla::devolver_foco(estado, escritorio);
    EXPECT_EQ(escritorio.llamadas().size(), 2u);
}

}  // namespace
}  // namespace kuvo
