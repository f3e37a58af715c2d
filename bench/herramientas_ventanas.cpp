#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/herramientas/brazos_ventanas.hpp"
#include "app/main/despacho.hpp"
#include "plataforma/shell_falso.hpp"

namespace {

using namespace kuvo;
using namespace kuvo::herramientas;

// A reading as a busy page gives it: 600 controls, some with values, accented names among them.
std::vector<acciones::ControlLeido> lectura_grande() {
    std::vector<acciones::ControlLeido> l;
    for (int i = 0; i < 600; ++i) {
        acciones::ControlLeido c;
        c.tipo = i % 3 == 0 ? "enlace" : i % 3 == 1 ? "botón" : "campo";
        c.nombre = (i % 7 == 0 ? "Configuración de la sesión " : "Elemento de la página número ") + std::to_string(i);
        if (i % 3 == 2) c.valor = "Texto escrito en el campo " + std::to_string(i);
        l.push_back(std::move(c));
    }
    return l;
}

// The listing of leer_pantalla from a 600-control reading, without and with a filter.
void BM_LeerPantallaTexto(benchmark::State& state) {
    const auto l = lectura_grande();
    const std::string filtro = state.range(0) ? "configuracion" : "";
    for (auto _ : state) benchmark::DoNotOptimize(texto_de_lectura("Página de ejemplo", std::string("https://a.es/"), l, filtro));
}
BENCHMARK(BM_LeerPantallaTexto)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The match of cerrar_app over 300 windows.
void BM_CerrarAppCoincidencia(benchmark::State& state) {
    std::vector<win::VentanaVisible> ventanas;
    for (int i = 0; i < 300; ++i)
        ventanas.push_back({"documento " + std::to_string(i) + ".txt – Editor de textos con tildes", static_cast<win::Ventana>(i + 1),
                            i % 10 == 0 ? "gedit" : "firefox-esr"});
    for (auto _ : state) {
        const std::string clave = clave_de_app("Bloc de notas");
        benchmark::DoNotOptimize(ventanas_de_app(ventanas, clave, win::Ventana{5}, "openbox"));
    }
}
BENCHMARK(BM_CerrarAppCoincidencia)->Unit(benchmark::kMicrosecond);

// Two arms' own work without the platform action: a search address, and a panel event to the island.
void BM_BrazosPropios(benchmark::State& state) {
    main::Gestionados app;
    app.app = std::make_shared<plataforma::shell::AplicacionFalsa>();
    auto* falsa = static_cast<plataforma::shell::AplicacionFalsa*>(app.app.get());
    ServiciosDeVentanas s;
    s.abrir_direccion = [](std::string_view) -> Resultado<void> { return {}; };
    const Llamada l{app, 1, ""};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ventanas::buscar_en(l, {"Imágenes", "café con leche y churros"}, s));
        benchmark::DoNotOptimize(ventanas::abrir_panel(l, {"notas"}, s));
        falsa->eventos.clear();
    }
}
BENCHMARK(BM_BrazosPropios)->Unit(benchmark::kMicrosecond);

}  // namespace
