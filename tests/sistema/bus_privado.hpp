#pragma once
// A private bus for one test: its own dbus-daemon, given to the code under test as
// DBUS_SYSTEM_BUS_ADDRESS (or DBUS_SESSION_BUS_ADDRESS), with python3-dbusmock templates (logind,
// upower) started on it. The variable is put back as it was when the bus goes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/dbus.hpp"
#include "tests/plataforma/dbusmock.hpp"

namespace kuvo::prueba {

class BusPrivado {
public:
    explicit BusPrivado(plataforma::dbus::Bus bus = plataforma::dbus::Bus::sistema)
        : bus_(bus),
          variable_(bus == plataforma::dbus::Bus::sistema ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS") {
        std::string plantilla = (std::filesystem::temp_directory_path() / "kuvo-bus-XXXXXX").string();
        if (char* c = ::mkdtemp(plantilla.data())) carpeta_ = c;
        direccion_ = "unix:path=" + (carpeta_ / "bus").string();
        if (const char* v = std::getenv(variable_)) antes_ = v;
        // A bus with no service directories: nothing the desktop installs is started on it (the
        // accessibility bus, for one, would outlive the test and hold its output open).
        const auto config = carpeta_ / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>" << direccion_ << "</listen><auth>EXTERNAL</auth>"
                                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        demonio_ = pruebas::lanzar_callado({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"});
        for (int i = 0; i < 100 && !std::filesystem::exists(carpeta_ / "bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::setenv(variable_, direccion_.c_str(), 1);
        auto c = plataforma::dbus::conectar_a(direccion_);
        if (c) conexion = *c;
    }
    ~BusPrivado() {
        // The mocks go while their bus is still there to see their names leave.
        simulacros_.clear();
        conexion.reset();
        if (demonio_ > 0) {
            ::kill(demonio_, SIGTERM);
            ::waitpid(demonio_, nullptr, 0);
        }
        if (antes_) ::setenv(variable_, antes_->c_str(), 1);
        else ::unsetenv(variable_);
        std::error_code ec;
        std::filesystem::remove_all(carpeta_, ec);
    }
    BusPrivado(const BusPrivado&) = delete;
    BusPrivado& operator=(const BusPrivado&) = delete;

    bool listo() const { return conexion != nullptr; }

    // Starts dbusmock's template and waits until it owns its name.
    bool plantilla(const std::string& nombre, const std::string& servicio) {
        if (!conexion) return false;
        simulacros_.push_back(std::make_unique<pruebas::Simulacro>(bus_, conexion, servicio,
                                                                   std::vector<std::string>{"--template", nombre}));
        return simulacros_.back()->listo();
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
    plataforma::dbus::Bus bus_;
    const char* variable_;
    std::filesystem::path carpeta_;
    std::string direccion_;
    std::optional<std::string> antes_;
    pid_t demonio_ = -1;
    std::vector<std::unique_ptr<pruebas::Simulacro>> simulacros_;
};

}  // namespace kuvo::prueba
