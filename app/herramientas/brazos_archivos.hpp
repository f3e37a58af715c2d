#pragma once
// The file, document and mail arms: a Gmail draft, new documents and writing into them, sending a
// file to the trash after the user's yes, opening and finding files. What they use of the desktop
// comes through `ServiciosArchivos`, so each arm's rules are tested with fakes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/acciones/archivos.hpp"
#include "app/herramientas/herramientas.hpp"
#include "app/win.hpp"
#include "comun/error.hpp"
#include "sistema/apps.hpp"

namespace kuvo::herramientas {

// Gmail's web client, a setting so that it can be pointed elsewhere.
struct DireccionesCorreo {
    std::string gmail = "https://mail.google.com";
};
void poner_direcciones_correo(DireccionesCorreo d);
DireccionesCorreo direcciones_correo();

inline constexpr std::size_t LARGO_MAXIMO_CORREO = 7000;

// The compose address: "<base>/mail/?view=cm&fs=1&to=…[&cc=…]&su=…&body=…", each value
// percent-encoded; `asunto` and `cuerpo` are trimmed here.
std::string direccion_de_borrador(std::string_view base, const std::vector<std::string>& para,
                                  const std::vector<std::string>& cc, std::string_view asunto, std::string_view cuerpo);

// What the arms use of the desktop, the index and the island; the program's own by default.
struct ServiciosArchivos {
    // redactar_correo
    std::function<bool()> en_pruebas;
    std::function<Resultado<void>(std::string_view)> abrir;
    std::function<std::optional<apps::ProgramaPredeterminado>(std::string_view)> programa_predeterminado;
    // (title, detail, icon kind, icon id, ms); an empty kind shows no icon.
    std::function<void(std::string, std::string, std::string, std::string, std::uint64_t)> popup;
    // escribir_en_documento
    std::function<std::vector<win::VentanaVisible>()> ventanas;
    // The window in front, with the focus handed back by the island first.
    std::function<Resultado<win::Ventana>()> ventana_delante;
    // The foreground window as it is now, 0 when none.
    std::function<win::Ventana()> activa;
    std::function<std::string(win::Ventana)> exe;
    // A terminal emulator's window: never a document.
    std::function<bool(win::Ventana)> terminal;
    std::function<void(win::Ventana)> traer_al_frente;
    std::function<void(const std::vector<std::uint16_t>&, std::uint16_t)> teclas;
    std::function<Resultado<void>(std::string_view)> pegar;
    std::function<void(std::chrono::milliseconds)> dormir;
    std::function<std::chrono::steady_clock::time_point()> ahora;
    // borrar_archivo, buscar_archivos
    std::function<std::vector<acciones::ArchivoEncontrado>(std::string_view, std::size_t, const std::vector<std::string>&)>
        buscar;
    std::function<std::vector<std::string>(std::size_t, const std::vector<std::string>&)> recientes;
    std::function<std::vector<acciones::CarpetaConocida>()> carpetas;
    std::function<Resultado<void>(std::string_view)> papelera;
};
// The program's services; `app` gives the island (focus, pop-up).
ServiciosArchivos servicios_de_archivos(const App& app);

// Programs whose windows are never a document (kuvo, the desktop shell, lock screens, file
// managers, the system monitor), by executable name as win::exe_de_ventana gives it.
bool no_es_documento(std::string_view exe);

// Whether a path names an existing file: a regular file, or a link (itself) not leading to a folder.
bool es_archivo(std::string_view ruta);

// The place check of a deletion: the canonical parent folder plus the name, when it lies inside one
// of the folders (whole components, each folder resolved; those that do not resolve are skipped).
std::optional<std::string> ruta_dentro_de(std::string_view ruta, const std::vector<acciones::CarpetaConocida>& carpetas);

// The outcome of opening a named file, as an answer for the model.
Salida salida_de_abrir_archivo(acciones::ResultadoAbrirArchivo r);

Resultado<Salida> redactar_correo(const ServiciosArchivos& s, std::string_view para, std::string_view cc,
                                  std::string_view asunto, std::string_view cuerpo);
Resultado<Salida> escribir_en_documento(const ServiciosArchivos& s, std::string_view texto, std::string_view donde);
Resultado<Salida> borrar_archivo(const ServiciosArchivos& s, std::string_view que, bool confirmado,
                                 std::string_view dicho, std::uint32_t turno);
Resultado<Salida> buscar_archivos(const ServiciosArchivos& s, std::string_view nombre);

}  // namespace kuvo::herramientas
