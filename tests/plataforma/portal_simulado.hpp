#pragma once
// The desktop portals of tests/plataforma/portal_simulado.py on a session bus of the test's own:
// start it with the template's parameters, drive it through its control interface and read the
// calls it received.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comun/json.hpp"
#include "plataforma/portal.hpp"
#include "tests/sistema/bus_privado.hpp"

namespace kuvo::pruebas {

class PortalSimulado {
public:
    explicit PortalSimulado(const Json& parametros = Json::object()) {
        if (!bus.listo()) return;
        simulacro_ = std::make_unique<Simulacro>(
            dbus::Bus::sesion, bus.conexion, std::string(plataforma::portal::SERVICIO),
            std::vector<std::string>{"--template", std::string(KUVO_RAIZ) + "/tests/plataforma/portal_simulado.py", "-p",
                                     json::escribir(parametros)});
    }

    bool listo() const { return simulacro_ && simulacro_->listo(); }
    const dbus::ConexionPtr& conexion() const { return bus.conexion; }

    // A method of the control interface: Pulsar, Soltar, PonerRespuesta, PonerUri, CerrarSesiones.
    void control(const char* metodo, GVariant* args) {
        auto r = simulacro_->mock(std::string(plataforma::portal::RUTA), metodo, args, "com.kuvo.PortalSimulado");
        ASSERT_TRUE(r) << r.error().nombre << ": " << r.error().mensaje;
    }

    // The arguments of each call of "Interface.Method", oldest first.
    std::vector<dbus::Variante> llamadas(const std::string& nombre) {
        return simulacro_->llamadas(std::string(plataforma::portal::RUTA), nombre);
    }

    // One argument of a recorded call, out of its variant box.
    static dbus::Variante argumento(const dbus::Variante& args, gsize i) {
        return dbus::Variante::tomar(g_variant_get_child_value(args.get(), i)).desenvuelta();
    }

    prueba::BusPrivado bus{dbus::Bus::sesion};

private:
    std::unique_ptr<Simulacro> simulacro_;
};

}  // namespace kuvo::pruebas
