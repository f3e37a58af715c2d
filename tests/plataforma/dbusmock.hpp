#pragma once
// python3-dbusmock services for the tests: a template (networkmanager, bluez5, logind) or a bare
// mock object, on the session bus or on the private system bus of scripts/con-bus-de-sistema. The
// process ends with the object.

#include <gio/gio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/dbus.hpp"

extern char** environ;

namespace kuvo::pruebas {

namespace dbus = plataforma::dbus;

// Refuses (a loud failure, never a skip) when the system bus is the machine's own: a mocked power
// call that reached the real logind would power the machine off.
#define KUVO_EXIGIR_BUS_DE_SISTEMA_PRIVADO()                                                              \
    ASSERT_TRUE(::kuvo::plataforma::dbus::bus_de_sistema_privado())                                        \
        << "these tests need the private system bus: run them under scripts/con-bus-de-sistema"

class Simulacro {
public:
    // `argumentos` follow "python3 -m dbusmock": {"--template", "logind"} or
    // {"com.kuvo.Prueba", "/prueba", "com.kuvo.Prueba"}. `nombre` is the bus name to wait for.
    Simulacro(dbus::Bus bus, std::string nombre, std::vector<std::string> argumentos)
        : bus_(bus), nombre_(std::move(nombre)) {
        // Never beside the machine's own services.
        if (bus == dbus::Bus::sistema && !dbus::bus_de_sistema_privado()) return;
        std::vector<std::string> a{"/usr/bin/python3", "-m", "dbusmock", bus == dbus::Bus::sistema ? "--system" : "--session"};
        a.insert(a.end(), argumentos.begin(), argumentos.end());
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        auto c = dbus::conectar(bus_);
        if (!c) return;
        conexion_ = *c;
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            auto r = dbus::tiene_dueno(*conexion_, nombre_);
            if (r && *r) {
                listo_ = true;
                return;
            }
            int estado = 0;
            if (waitpid(pid_, &estado, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~Simulacro() { parar(); }
    Simulacro(const Simulacro&) = delete;
    Simulacro& operator=(const Simulacro&) = delete;

    bool listo() const { return listo_; }
    const dbus::ConexionPtr& conexion() const { return conexion_; }

    // Ends the service and waits until its name is gone (a dead service, for the failure paths).
    void parar() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int estado = 0;
        waitpid(pid_, &estado, 0);
        pid_ = -1;
        for (int i = 0; i < 100 && conexion_; ++i) {
            auto r = dbus::tiene_dueno(*conexion_, nombre_);
            if (!r || !*r) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // A call on the mock's control interface of `ruta` (a template may name its own).
    dbus::ResultadoBus<dbus::Variante> mock(const std::string& ruta, const char* metodo, GVariant* args,
                                            const char* interfaz = "org.freedesktop.DBus.Mock") {
        return dbus::llamar(*conexion_, {nombre_, ruta, interfaz}, metodo, dbus::Variante::tomar(args), nullptr,
                            std::chrono::milliseconds(5000));
    }

    // Replaces or adds a method whose body is Python (dbusmock's AddMethod).
    void metodo(const std::string& ruta, const std::string& interfaz, const std::string& nombre, const std::string& entrada,
                const std::string& salida, const std::string& codigo) {
        auto r = mock(ruta, "AddMethod",
                      g_variant_new("(sssss)", interfaz.c_str(), nombre.c_str(), entrada.c_str(), salida.c_str(),
                                    codigo.c_str()));
        ASSERT_TRUE(r) << r.error().nombre << ": " << r.error().mensaje;
    }

private:
    dbus::Bus bus_;
    std::string nombre_;
    pid_t pid_ = -1;
    bool listo_ = false;
    dbus::ConexionPtr conexion_;
};

}  // namespace kuvo::pruebas
