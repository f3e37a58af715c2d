#pragma once
// The accessible GTK test window (tests/programas/ventana_accesible.cpp) on the private desktop's
// accessibility bus: the window in a process of its own, and a fixture that shows it in front.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/win.hpp"
#include "plataforma/accesibilidad.hpp"
#include "plataforma/escritorio.hpp"

namespace kuvo::prueba {

using namespace std::chrono_literals;

// The window lives while its standard input is open, takes orders there and says on its standard
// output what was pressed.
class VentanaAccesible {
public:
    VentanaAccesible(const std::string& titulo, int botones) {
        int entrada[2], salida[2];
        if (pipe(entrada) != 0 || pipe(salida) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(entrada[0], 0);
            dup2(salida[1], 1);
            close(entrada[1]);
            close(salida[0]);
            std::string n = std::to_string(botones);
            execl(KUVO_VENTANA_ACCESIBLE, KUVO_VENTANA_ACCESIBLE, titulo.c_str(), n.c_str(), nullptr);
            _exit(127);
        }
        close(entrada[0]);
        close(salida[1]);
        escribir_ = entrada[1];
        leer_ = salida[0];
    }
    ~VentanaAccesible() {
        terminar();
        if (escribir_ >= 0) close(escribir_);
        if (leer_ >= 0) close(leer_);
    }
    VentanaAccesible(const VentanaAccesible&) = delete;
    VentanaAccesible& operator=(const VentanaAccesible&) = delete;

    void terminar() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    void orden(const std::string& s) {
        std::string l = s + "\n";
        [[maybe_unused]] auto n = write(escribir_, l.data(), l.size());
    }
    // Waits for a line; everything read before it is dropped.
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
    int escribir_ = -1, leer_ = -1;
    std::string pendiente_;
};

// Calls `f` until it answers something true, within a bound.
template <class F>
auto reintentar(F f, std::chrono::milliseconds hasta = 8000ms) {
    auto fin = std::chrono::steady_clock::now() + hasta;
    auto r = f();
    while (!r && std::chrono::steady_clock::now() < fin) {
        std::this_thread::sleep_for(100ms);
        r = f();
    }
    return r;
}

// The private desktop and its accessibility bus in use, with the test window shown and in front.
class ConVentanaAccesible : public ::testing::Test {
protected:
    // Skips without the private desktop. Call it under ASSERT_NO_FATAL_FAILURE and return when the
    // test is skipped.
    void abrir(const std::string& titulo, int botones) {
        const char* d = std::getenv("DISPLAY");
        if (!d || !*d || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "sin escritorio privado";
        auto e = plataforma::escritorio::x11();
        ASSERT_TRUE(e);
        esc = *e;
        plataforma::escritorio::usar(esc);
        auto a = plataforma::accesibilidad::atspi(esc);
        ASSERT_TRUE(a) << a.error().mensaje;
        a11y = *a;
        programa = std::make_unique<VentanaAccesible>(titulo, botones);
        ASSERT_TRUE(programa->esperar("listo", 10000ms));
        auto v = reintentar([&]() -> std::optional<win::Ventana> {
            for (const auto& w : win::ventanas_visibles())
                if (w.titulo == titulo) return w.hwnd;
            return std::nullopt;
        });
        ASSERT_TRUE(v);
        ventana = *v;
        win::traer_al_frente(ventana);
    }
    void TearDown() override {
        plataforma::accesibilidad::usar(nullptr);
        plataforma::escritorio::usar(nullptr);
    }

    std::shared_ptr<plataforma::escritorio::Escritorio> esc;
    std::shared_ptr<plataforma::accesibilidad::Accesibilidad> a11y;
    std::unique_ptr<VentanaAccesible> programa;
    win::Ventana ventana = 0;
};

}  // namespace kuvo::prueba
