/*
 * Turns a spoken request into one thing to open and a reply for the model. The text is folded and
 * stripped of filler, then tried in a fixed order: browser, system folder, settings page,
 * installed app, known site, web address and finally the closest-sounding app; the first step that
 * settles it returns. Lookup functions only compute a target, and opening goes through the
 * callbacks of an Abridor, which abridor_del_programa fills with the real services. Nothing is
 * kept between calls except the constant name tables.
 */
#include "app/acciones/abrir.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "app/acciones/archivos.hpp"
#include "app/acciones/normalizar.hpp"
#include "app/curl.hpp"
#include "app/estado/estado.hpp"
#include "app/isla.hpp"
#include "app/paneles/usadas.hpp"
#include "comun/texto.hpp"
#include "sistema/paginas_ajustes.hpp"

namespace kuvo::acciones {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view APPS = "shell:AppsFolder\\";
// Used both to build settings targets and, in abridor_del_programa, to recognise them and cut the
// page name off.
constexpr std::string_view AJUSTES = "ms-settings:";

// Removes each prefix as often as it repeats, in one pass over the list: a prefix uncovered by a
// later one stays, so {"el ", "mi "} turns "mi el x" into "el x". Prefixes must not be empty, or
// the inner loop would never end. The result is a view into the caller's text.
std::string_view sin_prefijos(std::string_view s, std::initializer_list<std::string_view> prefijos) {
    for (auto p : prefijos)
        while (s.starts_with(p)) s.remove_prefix(p.size());
    return s;
}

// Whole-string comparison, never a partial match, so the lists must hold every accepted wording.
template <class C>
bool en(const C& lista, std::string_view s) {
    return std::ranges::find(lista, s) != std::ranges::end(lista);
}

// The views point at string literals, so they stay valid for the whole run.
struct Sitio {
    std::vector<std::string_view> nombres;
    std::string_view direccion;
};
// Built on the first call and shared afterwards. Names are written in lower case without accents
// because they are compared exactly with folded text. Exact matching also keeps "youtube" and
// "youtube music" apart, whatever their order.
const std::vector<Sitio>& sitios() {
    static const std::vector<Sitio> s = {
        {{"youtube", "yutub"}, "https://www.youtube.com"},
        {{"youtube music"}, "https://music.youtube.com"},
        {{"google"}, "https://www.google.com"},
        {{"gmail", "correo de gmail"}, "https://mail.google.com"},
        {{"google drive", "drive"}, "https://drive.google.com"},
        {{"google maps", "maps", "mapas", "google mapas"}, "https://www.google.com/maps"},
        {{"google fotos", "google photos"}, "https://photos.google.com"},
        {{"google docs", "documentos de google"}, "https://docs.google.com"},
        {{"google calendar", "calendario de google"}, "https://calendar.google.com"},
        {{"traductor", "google traductor", "traductor de google", "google translate"}, "https://translate.google.com"},
        {{"outlook", "hotmail", "correo de outlook"}, "https://outlook.live.com"},
        {{"whatsapp", "whatsapp web"}, "https://web.whatsapp.com"},
        {{"facebook", "feisbuk"}, "https://www.facebook.com"},
        {{"instagram"}, "https://www.instagram.com"},
        {{"twitter", "x"}, "https://x.com"},
        {{"tiktok", "tik tok"}, "https://www.tiktok.com"},
        {{"netflix"}, "https://www.netflix.com"},
        {{"amazon"}, "https://www.amazon.com"},
        {{"wikipedia"}, "https://es.wikipedia.org"},
        {{"chatgpt", "chat gpt"}, "https://chatgpt.com"},
        {{"claude"}, "https://claude.ai"},
        {{"gemini"}, "https://gemini.google.com"},
        {{"github"}, "https://github.com"},
        {{"linkedin"}, "https://www.linkedin.com"},
        {{"reddit"}, "https://www.reddit.com"},
        {{"twitch"}, "https://www.twitch.tv"},
        {{"spotify web"}, "https://open.spotify.com"},
        {{"pinterest"}, "https://www.pinterest.com"},
        {{"canva"}, "https://www.canva.com"},
    };
    return s;
}

struct Tema {
    // Names without a leading article, since ajustes_de_windows strips it before comparing.
    std::vector<std::string_view> nombres;
    // What follows "ms-settings:" in the target.
    std::string_view pagina;
};
const std::vector<Tema>& temas() {
    static const std::vector<Tema> t = {
        {{"red", "wifi", "wi fi", "redes", "internet"}, "network-wifi"},
        {{"pantalla", "resolucion"}, "display"},
        {{"sonido", "audio"}, "sound"},
        {{"bluetooth", "dispositivos"}, "bluetooth"},
        {{"energia", "bateria", "suspension"}, "powersleep"},
        {{"notificaciones"}, "notifications"},
        {{"actualizacion", "actualizaciones", "windows update"}, "windowsupdate"},
        {{"apps", "programas", "aplicaciones"}, "appsfeatures"},
        {{"fondo", "temas", "personalizacion", "fondo de pantalla"}, "personalization-background"},
        {{"privacidad"}, "privacy"},
        {{"disco", "almacenamiento"}, "storagesense"},
        {{"mouse", "raton", "touchpad"}, "mousetouchpad"},
        {{"teclado"}, "typing"},
        {{"idioma", "region"}, "regionlanguage"},
        {{"hora", "fecha y hora"}, "dateandtime"},
        {{"accesibilidad"}, "easeofaccess"},
        {{"cuentas", "mi cuenta"}, "yourinfo"},
        {{"impresora", "impresoras"}, "printers"},
    };
    return t;
}

// A location of the file manager when the system's virtual file systems serve it.
std::optional<std::string> ubicacion_virtual(std::string_view esquema) {
    // A null-terminated array owned by GVfs: it is only read here and must not be freed.
    const gchar* const* esquemas = g_vfs_get_supported_uri_schemes(g_vfs_get_default());
    for (auto e = esquemas; e && *e; ++e)
        if (esquema == *e) return std::string(esquema) + ":///";
    return std::nullopt;
}

// Written for the model as much as for the user: it asks for a second call with an address, which
// abrir then resolves in its web address step.
std::string no_encontrada(std::string_view pedido) {
    return "no hay ninguna app instalada que se llame «" + std::string(pedido) +
           "». Si es un servicio o una web conocida, vuelve a llamar a abrir con su dirección (por ejemplo "
           "«netflix.com»); si no sabes qué es, pregúntale";
}

// The search is case sensitive, so the name must already be folded. Matching the stem "desinstal"
// covers both "desinstalar" and "desinstalador".
bool es_desinstalador(std::string_view nombre_en_minusculas) {
    return nombre_en_minusculas.find("desinstal") != std::string_view::npos ||
           nombre_en_minusculas.find("uninstall") != std::string_view::npos;
}

// The file stem as a browser's window reports its program: before the last dot, lower case.
std::optional<std::string> tallo(std::string_view ruta) {
    // Without a slash the whole text is the name; a path ending in a slash leaves nothing and
    // gives no stem.
    std::string_view nombre = ruta.substr(ruta.find_last_of('/') == std::string_view::npos ? 0 : ruta.find_last_of('/') + 1);
    if (nombre.empty()) return std::nullopt;
    const auto punto = nombre.rfind('.');
    // A dot in first place is part of the name, so ".foo" stays whole, while "firefox.bin" becomes
    // "firefox" and "a.b.c" becomes "a.b".
    if (nombre != ".." && punto != std::string_view::npos && punto > 0) nombre = nombre.substr(0, punto);
    return texto::minusculas(nombre);
}

// Raises the first listed window that belongs to the default browser, and starts the browser only
// when there is none. Windows are matched by executable stem first, then by application id. Unlike
// abrir_app, it never calls anotar.
Resultado<std::string> abrir_navegador(const Abridor& a) {
    auto p = a.programa_predeterminado("https");
    if (!p) return fallo("no hay navegador predeterminado");
    const auto exe = p->ruta ? tallo(*p->ruta) : std::nullopt;
    for (const auto& v : a.ventanas()) {
        bool suya = exe && v.exe == *exe;
        // The id lookup runs only when the executable did not match. app_de_ventana is tested
        // first because calling an empty std::function throws.
        if (!suya && p->id && a.app_de_ventana) {
            const auto ids = a.app_de_ventana(v.hwnd);
            suya = std::ranges::find(ids, *p->id) != ids.end();
        }
        if (suya) {
            a.traer_al_frente(v.hwnd);
            // Nothing was started, so no opening notice is shown.
            return "Ya estaba abierto " + p->nombre.value_or("el navegador");
        }
    }
    const std::string nombre = p->nombre.value_or("El navegador");
    // Its desktop entry starts it as the menus do; the bare program only when there is none.
    if (p->id) {
        // A failed start returns here, before the notice, so the island never announces something
        // that did not open.
        if (auto r = a.abrir(std::string(APPS) + *p->id); !r) return std::unexpected(r.error());
        a.aviso(nombre, "app", *p->id);
    } else {
        if (auto r = a.abrir(*p->ruta); !r) return std::unexpected(r.error());
        a.aviso(nombre, "file", *p->ruta);
    }
    return "Abrí " + nombre;
}

// Shared ending for folders, settings pages and web addresses: the prepared reply is returned only
// if opening worked, with no island notice and no launcher record.
Resultado<std::string> abrir_destino(const Abridor& a, std::string_view destino, std::string respuesta) {
    if (auto r = a.abrir(destino); !r) return std::unexpected(r.error());
    return respuesta;
}

}  // namespace

// Compares the whole folded text, so "documentos de ana" is not a folder here and goes on to the
// later steps of abrir. An empty result means either that the name is unknown or that the user
// directory could not be resolved.
std::optional<std::string> carpeta_del_sistema(std::string_view t) {
    if (en(std::array{"mi pc"sv, "equipo"sv, "mi equipo"sv, "este equipo"sv}, t))
        return ubicacion_virtual("computer").value_or("/");
    if (t == "papelera" || t == "papelera de reciclaje") return std::string("trash:///");
    if (en(std::array{"archivos"sv, "explorador"sv, "explorador de archivos"sv}, t)) return std::string(g_get_home_dir());
    if (t == "escritorio" || t == "carpeta del escritorio") return carpeta_de_usuario(G_USER_DIRECTORY_DESKTOP);
    if (en(std::array{"documentos"sv, "mis documentos"sv, "carpeta de documentos"sv}, t))
        return carpeta_de_usuario(G_USER_DIRECTORY_DOCUMENTS);
    if (en(std::array{"descargas"sv, "downloads"sv, "carpeta de descargas"sv}, t))
        return carpeta_de_usuario(G_USER_DIRECTORY_DOWNLOAD);
    if (en(std::array{"imagenes"sv, "fotos"sv, "mis fotos"sv, "mis imagenes"sv, "carpeta de imagenes"sv}, t))
        return carpeta_de_usuario(G_USER_DIRECTORY_PICTURES);
    if (en(std::array{"capturas"sv, "carpeta de capturas"sv, "capturas de pantalla"sv}, t)) {
        // Derived from the pictures folder, so without one there is no answer: "/home/u/Pictures"
        // gives "/home/u/Pictures/Screenshots".
        auto fotos = carpeta_de_usuario(G_USER_DIRECTORY_PICTURES);
        if (!fotos) return std::nullopt;
        return *fotos + "/Screenshots";
    }
    if (en(std::array{"musica"sv, "mi musica"sv, "carpeta de musica"sv}, t)) return carpeta_de_usuario(G_USER_DIRECTORY_MUSIC);
    if (en(std::array{"videos"sv, "mis videos"sv, "carpeta de videos"sv}, t)) return carpeta_de_usuario(G_USER_DIRECTORY_VIDEOS);
    if (en(std::array{"mi carpeta"sv, "carpeta personal"sv, "carpeta de usuario"sv}, t)) return std::string(g_get_home_dir());
    return std::nullopt;
}

// Fixed names are tested first, then phrases such as "ajustes de la pantalla": the prefix goes,
// then the article, and "pantalla" is looked up in temas(), giving "ms-settings:display".
std::optional<std::string> ajustes_de_windows(std::string_view t) {
    if (en(std::array{"ajustes"sv, "configuracion"sv, "ajustes de windows"sv, "configuracion de windows"sv}, t))
        return std::string(AJUSTES) + "home";
    if (t == "windows update" || t == "actualizaciones de windows") return std::string(AJUSTES) + "windowsupdate";
    if (t == "task manager" || t == "administrador de tareas") return std::string(AJUSTES) + "taskmgr";
    if (t == "panel de control") return std::string(AJUSTES) + "home";
    // No device manager here: the system's opener refuses the name.
    if (t == "administrador de dispositivos") return std::string("devmgmt.msc");
    std::string_view resto;
    bool con_prefijo = false;
    // Stops at the first prefix that fits, so only one is removed and the rest is left for the
    // topic lookup.
    for (auto p : {"configuracion de "sv, "configuracion del "sv, "ajustes de "sv, "ajustes del "sv, "opciones de "sv})
        if (t.starts_with(p)) {
            resto = t.substr(p.size());
            con_prefijo = true;
            break;
        }
    // A bare topic is not enough: "teclado" alone may be an app's name, so it is left to the later
    // steps of abrir.
    if (!con_prefijo) return std::nullopt;
    // The article sits in the middle of the phrase, where abrir, which strips only leading ones,
    // has not touched it.
    resto = sin_prefijos(resto, {"la "sv});
    resto = sin_prefijos(resto, {"el "sv});
    resto = sin_prefijos(resto, {"los "sv});
    for (const auto& tema : temas())
        if (en(tema.nombres, resto)) return std::string(AJUSTES) + std::string(tema.pagina);
    return std::nullopt;
}

// The view returned points into a literal of the table, so the caller may keep it.
std::optional<std::string_view> sitio_conocido(std::string_view nombre) {
    for (const auto& s : sitios())
        if (en(s.nombres, nombre)) return s.direccion;
    return std::nullopt;
}

std::optional<std::string> direccion_web(std::string_view nombre) {
    const curl::Biblioteca* b = curl::biblioteca();
    // Without libcurl no address can be checked, so none is accepted and abrir goes on to its last
    // step.
    if (b == nullptr) return std::nullopt;
    // Parses with libcurl's URL API and accepts only http or https with a non-empty host. The
    // handle is released on every path once it has been created.
    auto valida = [b](const std::string& u) {
        CURLU* h = b->url();
        if (!h) return false;
        bool ok = false;
        if (b->url_set(h, CURLUPART_URL, u.c_str(), 0) == CURLUE_OK) {
            char* esquema = nullptr;
            char* host = nullptr;
            if (b->url_get(h, CURLUPART_SCHEME, &esquema, 0) == CURLUE_OK &&
                b->url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host)
                ok = std::string_view(esquema) == "http" || std::string_view(esquema) == "https";
            // Both pointers start as null and curl_free ignores null, so this holds even when one
            // of the reads failed.
            b->free(esquema);
            b->free(host);
        }
        b->url_cleanup(h);
        return ok;
    };
    std::string tal_cual(nombre);
    if (valida(tal_cual)) return tal_cual;
    std::string segura = "https://" + tal_cual;
    if (valida(segura)) return segura;
    return std::nullopt;
}

Resultado<std::string> abrir_app(const Abridor& a, const apps::AppInstalada& app) {
    // The notice and the launcher record come after this check, so a failed start leaves no trace
    // in either.
    if (auto r = a.abrir(std::string(APPS) + app.id); !r) return std::unexpected(r.error());
    a.aviso(app.nombre, "app", app.id);
    a.anotar(app.id);
    return "Abrí " + app.nombre;
}

// The order of the steps is the precedence between meanings of the same word, so moving one
// changes what opens. Two forms of the name are used: texto, without filler, and nombre, also
// without leading articles.
Resultado<std::string> abrir(const Abridor& a, std::string_view pedido) {
    // 1. The folded text without its filler phrases.
    std::string plegado = normalizar(texto::recortar(pedido));
    // t is a view into plegado, which must stay alive and unchanged until the copy into texto. The
    // phrases are peeled in this order: "la web de youtube por favor" ends as "youtube".
    std::string_view t = sin_prefijos(plegado, {"la app de "sv});
    t = sin_prefijos(t, {"la aplicacion de "sv});
    t = sin_prefijos(t, {"el programa "sv});
    t = sin_prefijos(t, {"la pagina de "sv});
    t = sin_prefijos(t, {"la web de "sv});
    while (t.ends_with(" por favor")) t.remove_suffix(10);
    // The variable shares its name with the namespace; texto::recortar still works because lookup
    // before :: ignores variables.
    const std::string texto(texto::recortar(t));
    if (texto.empty()) return fallo("no sé qué abrir");

    // 2. The browser.
    std::string_view sin_articulo = sin_prefijos(texto, {"el "sv});
    // Any text starting with "navegador" counts, such as "navegador web"; the other words must
    // match whole. This step precedes the settings lookup, so a bare "internet" means the browser.
    sin_articulo = sin_prefijos(sin_articulo, {"mi "sv});
    sin_articulo = sin_prefijos(sin_articulo, {"un "sv});
    if (sin_articulo.starts_with("navegador") ||
        en(std::array{"browser"sv, "internet"sv, "buscador web"sv, "explorador web"sv, "explorador de internet"sv},
           sin_articulo))
        return abrir_navegador(a);

    // 3. The name without articles.
    std::string_view n = texto;
    // One pass in this order: "las mis fotos" becomes "fotos". The trailing space keeps "mi " from
    // biting into "mis ".
    for (auto art : {"el "sv, "la "sv, "los "sv, "las "sv, "mi "sv, "mis "sv}) n = sin_prefijos(n, {art});
    // Stripping can go too far: "mi pc" is now "pc", which no folder is called. That is why the
    // next two steps try nombre first and then the fuller texto.
    const std::string nombre(n);

    // 4, 5. System folders, then settings pages and tools.
    if (auto c = carpeta_del_sistema(nombre).or_else([&] { return carpeta_del_sistema(texto); }))
        return abrir_destino(a, *c, "Abrí " + nombre);
    if (auto s = ajustes_de_windows(nombre).or_else([&] { return ajustes_de_windows(texto); }))
        return abrir_destino(a, *s, "Abrí " + texto);

    // 6. Installed apps by name.
    const bool pide_desinstalador = es_desinstalador(texto);
    // The candidates below hold pointers into this list, so it must not change or go away before
    // the end of the function.
    const auto lista = a.apps();
    std::vector<std::pair<std::int32_t, const apps::AppInstalada*>> candidatos;
    std::vector<char> fuera(lista.size(), 0);  // uninstallers nobody asked for
    for (std::size_t i = 0; i < lista.size(); ++i) {
        const std::string plegada = normalizar(lista[i].nombre);
        // Runs parallel to lista and is used again by the closest-sounding search, so an
        // uninstaller cannot come in through that step either.
        fuera[i] = !pide_desinstalador && es_desinstalador(plegada);
        if (fuera[i]) continue;
        if (auto p = apps::puntuar_nombre(nombre, plegada); p > 0) candidatos.emplace_back(p, &lista[i]);
    }
    // Compares scores only, highest first; being stable, it leaves apps with equal scores in list
    // order.
    std::ranges::stable_sort(candidatos, std::greater{}, &std::pair<std::int32_t, const apps::AppInstalada*>::first);
    // Only a score of exactly 200 beats a known web site. With a weaker match for "gmail", the
    // site opens first; the candidate gets its turn only if no site has that name.
    if (!candidatos.empty() && candidatos.front().first == 200) return abrir_app(a, *candidatos.front().second);

    // 7. Known web sites.
    if (auto sitio = sitio_conocido(nombre)) return abrir_destino(a, *sitio, "Abrí " + nombre + " en el navegador");

    // 8. The best candidate, unless another app sounds the same.
    if (!candidatos.empty()) {
        // Compared by id, so the best candidate does not clash with itself. One other app that
        // sounds like the request is enough to ask instead of opening.
        const auto& mejor = *candidatos.front().second;
        for (const auto& app : lista)
            if (app.id != mejor.id && apps::suenan_igual(nombre, app.nombre))
                return fallo(Error::preguntar("No se abrió nada: «" + std::string(pedido) + "» puede ser «" + app.nombre +
                                              "» o «" + mejor.nombre +
                                              "». Pregúntale cuál quiere, sin buscar en internet."));
        return abrir_app(a, mejor);
    }

    // 9. A web address: only an http or https address with a host, never a local file.
    if (nombre.find(' ') == std::string::npos && nombre.find('.') != std::string::npos)
        if (auto dir = direccion_web(nombre)) return abrir_destino(a, *dir, "Abrí " + nombre);

    // 10. The closest-sounding app.
    const apps::AppInstalada* cercana = nullptr;
    double parecido = 0;
    // Prepared once outside the loop because the same query is scored against each app.
    const auto consulta = apps::preparar_consulta_app(nombre);
    for (std::size_t i = 0; i < lista.size(); ++i) {
        if (fuera[i]) continue;
        const double p = apps::puntuar_app(consulta, lista[i].nombre);
        // The first app not ruled out is taken whatever its score, so cercana is null only if
        // there was none; on a tie the later app wins.
        if (!cercana || p >= parecido) cercana = &lista[i], parecido = p;
    }
    // The negated comparison also rejects a score that is not a number.
    if (!cercana || !(parecido >= 0.6)) return fallo(no_encontrada(pedido));
    // Three outcomes: under 0.6 nothing is found, from 0.95 the app opens, and anything between,
    // such as 0.8, becomes a question naming the app.
    if (parecido >= 0.95) {
        auto r = abrir_app(a, *cercana);
        if (!r) return r;
        // Adds what was heard, so the model can tell that the name did not match literally.
        return *r + " (se oyó «" + std::string(pedido) + "», pero no hay otra que suene así)";
    }
    return fallo(Error::preguntar("No se abrió nada: no hay ninguna app que se llame «" + std::string(pedido) +
                                  "»; la más parecida es «" + cercana->nombre +
                                  "». Pregúntale si es esa, sin buscar en internet."));
}

// The lambdas hold shared pointers by value, so the returned Abridor can outlive the caller's own.
// A null app or estado only turns off the notice or the record; opening still works.
Abridor abridor_del_programa(std::shared_ptr<plataforma::shell::Aplicacion> app,
                             std::shared_ptr<estado::AppState> estado) {
    Abridor a;
    a.apps = [] { return apps::apps_instaladas(); };
    a.programa_predeterminado = [](std::string_view t) { return apps::programa_predeterminado(t); };
    a.ventanas = [] { return win::ventanas_visibles(); };
    a.app_de_ventana = [](win::Ventana v) { return apps::app_de_ventana(v); };
    a.traer_al_frente = [](win::Ventana v) { win::traer_al_frente(v); };
    a.abrir = [](std::string_view destino) -> Resultado<void> {
        // "ms-settings:display" reaches abrir_ajustes as "display"; the other targets, app ids
        // included, go unchanged to win::abrir.
        if (destino.starts_with(AJUSTES)) {
            auto r = apps::abrir_ajustes(destino.substr(AJUSTES.size()));
            if (r) return {};
            return std::unexpected(r.error().con_contexto("el sistema no pudo abrir " + std::string(destino)));
        }
        return win::abrir(destino);
    };
    a.aviso = [app](std::string nombre, std::string tipo, std::string origen) {
        if (app) isla::mostrar_abriendo(app, std::move(origen), std::move(tipo), std::move(nombre));
    };
    a.anotar = [estado](std::string_view id) {
        if (estado && estado->datos) paneles::anotar_abierta(*estado->datos, id);
    };
    return a;
}

// Builds a new Abridor for each request and passes on to the overload above, which does the work.
Resultado<std::string> abrir(std::shared_ptr<plataforma::shell::Aplicacion> app,
                             std::shared_ptr<estado::AppState> estado, std::string_view pedido) {
    return abrir(abridor_del_programa(std::move(app), std::move(estado)), pedido);
}

}  // namespace kuvo::acciones
