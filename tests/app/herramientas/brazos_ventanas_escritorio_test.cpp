// leer_pantalla and pulsar through the program's own services, on the private desktop's
// accessibility bus with the accessible GTK test window.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "app/estado/estado.hpp"
#include "app/herramientas/interno.hpp"
#include "app/main/despacho.hpp"
#include "app/win.hpp"
#include "plataforma/accesibilidad.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/shell_falso.hpp"
#include "tests/plataforma/ventana_accesible.hpp"

namespace kuvo::herramientas {
namespace {

using namespace std::chrono_literals;

// Reduces every outcome to one string, so that a failure shows up in the assertion message. Errors
// get a prefix; an answer with or without a change gives just its text.
std::string texto_de(const Resultado<Salida>& r) {
    if (!r) return "error: " + r.error().cadena();
    if (const auto* t = std::get_if<Salida::Texto>(&r->valor)) return t->texto;
    if (const auto* t = std::get_if<Salida::SinCambio>(&r->valor)) return t->texto;
    return "otra salida";
}

class BrazosVentanasEscritorio : public prueba::ConVentanaAccesible {};

TEST_F(BrazosVentanasEscritorio, LeerPantallaYPulsarPorNumero) {
    // A fatal failure or a skip inside abrir() returns only from abrir(). Both have to be checked
    // here, or the test would go on without a window.
    ASSERT_NO_FATAL_FAILURE(abrir("Kuvo brazos accesible", 5));
    if (IsSkipped()) return;
    plataforma::accesibilidad::usar(a11y);

    App app;
    app.app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    app.estado = std::make_shared<estado::AppState>();
    const Llamada llamada{app, 1, ""};

    // The window registers on the bus a moment after it shows.
    std::string lectura;
    // Reads again until the button appears, with at most 80 pauses of 100 ms. The assertions after
    // the loop report the last reading.
    for (int i = 0; i < 80 && lectura.find("botón «Abrir carpeta»") == std::string::npos; ++i) {
        lectura = texto_de(brazos::leer_pantalla(llamada, {""}));
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(lectura.starts_with("Ventana «Kuvo brazos accesible»\n")) << lectura;
    std::smatch m;
    // The number is taken from the reading because the button's position in the list is not fixed.
    // The newlines on both sides make the match a whole line.
    ASSERT_TRUE(std::regex_search(lectura, m, std::regex(R"(\n\[(\d+)\] botón «Abrir carpeta»\n)"))) << lectura;
    const std::uint64_t numero = std::stoull(m[1]);

    const std::string pulsado = texto_de(brazos::pulsar(llamada, {numero, ""}));
    EXPECT_TRUE(pulsado.starts_with("Pulsé botón «Abrir carpeta»")) << pulsado;
    // Confirmed by the window's own program, not just by the arm's answer.
    EXPECT_TRUE(programa->esperar("pulsado Abrir carpeta"));

    // The window gone, the same number presses nothing anywhere.
    programa->terminar();
    // Ending the program does not remove its window at once; pressing sooner could still find it.
    for (int i = 0; i < 50 && esc->existe(ventana); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(texto_de(brazos::pulsar(llamada, {numero, ""})),
              "error: esa ventana ya no está: vuelve a leer la pantalla");
}

}  // namespace
}  // namespace kuvo::herramientas
