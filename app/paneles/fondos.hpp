#pragma once
// The wallpaper panel's commands: a picture's thumbnail, applying a picture, and Bing's picture of
// the day saved in the data folder and applied.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "comun/error.hpp"
#include "comun/json.hpp"

namespace kuvo::http {
struct Cliente;
}
namespace kuvo::datos {
struct Datos;
}
namespace kuvo::main {
struct Entrada;
}

namespace kuvo::paneles {

inline constexpr std::string_view SIN_IMAGEN_DE_BING = "Bing no devolvió imagen";

// Bing's host, a setting so that tests point it at a loopback server.
void poner_base_bing(std::string base);
std::string base_bing();

// In test mode, the host from KUVO_BING.
void destino_de_prueba_bing();

// "/HPImageArchive.aspx?format=js&idx=0&n=1&mkt=es-ES" on the base: today's picture, Spanish market.
std::string url_del_archivo_bing(std::string_view base);

// What the archive's reply names: the picture's address on the base (1920x1080 asked as UHD) and its
// title ("bing" without one). Only a path ("/…") is taken: a `url` of any other form could name
// another server.
struct ImagenDelDia {
    std::string direccion;
    std::string titulo;
};
Resultado<ImagenDelDia> imagen_del_archivo(const Json& respuesta, std::string_view base);

// "%Y%m%d-<first 40 characters of the title, letters and digits kept, others "_">.jpg".
std::string nombre_de_la_imagen(std::string_view titulo, std::chrono::system_clock::time_point ahora);

// Makes a file the desktop wallpaper.
using PonerFondo = std::function<Resultado<void>(const std::filesystem::path&)>;

// Fetches the picture of the day, checks that it is a picture, writes it into "fondos" under the
// data folder and applies it. Nothing is written when the reply or the body is not a picture.
// Blocking.
Resultado<std::filesystem::path> imagen_del_dia(const http::Cliente& cliente, std::string_view base,
                                                const std::filesystem::path& carpeta_de_datos,
                                                std::chrono::system_clock::time_point ahora,
                                                const PonerFondo& poner);

// The command wall_bing: imagen_del_dia on the blocking pool with the desktop's wallpaper setter,
// resolving with null.
void wall_bing(const main::Entrada& entrada, std::function<void(Resultado<Json>)> listo);

// The user's choice of wallpaper folder: the JSON text of one string.
inline constexpr std::string_view CLAVE_CARPETA_DE_FONDOS = "fondos.carpeta";

// The chosen folder while it is an existing directory, else the desktop's default one.
std::filesystem::path carpeta_de_fondos(datos::Datos& d);

// The body of wall_list: {source, current, folder, folder_name, items}; the folder's pictures for
// exactly "folder", the recent wallpapers for anything else. Blocking.
Json lista_fondos(std::string_view fuente, const std::filesystem::path& carpeta);

// Opens the folder in the desktop's file manager; `abrir` is what opens a path (win::abrir).
using AbrirRuta = std::function<Resultado<void>(std::string_view ruta)>;
Resultado<void> abrir_en_explorador(const std::filesystem::path& carpeta, const AbrirRuta& abrir);
Resultado<void> abrir_en_explorador(const std::filesystem::path& carpeta);

// The folder picker, started at `inicial`: the chosen folder, or none when cancelled. The island
// stops putting itself above other windows while it is open.
using ElegirCarpeta = std::function<std::optional<std::string>(std::optional<std::string> inicial, std::string_view titulo)>;
std::optional<std::string> elegir_carpeta_de_fondos(const std::filesystem::path& inicial, const ElegirCarpeta& elegir);

// The chosen folder stored and answered as text; null when cancelled; the store's error otherwise.
Resultado<Json> escoger_carpeta_de_fondos(datos::Datos& d, const ElegirCarpeta& elegir);

// Pool bodies of wall_list, wall_open_folder and wall_pick_folder.
Resultado<Json> wall_list(const main::Entrada& entrada);
Resultado<Json> wall_open_folder(const main::Entrada& entrada);
Resultado<Json> wall_pick_folder(const main::Entrada& entrada);

// Pool bodies of wall_thumb (the 520-pixel thumbnail's data URL, or null) and wall_apply (null).
Resultado<Json> wall_thumb(const main::Entrada& entrada);
Resultado<Json> wall_apply(const main::Entrada& entrada);

}  // namespace kuvo::paneles
