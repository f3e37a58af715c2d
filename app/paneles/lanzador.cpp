/*
 * Builds the launcher's rows as JSON and carries out what is chosen in them. For the app lists,
 * leer_fuentes gathers stored values and system records, apps_del_lanzador merges them into one
 * entry per installed app, and inicio_apps or buscar_apps orders the entries and turns them into
 * rows. System reads go through the functions in SistemaDelLanzador and openings through those in
 * ManosDelLanzador, so the logic works on whatever is handed in. The ordering steps hold pointers
 * and views into the app list, which has to stay alive and unchanged until the JSON is built. The
 * games cache is shared between calls under its own lock.
 */
#include "app/paneles/lanzador.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "app/acciones/archivos.hpp"
#include "app/estado/estado.hpp"
#include "app/isla.hpp"
#include "app/paneles/iconos.hpp"
#include "app/paneles/usadas.hpp"
#include "app/win.hpp"
#include "comun/texto.hpp"
#include "plataforma/escritorio.hpp"
#include "sistema/datos/valores.hpp"
#include "sistema/shell.hpp"

namespace kuvo::paneles {

namespace {

constexpr std::string_view FAVORITAS = "lanzador.favoritas";
constexpr std::string_view ABIERTAS = "lanzador.abiertas";
constexpr auto VIGENCIA_JUEGOS = std::chrono::seconds(600);

// A stored list of another shape counts as empty.
std::vector<std::string> como_lista(const std::optional<Json>& valor) {
    if (!valor || !valor->is_array()) return {};
    std::vector<std::string> r;
    r.reserve(valor->size());
    for (const auto& v : *valor) {
        // One entry of another type drops the whole list, not just itself: ["a", 1] gives an empty
        // list.
        if (!v.is_string()) return {};
        r.push_back(v.get<std::string>());
    }
    return r;
}

// The same rule for an object of numbers: {"a": 1, "b": "x"} gives an empty map.
std::map<std::string, double> como_mapa(const std::optional<Json>& valor) {
    if (!valor || !valor->is_object()) return {};
    std::map<std::string, double> r;
    for (const auto& [k, v] : valor->items()) {
        if (!v.is_number()) return {};
        r.emplace(k, v.get<double>());
    }
    return r;
}

// The larger of two times; a value that is not a number counts as absent.
double mayor(double a, double b) {
    // std::max returns its first argument when either one is NaN, so both cases are settled before
    // it is called.
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

bool es_ascii(std::string_view s) {
    return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lower case into `destino`; plain ASCII, the usual case, without a round through ICU.
void minusculas_en(std::string_view s, std::string& destino) {
    // The result is added after what `destino` already holds. inicio_apps relies on this to pack
    // many names into one string; en_minusculas clears its buffer first.
    if (!es_ascii(s)) {
        destino += texto::minusculas(s);
        return;
    }
    for (char c : s) destino.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

// The text itself when lowering changes nothing, else its lower case in `apoyo`.
std::string_view en_minusculas(std::string_view s, std::string& apoyo) {
    // The view points into `s` or `apoyo`, so it must be used before either changes.
    if (es_ascii(s) && std::ranges::none_of(s, [](char c) { return c >= 'A' && c <= 'Z'; })) return s;
    apoyo.clear();
    minusculas_en(s, apoyo);
    return apoyo;
}

// Lower case, letters and digits of any script only: how a file name is matched to an app's name.
std::string_view letras_y_digitos(std::string_view s, std::string& destino) {
    // "Foo-Bar 2" becomes "foobar2". The view returned looks into `destino` and goes stale at the
    // next call with the same buffer.
    destino.clear();
    if (es_ascii(s)) {
        for (char c : s)
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) destino.push_back(c);
            else if (c >= 'A' && c <= 'Z') destino.push_back(static_cast<char>(c - 'A' + 'a'));
        return destino;
    }
    const std::string bajas = texto::minusculas(s);
    for (std::size_t i = 0; i < bajas.size();) {
        const std::size_t antes = i;
        // siguiente_caracter moves i past the character, so `antes` and i enclose its bytes and
        // they are copied without being encoded again.
        const char32_t c = texto::siguiente_caracter(bajas, i);
        if (texto::es_letra_o_numero(c)) destino.append(bajas, antes, i - antes);
    }
    return destino;
}

// Maps looked up by views, without building a key string per lookup.
struct HashDeTexto {
    using is_transparent = void;
    // Stored keys and looked-up views both go through this operator, so equal texts hash alike,
    // and std::equal_to<> compares them without a conversion.
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using MapaDeTiempos = std::unordered_map<std::string, double, HashDeTexto, std::equal_to<>>;

// The name an executable's file stands for: "chrome.exe" → "chrome"; none without a dot.
std::optional<std::string> nombre_de_archivo(std::string_view clave) {
    // Either slash ends the folder part: "C:\x\Foo-Bar.exe" leaves "Foo-Bar.exe" and gives
    // "foobar". An id with dots passes too: "org.foo.Bar" gives "orgfoo".
    if (auto barra = clave.find_last_of("/\\"); barra != std::string_view::npos) clave.remove_prefix(barra + 1);
    const auto punto = clave.rfind('.');
    if (punto == std::string_view::npos) return std::nullopt;
    std::string n;
    letras_y_digitos(clave.substr(0, punto), n);
    // A name of no letters would match every app whose name has none.
    if (n.empty()) return std::nullopt;
    return n;
}

bool utf8_valido(std::string_view s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

}  // namespace

double segundos_unix(const Reloj& reloj) {
    const double s = std::chrono::duration<double>(reloj.pared().time_since_epoch()).count();
    return s > 0 ? s : 0.0;
}

std::set<std::string> juegos_conocidos(CacheDeJuegos& cache, std::chrono::steady_clock::time_point ahora,
                                       const std::function<std::set<std::string>()>& leer) {
    // The lock is held while `leer` runs, so callers that arrive during a refill wait and then
    // find the new set. `leer` must therefore not come back here with the same cache. The answer
    // is a copy, because a later refill replaces the set.
    std::lock_guard g(cache.cerrojo);
    if (!cache.llenado || ahora - *cache.llenado >= VIGENCIA_JUEGOS) {
        cache.juegos = leer();
        // Stamped only after `leer` has returned: if it throws, the old stamp stays and the next
        // call tries again.
        cache.llenado = ahora;
    }
    return cache.juegos;
}

SistemaDelLanzador sistema_del_programa() {
    SistemaDelLanzador s;
    s.instaladas = [] { return apps::apps_instaladas(); };
    s.uso = [] { return apps::uso_de_apps(); };
    s.juegos = [] {
        // The cache's age is measured on the monotonic clock, so setting the wall clock neither
        // stretches nor shortens it.
        return juegos_conocidos(JUEGOS, reloj_del_sistema().monotono(), [] { return apps::juegos_registrados(); });
    };
    s.archivos = [](std::string_view q, std::size_t n) { return discos::buscar_rapido(q, n); };
    s.reloj = reloj_del_sistema();
    return s;
}

// ---- Lists and ranking ----

std::vector<AppLanzador> apps_del_lanzador(FuentesDelLanzador f) {
    // Last time in front, merged with the shell's own records.
    MapaDeTiempos u(f.usadas.begin(), f.usadas.end());
    for (const auto& [programa, uso] : f.uso) {
        // The shell's keys may differ in case from the lower-case ids in `usadas`, so they are
        // lowered to meet them. With "foo.exe" at 100 there and "Foo.exe" at 250 here, one entry
        // at 250 remains.
        auto [it, nuevo] = u.try_emplace(texto::minusculas(programa), 0.0);
        it->second = mayor(it->second, uso.ultima);
    }
    // An executable's file name stands for the app's display name.
    MapaDeTiempos por_nombre;
    for (const auto& [clave, t] : u)
        if (auto n = nombre_de_archivo(clave)) {
            // Programs in different folders can share a file name, such as "/a/foo.exe" and
            // "/b/foo.exe". The larger time is kept, so the order in which the hash map is walked
            // does not matter.
            auto [it, nuevo] = por_nombre.try_emplace(std::move(*n), 0.0);
            it->second = mayor(it->second, t);
        }
    // These views look into f.favoritas, which stays untouched until the function returns; only
    // the installed entries are moved from below.
    const std::unordered_set<std::string_view> favoritas(f.favoritas.begin(), f.favoritas.end());

    std::vector<AppLanzador> r;
    r.reserve(f.instaladas.size());
    std::string apoyo;
    for (auto& app : f.instaladas) {
        // Starts at "no known use", and each source can only raise it: 100 in front, 250 by file
        // name and 180 opened here give 250.
        double ultimo = 0;
        auto tomar = [&](double v) {
            if (v > ultimo) ultimo = v;  // NaN never wins
        };
        if (!u.empty())
            if (auto it = u.find(en_minusculas(app.id, apoyo)); it != u.end()) tomar(it->second);
        if (!por_nombre.empty())
            if (auto it = por_nombre.find(letras_y_digitos(app.nombre, apoyo)); it != por_nombre.end())
                tomar(it->second);
        if (auto it = f.abiertas.find(app.id); it != f.abiertas.end()) tomar(it->second);
        const bool juego = apps::es_juego(app.nombre, app.id, f.juegos);
        const bool favorita = favoritas.contains(app.id);
        // The id and the name are moved out last, because the lookups above still read them.
        r.push_back({std::move(app.id), std::move(app.nombre), ultimo, juego, favorita});
    }
    return r;
}

// A stored value of the wrong shape comes out empty here, so it costs stars or times but no apps.
FuentesDelLanzador leer_fuentes(datos::Datos& d, const SistemaDelLanzador& s) {
    FuentesDelLanzador f;
    f.favoritas = como_lista(datos::leer_valor(d, FAVORITAS));
    f.abiertas = como_mapa(datos::leer_valor(d, ABIERTAS));
    f.usadas = usos_recientes(d);
    f.uso = s.uso();
    f.juegos = s.juegos();
    f.instaladas = s.instaladas();
    return f;
}

Json elemento_app(const AppLanzador& a) {
    // Built in place: the home list makes one per installed app.
    Json::object_t o;
    // The object is filled as a plain sequence: keys keep the order they are added in and nothing
    // looks for duplicates, so each key must be added just once.
    o.reserve(5);
    o.emplace_back("kind", "app");
    o.emplace_back("id", a.id);
    o.emplace_back("title", a.nombre);
    o.emplace_back("game", a.juego);
    o.emplace_back("starred", a.favorita);
    return Json(std::move(o));
}

Json inicio_apps(const std::vector<AppLanzador>& lista, const std::vector<std::string>& favoritas) {
    std::unordered_map<std::string_view, const AppLanzador*> por_id;
    por_id.reserve(lista.size());
    // If an id occurs twice, the first app keeps it.
    for (const auto& a : lista) por_id.try_emplace(a.id, &a);

    Json destacadas = Json::array();
    // Walking the favourites instead of the list keeps their stored order. An id that is not
    // installed gets no row, but it stays in the store.
    for (const auto& id : favoritas)
        if (auto it = por_id.find(id); it != por_id.end()) destacadas.push_back(elemento_app(*it->second));

    std::vector<const AppLanzador*> recientes;
    for (const auto& a : lista)
        if (!a.favorita && a.ultimo_uso > 0) recientes.push_back(&a);
    // Sorting comes before the cut, so the ones kept are the newest; apps with equal times stay in
    // the list's order.
    std::ranges::stable_sort(recientes, [](auto* x, auto* y) { return x->ultimo_uso > y->ultimo_uso; });
    if (recientes.size() > MAX_RECIENTES) recientes.resize(MAX_RECIENTES);
    Json usadas = Json::array();
    for (auto* a : recientes) usadas.push_back(elemento_app(*a));

    // Byte order of the lower-case names, so accented initials come after "z". The names share
    // one buffer.
    struct Orden {
        bool juego;
        std::size_t inicio, largo;
        const AppLanzador* app;
    };
    std::string nombres;
    std::vector<Orden> orden;
    orden.reserve(lista.size());
    for (const auto& a : lista) {
        // "Beta" and "alfa" make the buffer "betaalfa" with the ranges (0, 4) and (4, 4).
        const std::size_t inicio = nombres.size();
        minusculas_en(a.nombre, nombres);
        orden.push_back({a.juego, inicio, nombres.size() - inicio, &a});
    }
    const std::string_view todos = nombres;
    std::ranges::stable_sort(orden, [&](const Orden& x, const Orden& y) {
        // When just one of the two is a game, the answer is whether x is that one, which puts
        // games in front.
        if (x.juego != y.juego) return x.juego;
        return todos.substr(x.inicio, x.largo) < todos.substr(y.inicio, y.largo);
    });
    Json todas = Json::array();
    for (const auto& o : orden) todas.push_back(elemento_app(*o.app));

    return Json{{"starred", std::move(destacadas)}, {"recent", std::move(usadas)}, {"all", std::move(todas)}};
}

Json inicio_apps(datos::Datos& d, const SistemaDelLanzador& s) {
    FuentesDelLanzador f = leer_fuentes(d, s);
    // Copied before `f` is moved away, since inicio_apps still needs the stored order, which the
    // `favorita` flags do not carry.
    const std::vector<std::string> favoritas = f.favoritas;
    return inicio_apps(apps_del_lanzador(std::move(f)), favoritas);
}

std::int32_t bono_de_uso(double ultimo_uso, double ahora) {
    // Written as a negation so that NaN also gives 0.
    if (!(ultimo_uso > 0)) return 0;
    // A use 2.5 days ago gives 27.5 and so 27; one 40 days ago gives -10, raised to 0; a time
    // later than `ahora` is held at 30.
    const double bono = std::clamp(30.0 - (ahora - ultimo_uso) / 86400.0, 0.0, 30.0);
    return static_cast<std::int32_t>(bono);  // cut toward zero
}

// The pointers in the answer look into `lista`, so the list must outlive it.
std::vector<std::pair<std::int32_t, const AppLanzador*>> puntuar_apps(const std::vector<AppLanzador>& lista,
                                                                      std::string_view consulta, double ahora) {
    const std::string q = texto::minusculas(texto::recortar(consulta));
    std::vector<std::pair<std::int32_t, const AppLanzador*>> r;
    for (const auto& a : lista) {
        const std::int32_t s = apps::puntuar_nombre(q, a.nombre);
        if (s == 0) continue;  // a negative score is still a match
        // The bonuses only reorder apps whose names match. A name score of 50, a use 2.5 days ago
        // and a star make 50 + 27 + 60 = 137.
        r.emplace_back(s + bono_de_uso(a.ultimo_uso, ahora) + (a.favorita ? 60 : 0), &a);
    }
    std::ranges::stable_sort(r, std::greater{}, &std::pair<std::int32_t, const AppLanzador*>::first);
    return r;
}

Json buscar_apps(const std::vector<AppLanzador>& lista, std::string_view consulta, double ahora) {
    auto puntos = puntuar_apps(lista, consulta, ahora);
    Json items = Json::array();
    for (std::size_t i = 0; i < puntos.size() && i < MAX_RESULTADOS; ++i) items.push_back(elemento_app(*puntos[i].second));
    return Json{{"items", std::move(items)}};
}

Json buscar_apps(datos::Datos& d, std::string_view consulta, const SistemaDelLanzador& s) {
    const double ahora = segundos_unix(s.reloj);
    // The list is a temporary that lives until this expression ends, which is long enough because
    // the JSON takes copies of its texts.
    return buscar_apps(apps_del_lanzador(leer_fuentes(d, s)), consulta, ahora);
}

Json elementos_de_archivos(const std::vector<discos::ArchivoEncontrado>& hits) {
    Json items = Json::array();
    for (const auto& h : hits) {
        if (!utf8_valido(h.ruta)) continue;
        std::string_view ruta = h.ruta;
        std::string_view titulo = ruta, carpeta;
        // "/a/b.txt" gives the title "b.txt" and the folder "/a"; a path without a slash is all
        // title, with an empty folder.
        if (auto barra = ruta.rfind('/'); barra != std::string_view::npos) {
            titulo = ruta.substr(barra + 1);
            // "/" holds "/x"; the root itself lies in no folder.
            carpeta = barra == 0 ? (titulo.empty() ? std::string_view() : ruta.substr(0, 1)) : ruta.substr(0, barra);
        }
        items.push_back(Json{{"kind", h.carpeta ? "folder" : "file"}, {"title", titulo}, {"id", ruta}, {"sub", carpeta}});
    }
    return items;
}

Json buscar_en_archivos(std::string_view consulta, const SistemaDelLanzador& s) {
    // The limit is applied to the hits before elementos_de_archivos drops paths, so fewer rows can
    // come back than hits were found.
    return Json{{"items", elementos_de_archivos(s.archivos(consulta, MAX_ARCHIVOS))}};
}

bool alternar_en(std::vector<std::string>& favoritas, std::string_view id) {
    if (auto it = std::ranges::find(favoritas, id); it != favoritas.end()) {
        favoritas.erase(it);
        return false;
    }
    // New favourites go in front, so with twelve stored a thirteenth pushes out the last in the
    // list.
    favoritas.insert(favoritas.begin(), std::string(id));
    if (favoritas.size() > MAX_FAVORITAS) favoritas.resize(MAX_FAVORITAS);
    return true;
}

Resultado<bool> alternar_favorita(datos::Datos& d, std::string_view id) {
    bool marcada = false;
    // The toggle works on the value handed to the callback, not on a list read earlier, and
    // `marcada` carries its outcome out. A stored value of another shape counts as empty, so the
    // new list then holds just this id.
    auto r = datos::cambiar_valor(d, FAVORITAS, [&](std::optional<Json> antes) -> Resultado<Json> {
        auto lista = como_lista(antes);
        marcada = alternar_en(lista, id);
        return Json(lista);
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return marcada;
}

// ---- Icons ----

Json mapa_de_iconos(const std::vector<PideIcono>& pedidos, const IconoDe& icono) {
    Json mapa = Json::object();
    for (const auto& [tipo, id] : pedidos) {
        auto url = icono(tipo, id);
        // A missing icon is stored as null, so each requested key is present in the answer.
        mapa[tipo + ":" + id] = url ? Json(std::move(*url)) : Json();
    }
    return mapa;
}

Json iconos_de(const std::vector<PideIcono>& pedidos, const IconoDe& icono) {
    // The job borrows `pedidos` and `icono` by reference, which holds because the thread is joined
    // before this returns.
    return shell::en_hilo_sta([&] { return mapa_de_iconos(pedidos, icono); });
}

Json iconos_de(const std::vector<PideIcono>& pedidos) {
    return iconos_de(pedidos, [](std::string_view tipo, std::string_view id) { return icono(tipo, id); });
}

// ---- Opening ----

ManosDelLanzador manos_del_lanzador(std::shared_ptr<plataforma::shell::Aplicacion> app,
                                    std::shared_ptr<estado::AppState> estado) {
    ManosDelLanzador m;
    // The functions keep shared copies of `app` and `estado`, so both live as long as the hands
    // do. A null one turns its step into a no-op, and so does having no current desktop.
    m.devolver_foco = [estado] {
        auto escritorio = plataforma::escritorio::actual();
        if (estado && escritorio) isla::devolver_foco(*estado, *escritorio);
    };
    m.aviso = [app](std::string nombre, std::string id) {
        // mostrar_abriendo takes the id before the name, the reverse of `aviso`. Both are strings,
        // so a swap would still compile.
        if (app) isla::mostrar_abriendo(app, std::move(id), "app", std::move(nombre));
    };
    m.anotar = [estado](std::string_view id) {
        if (estado && estado->datos) anotar_abierta(*estado->datos, id);
    };
    m.abrir = [](std::string_view destino) { return win::abrir(destino); };
    m.mostrar_en_carpeta = [](std::string_view ruta) { return acciones::mostrar_en_carpeta(ruta); };
    return m;
}

Resultado<void> abrir_elemento(const ManosDelLanzador& m, std::string_view tipo, std::string_view id,
                               const std::optional<std::string>& nombre) {
    if (tipo == "app") {
        // The notice and the record come before the start and are not taken back if it fails; the
        // result speaks only for `abrir`.
        if (nombre && !nombre->empty()) m.aviso(*nombre, std::string(id));
        m.anotar(id);
        // The desktop entry starts the app: no command line is ever built from the id.
        return m.abrir(std::string(CARPETA_DE_APPS) + std::string(id));
    }
    if (tipo == "file" || tipo == "folder") return m.abrir(id);
    if (tipo == "reveal") return m.mostrar_en_carpeta(id);
    return fallo("tipo desconocido: " + std::string(tipo));
}

Resultado<void> abrir_del_lanzador(const ManosDelLanzador& m, std::string_view tipo, std::string_view id,
                                   const std::optional<std::string>& nombre) {
    // Given back after the opening, the focus could be taken from the window that has just
    // appeared.
    m.devolver_foco();
    return abrir_elemento(m, tipo, id, nombre);
}

}  // namespace kuvo::paneles
