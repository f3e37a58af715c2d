#pragma once
// What the window, browser, screen, opening and panel arms decide on their own (the tables, the
// match of `cerrar_app`, the listing of `leer_pantalla`) and the arms themselves over services that
// tests replace.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/acciones/acciones.hpp"
#include "app/acciones/archivos.hpp"
#include "app/herramientas/interno.hpp"
#include "app/win.hpp"

namespace kuvo::herramientas {

// One browser action: modifiers (0 for none), key, reply, and whether it acts on tabs.
struct AccionDeNavegador {
    std::string_view accion;
    std::array<std::uint16_t, 2> modificadores;
    std::uint16_t tecla;
    std::string_view respuesta;
    bool de_pestana;
};
// The action named exactly so; none for any other text.
const AccionDeNavegador* accion_de_navegador(std::string_view accion);

// The search page of `buscar_en` for the site as the model said it and the text to look for.
struct Busqueda {
    std::string direccion;
    std::string_view etiqueta;
};
Busqueda busqueda_en(std::string_view donde, std::string_view que);

// The island's panel id for the spoken panel name (exact, case included).
std::optional<std::string_view> id_de_panel(std::string_view panel);

// What `cerrar_app` looks for: lower case, accents folded, no white space.
std::string clave_de_app(std::string_view nombre);
// The windows to close, in list order: not the island, not a protected program's, and with the key
// in the executable name or in the folded title. `gestor` is the window manager's executable.
std::vector<win::VentanaVisible> ventanas_de_app(const std::vector<win::VentanaVisible>& ventanas,
                                                 std::string_view clave, std::optional<win::Ventana> isla,
                                                 std::string_view gestor);

// The listing of `leer_pantalla`: title, address when known, and the controls that match the filter
// (at most 120), numbered by their place in the whole reading.
std::string texto_de_lectura(std::string_view titulo, const std::optional<std::string>& direccion,
                             const std::vector<acciones::ControlLeido>& controles, std::string_view filtro);

// What the arms act through besides the desktop and accessibility facilities in use.
struct ServiciosDeVentanas {
    // Opening by name; Error::preguntar when the user must choose.
    std::function<Resultado<std::string>(const App&, std::string_view)> abrir;
    std::function<Resultado<acciones::ResultadoAbrirArchivo>(std::string_view)> abrir_archivo;
    // An address in the default browser.
    std::function<Resultado<void>(std::string_view)> abrir_direccion;
    // Whether the window's program is a web browser.
    std::function<bool(win::Ventana)> es_navegador;
    std::function<std::optional<std::string>(win::Ventana)> url_del_navegador;
    // Presses (or, with `enfocar`, focuses) the control through the accessibility bus; true when
    // that worked, false when a click must do instead.
    std::function<bool(win::Ventana, const acciones::ControlLeido&, bool enfocar)> automatizar;
    // What changed in the window in front since `antes`, and whether anything did.
    std::function<std::pair<std::string, bool>(const App&, const std::vector<acciones::ControlLeido>& antes)> cambios;
    std::function<void(std::chrono::milliseconds)> dormir;
};
const ServiciosDeVentanas& servicios_de_ventanas();

// The nine arms over the given services.
namespace ventanas {
Resultado<Salida> abrir(const Llamada& l, const args::Abrir& a, const ServiciosDeVentanas& s);
Resultado<Salida> buscar_en(const Llamada& l, const args::BuscarEn& a, const ServiciosDeVentanas& s);
Resultado<Salida> manejar_navegador(const Llamada& l, const args::ManejarNavegador& a, const ServiciosDeVentanas& s);
Resultado<Salida> ventana(const Llamada& l, const args::Ventana& a, const ServiciosDeVentanas& s);
Resultado<Salida> cerrar_app(const Llamada& l, const args::CerrarApp& a, const ServiciosDeVentanas& s);
Resultado<Salida> leer_pantalla(const Llamada& l, const args::LeerPantalla& a, const ServiciosDeVentanas& s);
Resultado<Salida> pulsar(const Llamada& l, const args::Pulsar& a, const ServiciosDeVentanas& s);
Resultado<Salida> escribir_en(const Llamada& l, const args::EscribirEn& a, const ServiciosDeVentanas& s);
Resultado<Salida> abrir_panel(const Llamada& l, const args::AbrirPanel& a, const ServiciosDeVentanas& s);
}  // namespace ventanas

}  // namespace kuvo::herramientas
