/*
 * Turns a page name into a running program: the name is looked up in the constant table, its
 * program is resolved against PATH, and the resulting argument vector is handed to GLib to launch.
 * The lookup starts nothing, so it can be called on its own.
 */
#include "sistema/paginas_ajustes.hpp"

#include <glib.h>

namespace kuvo::apps {

std::optional<std::vector<std::string>> orden_de_ajustes(std::string_view pagina) {
    for (const auto& p : PAGINAS_AJUSTES) {
        if (p.pagina != pagina) continue;
        // A string_view promises no terminating null, hence the temporary string. GLib allocates
        // the path it returns, so it is copied into argv before being freed.
        gchar* ruta = g_find_program_in_path(std::string(p.programa).c_str());
        if (!ruta) return std::nullopt;
        std::vector<std::string> argv{ruta};
        g_free(ruta);
        if (!p.argumento.empty()) argv.emplace_back(p.argumento);
        return argv;
    }
    return std::nullopt;
}

Resultado<void> abrir_ajustes(std::string_view pagina) {
    auto argv = orden_de_ajustes(pagina);
    if (!argv) return fallo("no hay esa página de ajustes");
    std::vector<gchar*> punteros;
    // These pointers borrow the strings in argv, which must stay alive and unchanged until the
    // spawn returns.
    for (auto& a : *argv) punteros.push_back(a.data());
    punteros.push_back(nullptr);
    GError* e = nullptr;
    // No pid asked for: GLib starts it through an intermediate child, so nothing is left to reap.
    bool ok = g_spawn_async(nullptr, punteros.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &e);
    if (!ok) {
        Error err("no se pudo iniciar el programa de ajustes");
        if (e) {
            err.causas.emplace_back(e->message);
            g_error_free(e);
        }
        return std::unexpected(err);
    }
    return {};
}

}  // namespace kuvo::apps
