/*
 * Checks the reading and driving of another program's controls through the desktop's accessibility
 * bus, against a real window. The fixture opens the window, waits until its controls can be read
 * and keeps that list; its tests look a control up by its described line, act on it and then wait
 * for the line the program prints in reply. Two further tests need no such window: they read a
 * window id that the bus should not know, to check the error and how the first reading turns
 * accessibility on. The tests need a display and a session bus.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "plataforma/accesibilidad.hpp"
#include "plataforma/dbus.hpp"
#include "plataforma/escritorio.hpp"
#include "sistema/controles.hpp"
#include "tests/plataforma/ventana_accesible.hpp"

namespace kuvo::plataforma::accesibilidad {
namespace {

using namespace std::chrono_literals;

// Compares the whole described line, so kind, name and value or state must all match. Of several
// equal controls the first is returned, as a copy that outlives the list.
std::optional<controles::ControlVentana> buscar(const std::vector<controles::ControlVentana>& l, std::string_view linea) {
    for (const auto& c : l)
        if (controles::describir_ventana(c) == linea) return c;
    return std::nullopt;
}

class AccesibilidadReal : public prueba::ConVentanaAccesible {
protected:
    void SetUp() override {
        // A fatal failure inside abrir returns from abrir alone; the macro makes SetUp stop as
        // well. A skip is not a failure, so it needs its own check on the next line.
        ASSERT_NO_FATAL_FAILURE(abrir("Kuvo prueba accesible", 20));
        if (IsSkipped()) return;
        // The program registers on the bus a moment after it shows.
        auto l = prueba::reintentar([&]() -> std::optional<std::vector<controles::ControlVentana>> {
            auto r = controles::elementos_de_ventana(*a11y, ventana, true, 600);
            // A reading can succeed before the window's controls are there, so a known button has
            // to be in it before the list is accepted.
            if (r && buscar(*r, "botón «Botón 0»")) return *r;
            return std::nullopt;
        });
        ASSERT_TRUE(l) << "la ventana no apareció en el bus de accesibilidad";
        lista = *l;
    }

    // A snapshot from SetUp: it is not read again, so after a control moves its entry here still
    // describes the old place.
    std::vector<controles::ControlVentana> lista;
};

TEST_F(AccesibilidadReal, LeeLosControles) {
    for (const char* linea : {"campo «» = «kuvo.example.org/ruta»", "casilla «Recordarme» [x]", "texto «Etiqueta suelta»",
                              "botón «Abrir carpeta»",
                              "nodo «Carpeta»", "botón «Mini»", "botón «Botón 19»", "campo «» = «cebo.example.com»"})
        EXPECT_TRUE(buscar(lista, linea)) << linea << "\n" << [&] {
            std::string todo;
            for (const auto& c : lista) todo += controles::describir_ventana(c) + "\n";
            return todo;
        }();
    // Buttons without a name must be left out of the list, as nothing could tell them apart.
    for (const auto& c : lista) EXPECT_FALSE(c.tipo == "botón" && c.nombre.empty());
    auto sin_textos = controles::elementos_de_ventana(*a11y, ventana, false, 600);
    ASSERT_TRUE(sin_textos);
    EXPECT_FALSE(buscar(*sin_textos, "texto «Etiqueta suelta»"));
    // Exactly one entry fewer: the loose label is the one static text in the window, and leaving
    // texts out must not drop anything else.
    EXPECT_EQ(sin_textos->size() + 1, lista.size());

    // The address field outside the page, never the decoy inside it.
    EXPECT_EQ(controles::direccion_en_arbol(*a11y->leer(ventana, 20000)), "https://kuvo.example.org/ruta");
}

// A true result only says that the action was accepted, so each step also waits for the program's
// own line, which proves that the right control reacted.
TEST_F(AccesibilidadReal, PulsarNodoYFoco) {
    auto etiqueta = buscar(lista, "botón «Abrir carpeta»");
    ASSERT_TRUE(etiqueta);
    EXPECT_TRUE(controles::automatizar_ventana(a11y, ventana, *etiqueta, controles::activar_elemento));
    EXPECT_TRUE(programa->esperar("pulsado Abrir carpeta"));

    auto nodo = buscar(lista, "nodo «Carpeta»");
    ASSERT_TRUE(nodo);
    // The same action toggles the node. It starts folded, so the first call must expand it and the
    // second fold it; the order of the two waits depends on that.
    EXPECT_TRUE(controles::automatizar_ventana(a11y, ventana, *nodo, controles::activar_elemento));
    EXPECT_TRUE(programa->esperar("expandido"));
    EXPECT_TRUE(controles::automatizar_ventana(a11y, ventana, *nodo, controles::activar_elemento));
    EXPECT_TRUE(programa->esperar("plegado"));

    // The first entry has the focus from the start: the other one takes it.
    auto campo = buscar(lista, "campo «» = «cebo.example.com»");
    ASSERT_TRUE(campo);
    EXPECT_TRUE(controles::automatizar_ventana(a11y, ventana, *campo, controles::enfocar_elemento));
    EXPECT_TRUE(programa->esperar("foco cebo"));
}

// The entry taken from SetUp's list is used for all three attempts, so its saved position goes
// stale as the button moves. From the distances given below, the button starts at x 40: moving it
// to 70 is 30 px and still found, moving it to 81 is 41 px and too far.
TEST_F(AccesibilidadReal, PuntoFrenteABusqueda) {
    auto mini = buscar(lista, "botón «Mini»");
    ASSERT_TRUE(mini);
    // Still under its centre.
    EXPECT_TRUE(controles::automatizar_ventana(a11y, ventana, *mini, controles::activar_elemento));
    EXPECT_TRUE(programa->esperar("pulsado Mini"));
    // 30 px away: found by the search of the window.
    programa->orden("mover 70 40");
    // The move must be finished before the next attempt, or the button could still be found at its
    // former place.
    ASSERT_TRUE(programa->esperar("hecho"));
    EXPECT_TRUE(controles::automatizar_ventana(a11y, ventana, *mini, controles::activar_elemento));
    EXPECT_TRUE(programa->esperar("pulsado Mini"));
    // 41 px away: not found, the caller would click instead.
    programa->orden("mover 81 40");
    ASSERT_TRUE(programa->esperar("hecho"));
    EXPECT_FALSE(controles::automatizar_ventana(a11y, ventana, *mini, controles::activar_elemento));
    // Nothing is expected here, so the whole wait is spent; a short one keeps the test quick. It
    // relies on the two earlier presses having been consumed by the waits above.
    EXPECT_FALSE(programa->esperar("pulsado Mini", 300ms));
}

TEST(Accesibilidad, SinBusDaError) {
    // A window that is on no program of the bus answers an error within the bounds.
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "sin escritorio privado";
    auto e = escritorio::x11();
    ASSERT_TRUE(e);
    auto a = atspi(*e);
    ASSERT_TRUE(a);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE((*a)->leer(0x7fffff, 600));
    // Bounds the failure as well: a reader that hung on the missing window would hold up its
    // caller.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(Accesibilidad, LaPrimeraLecturaEnciendeLaAccesibilidadYLoDice) {
    // Programs started after it is on join the bus and can be read; it is said in the log once.
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "sin escritorio privado";
    auto c = dbus::conectar(dbus::Bus::sesion);
    ASSERT_TRUE(c);
    const dbus::Destino estado{"org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status"};
    // Asks the bus afresh on each call. A failed read counts as off.
    auto encendida = [&] {
        auto v = dbus::propiedad(**c, estado, "IsEnabled");
        return v && v->booleano();
    };
    // The setting belongs to the whole session and an earlier test may have turned it on, so it is
    // forced off to give a known start.
    ASSERT_TRUE(dbus::poner_propiedad(**c, estado, "IsEnabled", dbus::Variante::tomar(g_variant_new_boolean(FALSE))));
    ASSERT_FALSE(encendida());
    auto e = escritorio::x11();
    ASSERT_TRUE(e);
    // Each pass builds a new reader while the setting stays on in the bus. The second pass
    // therefore shows that silence comes from the state found there, not from something the first
    // reader remembers.
    for (int vez = 0; vez < 2; ++vez) {
        auto a = atspi(*e);
        ASSERT_TRUE(a);
        ::testing::internal::CaptureStderr();
        (void)(*a)->leer(0x7fffff, 600);
        (void)(*a)->leer(0x7fffff, 600);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(encendida());
        // The first reader turns it on; the next finds it on and says nothing.
        const std::string linea = "accesibilidad: activé la accesibilidad del escritorio";
        const auto aviso = log.find(linea);
        // One comparison covers both passes: in pass 0 the line must be found (true equals true),
        // in pass 1 it must be absent (false equals false).
        EXPECT_EQ(aviso != std::string::npos, vez == 0) << log;
        if (vez == 0) {
            // Searches from just past the first match. Two readings were made with this reader, so
            // a second match would mean that it announced the change twice.
            EXPECT_EQ(log.find(linea, aviso + 1), std::string::npos) << "once per reader: " << log;
        }
    }
}

}  // namespace
}  // namespace kuvo::plataforma::accesibilidad
