/*
 * Reads and sets two display choices, the night light (on or off, and its strength in percent) and
 * dark mode, on whichever desktop entorno::en_uso reports. The night light goes through GNOME's
 * settings or else KWin, whose state comes over D-Bus while changes are written to kwinrc and
 * followed by a reload request. Dark mode is read from the desktop portal first, then from the
 * desktop's own colour scheme or theme name, and is written only to the latter. After writing,
 * setters read the value back and fail if it did not stick. Nothing is kept between calls.
 */
#include "sistema/luz_nocturna.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "comun/texto.hpp"
#include "plataforma/dbus.hpp"
#include "sistema/entorno.hpp"
#include "sistema/gsettings.hpp"
#include "sistema/programas.hpp"

namespace kuvo::pantalla {

namespace {

namespace dbus = plataforma::dbus;
namespace entorno = sistema::entorno;
using entorno::Escritorio;
using namespace std::chrono_literals;

constexpr const char* ESQUEMA_COLOR = "org.gnome.settings-daemon.plugins.color";
constexpr const char* ACTIVA = "night-light-enabled";
constexpr const char* TEMPERATURA = "night-light-temperature";
// The 5300 K between these bounds are spread over 0 to 100 percent, the warm end being 100.
// kelvin_de_fuerza has the same span and top written out as numbers, so a change here must be made
// there too.
constexpr std::int64_t MINIMO_K = 1200;
constexpr std::int64_t MAXIMO_K = 6500;

// The NO_DEJO_LUZ and NO_DEJO_FUERZA messages mean the write itself failed; the NO_ACEPTO ones
// mean it went through but reading back did not show the new value.
constexpr const char* SIN_LUZ = "este equipo no tiene luz nocturna";
constexpr const char* FORMATO_DESCONOCIDO = "los ajustes de la luz nocturna tienen un formato desconocido";
constexpr const char* NO_DEJO_LUZ = "el sistema no dejó cambiar la luz nocturna";
constexpr const char* NO_ACEPTO_LUZ = "el sistema no aceptó el cambio de la luz nocturna";
constexpr const char* NO_DEJO_FUERZA = "el sistema no dejó cambiar la intensidad";
constexpr const char* NO_ACEPTO_FUERZA = "el sistema no aceptó la intensidad";

constexpr const char* NO_DEJA_OSCURO = "este escritorio no deja cambiar el modo oscuro";
constexpr const char* NO_DEJO_OSCURO = "el sistema no dejó cambiar el modo oscuro";

// How long a desktop gets to show a change it was asked for.
constexpr auto ESPERA_CAMBIO = 2000ms;

// ---- GNOME: the colour plugin's settings ----

std::unique_ptr<sistema::gsettings::Ajustes> color_gnome() {
    // A null result tells the public functions to try KWin instead.
    if (entorno::en_uso() != Escritorio::gnome) return nullptr;
    return sistema::gsettings::abrir(ESQUEMA_COLOR);
}

// ---- KDE: KWin's night light (Plasma 6's interface, then Plasma 5's) ----

constexpr std::array<std::pair<const char*, const char*>, 2> LUZ_KWIN = {{
    {"/org/kde/KWin/NightLight", "org.kde.KWin.NightLight"},
    {"/ColorCorrect", "org.kde.kwin.ColorCorrect"},
}};

// The interface's properties when KWin answers and has a night light to offer.
std::optional<dbus::Propiedades> luz_kwin() {
    if (entorno::en_uso() != Escritorio::kde) return std::nullopt;
    auto c = dbus::conectar(dbus::Bus::sesion, entorno::PLAZO);
    if (!c) return std::nullopt;
    for (auto [ruta, interfaz] : LUZ_KWIN) {
        auto p = dbus::propiedades(**c, {"org.kde.KWin", ruta, interfaz}, entorno::PLAZO);
        // An interface that fails to answer or lacks "enabled" sends the loop on to the next one.
        // Callers rely on "enabled" being in whatever map is returned.
        if (!p || !p->contains("enabled")) continue;
        // A missing "available" counts as available. An explicit false settles the matter, without
        // trying the older interface.
        if (p->contains("available") && !p->at("available").booleano()) return std::nullopt;
        return std::move(*p);
    }
    return std::nullopt;
}

std::optional<bool> kwin_activa() {
    auto p = luz_kwin();
    if (!p) return std::nullopt;
    return p->at("enabled").booleano();
}

// KWin reads its settings again; what it then shows is what it kept.
void recargar_kwin() {
    auto c = dbus::conectar(dbus::Bus::sesion, entorno::PLAZO);
    // The outcome is ignored because callers find out by reading the setting again whether the
    // reload had its effect.
    if (c)
        (void)dbus::llamar(**c, {"org.kde.KWin", "/KWin", "org.kde.KWin"}, "reconfigure", {}, nullptr, entorno::PLAZO);
}

// Asks again until the answer is the wanted one or the wait is over.
template <class T>
bool espera_a(const std::function<std::optional<T>()>& leer, const T& buscado) {
    const auto fin = std::chrono::steady_clock::now() + ESPERA_CAMBIO;
    for (;;) {
        // An empty reading never equals the wanted value, so a KWin that does not answer is not
        // mistaken for one whose light is off. The reading comes before the clock check, so there
        // is at least one even if time has already run out.
        if (leer() == buscado) return true;
        if (std::chrono::steady_clock::now() >= fin) return false;
        std::this_thread::sleep_for(100ms);
    }
}

// The temperature comes from the stored kwinrc setting, not from KWin's live properties; luz_kwin
// is called just to confirm that there is a night light at all. The range is not checked here but
// in fuerza_luz_nocturna.
std::optional<std::uint32_t> kelvin_kde() {
    if (!luz_kwin()) return std::nullopt;
    // 4500 K is KWin's own default.
    auto v = entorno::kde_leer("kwinrc", "NightColor", "NightTemperature", "4500");
    auto cifra = [](char c) { return c >= '0' && c <= '9'; };
    // Only one to six digits get through, so std::stoul can neither throw nor overflow: "4500"
    // passes, while "-1", "45.5" and an empty text give no value.
    if (!v || v->empty() || v->size() > 6 || !std::all_of(v->begin(), v->end(), cifra)) return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(*v));
}

// Writes the setting, has KWin reload it and polls KWin's live state, which may lag behind the
// file. If the state does not follow in time, the value in `antes` is written back and reloaded,
// so that the file does not keep a choice KWin did not take.
Resultado<void> poner_luz_kde(bool encendida, bool antes) {
    if (antes == encendida) return {};
    auto valor = [](bool b) { return b ? "true" : "false"; };
    if (!entorno::kde_escribir("kwinrc", "NightColor", "Active", valor(encendida), "bool")) return fallo(NO_DEJO_LUZ);
    recargar_kwin();
    if (espera_a<bool>(kwin_activa, encendida)) return {};
    (void)entorno::kde_escribir("kwinrc", "NightColor", "Active", valor(antes), "bool");
    recargar_kwin();
    return fallo(NO_ACEPTO_LUZ);
}

Resultado<void> poner_kelvin_kde(std::uint32_t k, std::uint32_t antes) {
    if (!entorno::kde_escribir("kwinrc", "NightColor", "NightTemperature", std::to_string(k)))
        return fallo(NO_DEJO_FUERZA);
    recargar_kwin();
    // No polling here, since kelvin_kde reads the stored file rather than what KWin shows. It also
    // comes back empty if KWin has stopped answering, and then the old temperature is restored.
    if (kelvin_kde() == k) return {};
    (void)entorno::kde_escribir("kwinrc", "NightColor", "NightTemperature", std::to_string(antes));
    recargar_kwin();
    return fallo(NO_ACEPTO_FUERZA);
}

// ---- Dark mode ----

// What the desktop portal says, when it says one or the other ("no preference" is no answer).
std::optional<bool> oscuro_del_portal() {
    auto c = dbus::conectar(dbus::Bus::sesion, entorno::PLAZO);
    if (!c) return std::nullopt;
    // Never started just for this: only a portal that already runs is asked.
    auto hay = dbus::tiene_dueno(**c, "org.freedesktop.portal.Desktop", entorno::PLAZO);
    if (!hay || !*hay) return std::nullopt;
    const dbus::Destino portal{"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                               "org.freedesktop.portal.Settings"};
    auto args = [] {
        return dbus::Variante::tomar(g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"));
    };
    auto r = dbus::llamar(**c, portal, "ReadOne", args(), "(v)", entorno::PLAZO);
    // Older portals only have Read, whose answer is boxed once more.
    if (!r) r = dbus::llamar(**c, portal, "Read", args(), "(v)", entorno::PLAZO);
    if (!r) return std::nullopt;
    // Child 0 of "(v)" is itself a variant, so ReadOne's number needs one unwrapping and Read's
    // needs two. The second must therefore leave an already bare number as it is.
    auto valor = dbus::Variante::tomar(g_variant_get_child_value(r->get(), 0)).desenvuelta().desenvuelta();
    switch (valor.entero(0)) {
        case 1: return true;
        case 2: return false;
        default: return std::nullopt;
    }
}

// A GTK theme setting of a desktop: how to read and write it.
struct AjusteDeTema {
    std::function<std::optional<std::string>()> leer;
    std::function<bool(const std::string&)> poner;
};

// The lambdas copy the two pointers, not the text, so `esquema` and `clave` must outlive them; the
// callers pass string literals. Settings are opened anew on each use, so a read after a write does
// not go through the object that wrote.
AjusteDeTema tema_en_gsettings(const char* esquema, const char* clave) {
    return {[=]() -> std::optional<std::string> {
                auto a = sistema::gsettings::abrir(esquema);
                return a ? a->texto(clave) : std::nullopt;
            },
            [=](const std::string& t) {
                auto a = sistema::gsettings::abrir(esquema);
                return a && a->poner_texto(clave, t);
            }};
}

AjusteDeTema tema_de_xfce() {
    return {[]() -> std::optional<std::string> {
                auto v = entorno::xfconf_leer("xsettings", "/Net/ThemeName");
                if (!v) return std::nullopt;
                return v->texto();
            },
            [](const std::string& t) {
                return entorno::xfconf_poner("xsettings", "/Net/ThemeName",
                                             dbus::Variante::tomar(g_variant_new_string(t.c_str())))
                    .has_value();
            }};
}

// The desktop's GTK theme setting; none for GNOME with a colour scheme, KDE and the unknown.
std::optional<AjusteDeTema> ajuste_de_tema(Escritorio e) {
    // GNOME gets its gtk-theme here whatever its version; both callers try the colour scheme first
    // and arrive only when there is none. They also deal with KDE before calling.
    switch (e) {
        case Escritorio::gnome: return tema_en_gsettings("org.gnome.desktop.interface", "gtk-theme");
        case Escritorio::cinnamon: return tema_en_gsettings("org.cinnamon.desktop.interface", "gtk-theme");
        case Escritorio::mate: return tema_en_gsettings("org.mate.interface", "gtk-theme");
        case Escritorio::xfce: return tema_de_xfce();
        default: return std::nullopt;
    }
}

// GNOME's colour scheme ("prefer-dark", "default"); none where the key is missing (GNOME before 42).
std::optional<std::string> esquema_gnome() {
    auto a = sistema::gsettings::abrir("org.gnome.desktop.interface");
    return a ? a->texto("color-scheme") : std::nullopt;
}

std::optional<std::string> esquema_kde() { return entorno::kde_leer("kdeglobals", "General", "ColorScheme"); }

// Where GTK looks for themes, read afresh (the environment may change under tests).
std::vector<std::filesystem::path> carpetas_de_temas() {
    std::vector<std::filesystem::path> r;
    const char* casa = std::getenv("HOME");
    // An empty variable counts as unset. With HOME=/h and no XDG variables the result is
    // /h/.local/share/themes, /h/.themes, /usr/local/share/themes and /usr/share/themes.
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d) r.emplace_back(std::filesystem::path(d) / "themes");
    else if (casa && *casa) r.emplace_back(std::filesystem::path(casa) / ".local/share/themes");
    if (casa && *casa) r.emplace_back(std::filesystem::path(casa) / ".themes");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    for (auto d : entorno::partes(dirs && *dirs ? dirs : "/usr/local/share:/usr/share", ':'))
        r.emplace_back(std::filesystem::path(d) / "themes");
    return r;
}

bool tema_instalado(const std::string& tema) {
    // GTK carries these inside itself.
    for (auto propio : {"Adwaita", "Adwaita-dark", "HighContrast", "HighContrastInverse"})
        if (tema == propio) return true;
    // The name becomes one path component below. An empty one, a dot name or one with a slash
    // would make the test look at some folder other than a theme's own.
    if (tema.empty() || tema.find('/') != std::string::npos || tema == "." || tema == "..") return false;
    std::error_code ec;
    // Only a theme with a gtk-3.0 folder counts as installed. Passing `ec` makes a folder that
    // cannot be examined count as absent instead of throwing.
    for (const auto& c : carpetas_de_temas())
        if (std::filesystem::is_directory(c / tema / "gtk-3.0", ec)) return true;
    return false;
}

// The current theme is left alone if its name already fits the request. Otherwise the first
// installed candidate wins, so the order given by variantes_de_tema is the order of preference.
Resultado<void> cambiar_tema(const AjusteDeTema& ajuste, bool oscuro) {
    auto actual = ajuste.leer();
    if (!actual) return fallo(NO_DEJA_OSCURO);
    if (tema_oscuro(*actual) == oscuro) return {};
    std::optional<std::string> elegido;
    for (auto& t : variantes_de_tema(*actual, oscuro))
        if (tema_instalado(t)) {
            elegido = t;
            break;
        }
    if (!elegido) return fallo(oscuro ? "el tema no tiene variante oscura" : "el tema no tiene variante clara");
    if (!ajuste.poner(*elegido) || ajuste.leer() != elegido) return fallo(NO_DEJO_OSCURO);
    return {};
}

Resultado<void> cambiar_esquema_gnome(bool oscuro) {
    auto a = sistema::gsettings::abrir("org.gnome.desktop.interface");
    // Light is stored as "default"; modo_oscuro_activo likewise takes every value except
    // "prefer-dark" as light.
    const char* valor = oscuro ? "prefer-dark" : "default";
    if (!a || !a->poner_texto("color-scheme", valor) || esquema_gnome() != valor) return fallo(NO_DEJO_OSCURO);
    return {};
}

// Plasma's colour schemes by name, from its own tool's listing (" * BreezeDark (current color scheme)").
std::vector<std::string> esquemas_kde(const std::string& herramienta) {
    std::vector<std::string> r;
    auto lista = sistema::programas::ejecutar({herramienta, "--list-schemes"}, entorno::PLAZO, true);
    if (!lista || lista->codigo != 0) return r;
    for (auto linea : entorno::partes(lista->texto, '\n')) {
        // For " * BreezeDark (current color scheme)" the mark is at 1, three characters are
        // dropped, and the text up to the next space is "BreezeDark". Lines without the mark, such
        // as a heading, are skipped.
        auto marca = linea.find("* ");
        if (marca == std::string_view::npos) continue;
        linea.remove_prefix(marca + 2);
        r.emplace_back(linea.substr(0, linea.find(' ')));
    }
    return r;
}

Resultado<void> cambiar_esquema_kde(bool oscuro) {
    auto herramienta = entorno::programa_kde({"plasma-apply-colorscheme"});
    auto actual = esquema_kde();
    if (!herramienta || !actual) return fallo(NO_DEJA_OSCURO);
    if (tema_oscuro(*actual) == oscuro) return {};
    auto esquemas = esquemas_kde(*herramienta);
    auto hay = [&](std::string_view n) { return std::find(esquemas.begin(), esquemas.end(), n) != esquemas.end(); };
    std::optional<std::string> elegido;
    // Plasma's own schemes come first if the tool lists them; failing that, the loop after this
    // one takes the first listed scheme whose name fits the request.
    for (auto preferido : oscuro ? std::vector<std::string_view>{"BreezeDark"}
                                 : std::vector<std::string_view>{"BreezeLight", "Breeze"})
        if (!elegido && hay(preferido)) elegido = std::string(preferido);
    for (auto& e : esquemas)
        if (!elegido && tema_oscuro(e) == oscuro) elegido = e;
    if (!elegido) return fallo(oscuro ? "el tema no tiene variante oscura" : "el tema no tiene variante clara");
    // Applying tells every running app: it takes longer than a reading.
    auto r = sistema::programas::ejecutar({*herramienta, "--", *elegido}, std::chrono::seconds(10));
    // A zero exit code is not enough: kdeglobals must also name the chosen scheme, and an
    // unreadable value counts as failure.
    if (!r || r->codigo != 0 || esquema_kde() != elegido) return fallo(NO_DEJO_OSCURO);
    return {};
}

}  // namespace

// The division truncates: 4500 K gives 2000 * 100 / 5300 = 37. Temperatures outside the bounds are
// clamped to 0 or 100.
std::uint32_t fuerza_de_kelvin(std::int64_t kelvin) {
    std::int64_t f = (MAXIMO_K - kelvin) * 100 / (MAXIMO_K - MINIMO_K);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(f, 0, 100));
}

// Each percent is 53 K: 0 gives 6500, 50 gives 3850 and 100 gives 1200, so whole percentages come
// back unchanged from fuerza_de_kelvin. NaN is taken as 0 first, because clamping would let it
// through to the integer cast.
std::uint32_t kelvin_de_fuerza(double porcentaje) {
    double p = std::isnan(porcentaje) ? 0.0 : std::clamp(porcentaje, 0.0, 100.0);
    return static_cast<std::uint32_t>(std::round(p * -5300.0 / 100.0 + 6500.0));
}

// Returns 1 for on, 0 for off and 2 when the state cannot be told. GNOME settings that open but do
// not hold a readable switch give 2 without asking KWin.
int luz_nocturna_activa() {
    if (auto a = color_gnome()) {
        auto v = a->booleano(ACTIVA);
        if (!v) return 2;
        return *v ? 1 : 0;
    }
    if (auto k = kwin_activa()) return *k ? 1 : 0;
    return 2;
}

Resultado<void> poner_luz_nocturna(bool encendida) {
    if (auto a = color_gnome()) {
        auto antes = a->booleano(ACTIVA);
        if (!antes) return fallo("el estado de la luz nocturna tiene un formato desconocido");
        if (*antes == encendida) return {};
        if (!a->poner_booleano(ACTIVA, encendida)) return fallo(NO_DEJO_LUZ);
        // Asks through luz_nocturna_activa, which opens the settings again; an answer of 2 also
        // counts as refused, and the previous value is put back.
        if (luz_nocturna_activa() != (encendida ? 1 : 0)) {
            a->poner_booleano(ACTIVA, *antes);
            return fallo(NO_ACEPTO_LUZ);
        }
        return {};
    }
    if (auto k = kwin_activa()) return poner_luz_kde(encendida, *k);
    return fallo(SIN_LUZ);
}

std::optional<std::uint32_t> fuerza_luz_nocturna() {
    std::optional<std::uint32_t> k;
    if (auto a = color_gnome()) k = a->natural(TEMPERATURA);
    else k = kelvin_kde();
    // A temperature outside the bounds gives no answer rather than a clamped 0 or 100.
    if (!k || *k < MINIMO_K || *k > MAXIMO_K) return std::nullopt;
    return fuerza_de_kelvin(*k);
}

// Changes only the temperature and does not switch the light on. Any percentage is accepted, since
// kelvin_de_fuerza clamps it. The old value must be readable before anything is written, as it is
// needed for undoing the change.
Resultado<void> poner_fuerza_luz_nocturna(double porcentaje) {
    const std::uint32_t k = kelvin_de_fuerza(porcentaje);
    if (auto a = color_gnome()) {
        auto antes = a->natural(TEMPERATURA);
        if (!antes) return fallo(FORMATO_DESCONOCIDO);
        if (!a->poner_natural(TEMPERATURA, k)) return fallo(NO_DEJO_FUERZA);
        auto leida = sistema::gsettings::abrir(ESQUEMA_COLOR);
        if (!leida || leida->natural(TEMPERATURA) != k) {
            a->poner_natural(TEMPERATURA, *antes);
            return fallo(NO_ACEPTO_FUERZA);
        }
        return {};
    }
    if (auto antes = kelvin_kde()) return poner_kelvin_kde(k, *antes);
    return fallo(SIN_LUZ);
}

// The sources are tried from the most direct to the least: the portal's answer, GNOME's or KDE's
// colour scheme, and last the GTK theme's name. An empty result means that none could tell.
std::optional<bool> modo_oscuro_activo() {
    if (auto p = oscuro_del_portal()) return p;
    const auto e = entorno::en_uso();
    if (e == Escritorio::gnome)
        if (auto esquema = esquema_gnome()) return *esquema == "prefer-dark";
    if (e == Escritorio::kde) {
        auto esquema = esquema_kde();
        if (!esquema) return std::nullopt;
        return tema_oscuro(*esquema);
    }
    auto ajuste = ajuste_de_tema(e);
    if (!ajuste) return std::nullopt;
    auto tema = ajuste->leer();
    if (!tema) return std::nullopt;
    return tema_oscuro(*tema);
}

Resultado<void> poner_modo_oscuro(bool oscuro) {
    const auto e = entorno::en_uso();
    // The scheme is read here only to learn whether the key exists; a GNOME without it falls
    // through to the gtk-theme setting.
    if (e == Escritorio::gnome && esquema_gnome()) return cambiar_esquema_gnome(oscuro);
    if (e == Escritorio::kde) return cambiar_esquema_kde(oscuro);
    auto ajuste = ajuste_de_tema(e);
    if (!ajuste) return fallo(NO_DEJA_OSCURO);
    return cambiar_tema(*ajuste, oscuro);
}

// Judges by the name alone, ignoring case: "BreezeDark" and "Arc-Darker" are dark, and a name
// without the word counts as light.
bool tema_oscuro(std::string_view tema) { return texto::minusculas(tema).find("dark") != std::string::npos; }

// Builds candidate names without checking that they exist; cambiar_tema does that. For dark, the
// suffixed names come first, then the word is inserted at each hyphen from the last to the first.
// A light request for a name with no separate dark part gives an empty list.
std::vector<std::string> variantes_de_tema(std::string_view tema, bool oscuro) {
    std::vector<std::string> r;
    const std::string t(tema);
    if (oscuro) {
        r.push_back(t + "-dark");
        r.push_back(t + "-Dark");
        // "Mint-Y-Aqua" → "Mint-Y-Dark-Aqua": the word may stand before any later part.
        for (auto p = t.rfind('-'); p != std::string::npos && p > 0; p = t.rfind('-', p - 1)) {
            r.push_back(t.substr(0, p) + "-Dark" + t.substr(p));
            r.push_back(t.substr(0, p) + "-dark" + t.substr(p));
        }
        return r;
    }
    // Without its "dark" or "darker" part, wherever it stands.
    std::size_t inicio = 0;
    // Each part after the first carries its leading hyphen, so removing it leaves the rest well
    // joined: "Mint-Y-Dark-Aqua" is cut at 6 and 11 into "Mint-Y" and "-Aqua", giving
    // "Mint-Y-Aqua". "Adwaita-dark" ends in its dark part and gives "Adwaita". Searching from
    // inicio + 1 skips the part's own hyphen, without which the loop would not advance.
    while (inicio < t.size()) {
        auto fin = t.find('-', inicio + 1);
        auto parte = texto::minusculas(t.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio));
        if (inicio > 0 && (parte == "-dark" || parte == "-darker"))
            r.push_back(t.substr(0, inicio) + (fin == std::string::npos ? "" : t.substr(fin)));
        if (fin == std::string::npos) break;
        inicio = fin;
    }
    return r;
}

}  // namespace kuvo::pantalla
