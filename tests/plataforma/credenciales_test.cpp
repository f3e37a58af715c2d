// The Secret Service store against a real keyring (scripts/con-llavero provides a private one), and
// its answer when no Secret Service is there at all.

#include <spawn.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/credenciales.hpp"

extern char** environ;

namespace kuvo::plataforma::credenciales {
namespace {

// A service of its own per run: the keyring may be the user's.
std::string servicio_de_prueba() { return "kuvo-prueba-" + std::to_string(::getpid()); }

class SecretServiceReal : public ::testing::Test {
protected:
    void SetUp() override {
        auto real = secret_service();
        auto sonda = real->leer(servicio, "sonda");
        if (!sonda) GTEST_SKIP() << "no hay Secret Service: " << sonda.error().cadena();
        almacen = std::move(real);
    }
    void TearDown() override {
        if (almacen) {
            (void)almacen->borrar(servicio, "gemini");
            (void)almacen->borrar(servicio, "tavily");
        }
    }

    std::string servicio = servicio_de_prueba();
    std::shared_ptr<Almacen> almacen;
};

TEST_F(SecretServiceReal, GuardaSustituyeLeeYBorra) {
    ASSERT_TRUE(almacen->guardar(servicio, "gemini", "  clave con ñ y 🔑 "));
    ASSERT_TRUE(almacen->guardar(servicio, "tavily", "otra"));
    // The store keeps the secret exactly; trimming belongs to the caller.
    auto leida = almacen->leer(servicio, "gemini");
    ASSERT_TRUE(leida) << leida.error().cadena();
    EXPECT_EQ(leida->value_or("-"), "  clave con ñ y 🔑 ");

    ASSERT_TRUE(almacen->guardar(servicio, "gemini", "nueva"));
    EXPECT_EQ(almacen->leer(servicio, "gemini")->value_or("-"), "nueva");
    EXPECT_EQ(almacen->leer(servicio, "tavily")->value_or("-"), "otra");
    // Another service with the same account is another entry.
    EXPECT_EQ(almacen->leer(servicio + "-otro", "gemini").value_or("x"), std::nullopt);

    ASSERT_TRUE(almacen->borrar(servicio, "gemini"));
    EXPECT_EQ(almacen->leer(servicio, "gemini").value_or("x"), std::nullopt);
    EXPECT_EQ(almacen->leer(servicio, "tavily")->value_or("-"), "otra");
    // Removing what is not there is no failure.
    EXPECT_TRUE(almacen->borrar(servicio, "gemini"));
}

TEST_F(SecretServiceReal, RechazaUnSecretoDemasiadoLargoSinMostrarlo) {
    // 1,280 UTF-16 units fit; one more does not. A character outside the BMP counts twice.
    EXPECT_TRUE(almacen->guardar(servicio, "gemini", std::string(1278, 'a') + "😀"));
    auto r = almacen->guardar(servicio, "gemini", std::string(1279, 'b') + "😀");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "la clave es demasiado larga para el almacén de credenciales");
    EXPECT_EQ(r.error().cadena().find("bbbb"), std::string::npos);
    EXPECT_EQ(almacen->leer(servicio, "gemini")->value_or("-"), std::string(1278, 'a') + "😀");
}

// A store that keeps what it read still sees what another client changes: a second store of the
// same process writes through the keyring alone, so only the keyring's own signals can tell the
// first one. Each step is awaited with a bound: the signal comes on the bus thread.
TEST_F(SecretServiceReal, VeLoQueCambiaOtroCliente) {
    auto otro = secret_service();
    const auto ve = [&](std::optional<std::string> esperado) {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            auto leida = almacen->leer(servicio, "gemini");
            if (leida && *leida == esperado) return true;
            if (std::chrono::steady_clock::now() > limite) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    struct Paso {
        const char* que;
        std::optional<std::string> secreto;  // none: the entry is removed
    };
    for (const Paso& p : {Paso{"creada", "primera"}, Paso{"cambiada", "segunda"}, Paso{"borrada", std::nullopt}}) {
        SCOPED_TRACE(p.que);
        ASSERT_TRUE(almacen->leer(servicio, "gemini"));  // read, so that it is kept
        ASSERT_TRUE(p.secreto ? otro->guardar(servicio, "gemini", *p.secreto) : otro->borrar(servicio, "gemini"));
        EXPECT_TRUE(ve(p.secreto));
    }
}

// Run in a child process whose session bus address leads nowhere (the parent's connection to the
// bus is cached for the life of the process).
TEST(SecretServiceSinBus, LeerNoEncuentraYGuardarFallaEnEspanol) {
    if (!std::getenv("KUVO_PRUEBA_SIN_BUS")) GTEST_SKIP() << "solo dentro de SecretServiceSinBus.EnOtroProceso";
    auto almacen = secret_service();
    const auto inicio = std::chrono::steady_clock::now();
    auto leida = almacen->leer("kuvo-prueba", "gemini");
    ASSERT_FALSE(leida);
    EXPECT_EQ(leida.error().mensaje, "no se pudo leer la clave del almacén de credenciales");
    auto guardada = almacen->guardar("kuvo-prueba", "gemini", "secreto-que-no-se-ve");
    ASSERT_FALSE(guardada);
    EXPECT_EQ(guardada.error().mensaje, "no se pudo guardar la clave en el almacén de credenciales");
    EXPECT_EQ(guardada.error().cadena().find("secreto-que-no-se-ve"), std::string::npos);
    EXPECT_FALSE(almacen->borrar("kuvo-prueba", "gemini"));
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(30));
}

TEST(SecretServiceSinBus, EnOtroProceso) {
    if (std::getenv("KUVO_PRUEBA_SIN_BUS")) GTEST_SKIP();
    std::vector<std::string> entorno;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("DBUS_SESSION_BUS_ADDRESS=") || v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") ||
            v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("GTEST_"))
            continue;
        entorno.emplace_back(v);
    }
    entorno.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kuvo-sin-bus");
    entorno.emplace_back("KUVO_PRUEBA_SIN_BUS=1");
    std::vector<char*> env;
    for (auto& s : entorno) env.push_back(s.data());
    env.push_back(nullptr);

    std::string programa = "/proc/self/exe";
    std::string filtro = "--gtest_filter=SecretServiceSinBus.LeerNoEncuentraYGuardarFallaEnEspanol";
    std::vector<char*> argv = {programa.data(), filtro.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, programa.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
    int estado = 0;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &estado, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limite) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &estado, 0);
            FAIL() << "el proceso hijo no terminó";
        }
        ::usleep(20000);
    }
    ASSERT_TRUE(WIFEXITED(estado));
    EXPECT_EQ(WEXITSTATUS(estado), 0);
}

}  // namespace
}  // namespace kuvo::plataforma::credenciales
