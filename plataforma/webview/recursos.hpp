#pragma once
// The front end as the web views see it: the files of ui/ built into the program, served at the
// root of our own scheme, kuvo://app/.

#include <span>
#include <string>
#include <string_view>

namespace kuvo::plataforma::webview {

inline constexpr std::string_view ESQUEMA = "kuvo";
inline constexpr std::string_view ORIGEN = "kuvo://app";

// Local pages only: nothing may be fetched from elsewhere, while inline scripts and styles, markup
// set from scripts and data: pictures keep working.
inline constexpr std::string_view POLITICA =
    "default-src 'self' 'unsafe-inline' 'unsafe-eval' data: blob:; connect-src 'self' data: blob:; "
    "object-src 'none'; base-uri 'self'; form-action 'none'";

struct Recurso {
    int estado = 500;
    std::string tipo;                      // content type
    std::span<const unsigned char> datos;  // the file's bytes (status 200)
    std::string error;                     // the plain-text message (status 500)
};

// A path as requested ("/isla", "/kuvo/capas/datos.js?v=2#x"): query and fragment cut off, then
// looked up as it is, with ".html" appended, followed by "/index.html", and as "index.html".
Recurso buscar(std::string_view ruta);

// The content type from the extension, or from the first bytes when the extension says nothing.
std::string tipo_de(std::string_view ruta, std::span<const unsigned char> datos);

}  // namespace kuvo::plataforma::webview
