/*
 * Reads and sets the screen's backlight as a percentage. Reading goes straight to sysfs, while
 * writing asks logind to do it for the caller's session, so the process needs no write permission
 * on the sysfs files. Whether a usable backlight exists is probed once and remembered in METODO,
 * but the device itself is chosen again at each use. Once the answer is Ninguno, reads and writes
 * give up early until probar_brillo_con resets it.
 */
#include "sistema/brillo.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <mutex>
#include <vector>

#include "comun/diag.hpp"
#include "plataforma/dbus.hpp"

namespace kuvo::pantalla {

namespace fs = std::filesystem;
namespace dbus = plataforma::dbus;

namespace {

// Guards METODO and RAIZ_SYS, and is not held during file reads or bus calls. It is not recursive:
// raiz() and metodo_brillo() must not be called with it held.
std::mutex CERROJO;
MetodoBrillo METODO = MetodoBrillo::Desconocido;
fs::path RAIZ_SYS = "/sys";

constexpr auto PLAZO = std::chrono::milliseconds(2000);

fs::path raiz() {
    std::lock_guard g(CERROJO);
    return RAIZ_SYS;
}

std::optional<std::string> primera_linea(const fs::path& ruta) {
    std::ifstream f(ruta);
    std::string s;
    if (!f || !std::getline(f, s)) return std::nullopt;
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Accepts plain digits only. Nineteen of them reach at most 9999999999999999999, below the 64-bit
// limit of 18446744073709551615, so the loop cannot overflow.
std::optional<std::uint64_t> numero(const fs::path& ruta) {
    auto s = primera_linea(ruta);
    if (!s || s->empty() || s->size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : *s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// The caller's logind session: by process, else the user's display session.
dbus::ResultadoBus<std::string> sesion(const dbus::Conexion& c) {
    const dbus::Destino gestor{"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager"};
    auto r = dbus::llamar(c, gestor, "GetSessionByPID",
                          dbus::Variante::tomar(g_variant_new("(u)", static_cast<guint32>(::getpid()))), "(o)", PLAZO);
    if (!r) r = dbus::llamar(c, gestor, "GetSession", dbus::Variante::tomar(g_variant_new("(s)", "auto")), "(o)", PLAZO);
    if (!r) return std::unexpected(r.error());
    GVariant* ruta = g_variant_get_child_value(r->get(), 0);
    // The text is copied before the release below, because the pointer belongs to the variant.
    std::string s = g_variant_get_string(ruta, nullptr);
    g_variant_unref(ruta);
    return s;
}

MetodoBrillo probar() {
    // A device counts only if its current brightness can be read too. The files are read before
    // the lock is taken, as raiz() takes it itself.
    auto r = elegir_retroiluminacion(raiz());
    MetodoBrillo m = r && leer_retroiluminacion(*r) ? MetodoBrillo::Backlight : MetodoBrillo::Ninguno;
    std::lock_guard g(CERROJO);
    // Two first calls at once both probe; the first answer stays.
    if (METODO == MetodoBrillo::Desconocido) METODO = m;
    return METODO;
}

}  // namespace

std::optional<Retroiluminacion> elegir_retroiluminacion(const fs::path& raiz_sys) {
    const fs::path clase = raiz_sys / "class" / "backlight";
    // One list for each entry of TIPOS, in the same order, which is also the order of preference:
    // a "raw" device is chosen only when the other two lists are empty.
    std::vector<Retroiluminacion> encontrados[3];
    constexpr std::array<std::string_view, 3> TIPOS = {"firmware", "platform", "raw"};
    std::error_code ec;
    // With the error code, a missing directory ends the loop instead of throwing, and the result
    // is empty.
    for (fs::directory_iterator it(clase, ec), fin; !ec && it != fin; it.increment(ec)) {
        const fs::path carpeta = it->path();
        auto tipo = primera_linea(carpeta / "type");
        auto maximo = numero(carpeta / "max_brightness");
        // A maximum of 0 would be a division by zero later, and one above 32 bits would be cut
        // short by the cast below.
        if (!tipo || !maximo || *maximo == 0 || *maximo > UINT32_MAX) continue;
        auto t = std::find(TIPOS.begin(), TIPOS.end(), *tipo);
        if (t == TIPOS.end()) continue;
        encontrados[t - TIPOS.begin()].push_back(
            {carpeta.filename().string(), carpeta, static_cast<std::uint32_t>(*maximo)});
    }
    for (auto& lista : encontrados) {
        if (lista.empty()) continue;
        // Directory order is unspecified; sorting by name makes repeated calls choose the same
        // device.
        std::sort(lista.begin(), lista.end(), [](const auto& a, const auto& b) { return a.nombre < b.nombre; });
        return lista.front();
    }
    return std::nullopt;
}

std::optional<std::uint32_t> leer_retroiluminacion(const Retroiluminacion& r) {
    auto actual = numero(r.carpeta / "brightness");
    if (!actual || r.maximo == 0) return std::nullopt;
    // 300 of 400 gives 75. The division rounds down, so 1 of 400 reads as 0, and the cap at the
    // maximum keeps the result within 100.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*actual, r.maximo) * 100 / r.maximo);
}

MetodoBrillo metodo_brillo() {
    std::lock_guard g(CERROJO);
    return METODO;
}

std::optional<std::uint32_t> leer_brillo() {
    MetodoBrillo m = metodo_brillo();
    if (m == MetodoBrillo::Ninguno) return std::nullopt;
    auto r = elegir_retroiluminacion(raiz());
    std::optional<std::uint32_t> valor = r ? leer_retroiluminacion(*r) : std::nullopt;
    // The first read also settles the method for later calls; its own value does not depend on the
    // probe.
    if (m == MetodoBrillo::Desconocido) probar();
    return valor;
}

Resultado<void> poner_brillo(double porcentaje) {
    // NaN is handled apart because clamp would let it through, and converting it to an integer is
    // undefined.
    double p = std::isnan(porcentaje) ? 0.0 : std::clamp(porcentaje, 0.0, 100.0);
    // Rounded to a whole percent first: 49.6 becomes 50, which on a maximum of 937 sets 468.
    const auto v = static_cast<std::uint32_t>(std::round(p));
    MetodoBrillo m = metodo_brillo();
    if (m == MetodoBrillo::Desconocido) m = probar();
    if (m != MetodoBrillo::Backlight) return fallo("esta pantalla no deja cambiar el brillo");
    auto r = elegir_retroiluminacion(raiz());
    if (!r) return fallo("no se pudo cambiar el brillo");
    // Never 0: many panels switch their light off there, leaving a black screen the user cannot
    // see to undo. One step above it is the dimmest that stays lit.
    const auto valor =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(static_cast<std::uint64_t>(r->maximo) * v / 100));
    auto c = dbus::conectar(dbus::Bus::sistema, PLAZO);
    if (!c) {
        // The cause goes to the diagnostic log, while the caller gets one general message for each
        // failure from here on.
        diag::linea("brillo", c.error().como_error("sin bus del sistema").cadena());
        return fallo("no se pudo cambiar el brillo");
    }
    auto ruta = sesion(**c);
    if (!ruta) {
        diag::linea("brillo", ruta.error().como_error("sin sesión de logind").cadena());
        return fallo("no se pudo cambiar el brillo");
    }
    auto hecho = dbus::llamar(**c, {"org.freedesktop.login1", *ruta, "org.freedesktop.login1.Session"}, "SetBrightness",
                              dbus::Variante::tomar(g_variant_new("(ssu)", "backlight", r->nombre.c_str(), valor)),
                              nullptr, PLAZO);
    if (!hecho) {
        diag::linea("brillo", hecho.error().como_error("logind no cambió el brillo").cadena());
        return fallo("no se pudo cambiar el brillo");
    }
    return {};
}

void probar_brillo_con(const fs::path& raiz_sys) {
    std::lock_guard g(CERROJO);
    RAIZ_SYS = raiz_sys;
    // The remembered answer belongs to the old root, so it is reset under the same lock that
    // changes the root.
    METODO = MetodoBrillo::Desconocido;
}

}  // namespace kuvo::pantalla
