// leer_pantalla and pulsar through the program's own services, on the private desktop's
// accessibility bus with the accessible GTK test window.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

namespace kuvo::herramientas {
namespace {

using namespace std::chrono_literals;

// The test window in a process of its own; it lives while its standard input is open, and its
// standard output says what was pressed.
class VentanaAccesible {
public:
    explicit VentanaAccesible(const std::string& titulo) {
        int entrada[2], salida[2];
        if (pipe(entrada) != 0 || pipe(salida) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(entrada[0], 0);
            dup2(salida[1], 1);
            close(entrada[1]);
            close(salida[0]);
            execl(KUVO_VENTANA_ACCESIBLE, KUVO_VENTANA_ACCESIBLE, titulo.c_str(), "5", nullptr);
            _exit(127);
        }
        close(entrada[0]);
        close(salida[1]);
        escribir_ = entrada[1];
        leer_ = salida[0];
    }
    ~VentanaAccesible() {
        terminar();
        if (leer_ >= 0) close(leer_);
        if (escribir_ >= 0) close(escribir_);
    }
    void terminar() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool esperar(const std::string& linea, std::chrono::milliseconds hasta = 5000ms) {
        auto fin = std::chrono::steady_clock::now() + hasta;
        for (;;) {
            for (std::size_t p; (p = pendiente_.find('\n')) != std::string::npos;) {
                std::string l = pendiente_.substr(0, p);
                pendiente_.erase(0, p + 1);
                if (l == linea) return true;
            }
            auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
            if (queda.count() <= 0) return false;
            pollfd pf{leer_, POLLIN, 0};
            if (poll(&pf, 1, static_cast<int>(queda.count())) <= 0) return false;
            char buf[512];
            ssize_t n = read(leer_, buf, sizeof buf);
            if (n <= 0) return false;
            pendiente_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int leer_ = -1, escribir_ = -1;
    std::string pendiente_;
};

std::string texto_de(const Resultado<Salida>& r) {
    if (!r) return "error: " + r.error().cadena();
    if (const auto* t = std::get_if<Salida::Texto>(&r->valor)) return t->texto;
    if (const auto* t = std::get_if<Salida::SinCambio>(&r->valor)) return t->texto;
    return "otra salida";
}

TEST(BrazosVentanasEscritorio, LeerPantallaYPulsarPorNumero) {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "sin escritorio privado";
    auto esc = plataforma::escritorio::x11();
    ASSERT_TRUE(esc);
    plataforma::escritorio::usar(*esc);
    auto bus = plataforma::accesibilidad::atspi(*esc);
    ASSERT_TRUE(bus) << bus.error().mensaje;
    plataforma::accesibilidad::usar(*bus);

    VentanaAccesible programa("Kuvo brazos accesible");
    ASSERT_TRUE(programa.esperar("listo", 10000ms));
    win::Ventana ventana = 0;
    for (int i = 0; i < 80 && !ventana; ++i) {
        for (const auto& w : win::ventanas_visibles())
            if (w.titulo == "Kuvo brazos accesible") ventana = w.hwnd;
        if (!ventana) std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(ventana, 0u);
    win::traer_al_frente(ventana);

    App app;
    app.app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    app.estado = std::make_shared<estado::AppState>();
    const Llamada llamada{app, 1, ""};

    // The window registers on the bus a moment after it shows.
    std::string lectura;
    for (int i = 0; i < 80 && lectura.find("botón «Abrir carpeta»") == std::string::npos; ++i) {
        lectura = texto_de(brazos::leer_pantalla(llamada, {""}));
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(lectura.starts_with("Ventana «Kuvo brazos accesible»\n")) << lectura;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lectura, m, std::regex(R"(\n\[(\d+)\] botón «Abrir carpeta»\n)"))) << lectura;
    const std::uint64_t numero = std::stoull(m[1]);

    const std::string pulsado = texto_de(brazos::pulsar(llamada, {numero, ""}));
    EXPECT_TRUE(pulsado.starts_with("Pulsé botón «Abrir carpeta»")) << pulsado;
    EXPECT_TRUE(programa.esperar("pulsado Abrir carpeta"));

    // The window gone, the same number presses nothing anywhere.
    programa.terminar();
    for (int i = 0; i < 50 && (*esc)->existe(ventana); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(texto_de(brazos::pulsar(llamada, {numero, ""})),
              "error: esa ventana ya no está: vuelve a leer la pantalla");

    plataforma::accesibilidad::usar(nullptr);
    plataforma::escritorio::usar(nullptr);
}

}  // namespace
}  // namespace kuvo::herramientas
