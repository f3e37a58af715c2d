/*
 * Lists, chooses, opens and applies desktop wallpapers, and fetches Bing's picture of the day. The
 * daily picture goes through a chain that stops at the first error: archive reply, picture
 * address, download, decoding check, file on disk, desktop setter. The folder commands all start
 * from carpeta_de_fondos, which prefers the stored choice over the desktop's default. Bing's host
 * is the state shared here, kept behind a mutex because pool threads read it. Several functions
 * take their system action as a parameter, and the command bodies pass in the real one.
 */
#include "app/paneles/fondos.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "app/estado/estado.hpp"
#include "app/http.hpp"
#include "app/isla.hpp"
#include "app/main/despacho.hpp"
#include "app/paneles/paneles.hpp"
#include "app/win.hpp"
#include "comun/texto.hpp"
#include "comun/tiempo.hpp"
#include "plataforma/escritorio.hpp"
#include "sistema/datos/datos.hpp"
#include "sistema/fondos.hpp"
#include "sistema/imagen.hpp"
#include "sistema/registro.hpp"
#include "sistema/shell.hpp"
#include "sistema/sistema.hpp"

namespace kuvo::paneles {

namespace {

// Guards base_en_uso, which is read on the blocking pool while a setter may run elsewhere.
std::mutex cerrojo_base;
std::string base_en_uso = "https://www.bing.com";

// Replaces each occurrence in place, left to right. `de` must not be empty: an empty text is found
// at every position and the loop would not end.
void reemplazar(std::string& s, std::string_view de, std::string_view por) {
    // The search resumes after the inserted text, so a replacement that contains `de` is not
    // replaced again.
    for (std::size_t i = s.find(de); i != std::string::npos; i = s.find(de, i + por.size())) s.replace(i, de.size(), por);
}

Error del_sistema_de_archivos(const std::filesystem::path& ruta, const std::error_code& ec) {
    return Error("no se pudo escribir " + ruta.string() + ": " + ec.message());
}

// Into a temporary name beside it, then renamed over: a reader never sees half a picture.
Resultado<void> escribir(const std::filesystem::path& ruta, const std::string& bytes) {
    auto temporal = ruta;
    // Appended to the whole name, so "x.jpg" becomes "x.jpg.parcial" in the same folder and the
    // rename stays within one file system.
    temporal += ".parcial";
    {
        std::ofstream f(temporal, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a full disk shows up in the stream's state before the
        // check below. It also ends the writing before the rename.
        f.close();
        if (!f) {
            std::error_code quitar;
            std::filesystem::remove(temporal, quitar);
            return fallo(del_sistema_de_archivos(ruta, std::make_error_code(std::errc::io_error)));
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporal, ruta, ec);
    if (ec) {
        // A separate code for the clean-up keeps `ec` intact for the message; a failed removal is
        // ignored.
        std::error_code quitar;
        std::filesystem::remove(temporal, quitar);
        return fallo(del_sistema_de_archivos(ruta, ec));
    }
    return {};
}

}  // namespace

void poner_base_bing(std::string base) {
    std::lock_guard g(cerrojo_base);
    base_en_uso = std::move(base);
}

// Returns a copy, so the caller holds no reference to the text once the lock is released.
std::string base_bing() {
    std::lock_guard g(cerrojo_base);
    return base_en_uso;
}

void destino_de_prueba_bing() {
    if (!std::getenv("KUVO_PRUEBA")) return;
    // An unset or empty variable leaves the current host in place.
    if (const char* v = std::getenv("KUVO_BING"); v && *v) poner_base_bing(v);
}

std::string url_del_archivo_bing(std::string_view base) {
    std::string url(base);
    url += "/HPImageArchive.aspx?format=js&idx=0&n=1&mkt=es-ES";
    return url;
}

Resultado<ImagenDelDia> imagen_del_archivo(const Json& respuesta, std::string_view base) {
    const Json& imagenes = json::lista(respuesta, "images");
    // Must come before front(), which is undefined on an empty list.
    if (imagenes.empty()) return fallo(std::string(SIN_IMAGEN_DE_BING));
    const Json& primera = imagenes.front();
    const Json& url = json::campo(primera, "url");
    if (!url.is_string()) return fallo(std::string(SIN_IMAGEN_DE_BING));
    std::string camino = url.get<std::string>();
    // Appended to the host, "@otro/x" or "otro.com/x" would change which server is asked.
    if (!camino.starts_with('/')) return fallo(std::string(SIN_IMAGEN_DE_BING));
    reemplazar(camino, "1920x1080", "UHD");
    const Json& titulo = json::campo(primera, "title");
    ImagenDelDia d;
    d.direccion = std::string(base) + camino;
    d.titulo = titulo.is_string() ? titulo.get<std::string>() : "bing";
    return d;
}

// The date is the local one, so the name changes at local midnight. The same title on the same day
// gives the same name, and a repeated download replaces the earlier file instead of adding
// another.
std::string nombre_de_la_imagen(std::string_view titulo, std::chrono::system_clock::time_point ahora) {
    const std::tm tm = tiempo::local(ahora);
    // "%Y%m%d" gives eight digits for a four-digit year, which fit with the terminator.
    char fecha[16];
    std::strftime(fecha, sizeof fecha, "%Y%m%d", &tm);
    std::string nombre = fecha;
    nombre += '-';
    titulo_a_nombre_de_archivo(titulo, 40, nombre);
    nombre += ".jpg";
    return nombre;
}

// Makes two requests, the archive first and then the picture it names. The file is complete under
// its final name before `poner` receives it; if `poner` fails, the error is returned and the
// picture stays on disk.
Resultado<std::filesystem::path> imagen_del_dia(const http::Cliente& cliente, std::string_view base,
                                                const std::filesystem::path& carpeta_de_datos,
                                                std::chrono::system_clock::time_point ahora,
                                                const PonerFondo& poner) {
    auto archivo = http::get(cliente, url_del_archivo_bing(base));
    if (!archivo) return fallo(std::move(archivo.error()));
    auto valor = json::leer(archivo->cuerpo);
    if (!valor) return fallo(std::move(valor.error()));
    auto imagen = imagen_del_archivo(*valor, base);
    if (!imagen) return fallo(std::move(imagen.error()));

    auto cuerpo = http::get(cliente, imagen->direccion);
    if (!cuerpo) return fallo(std::move(cuerpo.error()));
    // The desktop takes any file as its wallpaper: an error page must not become one.
    const std::vector<std::uint8_t> bytes(cuerpo->cuerpo.begin(), cuerpo->cuerpo.end());
    // The decoded picture is used only as a test; the bytes written below are the ones received.
    if (!imagen::decodificar(bytes)) return fallo(std::string(SIN_IMAGEN_DE_BING));

    const auto carpeta = carpeta_de_datos / "fondos";
    std::error_code ec;
    // An existing folder is not an error here, so only a real failure sets the code.
    std::filesystem::create_directories(carpeta, ec);
    if (ec) return fallo(Error("no se pudo crear " + carpeta.string() + ": " + ec.message()));
    const auto ruta = carpeta / nombre_de_la_imagen(imagen->titulo, ahora);
    if (auto r = escribir(ruta, cuerpo->cuerpo); !r) return fallo(std::move(r.error()));
    if (auto r = poner(ruta); !r) return fallo(std::move(r.error()));
    return ruta;
}

void wall_bing(const main::Entrada& entrada, std::function<void(Resultado<Json>)> listo) {
    // The client is copied into the task because `entrada` is only a reference and the work runs
    // later on the pool. The host is read when the task runs, not when it is queued.
    estado::bloqueante([cliente = entrada.estado->cliente]() -> Resultado<Json> {
        auto r = imagen_del_dia(cliente, base_bing(), sistema::carpeta_de_datos(), std::chrono::system_clock::now(),
                                [](const std::filesystem::path& ruta) { return pantalla::poner_fondo(ruta.string()); });
        if (!r) return fallo(std::move(r.error()));
        return Json();
    }, std::move(listo));
}

// Falls back to the default when the setting is absent, is not text, is empty or does not name a
// directory at this moment.
std::filesystem::path carpeta_de_fondos(datos::Datos& d) {
    if (auto v = datos::leer_valor(d, CLAVE_CARPETA_DE_FONDOS); v && v->is_string()) {
        const std::filesystem::path elegida = v->get<std::string>();
        std::error_code ec;
        // The overload with an error code returns false for an unreadable path instead of
        // throwing.
        if (!elegida.empty() && std::filesystem::is_directory(elegida, ec)) return elegida;
    }
    // A chosen folder that went away falls back without touching the setting.
    return pantalla::carpeta_fondos();
}

// The folder and its name are reported for either source, even when the items are the recent
// wallpapers. An unreadable current wallpaper becomes an empty string. Paths may hold bytes that
// are not UTF-8, so they are repaired before entering the JSON.
Json lista_fondos(std::string_view fuente, const std::filesystem::path& carpeta) {
    auto items = fuente == "folder" ? pantalla::fondos_de_carpeta(carpeta) : pantalla::fondos_recientes();
    auto actual = sistema::registro::leer_texto(sistema::registro::Raiz::usuario, sistema::registro::CLAVE_ESCRITORIO,
                                                sistema::registro::VALOR_FONDO);
    Json r = Json::object();
    r["source"] = std::string(fuente);
    r["current"] = actual ? texto::reparar_utf8(*actual) : std::string();
    r["folder"] = texto::reparar_utf8(carpeta.string());
    // "/" has no last component; a trailing separator leaves the one before it.
    auto sin_barra = carpeta.has_filename() ? carpeta : carpeta.parent_path();
    // "/datos/fotos/" is first cut to "/datos/fotos" and gives "fotos"; "/" gives an empty name.
    r["folder_name"] = sin_barra.has_relative_path() ? texto::reparar_utf8(sin_barra.filename().string()) : std::string();
    Json lista = Json::array();
    for (auto& i : items) lista.push_back(std::move(i));
    r["items"] = std::move(lista);
    return r;
}

Resultado<void> abrir_en_explorador(const std::filesystem::path& carpeta, const AbrirRuta& abrir) {
    // The default folder is "." when the desktop has no Pictures folder: opening that would show
    // wherever the program happened to start.
    if (!carpeta.is_absolute()) return fallo("el sistema no pudo abrir la carpeta de imágenes: no existe");
    return abrir(carpeta.string());
}

Resultado<void> abrir_en_explorador(const std::filesystem::path& carpeta) {
    return abrir_en_explorador(carpeta, [](std::string_view ruta) { return win::abrir(ruta); });
}

std::optional<std::string> elegir_carpeta_de_fondos(const std::filesystem::path& inicial, const ElegirCarpeta& elegir) {
    // Cleared on every way out, so the island never stays below other windows.
    struct Pausa {
        // Set before the picker opens; the destructor clears it after `elegir` returns or throws.
        Pausa() { isla::ENCIMA_EN_PAUSA = true; }
        ~Pausa() { isla::ENCIMA_EN_PAUSA = false; }
    } pausa;
    return elegir(inicial.string(), "Elige tu carpeta de fondos");
}

// The picker starts at the folder in use. Cancelling returns before the store is touched, so the
// earlier choice stays.
Resultado<Json> escoger_carpeta_de_fondos(datos::Datos& d, const ElegirCarpeta& elegir) {
    auto elegida = elegir_carpeta_de_fondos(carpeta_de_fondos(d), elegir);
    if (!elegida) return Json();
    // The same repaired text is stored and answered, so the panel shows what the setting holds.
    std::string ruta = texto::reparar_utf8(*elegida);
    if (auto r = datos::guardar_valor(d, CLAVE_CARPETA_DE_FONDOS, Json(ruta)); !r) return fallo(std::move(r.error()));
    return Json(std::move(ruta));
}

Resultado<Json> wall_list(const main::Entrada& entrada) {
    return lista_fondos(entrada.arg<std::string>(0), carpeta_de_fondos(*entrada.estado->datos));
}

// Without a desktop the focus step is skipped and the folder is still opened.
Resultado<Json> wall_open_folder(const main::Entrada& entrada) {
    const auto carpeta = carpeta_de_fondos(*entrada.estado->datos);
    // The file manager opens in front of the user's work, not behind the island.
    if (auto escritorio = plataforma::escritorio::actual()) isla::devolver_foco(*entrada.estado, *escritorio);
    if (auto r = abrir_en_explorador(carpeta); !r) return fallo(std::move(r.error()));
    return Json();
}

Resultado<Json> wall_pick_folder(const main::Entrada& entrada) {
    return escoger_carpeta_de_fondos(*entrada.estado->datos, [](std::optional<std::string> inicial, std::string_view titulo) {
        return shell::elegir_carpeta(std::move(inicial), titulo);
    });
}

Resultado<Json> wall_thumb(const main::Entrada& entrada) {
    auto miniatura = pantalla::miniatura_fondo(entrada.arg<std::string>(0), 520);
    // A picture without a thumbnail answers null rather than an error.
    return miniatura ? Json(std::move(*miniatura)) : Json();
}

Resultado<Json> wall_apply(const main::Entrada& entrada) {
    if (auto r = pantalla::poner_fondo(entrada.arg<std::string>(0)); !r) return fallo(std::move(r.error()));
    return Json();
}

}  // namespace kuvo::paneles
