#pragma once
// The desktop web-view shell in the program's terms: the application handle that the native side
// uses to reach its windows (by label, "isla" and "rodear") and to send events to the pages. GTK 3
// with WebKitGTK implements it (plataforma/webview/); tests use the fake of shell_falso.hpp.
//
// Every call may come from any thread. Events never wait for the page; the window operations run
// on the event-loop thread, and the getters wait (bounded) for its answer.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kuvo::plataforma::shell {

// A monitor in physical pixels, with its scale factor.
struct Monitor {
    int x = 0;
    int y = 0;
    int ancho = 0;
    int alto = 0;
    double escala = 1;
};

// A window's top-left corner in physical screen pixels.
struct Posicion {
    int x = 0;
    int y = 0;
};

class Aplicacion {
public:
    virtual ~Aplicacion() = default;

    // `carga` is the payload already written as JSON ("null" for none). To every window.
    virtual void emitir(std::string_view evento, std::string carga) = 0;
    // To one window only.
    virtual void emitir_a(std::string_view ventana, std::string_view evento, std::string carga) = 0;

    virtual std::optional<Monitor> monitor_principal() = 0;
    // Every monitor, the primary first. Until a shell lists them, the primary one alone.
    virtual std::vector<Monitor> monitores() {
        auto m = monitor_principal();
        return m ? std::vector<Monitor>{*m} : std::vector<Monitor>{};
    }

    virtual bool existe(std::string_view ventana) = 0;
    // The X11 window id.
    virtual std::optional<unsigned long> nativa(std::string_view ventana) = 0;
    virtual std::optional<Posicion> posicion(std::string_view ventana) = 0;
    virtual std::optional<double> escala(std::string_view ventana) = 0;
    // Logical pixels. False when the window does not exist or the shell did not answer.
    virtual bool poner_tamano(std::string_view ventana, double ancho, double alto) = 0;
    virtual bool poner_posicion(std::string_view ventana, double x, double y) = 0;
    // true: clicks pass through the window to the ones below.
    virtual bool ignorar_raton(std::string_view ventana, bool ignorar) = 0;
    // Shows without activating.
    virtual bool mostrar(std::string_view ventana) = 0;
    virtual bool ocultar(std::string_view ventana) = 0;
    // Gives the window (and its page) the keyboard focus.
    virtual bool enfocar(std::string_view ventana) = 0;
    // false: nothing of the windows can be seen (the screen is locked or blanked, or covered), so
    // the pages read as hidden and stop drawing and timing; true: they go on. The windows stay
    // where and as they are.
    virtual void paginas_visibles(bool visibles) = 0;

    // Empties what the pages keep for themselves (their local storage), waiting a bounded time;
    // false when it could not be done.
    virtual bool borrar_datos_de_paginas() = 0;

    // Ends the event loop; the process exits with the code.
    virtual void salir(int codigo) = 0;
};

}  // namespace kuvo::plataforma::shell
