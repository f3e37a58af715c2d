#pragma once
// The application handle over GTK 3 and WebKitGTK: windows that host our pages, the custom scheme
// that serves the embedded front end, the invoke bridge and the events. The thread that starts it
// becomes the event-loop thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "comun/error.hpp"
#include "comun/json.hpp"
#include "plataforma/shell.hpp"

namespace kuvo::plataforma::webview {

struct ConfigVentana {
    std::string etiqueta;  // "isla", "rodear"
    std::string pagina;    // relative to the root of our scheme
    std::string titulo;
    // Logical pixels. None: its user sizes it before every show, and hidden it is laid out at 1 × 1.
    std::optional<std::pair<int, int>> tamano;
};

// Answers one call exactly once, from any thread: ok with the result's JSON text, or the error text.
using Contestar = std::function<void(bool ok, std::string texto)>;
// A call of the bridge from one of our pages; may answer later from any thread.
using Invocar = std::function<void(std::string comando, Json argumentos, Contestar contestar)>;

struct Opciones {
    std::filesystem::path perfil;  // the web views' shared profile (local storage...)
    Invocar invocar;
};

class AplicacionGtk : public shell::Aplicacion {
public:
    // On the event-loop thread. Hidden, unfocused, transparent, undecorated, kept above, no taskbar
    // entry, not resizable; realised, so that its native window exists.
    virtual Resultado<void> crear_ventana(const ConfigVentana& config) = 0;
    // Runs something on the event-loop thread, later (or now, when called there).
    virtual void en_el_bucle(std::function<void()> f) = 0;
    // The event loop; returns the code given to salir().
    virtual int correr() = 0;
    virtual bool en_hilo_del_bucle() const = 0;
};

// Sets what the web processes read from the environment they start with; before the program starts
// any thread of its own.
void preparar_entorno();

// Opens the X11 display through GTK. An error when there is none.
Resultado<std::shared_ptr<AplicacionGtk>> iniciar(Opciones opciones);

}  // namespace kuvo::plataforma::webview
