// The installed-apps list and its cache, games, usage and the app of a window, over GIO's
// desktop entries.

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>
#include <unordered_map>

#include "comun/texto.hpp"
#include "plataforma/escritorio.hpp"
#include "sistema/apps.hpp"
#include "sistema/shell.hpp"

namespace kuvo::apps {

namespace {

using Reloj = std::chrono::steady_clock;
// Ages are measured on the steady clock, so changing the system time neither expires the list nor
// prolongs it.
constexpr auto VIGENCIA = std::chrono::seconds(600);

// Both members come from the same read and are replaced together, so a class never leads to an id
// from another enumeration.
struct Lista {
    std::vector<AppInstalada> apps;
    // Lower-case window class → desktop id: the entry's StartupWMClass, and its id without
    // ".desktop" (what the shell matches windows by).
    std::unordered_map<std::string, std::string> clases;
};

// The mutex guards the list and its time. An absent value means that nothing has been stored yet,
// which differs from a stored empty list.
struct Cache {
    std::mutex cerrojo;
    std::optional<std::pair<Reloj::time_point, Lista>> lista;
};
Cache& cache() {
    static Cache c;
    return c;
}

// Rejects null, empty and non-UTF-8 text, so the strings kept from desktop entries can be handled
// as UTF-8 later.
bool texto_valido(const char* s) { return s && *s && g_utf8_validate(s, -1, nullptr); }

Lista leer_lista() {
    Lista l;
    // The list and a reference to each entry are ours until g_list_free_full; the strings are
    // copied out before that.
    GList* todas = g_app_info_get_all();
    for (GList* i = todas; i; i = i->next) {
        auto* app = G_APP_INFO(i->data);
        if (!g_app_info_should_show(app)) continue;
        // GIO names an entry without a name "Unnamed": such an entry is malformed, not an app.
        if (G_IS_DESKTOP_APP_INFO(app) && !g_desktop_app_info_has_key(G_DESKTOP_APP_INFO(app), "Name")) continue;
        const char* id = g_app_info_get_id(app);
        const char* nombre = g_app_info_get_name(app);
        if (!texto_valido(id) || !texto_valido(nombre)) continue;
        l.apps.push_back({nombre, id});
        std::string sin_sufijo = id;
        if (sin_sufijo.ends_with(".desktop")) sin_sufijo.resize(sin_sufijo.size() - 8);
        // A class derived from an id never displaces an existing one, whereas a declared
        // StartupWMClass below overwrites. The declared class therefore wins whatever order GIO
        // lists the entries in. "org.gnome.Nautilus.desktop" gives the key "org.gnome.nautilus".
        l.clases.try_emplace(texto::minusculas(sin_sufijo), id);
        if (G_IS_DESKTOP_APP_INFO(app))
            if (const char* clase = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(app));
                texto_valido(clase))
                l.clases.insert_or_assign(texto::minusculas(clase), id);
    }
    g_list_free_full(todas, g_object_unref);
    // GIO lists in no particular order; ids are unique, so this order is stable.
    std::ranges::sort(l.apps, {}, &AppInstalada::id);
    return l;
}

Lista enumerar() {
    // GIO is read on the thread en_hilo_sta provides, and the finished list is returned by value.
    return shell::en_hilo_sta(leer_lista);
}

// The cached list, enumerated under the lock when missing or stale.
const Lista& vigente(std::unique_lock<std::mutex>&) {
    // The lock parameter is unused in the body; it makes callers show that they hold the mutex.
    // The returned reference is good only while they do, because a refresh replaces the list.
    auto& c = cache();
    const auto ahora = Reloj::now();
    // The minimum keeps the age from going negative. A list aged 599 s is returned as it is; at
    // 600 s it is read again.
    if (c.lista && ahora - std::min(c.lista->first, ahora) < VIGENCIA) return c.lista->second;
    // The enumeration happens with the mutex held, so other callers wait for it and then use its
    // result.
    Lista nueva = enumerar();
    // An empty result never replaces an existing list. With no list yet it is stored all the same,
    // since the return below needs a value.
    if (!nueva.apps.empty() || !c.lista) c.lista.emplace(ahora, std::move(nueva));
    return c.lista->second;
}

// Compared with the whole lower-case name, so entries must be lower case; "steam" matches "Steam"
// but not "Steam Link".
constexpr std::array<std::string_view, 14> LANZADORES = {
    "steam",      "xbox",           "ea",           "ea app",          "epic games launcher",
    "rockstar games launcher",      "gog galaxy",   "ubisoft connect", "riot client",
    "battle.net", "minecraft",      "minecraft launcher",              "roblox player",
    "roblox studio",
};
constexpr std::array<std::string_view, 7> PROTOCOLOS = {
    "steam://", "com.epicgames.launcher://", "uplay://", "origin://", "battlenet://", "goggalaxy://", "riotclient://",
};
// Searched anywhere in the lower-case id or path, with slashes on both sides so that only whole
// directory names match.
constexpr std::array<std::string_view, 3> BIBLIOTECAS = {"/steamapps/common/", "/xboxgames/", "/riot games/"};

}  // namespace

std::vector<AppInstalada> enumerar_apps() { return enumerar().apps; }

std::vector<AppInstalada> apps_instaladas() {
    std::unique_lock l(cache().cerrojo);
    // The copy is made before the lock is released, so the caller's vector is independent of later
    // refreshes.
    return vigente(l).apps;
}

void refrescar_apps() {
    // Readers can go on using the old list while this one is built; the lock is held only for the
    // swap.
    Lista nueva = enumerar();
    if (nueva.apps.empty()) return;
    std::lock_guard g(cache().cerrojo);
    cache().lista.emplace(Reloj::now(), std::move(nueva));
}

std::set<std::string> juegos_registrados() {
    return shell::en_hilo_sta([] {
        std::set<std::string> juegos;
        GList* todas = g_app_info_get_all();
        for (GList* i = todas; i; i = i->next) {
            if (!G_IS_DESKTOP_APP_INFO(i->data)) continue;
            auto* app = G_DESKTOP_APP_INFO(i->data);
            const char* id = g_app_info_get_id(G_APP_INFO(app));
            const char* categorias = g_desktop_app_info_get_categories(app);
            if (!texto_valido(id) || !categorias) continue;
            std::istringstream in(categorias);
            // Whole entries between semicolons are compared: "Game;ArcadeGame;" counts, while
            // "ArcadeGame" alone does not.
            for (std::string c; std::getline(in, c, ';');)
                if (c == "Game") {
                    // Stored in lower case because es_juego looks up the lower-case id. Entries
                    // hidden from menus are included, unlike in leer_lista.
                    juegos.insert(texto::minusculas(id));
                    break;
                }
        }
        g_list_free_full(todas, g_object_unref);
        return juegos;
    });
}

bool es_juego(std::string_view nombre, std::string_view id, const std::set<std::string>& juegos) {
    const std::string n = texto::minusculas(nombre);
    if (std::ranges::find(LANZADORES, n) != LANZADORES.end()) return true;
    const std::string p = texto::minusculas(id);
    for (auto pr : PROTOCOLOS)
        if (p.starts_with(pr)) return true;
    for (auto b : BIBLIOTECAS)
        if (p.find(b) != std::string::npos) return true;
    return juegos.contains(p);
}

std::map<std::string, UsoDeApp> uso_de_apps_de_texto(std::string_view xml) {
    std::map<std::string, UsoDeApp> usos;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return usos;
    for (auto nodo : doc.select_nodes("//application")) {
        auto app = nodo.node();
        std::string id = app.attribute("id").as_string();
        const long long visto = app.attribute("last-seen").as_llong(0);
        // A missing or unreadable last-seen reads as 0, and such an entry is skipped along with
        // those that have no id.
        if (id.empty() || visto == 0) continue;
        // Repeated ids are merged: the latest time is kept and the scores are added. Entries of
        // 100 with score 3 and 200 with score 4 give 200 and 7. A negative time counts as 0.
        auto& u = usos[id];
        u.ultima = std::max(u.ultima, std::max(0.0, static_cast<double>(visto)));
        u.veces += static_cast<std::uint32_t>(app.attribute("score").as_ullong(0));  // wraps as it should
    }
    return usos;
}

std::map<std::string, UsoDeApp> uso_de_apps() {
    std::ifstream f(std::string(g_get_user_data_dir()) + "/gnome-shell/application_state", std::ios::binary);
    if (!f) return {};
    std::ostringstream s;
    s << f.rdbuf();
    return uso_de_apps_de_texto(s.str());
}

std::vector<std::string> app_de_ventana(unsigned long ventana) {
    std::vector<std::string> ids;
    auto e = plataforma::escritorio::actual();
    if (!e || ventana == 0) return ids;
    if (std::string clase = e->clase(ventana); !clase.empty()) {
        std::unique_lock l(cache().cerrojo);
        const auto& lista = vigente(l);
        // The id is copied into ids while the lock is still held, as vigente requires.
        if (auto it = lista.clases.find(clase); it != lista.clases.end()) ids.push_back(it->second);
    }
    if (auto pid = e->pid(ventana); pid && *pid > 0) {
        std::array<char, 4096> buf{};
        std::string enlace = "/proc/" + std::to_string(*pid) + "/exe";
        // readlink does not end the text with a null, so the string below is built from the
        // returned length. When the link cannot be read, the path is simply left out and the
        // desktop id, if found, stands alone.
        ssize_t n = ::readlink(enlace.c_str(), buf.data(), buf.size());
        if (n > 0) {
            std::string ruta(buf.data(), static_cast<std::size_t>(n));
            constexpr std::string_view BORRADO = " (deleted)";  // the kernel's mark on a replaced binary
            if (ruta.ends_with(BORRADO)) ruta.resize(ruta.size() - BORRADO.size());
            ids.push_back(std::move(ruta));
        }
    }
    return ids;
}

}  // namespace kuvo::apps
