#pragma once
// Calling commands as the bridge does, and a dispatcher ground with a store in memory and a fake
// application.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <utility>

#include "app/estado/estado.hpp"
#include "app/main/despacho.hpp"
#include "plataforma/shell_falso.hpp"
#include "sistema/datos/datos.hpp"

namespace kuvo::main::prueba {

// Starts a call with a reply and waits (bounded) for its one answer.
inline Respuesta esperar_respuesta(const std::function<void(Responder)>& llamada) {
    using namespace std::chrono_literals;
    auto p = std::make_shared<std::promise<Respuesta>>();
    auto f = p->get_future();
    llamada([p](Respuesta r) { p->set_value(std::move(r)); });
    if (f.wait_for(5s) != std::future_status::ready) return {false, "<sin respuesta>"};
    return f.get();
}

inline Respuesta llamar(const Gestionados& g, std::string_view nombre, Cuerpo args) {
    return esperar_respuesta([&](Responder r) { despachar(g, nombre, std::move(args), std::move(r)); });
}

// The shared state of a running program: its store in memory and a fake application.
class ConDatos : public ::testing::Test {
protected:
    void SetUp() override {
        auto d = datos::abrir_en_memoria();
        ASSERT_TRUE(d) << d.error().mensaje;
        auto s = estado::AppState::nuevo(*d);
        ASSERT_TRUE(s);
        g.estado = *s;
        g.app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    }
    datos::Datos& db() { return *g.estado->datos; }
    Gestionados g;
};

}  // namespace kuvo::main::prueba
