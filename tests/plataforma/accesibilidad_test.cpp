#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/win.hpp"
#include "plataforma/accesibilidad.hpp"
#include "plataforma/dbus.hpp"
#include "plataforma/escritorio.hpp"
#include "sistema/controles.hpp"

namespace kuvo::plataforma::accesibilidad {
namespace {

using namespace std::chrono_literals;

// The test window in a process of its own, spoken to through its standard input and output.
class Programa {
public:
    Programa(const std::string& titulo, int botones) {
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
    ~Programa() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (escribir_ >= 0) close(escribir_);
        if (leer_ >= 0) close(leer_);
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

std::optional<controles::ControlVentana> buscar(const std::vector<controles::ControlVentana>& l, std::string_view linea) {
    for (const auto& c : l)
        if (controles::describir_ventana(c) == linea) return c;
    return std::nullopt;
}

class AccesibilidadReal : public ::testing::Test {
protected:
    void SetUp() override {
        const char* d = std::getenv("DISPLAY");
        if (!d || !*d || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "sin escritorio privado";
        auto e = escritorio::x11();
        ASSERT_TRUE(e);
        esc = *e;
        escritorio::usar(esc);
        auto a = atspi(esc);
        ASSERT_TRUE(a) << a.error().mensaje;
        a11y = *a;
        programa = std::make_unique<Programa>("Kuvo prueba accesible", 20);
        ASSERT_TRUE(programa->esperar("listo", 10000ms));
        auto v = reintentar([&]() -> std::optional<Ventana> {
            for (const auto& w : win::ventanas_visibles())
                if (w.titulo == "Kuvo prueba accesible") return w.hwnd;
            return std::nullopt;
        });
        ASSERT_TRUE(v);
        ventana = *v;
        win::traer_al_frente(ventana);
        // The program registers on the bus a moment after it shows.
        auto l = reintentar([&]() -> std::optional<std::vector<controles::ControlVentana>> {
            auto r = controles::elementos_de_ventana(*a11y, ventana, true, 600);
            if (r && buscar(*r, "botón «Botón 0»")) return *r;
            return std::nullopt;
        });
        ASSERT_TRUE(l) << "la ventana no apareció en el bus de accesibilidad";
        lista = *l;
    }
    void TearDown() override { escritorio::usar(nullptr); }

    std::shared_ptr<escritorio::Escritorio> esc;
    std::shared_ptr<Accesibilidad> a11y;
    std::unique_ptr<Programa> programa;
    Ventana ventana = 0;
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
    for (const auto& c : lista) EXPECT_FALSE(c.tipo == "botón" && c.nombre.empty());
    auto sin_textos = controles::elementos_de_ventana(*a11y, ventana, false, 600);
    ASSERT_TRUE(sin_textos);
    EXPECT_FALSE(buscar(*sin_textos, "texto «Etiqueta suelta»"));
    EXPECT_EQ(sin_textos->size() + 1, lista.size());

    // The address field outside the page, never the decoy inside it.
    EXPECT_EQ(controles::direccion_en_arbol(*a11y->leer(ventana, 20000)), "https://kuvo.example.org/ruta");
}

TEST_F(AccesibilidadReal, PulsarNodoYFoco) {
    auto etiqueta = buscar(lista, "botón «Abrir carpeta»");
    ASSERT_TRUE(etiqueta);
    EXPECT_TRUE(controles::automatizar_ventana(a11y, ventana, *etiqueta, controles::activar_elemento));
    EXPECT_TRUE(programa->esperar("pulsado Abrir carpeta"));

    auto nodo = buscar(lista, "nodo «Carpeta»");
    ASSERT_TRUE(nodo);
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

TEST_F(AccesibilidadReal, PuntoFrenteABusqueda) {
    auto mini = buscar(lista, "botón «Mini»");
    ASSERT_TRUE(mini);
    // Still under its centre.
    EXPECT_TRUE(controles::automatizar_ventana(a11y, ventana, *mini, controles::activar_elemento));
    EXPECT_TRUE(programa->esperar("pulsado Mini"));
    // 30 px away: found by the search of the window.
    programa->orden("mover 70 40");
    ASSERT_TRUE(programa->esperar("hecho"));
    EXPECT_TRUE(controles::automatizar_ventana(a11y, ventana, *mini, controles::activar_elemento));
    EXPECT_TRUE(programa->esperar("pulsado Mini"));
    // 41 px away: not found, the caller would click instead.
    programa->orden("mover 81 40");
    ASSERT_TRUE(programa->esperar("hecho"));
    EXPECT_FALSE(controles::automatizar_ventana(a11y, ventana, *mini, controles::activar_elemento));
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
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(Accesibilidad, LaPrimeraLecturaEnciendeLaAccesibilidadYLoDice) {
    // Programs started after it is on join the bus and can be read; it is said in the log once.
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "sin escritorio privado";
    auto c = dbus::conectar(dbus::Bus::sesion);
    ASSERT_TRUE(c);
    const dbus::Destino estado{"org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status"};
    auto encendida = [&] {
        auto v = dbus::propiedad(**c, estado, "IsEnabled");
        return v && v->booleano();
    };
    ASSERT_TRUE(dbus::poner_propiedad(**c, estado, "IsEnabled", dbus::Variante::tomar(g_variant_new_boolean(FALSE))));
    ASSERT_FALSE(encendida());
    auto e = escritorio::x11();
    ASSERT_TRUE(e);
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
        EXPECT_EQ(aviso != std::string::npos, vez == 0) << log;
        if (vez == 0) EXPECT_EQ(log.find(linea, aviso + 1), std::string::npos) << "once per reader: " << log;
    }
}

}  // namespace
}  // namespace kuvo::plataforma::accesibilidad
