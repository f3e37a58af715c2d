/*
 * Finds the desktop in use and reads or writes that desktop's settings. en_uso takes the
 * environment variable first and asks the session bus when that names no known desktop. The xfconf
 * functions pack their arguments and go through one helper that opens the bus, makes the call and
 * turns a failure into an Error. The KDE ones run a command-line tool found on PATH and judge it
 * by its exit code.
 */
#include "sistema/entorno.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>

#include "comun/texto.hpp"
#include "sistema/programas.hpp"

namespace kuvo::sistema::entorno {

namespace {

namespace dbus = plataforma::dbus;

struct Nombre {
    std::string_view texto;
    Escritorio escritorio;
};

// XDG_CURRENT_DESKTOP entries, lower-cased.
constexpr Nombre EN_LA_LISTA[] = {
    {"gnome", Escritorio::gnome},       {"gnome-flashback", Escritorio::gnome},
    {"gnome-classic", Escritorio::gnome}, {"unity", Escritorio::gnome},
    {"budgie", Escritorio::gnome},      {"budgie-desktop", Escritorio::gnome},
    {"x-cinnamon", Escritorio::cinnamon}, {"cinnamon", Escritorio::cinnamon},
    {"mate", Escritorio::mate},         {"xfce", Escritorio::xfce},
    {"kde", Escritorio::kde},
};

// Names that only the desktop's own session owns; the more specific desktops first, since some of
// them also run GNOME services.
constexpr Nombre EN_EL_BUS[] = {
    {"org.kde.plasmashell", Escritorio::kde},    {"org.kde.KWin", Escritorio::kde},
    {"org.xfce.SessionManager", Escritorio::xfce}, {"org.xfce.Panel", Escritorio::xfce},
    {"org.Cinnamon", Escritorio::cinnamon},      {"org.mate.SettingsDaemon", Escritorio::mate},
    {"org.mate.SessionManager", Escritorio::mate}, {"org.gnome.Shell", Escritorio::gnome},
};

const dbus::Destino XFCONF{"org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf"};

Resultado<dbus::ConexionPtr> sesion() {
    auto c = dbus::conectar(dbus::Bus::sesion, PLAZO);
    if (!c) return fallo(c.error().como_causa("sin bus de la sesión"));
    return *c;
}

}  // namespace

// The pieces are views into texto, so the caller must keep that text alive. "a::b:" gives "a" and
// "b": the second colon is found at position 0 and adds nothing, and after the last one no text
// remains.
std::vector<std::string_view> partes(std::string_view texto, char separador) {
    std::vector<std::string_view> r;
    while (!texto.empty()) {
        auto fin = texto.find(separador);
        if (fin != 0) r.push_back(texto.substr(0, fin));
        if (fin == std::string_view::npos) break;
        texto.remove_prefix(fin + 1);
    }
    return r;
}

// The order of the list decides, not that of the table: "X-Cinnamon:GNOME" gives cinnamon. Entries
// must match whole, so an unknown one is skipped rather than matched by its start.
Escritorio de_lista_xdg(std::string_view lista) {
    for (auto parte : partes(lista, ':')) {
        auto entrada = texto::minusculas(parte);
        for (const auto& n : EN_LA_LISTA)
            if (entrada == n.texto) return n.escritorio;
    }
    return Escritorio::desconocido;
}

// Here the table's order decides, whatever order the bus lists its names in: with both
// org.Cinnamon and org.gnome.Shell owned, the answer is cinnamon.
Escritorio de_nombres_del_bus(const std::vector<std::string>& nombres) {
    for (const auto& n : EN_EL_BUS)
        if (std::find(nombres.begin(), nombres.end(), n.texto) != nombres.end()) return n.escritorio;
    return Escritorio::desconocido;
}

Escritorio en_uso() {
    if (const char* xdg = std::getenv("XDG_CURRENT_DESKTOP"); xdg && *xdg) {
        if (auto e = de_lista_xdg(xdg); e != Escritorio::desconocido) return e;
    }
    auto c = dbus::conectar(dbus::Bus::sesion, PLAZO);
    if (!c) return Escritorio::desconocido;
    auto nombres = dbus::nombres(**c, PLAZO);
    return nombres ? de_nombres_del_bus(*nombres) : Escritorio::desconocido;
}

namespace {

// One call to xfconf: its reply, or `error` with the service's own as the cause.
Resultado<dbus::Variante> xfconf(const char* metodo, GVariant* args, const char* tipo, std::string_view error) {
    auto c = sesion();
    if (!c) return std::unexpected(c.error());
    auto r = dbus::llamar(**c, XFCONF, metodo, dbus::Variante::tomar(args), tipo, PLAZO);
    if (!r) return fallo(r.error().como_causa(error));
    return std::move(*r);
}

GVariant* canal_y_propiedad(std::string_view canal, std::string_view propiedad) {
    // g_variant_new needs NUL-terminated text, which a string_view doesn't promise. It copies the
    // strings, so the temporaries may end with this statement.
    return g_variant_new("(ss)", std::string(canal).c_str(), std::string(propiedad).c_str());
}

}  // namespace

Resultado<dbus::Variante> xfconf_leer(std::string_view canal, std::string_view propiedad) {
    auto r = xfconf("GetProperty", canal_y_propiedad(canal, propiedad), "(v)", "xfconf no respondió");
    if (!r) return std::unexpected(r.error());
    // Two layers come off: the one-element reply tuple, then the variant box around the property's
    // value.
    return dbus::Variante::tomar(g_variant_get_child_value(r->get(), 0)).desenvuelta();
}

Resultado<dbus::Propiedades> xfconf_todas(std::string_view canal, std::string_view base) {
    auto r = xfconf("GetAllProperties", canal_y_propiedad(canal, base), "(a{sv})", "xfconf no respondió");
    if (!r) return std::unexpected(r.error());
    return dbus::a_propiedades(dbus::Variante::tomar(g_variant_get_child_value(r->get(), 0)));
}

Resultado<void> xfconf_poner(std::string_view canal, std::string_view propiedad, dbus::Variante valor) {
    // The "v" in the format does the boxing, so a value already wrapped in a variant would end up
    // wrapped twice.
    auto r = xfconf("SetProperty",
                    g_variant_new("(ssv)", std::string(canal).c_str(), std::string(propiedad).c_str(), valor.get()),
                    nullptr, "xfconf no aceptó el valor");
    if (!r) return std::unexpected(r.error());
    return {};
}

std::optional<std::string> programa_kde(std::initializer_list<std::string_view> nombres) {
    for (auto n : nombres)
        if (auto ruta = programas::buscar(n)) return ruta;
    return std::nullopt;
}

// Each argument is its own string, so spaces in a group or key need no quoting. The tool itself
// prints si_no for an absent key, which makes that case look the same as a stored value.
std::optional<std::string> kde_leer(std::string_view archivo, std::string_view grupo, std::string_view clave,
                                    std::string_view si_no) {
    auto programa = programa_kde({"kreadconfig6", "kreadconfig5"});
    if (!programa) return std::nullopt;
    auto r = programas::ejecutar({*programa, "--file", std::string(archivo), "--group", std::string(grupo), "--key",
                                  std::string(clave), "--default", std::string(si_no)},
                                 PLAZO, true);
    if (!r || r->codigo != 0) return std::nullopt;
    // The tool ends its output with a line break; other blanks at the end belong to the value.
    std::string v = std::move(r->texto);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

Resultado<void> kde_escribir(std::string_view archivo, std::string_view grupo, std::string_view clave,
                             std::string_view valor, std::string_view tipo) {
    auto programa = programa_kde({"kwriteconfig6", "kwriteconfig5"});
    if (!programa) return fallo("no está kwriteconfig");
    std::vector<std::string> argv{*programa, "--file", std::string(archivo), "--group", std::string(grupo),
                                  "--key", std::string(clave)};
    // The options must all come before the "--" below, after which the tool takes arguments as
    // plain text.
    if (!tipo.empty()) {
        argv.emplace_back("--type");
        argv.emplace_back(tipo);
    }
    // "--" keeps a value that starts with a dash from being read as an option.
    argv.emplace_back("--");
    argv.emplace_back(valor);
    // The value isn't read back: exit code 0 counts as written.
    auto r = programas::ejecutar(argv, PLAZO);
    if (!r) return std::unexpected(r.error());
    if (r->codigo != 0) return fallo("kwriteconfig terminó con " + std::to_string(r->codigo));
    return {};
}

}  // namespace kuvo::sistema::entorno
