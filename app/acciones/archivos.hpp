#pragma once
// Files and documents: opening a named file, describing where a file lies, new text documents,
// and the small text helpers of web addresses and mail lists.

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "sistema/discos/busqueda.hpp"

namespace kuvo::acciones {

using discos::ArchivoEncontrado;

// A folder of the user's and the words for it ("Documentos").
struct CarpetaConocida {
    std::string ruta;
    std::string nombre;
};
// A user folder of the desktop; none when it is not set up or is home itself.
std::optional<std::string> carpeta_de_usuario(GUserDirectory cual);
// Desktop, Documents, Downloads and Pictures, in this order; one the desktop has not set up (or
// that is home itself) is left out.
std::vector<CarpetaConocida> carpetas_conocidas();

struct ResultadoAbrirArchivo {
    enum class Tipo { Abierto, ConMatiz, SinAbrir };
    Tipo tipo = Tipo::Abierto;
    std::string texto;
};

// What opening files uses of the system; tests hand in fakes.
struct AbridorDeArchivos {
    std::function<std::vector<ArchivoEncontrado>(std::string_view pedido, std::size_t limite)> buscar;
    std::function<Resultado<void>(std::string_view ruta)> abrir;
    // Shows the item selected in its folder, without starting it.
    std::function<Resultado<void>(std::string_view ruta)> mostrar_en_carpeta;
    std::function<std::time_t()> ahora;
};
AbridorDeArchivos abridor_de_archivos_del_programa();

// Whether a file is a program, script, library or shortcut: never started, only shown in its folder.
bool es_programa(std::string_view ruta);

// Shows the item in the file manager (FileManager1.ShowItems), else opens its folder.
Resultado<void> mostrar_en_carpeta(std::string_view ruta);

Resultado<ResultadoAbrirArchivo> abrir_archivo(const AbridorDeArchivos& a, std::string_view nombre);
Resultado<ResultadoAbrirArchivo> abrir_archivo(std::string_view nombre);
// Opened (none), or the caveat text of a program that was only shown in its folder.
Resultado<std::optional<std::string>> abrir_encontrado(const AbridorDeArchivos& a, const ArchivoEncontrado& hit);

// "«informe.pdf» en Documentos/Trabajo, cambiado ayer"; `ahora` decides today and yesterday.
std::string describir_archivo(const ArchivoEncontrado& hit, std::time_t ahora = std::time(nullptr));
// "«informe.pdf» en Documentos/Trabajo".
std::string donde_esta(std::string_view ruta);

// The last document made by crear_documento: its name without ".txt", lower case, and when.
struct DocumentoNuevo {
    std::string nombre;
    std::chrono::steady_clock::time_point creado;
};
struct RanuraDocumento {
    std::mutex cerrojo;
    std::optional<DocumentoNuevo> documento;
};
inline RanuraDocumento DOCUMENTO_NUEVO;

// Makes a new text document (never over another file) on the Desktop, in Documents or Downloads,
// and opens it: "Creé «…» en … y lo abrí".
Resultado<std::string> crear_documento(std::string_view nombre, std::string_view contenido, std::string_view lugar,
                                       const std::function<Resultado<void>(std::string_view)>& abrir);
Resultado<std::string> crear_documento(std::string_view nombre, std::string_view contenido, std::string_view lugar);

// Every byte but letters, digits and - . _ ~ as %XX.
std::string codificar_url(std::string_view texto);
// The same on the trimmed text, a space as "+".
std::string codificar_busqueda(std::string_view texto);
// Addresses split at "," and ";", "Name <address>" read as the address; the first piece that is
// not an address fails the list.
Resultado<std::vector<std::string>> direcciones_de_correo(std::string_view texto);

}  // namespace kuvo::acciones
