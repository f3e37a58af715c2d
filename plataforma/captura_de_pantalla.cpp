/*
 * Asks the desktop's Screenshot portal for a picture and turns the answer into a file path or an
 * error text. The function portal settles on a bus and builds a Portal, whose pantalla hands the
 * request to portal::pedir with a limit of two minutes. Whoever sets up the program gives one
 * implementation to usar, and callers take it from actual.
 */
#include "plataforma/captura_de_pantalla.hpp"

#include <gio/gio.h>

#include <atomic>

#include "plataforma/portal.hpp"

namespace kuvo::plataforma::captura {

namespace {

using namespace std::chrono_literals;

// Long enough for the desktop's one-time question, or the user's own choice.
constexpr std::chrono::milliseconds PLAZO = 2min;

class Portal final : public Captura {
public:
    explicit Portal(dbus::ConexionPtr bus) : bus_(std::move(bus)) {}

    Resultado<std::filesystem::path> pantalla(bool interactiva) override {
        auto r = portal::pedir(bus_, "org.freedesktop.portal.Screenshot", "Screenshot", [&](const std::string& ficha) {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(ficha.c_str()));
            g_variant_builder_add(&b, "{sv}", "interactive", g_variant_new_boolean(interactiva));
            return g_variant_new("(sa{sv})", "", &b);
        }, PLAZO);
        if (!r) return std::unexpected(r.error().como_error("el portal de capturas falló"));
        if (r->codigo == portal::CANCELADO) return fallo("no se permitió capturar la pantalla");
        if (r->codigo != portal::HECHO) return fallo("el escritorio no pudo capturar la pantalla");
        auto uri = r->resultados.find("uri");
        // A reply without "uri" and a URI that gives no path both end as nullopt, so the one test
        // below covers them.
        auto ruta = uri == r->resultados.end() ? std::nullopt : portal::ruta_de_uri(uri->second.texto());
        if (!ruta) return fallo("el escritorio no dio un archivo con la captura");
        return std::filesystem::path(*ruta);
    }

private:
    dbus::ConexionPtr bus_;
};

// Null until usar is called, so a caller of actual must test it. Each caller gets its own
// reference, which stays valid if usar replaces the implementation meanwhile.
std::atomic<std::shared_ptr<Captura>> ACTUAL;

}  // namespace

Resultado<std::shared_ptr<Captura>> portal(dbus::ConexionPtr bus) {
    auto de_sesion = portal::bus_o_sesion(std::move(bus));
    if (!de_sesion) return std::unexpected(de_sesion.error());
    bus = *de_sesion;
    return std::shared_ptr<Captura>(std::make_shared<Portal>(std::move(bus)));
}

std::shared_ptr<Captura> actual() {
    return ACTUAL.load();
}

void usar(std::shared_ptr<Captura> otra) {
    ACTUAL.store(std::move(otra));
}

}  // namespace kuvo::plataforma::captura
