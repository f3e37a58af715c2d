// The program's shortcuts through the desktop's global shortcuts: binding, a hold shortcut's press
// and release driving push-to-talk with the same timings as the X11 keys, a keyed shortcut through
// the hook, the keys X11 still takes, and the fall back to X11 when the desktop says no.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/estado/estado.hpp"
#include "app/gancho/gancho.hpp"
#include "plataforma/atajos_globales.hpp"
#include "plataforma/atajos_globales_falsos.hpp"
#include "plataforma/teclado_falso.hpp"
#include "tests/plataforma/portal_simulado.hpp"

namespace kuvo::gancho {
namespace {

namespace tk = plataforma::teclado;
namespace ag = plataforma::atajos_globales;
using namespace std::chrono_literals;

// The program's shortcuts with recording services, over a keyboard from the desktop.
struct ConElEscritorio {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> hecho;
    std::vector<std::string> sin_escritorio;
    Instante ahora{std::chrono::seconds(100)};
    AppPtr app;
    AtajosSostenidos sostenidos;
    Teclado tabla;
    Vigia vigia;
    std::shared_ptr<tk::TecladoFalso> x11 = std::make_shared<tk::TecladoFalso>();
    std::shared_ptr<tk::Teclado> teclado;

    void anotar(std::string s) {
        std::lock_guard g(m);
        hecho.push_back(std::move(s));
        cv.notify_all();
    }
    std::vector<std::string> tomar() {
        std::lock_guard g(m);
        return std::exchange(hecho, {});
    }
    bool esperar(std::size_t n) {
        std::unique_lock g(m);
        return cv.wait_for(g, 20s, [&] { return hecho.size() >= n; });
    }

    explicit ConElEscritorio(std::shared_ptr<ag::AtajosGlobales> atajos, bool reloj_propio = true) {
        auto a = std::make_shared<App>();
        a->estado = *estado::AppState::nuevo(nullptr);
        if (reloj_propio) a->reloj = Reloj{nullptr, [this] { return ahora; }};
        auto& s = a->servicios;
        s.pulsar_voz = [this] { anotar("pulsar"); };
        s.soltar_voz = [this](bool c) { anotar(c ? "soltar cancelar" : "soltar enviar"); };
        s.alternar_isla = [this] { anotar("alternar"); };
        s.escribir = [this] { anotar("escribir"); };
        app = a;
        auto defs = definiciones(app);
        auto lista = del_escritorio(defs);
        instalar(std::move(defs), sostenidos, tabla, [](Trabajo) {});
        teclado = tk::del_escritorio(std::move(atajos), std::move(lista), x11, [this](const Error& e) {
            std::lock_guard g(m);
            sin_escritorio.push_back(e.mensaje);
            cv.notify_all();
        });
    }

    // Whether the desktop holds Win+T now: X11 is then no longer asked to take it.
    bool win_t_del_escritorio() {
        teclado->agarrar({{0x54, WIN}, {0x59, 0}});
        return x11->agarrados() == std::vector<tk::Agarre>{{0x59, 0}};
    }
    bool esperar_vinculo() {
        for (int i = 0; i < 2000; ++i) {
            if (win_t_del_escritorio()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // One watcher cycle, 5 ms later on the scripted clock; its jobs run here.
    void ciclo() {
        ahora += 5ms;
        std::vector<Trabajo> cola;
        vuelta_vigia(vigia, sostenidos, *teclado, app->reloj, [&](Trabajo t) { cola.push_back(std::move(t)); });
        for (auto& t : cola) t();
    }
    void ciclos(int n) {
        for (int i = 0; i < n; ++i) ciclo();
    }
    using L = std::vector<std::string>;
};

TEST(AtajosDelEscritorio, ListaYSugerencias) {
    auto app = std::make_shared<App>();
    auto lista = del_escritorio(definiciones(app));
    ASSERT_EQ(lista.size(), 10u);
    EXPECT_EQ(lista[0].id, "hablar");
    EXPECT_EQ(lista[0].descripcion, "Hablar con Kuvo (mantener pulsado)");
    EXPECT_EQ(lista[9].id, "panel-power");
    struct Caso {
        std::size_t i;
        std::string_view sugerencia;
    };
    for (auto [i, sugerencia] : {Caso{0, "ALT+Super_L"}, Caso{1, "CTRL+Super_L"}, Caso{2, "CTRL+Shift_L"}, Caso{3, "LOGO+t"},
                                 Caso{8, "LOGO+w"}})
        EXPECT_EQ(tk::sugerencia(lista[i].modificadores, lista[i].vk), sugerencia) << lista[i].id;
}

TEST(AtajosDelEscritorio, SostenerParaHablarConLosTiemposDeX11) {
    auto atajos = std::make_shared<ag::AtajosGlobalesFalsos>();
    ConElEscritorio e(atajos);
    ASSERT_TRUE(e.esperar_vinculo());
    EXPECT_EQ(atajos->vinculados().size(), 10u);
    e.ciclo();  // nothing held: the freshly installed shortcuts come free

    // Held: the press after 150 ms, the release when the desktop says the keys went up.
    atajos->pulsar("hablar");
    e.ciclos(30);
    EXPECT_TRUE(e.tomar().empty());
    e.ciclo();
    EXPECT_EQ(e.tomar(), (ConElEscritorio::L{"pulsar"}));
    e.ciclos(60);
    atajos->soltar("hablar");
    e.ciclo();
    EXPECT_EQ(e.tomar(), (ConElEscritorio::L{"soltar enviar"}));

    // Tapped: press and release at once, the turn cancelled and the island toggled.
    atajos->pulsar("hablar");
    e.ciclos(4);
    atajos->soltar("hablar");
    e.ciclo();
    EXPECT_EQ(e.tomar(), (ConElEscritorio::L{"pulsar", "soltar cancelar", "alternar"}));
    EXPECT_EQ(e.x11->mudas(), 0);  // the desktop took the keys: no silent key to cover them
}

TEST(AtajosDelEscritorio, UnaTeclaDelEscritorioPasaPorElGancho) {
    auto atajos = std::make_shared<ag::AtajosGlobalesFalsos>();
    ConElEscritorio e(atajos);
    ASSERT_TRUE(e.esperar_vinculo());
    std::vector<Trabajo> cola;
    Salidas salidas{[&](Trabajo t) { cola.push_back(std::move(t)); }, {}, {}};

    atajos->pulsar("escribir");
    auto abajo = e.teclado->esperar(2s);
    ASSERT_TRUE(abajo);
    EXPECT_EQ(abajo->vk, 0x54u);
    EXPECT_TRUE(abajo->pulsada);
    EXPECT_TRUE(procesar_tecla(e.tabla, *abajo, salidas));
    e.teclado->decidir(true);
    atajos->soltar("escribir");
    auto arriba = e.teclado->esperar(2s);
    ASSERT_TRUE(arriba);
    EXPECT_FALSE(arriba->pulsada);
    EXPECT_TRUE(procesar_tecla(e.tabla, *arriba, salidas));
    for (auto& t : cola) t();
    EXPECT_EQ(e.tomar(), (ConElEscritorio::L{"escribir"}));
    EXPECT_TRUE(e.x11->decisiones().empty());  // never X11's press to let go
    EXPECT_FALSE(e.teclado->esperar(0ms));
}

TEST(AtajosDelEscritorio, SinElEscritorioTodoVuelveAX11) {
    {
        auto atajos = std::make_shared<ag::AtajosGlobalesFalsos>();
        atajos->error = Error("no se aceptaron los atajos en el escritorio");
        ConElEscritorio e(atajos);
        {
            std::unique_lock g(e.m);
            ASSERT_TRUE(e.cv.wait_for(g, 20s, [&] { return !e.sin_escritorio.empty(); }));
        }
        EXPECT_EQ(e.sin_escritorio, (std::vector<std::string>{"no se aceptaron los atajos en el escritorio"}));
        EXPECT_FALSE(e.win_t_del_escritorio());
        tk::Teclas t;
        t.set(0x5B).set(0x12);
        e.x11->poner_teclas(t);
        EXPECT_EQ(tk::mascara_de(e.teclado->teclas()), WIN | ALT);
    }
    // Bound, then the desktop ends the session while the shortcut is held: it reads as released.
    auto atajos = std::make_shared<ag::AtajosGlobalesFalsos>();
    ConElEscritorio e(atajos);
    ASSERT_TRUE(e.esperar_vinculo());
    e.ciclo();
    atajos->pulsar("hablar");
    e.ciclos(31);
    EXPECT_EQ(e.tomar(), (ConElEscritorio::L{"pulsar"}));
    e.ciclos(60);
    atajos->cerrar();
    e.ciclo();
    EXPECT_EQ(e.tomar(), (ConElEscritorio::L{"soltar enviar"}));
    EXPECT_EQ(e.sin_escritorio, (std::vector<std::string>{"el escritorio cerró la sesión de atajos globales"}));
    EXPECT_FALSE(e.win_t_del_escritorio());
}

// The whole road against the mock portal, on the real clock: the desktop's press is reported after
// the hold time and a long hold sends the turn.
TEST(AtajosDelEscritorio, ElPortalPulsaYSueltaParaHablar) {
    pruebas::PortalSimulado portal;
    ASSERT_TRUE(portal.listo()) << "dbusmock did not start";
    auto atajos = ag::portal(portal.conexion());
    ASSERT_TRUE(atajos);
    ConElEscritorio e(*atajos, false);
    ASSERT_TRUE(e.esperar_vinculo());
    EXPECT_EQ(portal.llamadas("GlobalShortcuts.BindShortcuts").size(), 1u);

    std::atomic<bool> seguir{true};
    std::thread vigilante([&] {
        while (seguir.load()) {
            std::vector<Trabajo> cola;
            vuelta_vigia(e.vigia, e.sostenidos, *e.teclado, e.app->reloj, [&](Trabajo t) { cola.push_back(std::move(t)); });
            for (auto& t : cola) t();
            e.teclado->esperar_tecla(5ms);
        }
    });
    // A combination already held when the shortcuts are installed counts only once let go: the
    // watcher must see the keys up before the press.
    auto ha_mirado = [&] {
        std::lock_guard g(e.sostenidos.cerrojo);
        return e.vigia.vueltas > 0;
    };
    for (int i = 0; i < 2000 && !ha_mirado(); ++i) std::this_thread::sleep_for(10ms);
    if (!ha_mirado()) {
        seguir = false;
        vigilante.join();
        FAIL() << "the watcher never ran";
    }
    const auto pulsado = std::chrono::steady_clock::now();
    portal.control("Pulsar", g_variant_new("(s)", "hablar"));
    EXPECT_TRUE(e.esperar(1));
    EXPECT_GE(std::chrono::steady_clock::now() - pulsado, 150ms);
    std::this_thread::sleep_for(400ms);
    portal.control("Soltar", g_variant_new("(s)", "hablar"));
    EXPECT_TRUE(e.esperar(2));
    seguir = false;
    vigilante.join();
    EXPECT_EQ(e.tomar(), (ConElEscritorio::L{"pulsar", "soltar enviar"}));
}

}  // namespace
}  // namespace kuvo::gancho
