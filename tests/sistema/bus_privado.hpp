#pragma once
// A private system bus for one test: its own dbus-daemon, given to the code under test as
// DBUS_SYSTEM_BUS_ADDRESS, with python3-dbusmock templates (logind, upower) started on it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/dbus.hpp"

extern char** environ;

namespace kuvo::prueba {

class BusPrivado {
public:
    BusPrivado() {
        std::string plantilla = (std::filesystem::temp_directory_path() / "kuvo-bus-XXXXXX").string();
        if (char* c = ::mkdtemp(plantilla.data())) carpeta_ = c;
        direccion_ = "unix:path=" + (carpeta_ / "bus").string();
        if (const char* v = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) antes_ = v;
        lanzar({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + direccion_});
        for (int i = 0; i < 100 && !std::filesystem::exists(carpeta_ / "bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", direccion_.c_str(), 1);
        auto c = plataforma::dbus::conectar_a(direccion_);
        if (c) conexion = *c;
    }
    ~BusPrivado() {
        conexion.reset();
        for (auto it = hijos_.rbegin(); it != hijos_.rend(); ++it) {
            ::kill(*it, SIGTERM);
            ::waitpid(*it, nullptr, 0);
        }
        if (antes_) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", antes_->c_str(), 1);
        else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        std::error_code ec;
        std::filesystem::remove_all(carpeta_, ec);
    }

    bool listo() const { return conexion != nullptr; }

    // Starts dbusmock's template and waits until it owns its name.
    bool plantilla(const std::string& nombre, const std::string& servicio) {
        lanzar({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", nombre});
        for (int i = 0; i < 200; ++i) {
            auto hay = plataforma::dbus::tiene_dueno(*conexion, servicio);
            if (hay && *hay) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // A call to the mock's control interface (or any other) on the private bus.
    plataforma::dbus::ResultadoBus<plataforma::dbus::Variante> llamar(const std::string& servicio,
                                                                      const std::string& ruta,
                                                                      const std::string& interfaz,
                                                                      const std::string& metodo, GVariant* args) {
        return plataforma::dbus::llamar(*conexion, {servicio, ruta, interfaz}, metodo,
                                        plataforma::dbus::Variante::tomar(args));
    }

    plataforma::dbus::ConexionPtr conexion;

private:
    void lanzar(std::vector<std::string> argumentos) {
        std::vector<char*> argv;
        for (auto& a : argumentos) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The mock logs every call on its output: keep the test's output readable.
        posix_spawn_file_actions_t acciones;
        posix_spawn_file_actions_init(&acciones);
        posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, argv[0], &acciones, nullptr, argv.data(), environ) == 0) hijos_.push_back(pid);
        posix_spawn_file_actions_destroy(&acciones);
    }

    std::filesystem::path carpeta_;
    std::string direccion_;
    std::optional<std::string> antes_;
    std::vector<pid_t> hijos_;
};

}  // namespace kuvo::prueba
