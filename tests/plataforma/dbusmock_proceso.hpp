#pragma once
// A python3-dbusmock process for tests and benchmarks alike (no GoogleTest here): a template
// (networkmanager, bluez5, logind, upower) or a bare mock object, on the session bus, on the private
// system bus of scripts/con-bus-de-sistema or on a bus of the test's own. The process ends with
// the object.

#include <gio/gio.h>
#include <fcntl.h>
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

// Starts a program found on PATH with its output thrown away (dbusmock logs every call there):
// its pid, or -1.
inline pid_t lanzar_callado(std::vector<std::string> argumentos) {
    std::vector<char*> argv;
    for (auto& a : argumentos) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

class ProcesoDbusmock {
public:
    // `argumentos` follow "python3 -m dbusmock": {"--template", "logind"} or
    // {"com.kuvo.Prueba", "/prueba", "com.kuvo.Prueba"}. `nombre` is the bus name to wait for.
    ProcesoDbusmock(dbus::Bus bus, std::string nombre, std::vector<std::string> argumentos)
        : ProcesoDbusmock(bus, nullptr, std::move(nombre), std::move(argumentos)) {}
    // The same, watching the bus through `conexion` (a bus of the test's own, as DBUS_SYSTEM_BUS_ADDRESS
    // or DBUS_SESSION_BUS_ADDRESS names it) rather than the shared connection.
    ProcesoDbusmock(dbus::Bus bus, dbus::ConexionPtr conexion, std::string nombre, std::vector<std::string> argumentos)
        : bus_(bus), nombre_(std::move(nombre)), conexion_(std::move(conexion)) {
        // Never beside the machine's own services.
        if (bus == dbus::Bus::sistema && !dbus::bus_de_sistema_privado()) return;
        std::vector<std::string> a{"/usr/bin/python3", "-m", "dbusmock", bus == dbus::Bus::sistema ? "--system" : "--session"};
        a.insert(a.end(), argumentos.begin(), argumentos.end());
        pid_ = lanzar_callado(std::move(a));
        if (!conexion_) {
            auto c = dbus::conectar(bus_);
            if (!c) return;
            conexion_ = *c;
        }
        // A loaded machine can take a few seconds to start Python.
        for (int i = 0; i < 400 && pid_ > 0; ++i) {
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
    ~ProcesoDbusmock() { parar(); }
    ProcesoDbusmock(const ProcesoDbusmock&) = delete;
    ProcesoDbusmock& operator=(const ProcesoDbusmock&) = delete;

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

private:
    dbus::Bus bus_;
    std::string nombre_;
    pid_t pid_ = -1;
    bool listo_ = false;
    dbus::ConexionPtr conexion_;
};

}  // namespace kuvo::pruebas
