/*
 * Turns the drop window's enter, leave and drop events into island notices and passes dropped
 * paths on to the attachment task. `iniciar` creates the window on the event loop and binds its
 * events to `al_entrar`, `al_salir` and `al_soltar`, which reach the outside through the hooks in
 * `Manos`. `isla::ARRASTRANDO` links them: entering sets it, and leaving or dropping clears it, so
 * one drag is not closed twice.
 */
#include "app/soltar/soltar.hpp"

#include <system_error>

#include "app/adjunto/enviar.hpp"
#include "app/isla.hpp"
#include "app/paneles/iconos.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"
#include "plataforma/webview/aplicacion.hpp"
#include "plataforma/webview/soltar.hpp"

namespace kuvo::soltar {

namespace {

Json fase_sola(std::string_view fase) {
    Json c = Json::object();
    c["fase"] = std::string(fase);
    return c;
}

}  // namespace

std::string_view tipo_de(const std::filesystem::path& ruta) {
    std::error_code ec;
    // The `error_code` overload does not throw: a path that cannot be examined answers false and
    // counts as a file.
    return std::filesystem::is_directory(ruta, ec) ? "folder" : "file";
}

std::string nombre_de(const std::filesystem::path& ruta) {
    const std::string& s = ruta.native();
    // Trailing slashes are removed first, so "/datos/fotos//" gives "fotos". A lone "/" is kept
    // and leaves an empty name, which falls back to the whole path, as "." and ".." do.
    std::string_view v = s;
    while (v.size() > 1 && v.back() == '/') v.remove_suffix(1);
    std::string_view nombre = v.substr(v.rfind('/') == std::string_view::npos ? 0 : v.rfind('/') + 1);
    if (nombre.empty() || nombre == "." || nombre == "..") nombre = s;
    return texto::reparar_utf8(nombre);
}

Json describir(const Rutas& rutas, const BuscarIcono& icono) {
    // The list must not be empty, as `front` on an empty vector is undefined; the callers check
    // first. Name and icon come from the first path only.
    const auto& primera = rutas.front();
    Json c = Json::object();
    c["nombre"] = nombre_de(primera);
    // The path's own bytes: a folder whose name is not UTF-8 still has its icon.
    std::optional<std::string> i = icono ? icono(tipo_de(primera), primera.native()) : std::nullopt;
    c["icono"] = i ? Json(*i) : Json();
    c["cuantos"] = rutas.size();
    return c;
}

bool al_entrar(const Manos& m, const Rutas& rutas) {
    // Stored for an empty list too, so a drag without files clears a flag left set.
    isla::ARRASTRANDO.store(!rutas.empty());
    if (rutas.empty()) return false;
    if (m.emitir) {
        Json c = describir(rutas, m.icono);
        c["fase"] = "entra";
        m.emitir(c);
    }
    return true;
}

void al_salir(const Manos& m) {
    // The exchange lets "sale" out only if a drag with files was under way; after a drop the flag
    // is already clear. Hiding does not depend on it.
    if (isla::ARRASTRANDO.exchange(false) && m.emitir) m.emitir(fase_sola("sale"));
    if (m.ocultar) m.ocultar();
}

void al_soltar(const Manos& m, Rutas rutas) {
    isla::ARRASTRANDO.store(false);
    if (m.ocultar) m.ocultar();
    if (!m.emitir) return;
    // A drop that brought no paths is shown to the island as a leave, and nothing is handed over.
    if (rutas.empty()) {
        m.emitir(fase_sola("sale"));
        return;
    }
    // Described before the hand-over, which moves the list away.
    Json c = describir(rutas, m.icono);
    c["fase"] = "suelta";
    m.emitir(c);
    if (m.entregar) m.entregar(std::move(rutas));
}

void ocultar_ventana(plataforma::escritorio::Escritorio& escritorio) {
    const auto ventana = isla::VENTANA_SOLTAR.load();
    // Zero means there is no drop window to hide.
    if (ventana == 0) return;
    bool estaba = false;
    {
        std::lock_guard g(isla::CERROJO_SOLTAR);
        // Read and cleared in one step under the lock, so of two simultaneous callers only one
        // hides the window. The hide call itself runs after the lock is released.
        estaba = std::exchange(isla::SOLTAR_MOSTRADA.mostrada, false);
    }
    if (estaba) escritorio.ocultar(ventana);
}

Resultado<void> soltar_prueba(const Manos& m, const std::vector<std::string>& rutas, bool en_pruebas) {
    if (!en_pruebas) return fallo("solo en pruebas");
    // Also keeps `describir` from being called with an empty list.
    if (rutas.empty()) return fallo("sin archivos");
    Rutas propias(rutas.begin(), rutas.end());
    // Already on the event-loop thread, which owns the icon theme: the icon is looked up here.
    Json c = describir(propias, m.icono);
    c["fase"] = "suelta";
    if (m.emitir) m.emitir(c);
    if (m.entregar) m.entregar(std::move(propias));
    return {};
}

Manos manos_del_programa(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<voz::Voz> voz,
                         std::shared_ptr<plataforma::escritorio::Escritorio> escritorio) {
    // Hooks whose service is null stay empty and are skipped by the handlers; the icon lookup
    // needs none and is always set.
    Manos m;
    if (app) m.emitir = [app](const Json& carga) { isla::emitir(*app, "isla-arrastre", carga); };
    m.icono = [](std::string_view tipo, std::string_view ruta) { return paneles::icono(tipo, ruta); };
    if (voz) m.entregar = [voz](Rutas rutas) { adjunto::enviar(voz, std::move(rutas)); };
    if (escritorio) m.ocultar = [escritorio] { ocultar_ventana(*escritorio); };
    return m;
}

void iniciar(const std::shared_ptr<plataforma::webview::AplicacionGtk>& app, Manos manos) {
    // One shared copy of the hooks serves all three handlers, which outlive this call along with
    // the window.
    app->en_el_bucle([m = std::make_shared<const Manos>(std::move(manos))] {
        plataforma::soltar::Eventos e;
        e.entra = [m](const Rutas& rutas) { return al_entrar(*m, rutas); };
        e.sale = [m] { al_salir(*m); };
        e.suelta = [m](Rutas rutas) { al_soltar(*m, std::move(rutas)); };
        auto ventana = plataforma::soltar::crear_ventana(std::move(e));
        if (!ventana) {
            diag::linea("soltar", ventana.error().mensaje);
            return;
        }
        // Published only once the window exists; `ocultar_ventana` takes the id from here.
        isla::VENTANA_SOLTAR.store(*ventana);
    });
}

}  // namespace kuvo::soltar
