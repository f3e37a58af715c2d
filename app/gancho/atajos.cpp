// Shortcut texts, the hold-shortcut watcher and the registration of the program's shortcuts.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <thread>

#include "app/estado/estado.hpp"
#include "app/gancho/gancho.hpp"
#include "comun/diag.hpp"

namespace kuvo::gancho {

namespace tk = plataforma::teclado;
using namespace std::chrono_literals;

// ---- Shortcut texts ----

namespace {

// ASCII only and independent of the locale; other bytes pass unchanged, so a UTF-8 character is
// compared byte by byte.
char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool igual_sin_caso(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (minuscula(a[i]) != minuscula(b[i])) return false;
    return true;
}

bool blanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view recortar(std::string_view s) {
    while (!s.empty() && blanco(s.front())) s.remove_prefix(1);
    while (!s.empty() && blanco(s.back())) s.remove_suffix(1);
    return s;
}

struct NombreTecla {
    std::string_view nombre;
    std::uint32_t codigo;
};

constexpr NombreTecla NOMBRES[] = {
    {"Space", 0x20},    {"Tab", 0x09},       {"Enter", 0x0D},    {"Esc", 0x1B},    {"Backspace", 0x08},
    {"Up", 0x26},       {"Down", 0x28},      {"Home", 0x24},     {"End", 0x23},    {"PageUp", 0x21},
    {"PageDown", 0x22}, {"Insert", 0x2D},    {"Delete", 0x2E},   {"Left", 0x25},   {"PrintScreen", 0x2C},
    {"Pause", 0x13},    {"`", 0xC0},         {"-", 0xBD},        {"=", 0xBB},      {"[", 0xDB},
    {"Right", 0x27},    {"]", 0xDD},         {"\\", 0xDC},       {";", 0xBA},      {"'", 0xDE},
    {",", 0xBC},        {".", 0xBE},         {"/", 0xBF},
};

constexpr std::pair<std::string_view, std::string_view> ALIAS[] = {
    {"Del", "Delete"},   {"Ins", "Insert"},  {"PgUp", "PageUp"},      {"PgDn", "PageDown"},
    {"Escape", "Esc"},   {"Return", "Enter"}, {"ArrowUp", "Up"},      {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"}, {"ArrowRight", "Right"},
};

// Turns an alias into its main name first, then looks that name up: "pgup" becomes "PageUp" and
// gives 0x21. The alias loop has no break, which works because no main name is itself an alias;
// keep it so when adding entries.
std::optional<std::uint32_t> por_nombre(std::string_view p) {
    for (const auto& [alias, nombre] : ALIAS)
        if (igual_sin_caso(p, alias)) p = nombre;
    for (const auto& n : NOMBRES)
        if (igual_sin_caso(p, n.nombre)) return n.codigo;
    return std::nullopt;
}

// The whole text must be a number: an empty text, trailing characters as in "12x" and a value too
// large for T all give none.
template <class T>
std::optional<T> numero(std::string_view s, int base) {
    T v{};
    if (s.empty()) return std::nullopt;
    auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || fin != s.data() + s.size()) return std::nullopt;
    return v;
}

// The key of one part; none makes the text invalid.
std::optional<std::uint32_t> tecla_de(std::string_view p) {
    // Letters and digits use their uppercase ASCII code as key code, so "t" and "T" both give
    // 0x54. Other single characters, such as "-", fall through to the name table.
    if (p.size() == 1) {
        char c = p[0];
        if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<std::uint32_t>(c);
    }
    // F1 to F24 are consecutive from 0x70: "F5" gives 5 + 0x6F = 0x74. A number out of range, as
    // in "F25", is refused here, while a text with no number after the F goes on to the names.
    if (p.size() > 1 && (p[0] == 'F' || p[0] == 'f')) {
        if (auto n = numero<std::uint32_t>(p.substr(1), 10)) {
            if (*n >= 1 && *n <= 24) return *n + 0x6F;
            return std::nullopt;
        }
    }
    // A raw key code in hexadecimal: "vk1B" gives 0x1B, the same key as "Esc".
    if (p.size() > 2 && igual_sin_caso(p.substr(0, 2), "vk"))
        if (auto n = numero<std::uint32_t>(p.substr(2), 16)) return *n;
    return por_nombre(p);
}

}  // namespace

// Splits the text at each "+" and sorts the parts into modifier bits and at most one key. "Win+T"
// gives WIN and 0x54; "Ctrl+A+B" is refused for its second key. Empty parts are skipped, so the
// plus sign itself cannot be named as a key.
std::optional<Combinacion> leer_atajo(std::string_view texto) {
    Combinacion c;
    std::size_t inicio = 0;
    for (;;) {
        std::size_t mas = texto.find('+', inicio);
        std::string_view parte = recortar(texto.substr(inicio, mas == std::string_view::npos ? std::string_view::npos : mas - inicio));
        if (!parte.empty()) {
            if (igual_sin_caso(parte, "ctrl") || igual_sin_caso(parte, "control")) c.modificadores |= CTRL;
            else if (igual_sin_caso(parte, "shift")) c.modificadores |= SHIFT;
            else if (igual_sin_caso(parte, "alt")) c.modificadores |= ALT;
            else if (igual_sin_caso(parte, "win") || igual_sin_caso(parte, "super") || igual_sin_caso(parte, "meta"))
                c.modificadores |= WIN;
            else {
                if (c.tecla) return std::nullopt;
                auto t = tecla_de(parte);
                if (!t) return std::nullopt;
                c.tecla = *t;
            }
        }
        if (mas == std::string_view::npos) break;
        inicio = mas + 1;
    }
    // A key needs at least one modifier, and a hold shortcut without a key needs two: "T" and
    // "Win" alone are refused, "Win+Alt" passes. Bits are counted, not parts, so "Ctrl+Control"
    // counts as one modifier.
    int mods = std::popcount(static_cast<unsigned>(c.modificadores));
    if (c.tecla ? mods >= 1 : mods >= 2) return c;
    return std::nullopt;
}

// ---- The watcher ----

AtajosSostenidos& ATAJOS_SOSTENIDOS() {
    static AtajosSostenidos* a = new AtajosSostenidos();  // the watcher thread uses it until the end
    return *a;
}

namespace {

// Keys that never count as "another key" while a hold shortcut is down.
bool ignorada(std::size_t vk, bool sin_botones) {
    if (sin_botones && vk >= 1 && vk <= 7) return true;
    // The modifier keys, generic and left or right, have to be ignored: they are what the shortcut
    // is made of, and counting them would block every hold shortcut at once.
    return vk == 3 || vk == 7 || (vk >= 0x10 && vk <= 0x12) || vk == 0x5B || vk == 0x5C || (vk >= 0xA0 && vk <= 0xA5) ||
           vk == 0xE7 || vk == 0xE8;
}

bool otra_tecla(const tk::Teclas& t, bool sin_botones) {
    for (std::size_t vk = 1; vk <= 254; ++vk)
        if (t[vk] && !ignorada(vk, sin_botones)) return true;
    return false;
}

const char* palabra(Informe i) {
    switch (i) {
        case Informe::Pulsado: return "press";
        case Informe::Soltado: return "release";
        case Informe::Toque: return "tap";
    }
    return "";
}

}  // namespace

// The action's argument is false for a press and true for a release. A tap, known only once the
// keys are up again, is played as both in turn.
Trabajo trabajo_de(Accion a, Informe tipo) {
    return [a = std::move(a), tipo] {
        switch (tipo) {
            case Informe::Pulsado: (*a)(false); break;
            case Informe::Soltado: (*a)(true); break;
            case Informe::Toque:
                (*a)(false);
                // Sleeps on whichever thread runs the job, so whatever follows it there waits
                // these 40 ms too.
                std::this_thread::sleep_for(40ms);
                (*a)(true);
                break;
        }
    };
}

// One pass over the hold shortcuts. Each goes from Libre to Armado when exactly its modifiers are
// down, and to Sostenido once its wait has passed; anything else pressed sends it to Bloqueado,
// where it stays until one of its modifiers is let go. Reports are gathered under the lock and
// queued after it is released.
void vuelta_vigia(Vigia& v, AtajosSostenidos& a, tk::Teclado& teclado, const Reloj& reloj,
                  const std::function<void(Trabajo)>& encolar) {
    std::vector<std::pair<Accion, Informe>> informes;
    Mascara m = 0;
    {
        std::lock_guard g(a.cerrojo);
        ++v.vueltas;
        if (a.lista.empty()) return;
        const tk::Teclas teclas = teclado.teclas();
        m = tk::mascara_de(teclas);
        // Kept for the watcher loop, which goes to its long sleep only when this is 0.
        v.mascara = m;
        // Each scan of the keys runs at most once a pass, and only if some shortcut asks for it.
        std::optional<bool> armando, sosteniendo;
        auto hay_armando = [&] {
            // Pointer buttons count while arming, so a modifier-click does not start a hold;
            // hay_sosteniendo leaves them out, so clicking or dragging does not end one.
            if (!armando) armando = otra_tecla(teclas | teclado.botones(), false);
            return *armando;
        };
        auto hay_sosteniendo = [&] {
            if (!sosteniendo) sosteniendo = otra_tecla(teclas, true);
            return *sosteniendo;
        };
        for (auto& e : a.lista) {
            const Mascara c = e.modificadores;
            auto& st = e.estado;
            // True when at least one of the shortcut's modifiers is up: for Ctrl+Win with only
            // Ctrl down, the WIN bit remains. This is the way back to Libre, with a tap reported
            // if the wait had not ended and a release if the hold had begun.
            if (c & ~m) {
                if (st.fase == Fase::Armado && e.avisa_toque) informes.emplace_back(e.manejador, Informe::Toque);
                if (st.fase == Fase::Sostenido) informes.emplace_back(e.manejador, Informe::Soltado);
                st = {Fase::Libre, {}};
                continue;
            }
            switch (st.fase) {
                case Fase::Libre:
                    // All of the shortcut's modifiers are down here, so a different mask means an
                    // extra one: Ctrl+Shift+Win blocks Ctrl+Win instead of arming it.
                    if (m != c || hay_armando()) st = {Fase::Bloqueado, {}};
                    else st = {Fase::Armado, reloj.monotono()};
                    break;
                case Fase::Armado: {
                    if (m != c || hay_armando()) {
                        st = {Fase::Bloqueado, {}};
                        break;
                    }
                    auto ahora = reloj.monotono();
                    auto pasado = ahora > st.desde ? ahora - st.desde : Instante::duration::zero();
                    // With a wait of 150 ms, the press is reported by the first pass at or after
                    // that time; letting go earlier takes the tap branch above.
                    if (pasado >= e.espera) {
                        informes.emplace_back(e.manejador, Informe::Pulsado);
                        st = {Fase::Sostenido, {}};
                    }
                    break;
                }
                case Fase::Sostenido:
                    // An extra modifier ends the hold on any pass, other keys only on every fourth
                    // one, about 20 ms apart. Bloqueado, not Libre, follows, so the same hold
                    // cannot arm again while its modifiers stay down.
                    if (m != c || (v.vueltas % 4 == 0 && hay_sosteniendo())) {
                        informes.emplace_back(e.manejador, Informe::Soltado);
                        st = {Fase::Bloqueado, {}};
                    }
                    break;
                case Fase::Bloqueado: break;
            }
        }
    }
    if (informes.empty()) return;
    // Sent once for the whole pass, before the actions are queued, and not at all when there are
    // only releases.
    if (std::any_of(informes.begin(), informes.end(), [](const auto& i) { return i.second != Informe::Soltado; }))
        teclado.tecla_muda();
    if (modo_prueba_teclas()) {
        char b[8];
        std::snprintf(b, sizeof b, "%X", static_cast<unsigned>(m));
        for (const auto& i : informes) registrar(std::string("chord ") + palabra(i.second) + " mods=" + b);
    }
    for (auto& [accion, tipo] : informes) encolar(trabajo_de(std::move(accion), tipo));
}

void vigilar_atajos(std::shared_ptr<tk::Teclado> teclado) {
    Vigia v;
    const std::function<void(Trabajo)> a_la_cola = [](Trabajo t) { encolar(std::move(t)); };
    // The end of the run wakes the idle wait below, which otherwise lasts until a key moves.
    estado::al_terminar([teclado] { teclado->despertar_vigia(); });
    for (;;) {
        {
            // The end of the run waits for a pass in progress, never for the idle wait below.
            estado::Vuelta vuelta;
            if (!estado::dormir(5ms)) return;
            vuelta_vigia(v, ATAJOS_SOSTENIDOS(), *teclado, reloj_del_sistema(), a_la_cola);
        }
        // With no modifier down there is nothing to time: sleep until a key moves (or the program
        // ends), then look again within the usual 5 ms.
        while (v.mascara == 0 && !estado::terminando() && !teclado->esperar_tecla(1h)) {
        }
    }
}

// ---- Registration ----

void anadir_atajo(const AppPtr& app, std::vector<DefinicionAtajo>& lista, std::string_view texto,
                  std::chrono::milliseconds espera, bool avisa_toque, Manejador manejador) {
    // A text that does not parse adds nothing; `nombrar` notices this by the list's unchanged
    // length.
    auto c = leer_atajo(texto);
    if (!c) return;
    lista.push_back({espera, accion([app, manejador](bool soltado) { manejador(app, soltado); }), *c, avisa_toque, {}, {}});
}

std::vector<DefinicionAtajo> definiciones(const AppPtr& app) {
    std::vector<DefinicionAtajo> l;
    // `antes` is the list's length before the addition. The fixed numbers below rely on the order
    // of the calls and on the earlier texts having parsed, so adding or moving a shortcut means
    // adjusting them.
    auto nombrar = [&l](std::size_t antes, std::string_view id, std::string_view descripcion) {
        if (l.size() == antes) return;  // the text did not parse
        l.back().id = id;
        l.back().descripcion = descripcion;
    };
    anadir_atajo(app, l, "Win+Alt", 150ms, true, atajo_voz);
    nombrar(0, "hablar", "Hablar con Kuvo (mantener pulsado)");
    anadir_atajo(app, l, "Ctrl+Win", 250ms, true, atajo_dictado);
    nombrar(1, "dictar", "Dictar una nota de voz (mantener pulsado)");
    anadir_atajo(app, l, "Ctrl+Shift", 250ms, false, atajo_rodear);
    nombrar(2, "rodear", "Rodear una parte de la pantalla (mantener pulsado)");
    if (auto c = leer_atajo("Win+T"))
        l.push_back({0ms, accion([app](bool soltado) {
                         // The service is looked up at each press, not at registration; an empty
                         // one makes the key do nothing.
                         if (!soltado && app->servicios.escribir) app->servicios.escribir();
                     }),
                     *c, false, "escribir", "Escribir a Kuvo"});
    struct Panel {
        std::string_view texto, panel, descripcion;
    };
    // The views point to string literals, so the copy of `panel` kept by each action stays valid
    // after this function returns.
    static constexpr Panel PANELES[] = {
        {"Win+A", "apps", "Abrir las apps de Kuvo"},
        {"Win+V", "clipboard", "Abrir el portapapeles de Kuvo"},
        {"Win+Z", "today", "Abrir el panel de hoy de Kuvo"},
        {"Win+C", "controls", "Abrir los controles de Kuvo"},
        {"Win+W", "wallpaper", "Abrir los fondos de Kuvo"},
        {"Win+X", "power", "Abrir el panel de energía de Kuvo"},
    };
    for (const auto& [texto, panel, descripcion] : PANELES) {
        auto c = leer_atajo(texto);
        if (!c) continue;
        l.push_back({0ms, accion([app, panel](bool soltado) {
                         if (!soltado && app->servicios.abrir_panel) app->servicios.abrir_panel(panel);
                     }),
                     *c, false, "panel-" + std::string(panel), std::string(descripcion)});
    }
    return l;
}

std::vector<tk::AtajoDelEscritorio> del_escritorio(const std::vector<DefinicionAtajo>& defs) {
    std::vector<tk::AtajoDelEscritorio> l;
    for (const auto& d : defs)
        if (!d.id.empty()) l.push_back({d.id, d.descripcion, d.combinacion.modificadores, d.combinacion.tecla});
    return l;
}

// Replaces the whole set of shortcuts, split by whether they have a key. Hold shortcuts start in
// Bloqueado, so modifiers already down during the change cannot trigger one until they are
// released.
void instalar(std::vector<DefinicionAtajo> defs, AtajosSostenidos& sostenidos, Teclado& teclado,
              const std::function<void(Trabajo)>& a_la_cola) {
    std::vector<AtajoTecla> con_tecla;
    std::vector<AtajoSostenido> sin_tecla;
    for (auto& d : defs) {
        if (d.combinacion.tecla)
            con_tecla.push_back({*d.combinacion.tecla, d.combinacion.modificadores, std::move(d.accion)});
        else
            sin_tecla.push_back({d.espera, {Fase::Bloqueado, {}}, std::move(d.accion), d.avisa_toque,
                                 d.combinacion.modificadores});
    }
    {
        std::lock_guard g(sostenidos.cerrojo);
        // An old entry in mid-hold gets its release now: once the list is replaced, no later pass
        // would report it and its action would stay pressed.
        for (const auto& e : sostenidos.lista)
            if (e.estado.fase == Fase::Sostenido) a_la_cola(trabajo_de(e.manejador, Informe::Soltado));
        {
            // Taken inside the hold-shortcut lock; code that needs both must keep this order or it
            // could deadlock.
            std::lock_guard t(teclado.cerrojo);
            teclado.atajos = std::move(con_tecla);
        }
        sostenidos.lista = std::move(sin_tecla);
    }
    // Called with both locks released and both lists in place.
    avisar_cambio();
}

void registrar_atajos(AppPtr app) {
    auto defs = definiciones(app);
    // Built before `instalar`, which moves the definitions away. The shortcuts are in place before
    // the threads start.
    auto escritorio = del_escritorio(defs);
    instalar(std::move(defs), ATAJOS_SOSTENIDOS(), TECLADO(), [](Trabajo t) { encolar(std::move(t)); });
    if (!arrancar_hilos(escritorio)) diag::linea("No se pudo activar el teclado global: los atajos no funcionarán.");
}

}  // namespace kuvo::gancho
