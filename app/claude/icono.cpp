/*
 * Looks through the installed apps for one named "claude", ignoring case, and keeps the icon found
 * for its id for the life of the process.
 */
#include "app/claude/icono.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "app/paneles/iconos.hpp"

namespace kuvo::claude {

std::optional<apps::AppInstalada> buscar_app_claude(const std::vector<apps::AppInstalada>& apps) {
    constexpr std::string_view NOMBRE = "claude";
    for (const auto& a : apps) {
        // Sizes are compared first because std::equal reads as many characters from NOMBRE as
        // a.nombre holds.
        if (a.nombre.size() == NOMBRE.size() &&
            std::equal(a.nombre.begin(), a.nombre.end(), NOMBRE.begin(),
                       [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == y; }))
            return a;
    }
    return std::nullopt;
}

std::optional<std::string> app_de_claude() {
    static std::once_flag una_vez;
    static std::optional<std::string> icono;
    // Having no icon is remembered too: an app installed later is not noticed until the process
    // restarts.
    std::call_once(una_vez, [] {
        if (auto app = buscar_app_claude(apps::apps_instaladas())) icono = paneles::icono("app", app->id);
    });
    return icono;
}

}  // namespace kuvo::claude
