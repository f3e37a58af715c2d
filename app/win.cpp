#include "app/win.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "app/confirmar.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"
#include "plataforma/escritorio_remoto.hpp"
#include "plataforma/kwin.hpp"
#include "plataforma/sesion.hpp"
#include "sistema/portapapeles.hpp"

namespace kuvo::win {

namespace esc = plataforma::escritorio;

namespace {

// "Above normal": a few steps up from the default niceness.
constexpr int PRIORIDAD = -5;

constexpr std::string_view APPS = "shell:AppsFolder\\";

// A list read every few seconds (the clipboard panel's, a megabyte or two) frees the top of the heap
// each time: up to this much of it stays mapped instead of going back to the system and faulting
// in again on the next read. Blocks this large or larger get pages of their own and give them back
// when freed (a picture for the model, a recording).
constexpr int MANTENER_LIBRE = 4 << 20;
constexpr int BLOQUE_APARTE = 1 << 20;
// What a thread frees stays in the arena it allocated from, and by default each thread gets an arena
// of its own, up to eight per core: with some eighty threads, each keeping what it once used, the
// program grew for as long as it ran. One arena for all: the free top of any arena but the first
// stays below the threshold above for good (trimming at rest gives back only the first's), and
// small blocks still come first from each thread's own cache, without the arena's lock.
constexpr int ARENAS = 1;
// What is kept freed for the next read goes back to the system once the program rests: a look every
// 5 s, and the first look in which the program used under a tenth of a core starts a rest (the island
// at rest costs about a twentieth, its frames reaching this process; a clipboard panel reading its
// list every 4 s, a few milliseconds). Only once per rest, so that panel keeps what it reads into.
// Less than a megabyte kept is left alone.
constexpr auto MIRADA = std::chrono::seconds(5);
constexpr int REPOSO_POR_CIENTO = 10;
constexpr std::size_t POCO_LIBRE = 1 << 20;

std::chrono::nanoseconds cpu_del_proceso() {
    timespec t{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return std::chrono::nanoseconds::max();
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

std::string mensaje(GError* e) {
    std::string m = e ? e->message : "";
    if (e) g_error_free(e);
    return m;
}

// Where synthetic input goes.
enum class Via { x11, escritorio_remoto, ninguna };

// X11 input reaches only X11 windows: in a Wayland session, a window in front that the X11 server
// does not know gets keys only through the desktop, never X11 keys that would land elsewhere.
Via via_de_entrada(esc::Escritorio* e) {
    if (!plataforma::sesion::actual().wayland()) return Via::x11;
    if (e && e->ventana_delante() != 0) return Via::x11;
    if (plataforma::escritorio_remoto::actual()) return Via::escritorio_remoto;
    return Via::ninguna;
}

// ---- The Plasma road: every window through KWin ----

// Handles for windows X11 does not know lie above every X11 id.
constexpr Ventana PRIMERA_DE_WAYLAND = Ventana{1} << 40;

struct DeKwin {
    std::mutex cerrojo;
    std::map<std::string, Ventana> asa;          // KWin's id → our handle
    std::map<Ventana, plataforma::kwin::Ventana> ventana;  // our handle → what KWin said last
    Ventana siguiente = PRIMERA_DE_WAYLAND;
};

DeKwin& de_kwin() {
    static DeKwin d;
    return d;
}

std::shared_ptr<plataforma::kwin::Kwin> kwin() {
    if (!plataforma::sesion::actual().plasma()) return nullptr;
    return plataforma::kwin::actual();
}

// KWin's windows with our handles: an X11 window keeps its X11 id, a Wayland one keeps the handle
// it was given while it is listed. None when KWin cannot be asked.
std::optional<std::vector<std::pair<Ventana, plataforma::kwin::Ventana>>> listar_kwin() {
    auto k = kwin();
    if (!k) return std::nullopt;
    auto lista = k->ventanas();
    if (!lista) {
        diag::linea("kwin", lista.error().cadena());
        return std::nullopt;
    }
    DeKwin& d = de_kwin();
    std::lock_guard g(d.cerrojo);
    std::map<std::string, Ventana> asa;
    std::map<Ventana, plataforma::kwin::Ventana> ventana;
    std::vector<std::pair<Ventana, plataforma::kwin::Ventana>> salida;
    for (auto& v : *lista) {
        Ventana h = v.x11;
        if (h == 0) {
            auto it = d.asa.find(v.id);
            h = it != d.asa.end() && it->second >= PRIMERA_DE_WAYLAND ? it->second : d.siguiente++;
        }
        asa[v.id] = h;
        ventana[h] = v;
        salida.emplace_back(h, std::move(v));
    }
    d.asa = std::move(asa);
    d.ventana = std::move(ventana);
    return salida;
}

// What KWin said of the handle at the last listing.
std::optional<plataforma::kwin::Ventana> de_la_lista(Ventana v) {
    DeKwin& d = de_kwin();
    std::lock_guard g(d.cerrojo);
    auto it = d.ventana.find(v);
    if (it == d.ventana.end()) return std::nullopt;
    return it->second;
}

// Asks KWin to act on a window it listed; false when the window is not KWin's to act on here.
bool por_kwin(Ventana v, plataforma::kwin::Accion accion) {
    auto k = kwin();
    if (!k) return false;
    auto w = de_la_lista(v);
    if (!w) return false;
    if (auto r = k->actuar(w->id, accion); !r) diag::linea("kwin", r.error().cadena());
    return true;
}

}  // namespace

void quitar_modo_eficiencia() {
    // Threads started later inherit the niceness of the thread that starts them, which is this one
    // during start-up.
    errno = 0;
    int actual = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && actual <= PRIORIDAD) return;
    if (::setpriority(PRIO_PROCESS, 0, PRIORIDAD) != 0)
        diag::linea(std::string("no se pudo subir la prioridad: ") + std::strerror(errno));
}

void ajustar_memoria() {
    // Set explicitly, the allocator stops moving these on its own as large blocks come and go.
    if (!mallopt(M_TRIM_THRESHOLD, MANTENER_LIBRE) || !mallopt(M_MMAP_THRESHOLD, BLOQUE_APARTE) ||
        !mallopt(M_ARENA_MAX, ARENAS))
        diag::linea("kuvo", "no se pudo ajustar el reparto de memoria");
    static std::once_flag una;
    std::call_once(una, [] { devolver_en_reposo(MIRADA); });
}

bool empieza_reposo(Reposo& r, std::chrono::nanoseconds cpu, std::chrono::nanoseconds mirada) {
    const bool quieto = cpu * 100 < mirada * REPOSO_POR_CIENTO;
    const bool empieza = quieto && !r.quieto;
    r.quieto = quieto;
    return empieza;
}

void devolver_en_reposo(std::chrono::milliseconds mirada) {
    try {
        std::thread([mirada] {
            Reposo r;
            auto antes = cpu_del_proceso();
            for (;;) {
                std::this_thread::sleep_for(mirada);
                const auto ahora = cpu_del_proceso();
                if (empieza_reposo(r, ahora - antes, mirada) && mallinfo2().fordblks >= POCO_LIBRE) malloc_trim(0);
                antes = ahora;
            }
        }).detach();
    } catch (const std::system_error& e) {
        diag::linea("kuvo", std::string("no se pudo vigilar la memoria en reposo: ") + e.what());
    }
}

Resultado<void> a_la_papelera(std::string_view ruta) {
    GFile* f = g_file_new_for_path(std::string(ruta).c_str());
    GError* e = nullptr;
    gboolean ok = g_file_trash(f, nullptr, &e);
    g_object_unref(f);
    if (!ok) {
        int codigo = e ? e->code : 0;
        g_error_free(e);
        return fallo("el sistema no pudo mandarlo a la papelera (código " + std::to_string(codigo) + ")");
    }
    std::error_code ec;
    if (std::filesystem::symlink_status(std::filesystem::path(std::string(ruta)), ec).type() !=
        std::filesystem::file_type::not_found && !ec)
        return fallo("el archivo sigue ahí");
    return {};
}

void traer_al_frente(Ventana v) {
    if (v == 0 || por_kwin(v, plataforma::kwin::Accion::activar)) return;
    if (auto e = esc::actual()) e->traer_al_frente(v);
}

void cerrar_ventana(Ventana v) {
    if (v == 0 || por_kwin(v, plataforma::kwin::Accion::cerrar)) return;
    if (auto e = esc::actual()) e->cerrar(v);
}

bool clic(std::int32_t x, std::int32_t y) {
    auto e = esc::actual();
    // A click needs a place on the screen: the desktop's keyboard session has no pointer.
    if (!e || via_de_entrada(e.get()) != Via::x11) return false;
    confirmar::Enviando marca;  // our own keys never answer a prompt
    return e->clic(x, y);
}

Resultado<void> abrir(std::string_view destino) {
    const std::string d(destino);
    GError* e = nullptr;
    bool ok = false;
    if (d.starts_with(APPS)) {
        // An installed app: its desktop entry starts it, never a command line of ours.
        std::string id = d.substr(APPS.size());
        GDesktopAppInfo* app = id.empty() ? nullptr : g_desktop_app_info_new(id.c_str());
        if (app) {
            ok = g_app_info_launch(G_APP_INFO(app), nullptr, nullptr, &e);
            g_object_unref(app);
        }
    } else if (!d.empty()) {
        std::string uri;
        gchar* esquema = g_uri_parse_scheme(d.c_str());
        if (esquema && std::strlen(esquema) > 1) {
            uri = d;
        } else {
            GFile* f = g_file_new_for_path(d.c_str());
            gchar* u = g_file_get_uri(f);
            uri = u;
            g_free(u);
            g_object_unref(f);
        }
        g_free(esquema);
        ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e);
    }
    if (!ok) {
        std::string causa = mensaje(e);
        Error err("el sistema no pudo abrir " + d);
        if (!causa.empty()) err.causas.push_back(causa);
        return std::unexpected(err);
    }
    return {};
}

std::string nombre_de_exe(std::string_view ruta) {
    std::string_view nombre = ruta.substr(ruta.find_last_of("/\\") == std::string_view::npos ? 0
                                                                                         : ruta.find_last_of("/\\") + 1);
    constexpr std::string_view BORRADO = " (deleted)";  // the kernel's mark on a replaced binary
    if (nombre.ends_with(BORRADO)) nombre.remove_suffix(BORRADO.size());
    std::string s = texto::minusculas(nombre);
    while (s.ends_with(".exe")) s.resize(s.size() - 4);
    return s;
}

namespace {

std::string exe_de_proceso(int pid) {
    char buf[4096];
    std::string enlace = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(enlace.c_str(), buf, sizeof buf);
    if (n <= 0) return {};
    return nombre_de_exe(std::string_view(buf, static_cast<std::size_t>(n)));
}

// The class part of WM_CLASS, lower case, of terminal emulators whose window process may not hold
// the pseudo-terminal itself.
constexpr std::string_view CLASES_DE_TERMINAL[] = {
    "xterm", "uxterm", "urxvt", "rxvt", "gnome-terminal", "gnome-terminal-server", "kgx", "org.gnome.console",
    "org.gnome.ptyxis", "konsole", "yakuake", "xfce4-terminal", "mate-terminal", "lxterminal", "qterminal",
    "terminator", "tilix", "guake", "tilda", "sakura", "terminology", "alacritty", "kitty", "foot",
    "org.wezfurlong.wezterm", "st", "st-256color", "cool-retro-term", "deepin-terminal",
    "com.raggesilver.blackbox", "x-terminal-emulator"};

// Whether the process holds the master side of a pseudo-terminal, as a terminal emulator does.
bool con_pseudoterminal(int pid) {
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (std::filesystem::directory_iterator i(fds, ec), fin; !ec && i != fin; i.increment(ec)) {
        char destino[32];
        const ssize_t n = ::readlink(i->path().c_str(), destino, sizeof destino);
        if (n <= 0) continue;
        const std::string_view d(destino, static_cast<std::size_t>(n));
        if (d == "/dev/ptmx" || d == "/dev/pts/ptmx") return true;
    }
    return false;
}

}  // namespace

std::string exe_de_ventana(Ventana v) {
    auto e = esc::actual();
    if (v == 0) return {};
    if (auto w = de_la_lista(v); w && kwin()) return w->pid ? exe_de_proceso(*w->pid) : std::string();
    if (!e) return {};
    auto pid = e->pid(v);
    if (!pid) return {};
    return exe_de_proceso(*pid);
}

bool es_terminal(Ventana v) {
    auto e = esc::actual();
    if (!e || v == 0) return false;
    if (std::ranges::find(CLASES_DE_TERMINAL, e->clase(v)) != std::end(CLASES_DE_TERMINAL)) return true;
    auto pid = e->pid(v);
    return pid && con_pseudoterminal(*pid);
}

namespace {

// Sends through the road the window in front takes; false when nothing was sent.
bool enviar(const std::function<bool(esc::Escritorio&)>& por_x11,
            const std::function<Resultado<void>(plataforma::escritorio_remoto::EscritorioRemoto&)>& por_el_escritorio) {
    auto e = esc::actual();
    confirmar::Enviando marca;  // our own keys never answer a prompt
    switch (via_de_entrada(e.get())) {
        case Via::x11: return e && por_x11(*e);
        case Via::escritorio_remoto: {
            auto remoto = plataforma::escritorio_remoto::actual();
            if (!remoto) return false;
            auto r = por_el_escritorio(*remoto);
            if (!r) diag::linea("teclado", r.error().cadena());
            return r.has_value();
        }
        case Via::ninguna: return false;
    }
    return false;
}

}  // namespace

bool pulsar_teclas(const std::vector<std::uint16_t>& modificadores, std::uint16_t tecla) {
    std::vector<std::uint32_t> codigos(modificadores.begin(), modificadores.end());
    codigos.push_back(tecla);
    return enviar([&](esc::Escritorio& e) { return e.teclas(codigos); },
                  [&](plataforma::escritorio_remoto::EscritorioRemoto& r) { return r.teclas(codigos); });
}

bool escribir_texto(std::string_view texto) {
    if (texto.empty()) return true;
    std::u32string caracteres;
    for (std::size_t i = 0; i < texto.size();) caracteres.push_back(texto::siguiente_caracter(texto, i));
    return enviar([&](esc::Escritorio& e) { return e.escribir(caracteres); },
                  [&](plataforma::escritorio_remoto::EscritorioRemoto& r) { return r.escribir(caracteres); });
}

bool se_puede_teclear() {
    auto e = esc::actual();
    const Via v = via_de_entrada(e.get());
    return v == Via::escritorio_remoto || (v == Via::x11 && e);
}

portapapeles::Teclado teclado_para_pegar() {
    constexpr std::uint16_t VK_CONTROL = 0x11;
    constexpr std::uint16_t VK_V = 0x56;
    return {[] { pulsar_teclas({VK_CONTROL}, VK_V); }, [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); },
            [] { return se_puede_teclear(); }};
}

std::vector<VentanaVisible> ventanas_visibles() {
    std::vector<VentanaVisible> lista;
    if (auto de_kwin = listar_kwin()) {
        for (auto& [asa, v] : *de_kwin) {
            std::string titulo = texto::reparar_utf8(v.titulo);
            if (titulo.empty()) continue;
            lista.push_back({std::move(titulo), asa, v.pid ? exe_de_proceso(*v.pid) : std::string()});
        }
        return lista;
    }
    auto e = esc::actual();
    if (!e) return lista;
    for (Ventana v : e->ventanas_apiladas()) {
        std::string titulo = texto::reparar_utf8(e->titulo(v));
        if (titulo.empty()) continue;
        lista.push_back({std::move(titulo), v, exe_de_ventana(v)});
    }
    return lista;
}

void minimizar(Ventana v) {
    if (v == 0 || por_kwin(v, plataforma::kwin::Accion::minimizar)) return;
    if (auto e = esc::actual()) e->minimizar(v);
}

void maximizar(Ventana v) {
    if (v == 0 || por_kwin(v, plataforma::kwin::Accion::maximizar)) return;
    if (auto e = esc::actual()) e->maximizar(v);
}

void restaurar(Ventana v) {
    if (v == 0 || por_kwin(v, plataforma::kwin::Accion::restaurar)) return;
    if (auto e = esc::actual()) e->restaurar(v);
}

bool maximizada(Ventana v) {
    if (v == 0) return false;
    if (kwin() && de_la_lista(v)) {
        // Asked afresh: the state may have changed since the last listing.
        listar_kwin();
        auto w = de_la_lista(v);
        return w && w->maximizada;
    }
    auto e = esc::actual();
    return e && e->maximizada(v);
}

void mostrar_escritorio() {
    if (auto k = kwin()) {
        if (auto r = k->mostrar_escritorio(); !r) diag::linea("kwin", r.error().cadena());
        return;
    }
    if (auto e = esc::actual()) e->mostrar_escritorio();
}

Ventana ventana_delante() {
    auto e = esc::actual();
    if (Ventana v = e ? e->ventana_delante() : 0; v != 0) return v;
    if (auto lista = listar_kwin())
        for (const auto& [asa, v] : *lista)
            if (v.activa) return asa;
    return 0;
}

bool cambiar_de_ventana(Ventana saltar) {
    if (auto lista = listar_kwin()) {
        for (const auto& [asa, v] : *lista) {
            if (v.activa || asa == saltar || v.titulo.empty()) continue;
            traer_al_frente(asa);
            return true;
        }
        return false;
    }
    auto e = esc::actual();
    if (!e) return false;
    const Ventana delante = e->ventana_delante();
    for (Ventana v : e->ventanas_apiladas()) {
        // Windows without a title are no more a choice here than in the window list.
        if (v == delante || v == saltar || e->titulo(v).empty()) continue;
        return e->traer_al_frente(v);
    }
    return false;
}

std::string exe_del_gestor() {
    auto e = esc::actual();
    if (!e) return {};
    auto g = e->gestor();
    if (!g) return {};
    if (g->pid) {
        std::string exe = exe_de_proceso(*g->pid);
        if (!exe.empty()) return exe;
    }
    return texto::minusculas(texto::recortar(g->nombre));
}

}  // namespace kuvo::win
