/*
 * Takes a picture of the monitor under the pointer, encodes it once as PNG, writes it under a free
 * dated name and then hands the same bytes to the clipboard. For "recorte" it only asks the
 * desktop's screenshot portal over the session bus and returns without waiting for the user's
 * choice. Saving relies on exclusive file creation, so a name already taken leads to the next
 * number and never to an overwrite. The one piece of shared state is the atomic counter that
 * numbers portal requests.
 */
#include "app/acciones/capturas.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <system_error>

#include "comun/tiempo.hpp"
#include "plataforma/dbus.hpp"
#include "plataforma/escritorio.hpp"
#include "sistema/pantalla.hpp"
#include "sistema/portapapeles.hpp"

namespace kuvo::acciones {

namespace {

namespace dbus = plataforma::dbus;
using plataforma::shell::Monitor;

// Creates the file only when the name is free; false when it is taken.
Resultado<bool> escribir_nuevo(const std::filesystem::path& ruta, const std::vector<std::uint8_t>& bytes) {
    // O_EXCL makes the test and the creation one step, so two captures running at once cannot both
    // get the same name.
    int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A taken name is not a failure: false tells guardar_captura to try the next number, while
        // an error makes it stop.
        if (errno == EEXIST) return false;
        return fallo("no se pudo guardar la captura: " + std::string(std::strerror(errno)));
    }
    std::size_t hecho = 0;
    while (hecho < bytes.size()) {
        // May write less than asked, so `hecho` marks where the next round goes on; an
        // interruption by a signal just repeats the call.
        ssize_t n = ::write(fd, bytes.data() + hecho, bytes.size() - hecho);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The reason is turned into text before close and unlink, which can change errno.
            std::string causa = std::strerror(errno);
            ::close(fd);
            ::unlink(ruta.c_str());
            return fallo("no se pudo guardar la captura: " + causa);
        }
        hecho += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close. Removing the file here means that
    // true stands for a complete picture.
    if (::close(fd) != 0) {
        std::string causa = std::strerror(errno);
        ::unlink(ruta.c_str());
        return fallo("no se pudo guardar la captura: " + causa);
    }
    return true;
}

// Gives each portal request of this process its own token, starting with "kuvo1"; being atomic,
// simultaneous calls never get the same number.
std::atomic<unsigned> PETICIONES{0};

}  // namespace

std::optional<Monitor> monitor_bajo(const std::vector<Monitor>& monitores, const std::optional<Monitor>& principal,
                                    int x, int y) {
    for (const auto& m : monitores) {
        // The sums are made in long long because position plus size could overflow an int. With a
        // monitor at x 0 and width 1920, x 1919 is inside and 1920 already belongs to its
        // right-hand neighbour, so side-by-side monitors never both claim a point.
        if (x >= m.x && x < static_cast<long long>(m.x) + m.ancho && y >= m.y &&
            y < static_cast<long long>(m.y) + m.alto)
            return m;
    }
    return principal;
}

std::optional<std::filesystem::path> carpeta_imagenes() {
    // GLib owns this string, so it is copied into the path and not freed. Unlike
    // carpeta_de_usuario, this accepts a Pictures folder that is home itself.
    const gchar* d = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (!d || !*d) return std::nullopt;
    return std::filesystem::path(d);
}

Resultado<std::filesystem::path> guardar_captura(const imagen::Imagen& imagen, const std::filesystem::path& carpeta,
                                                 std::chrono::system_clock::time_point instante) {
    // Encoding comes first, so a picture that cannot be encoded leaves no folder or file behind.
    auto png = imagen::a_png(imagen);
    if (!png) return std::unexpected(png.error());
    return guardar_captura(*png, carpeta, instante);
}

Resultado<std::filesystem::path> guardar_captura(const std::vector<std::uint8_t>& png,
                                                 const std::filesystem::path& carpeta,
                                                 std::chrono::system_clock::time_point instante) {
    std::error_code ec;
    // A folder that already exists is no error, so this runs for every capture.
    std::filesystem::create_directories(carpeta, ec);
    if (ec) return fallo("no se pudo crear la carpeta Screenshots: " + ec.message());
    std::tm t = tiempo::local(instante);
    char fecha[64];
    // The time has no separators, so 9:30:05 reads "093005" and the file name contains no colons.
    // The text has 17 characters for four-digit years, well within the buffer.
    std::strftime(fecha, sizeof fecha, "%Y-%m-%d %H%M%S", &t);
    const std::string base = std::string("Captura ") + fecha;
    // Two captures in the same second keep both: the second gets " (2)", and so on.
    for (int n = 1; n < 1000; ++n) {
        auto ruta = carpeta / (n == 1 ? base + ".png" : base + " (" + std::to_string(n) + ").png");
        // Only a false result goes round again; a real write error would most likely repeat with
        // every name, so it ends the search at once.
        auto r = escribir_nuevo(ruta, png);
        if (!r) return std::unexpected(r.error());
        if (*r) return ruta;
    }
    return fallo("no se pudo guardar la captura: demasiadas con el mismo nombre");
}

Resultado<void> recorte_interactivo() {
    // Gives every failure, whether connecting or calling, the same message, with the bus error's
    // name and text as its cause.
    auto sin_portal = [](const dbus::ErrorBus& e) {
        Error error("el sistema no pudo abrir el recorte de pantalla");
        error.causas.push_back(e.mensaje.empty() ? e.nombre : e.nombre + ": " + e.mensaje);
        return fallo(std::move(error));
    };
    auto c = dbus::conectar(dbus::Bus::sesion);
    if (!c) return sin_portal(c.error());
    const std::string ficha = "kuvo" + std::to_string(++PETICIONES);
    // Filled only once the connection exists, so the early return above has no builder to clear;
    // g_variant_new consumes it when it makes the arguments.
    GVariantBuilder opciones;
    g_variant_builder_init(&opciones, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&opciones, "{sv}", "interactive", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&opciones, "{sv}", "handle_token", g_variant_new_string(ficha.c_str()));
    // The portal answers with its request at once; the user's choice and the saving are its own.
    auto r = dbus::llamar(**c, {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                "org.freedesktop.portal.Screenshot"},
                          "Screenshot", dbus::Variante::tomar(g_variant_new("(sa{sv})", "", &opciones)), "(o)",
                          std::chrono::seconds(5));
    if (!r) return sin_portal(r.error());
    return {};
}

Resultado<std::string> captura(plataforma::shell::Aplicacion& app, std::string_view tipo) {
    if (tipo == "recorte") {
        if (auto r = recorte_interactivo(); !r) return std::unexpected(r.error());
        return std::string("Elige lo que quieres recortar");
    }
    // Without a desktop or a pointer position the point stays at 0,0, which picks the monitor at
    // the origin or else the primary one.
    int x = 0, y = 0;
    if (auto esc = plataforma::escritorio::actual()) {
        if (auto p = esc->puntero()) {
            // floor rather than a plain cast, which rounds towards zero: -0.5 must become -1, on
            // the monitor to the left, and not 0.
            x = static_cast<int>(std::floor(p->x));
            y = static_cast<int>(std::floor(p->y));
        }
    }
    auto monitor = monitor_bajo(app.monitores(), app.monitor_principal(), x, y);
    // Also refuses a monitor without area, before a capture of zero size is asked for.
    if (!monitor || monitor->ancho <= 0 || monitor->alto <= 0) return fallo("no hay pantalla");
    auto imagen = pantalla::capturar(monitor->x, monitor->y, monitor->ancho, monitor->alto);
    if (!imagen) return std::unexpected(imagen.error());
    // Looked up before encoding, so a missing folder fails without that work.
    auto carpeta = carpeta_imagenes();
    if (!carpeta) return fallo("no encuentro la carpeta Imágenes");
    // Encoded once: the file and the clipboard take the same PNG.
    auto png = imagen::a_png(*imagen);
    if (!png) return std::unexpected(png.error());
    // The file must be written before the clipboard call, which moves the bytes out of `png`.
    auto ruta = guardar_captura(*png, *carpeta / "Screenshots", std::chrono::system_clock::now());
    if (!ruta) return std::unexpected(ruta.error());
    // The clipboard may refuse; the file is what counts.
    (void)portapapeles::copiar_png(std::move(*png));
    return std::string("Captura guardada en Imágenes, en Screenshots, y copiada");
}

}  // namespace kuvo::acciones
