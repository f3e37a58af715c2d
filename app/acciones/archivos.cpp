/*
 * Turns a spoken or typed file request into something opened, shown or listed, creates new text
 * documents, and encodes text for web and mail addresses. A request is stripped of quotes, then
 * tried as an absolute path and otherwise searched for; how well the first hit matches decides
 * whether it is opened, opened with a warning, or only listed. Both routes go through
 * abrir_encontrado, which keeps programs from being started, and their replies are worded by
 * describir_archivo. New documents claim a free name on disk first, are then written and opened,
 * and last are recorded in DOCUMENTO_NUEVO under its lock.
 */
#include "app/acciones/archivos.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/acciones/acciones.hpp"
#include "app/acciones/normalizar.hpp"
#include "app/voz/voz.hpp"
#include "app/win.hpp"
#include "comun/texto.hpp"
#include "plataforma/dbus.hpp"

namespace kuvo::acciones {

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// Programs, scripts, installers and shortcuts: never started from a spoken name.
constexpr std::array PROGRAMAS = {
    "js"sv,   "exe"sv, "msi"sv,  "bat"sv,  "cmd"sv,  "com"sv,  "ps1"sv,  "vbs"sv,  "vbe"sv,        "jse"sv,
    "wsf"sv,  "wsh"sv, "scr"sv,  "pif"sv,  "cpl"sv,  "hta"sv,  "jar"sv,  "reg"sv,  "lnk"sv,        "url"sv,
    "msc"sv,  "msix"sv, "appx"sv, "psm1"sv, "msixbundle"sv, "appxbundle"sv,
    "desktop"sv, "sh"sv, "bash"sv, "run"sv, "bin"sv, "appimage"sv, "flatpakref"sv, "deb"sv, "rpm"sv, "py"sv, "pl"sv,
};
// What GIO calls an executable, a library, a script or a launcher, whatever the name says.
constexpr std::array TIPOS_DE_PROGRAMA = {
    "application/x-executable", "application/x-sharedlib", "application/x-pie-executable", "application/x-desktop",
    "application/vnd.appimage", "application/x-iso9660-appimage", "application/x-msdownload",
};

// Used when the requested name has nothing left after cleaning; crear_documento adds ".txt"
// itself, so the extension must not be part of it.
constexpr std::string_view NUEVO = "Nuevo documento de texto";

// Lower case without the dot, so "Foto.JPG" gives "jpg" and "a.tar.gz" gives "gz". A dot in first
// place marks a hidden file, not an extension: ".bashrc" gives "".
std::string extension(std::string_view nombre) {
    const auto punto = nombre.rfind('.');
    if (nombre == ".." || punto == std::string_view::npos || punto == 0) return {};
    return texto::minusculas(nombre.substr(punto + 1));
}

// A path ending in "/" gives "", because its last component is empty.
std::string nombre_de(std::string_view ruta) { return fs::path(ruta).filename().string(); }

// `hijo` lies in `padre`, by whole components; the rest of its path, "" for the folder itself.
std::optional<std::string> dentro(const fs::path& hijo, const fs::path& padre) {
    // Comparing components rather than characters keeps "/u/Documentos2" from counting as part of
    // "/u/Documentos".
    auto h = hijo.begin();
    for (auto p = padre.begin(); p != padre.end(); ++p, ++h) {
        if (p->empty()) continue;  // a trailing separator
        if (h == hijo.end() || *h != *p) return std::nullopt;
    }
    // What is left of `h` after the common part: "/u/Documentos/Trabajo" against "/u/Documentos"
    // leaves "Trabajo".
    fs::path resto;
    for (; h != hijo.end(); ++h) resto /= *h;
    return resto.string();
}

// Compares calendar days in local time, not elapsed hours: a change at 23:50 is already "ayer"
// twenty minutes later.
std::string fecha_corta(std::time_t t, std::time_t ahora) {
    std::tm dia{}, hoy{};
    localtime_r(&t, &dia);
    localtime_r(&ahora, &hoy);
    auto mismo = [](const std::tm& a, const std::tm& b) {
        return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
    };
    if (mismo(dia, hoy)) return "hoy";
    // mktime normalizes the fields, so day 0 of a month becomes the last day of the month before,
    // and the year follows when needed. The isdst of -1 lets it work out summer time for that day
    // instead of inheriting today's.
    std::tm ayer = hoy;
    ayer.tm_mday -= 1;
    ayer.tm_hour = 12;  // away from a clock change
    ayer.tm_isdst = -1;
    std::time_t t_ayer = std::mktime(&ayer);
    localtime_r(&t_ayer, &ayer);
    if (mismo(dia, ayer)) return "ayer";
    std::string f = voz::fecha_hablada(dia);
    // Keeps what comes before the first ", "; without one, find gives npos and the whole text
    // stays.
    return f.substr(0, f.find(", "));
}

// Callers must pass an errno value saved before any call that could change it.
std::string texto_de_errno(int e) { return std::strerror(e); }

}  // namespace

// ---- Where files lie ----

std::vector<CarpetaConocida> carpetas_conocidas() {
    std::vector<CarpetaConocida> r;
    const std::pair<GUserDirectory, const char*> tabla[] = {
        {G_USER_DIRECTORY_DESKTOP, "el Escritorio"},
        {G_USER_DIRECTORY_DOCUMENTS, "Documentos"},
        {G_USER_DIRECTORY_DOWNLOAD, "Descargas"},
        {G_USER_DIRECTORY_PICTURES, "Imágenes"},
    };
    // The table's order is kept because donde_esta stops at the first folder that contains the
    // path, so a nested folder is named after whichever comes first here.
    for (const auto& [cual, nombre] : tabla)
        if (auto ruta = carpeta_de_usuario(cual)) r.push_back({*ruta, nombre});
    return r;
}

// The parent folder is what gets matched, not the item, so a known folder itself is described by
// where it lies. "/u/Documentos/Trabajo/informe.pdf" has the parent "/u/Documentos/Trabajo", whose
// remainder "Trabajo" yields "Documentos/Trabajo". Outside the known folders the full parent path
// is spoken.
std::string donde_esta(std::string_view ruta) {
    const fs::path p(ruta);
    const std::string nombre = p.has_filename() ? p.filename().string() : std::string();
    const fs::path padre = p.has_parent_path() ? p.parent_path() : p;
    std::string lugar = padre.string();
    for (const auto& c : carpetas_conocidas()) {
        if (auto resto = dentro(padre, c.ruta)) {
            lugar = resto->empty() ? c.nombre : c.nombre + "/" + *resto;
            break;
        }
    }
    return "«" + nombre + "» en " + lugar;
}

// Folders return early, so a change date is added only to files, and only when the hit carries
// one.
std::string describir_archivo(const ArchivoEncontrado& hit, std::time_t ahora) {
    std::string d = donde_esta(hit.ruta);
    if (hit.carpeta) return "la carpeta " + d;
    if (hit.modificado) {
        // Ticks of a ten-millionth of a second become whole seconds, and the subtraction moves
        // them to the Unix epoch: 116444736000000000 / 10000000 is 11644473600, which gives 0, the
        // start of 1970.
        const std::time_t t = static_cast<std::time_t>(*hit.modificado / 10'000'000 - 11'644'473'600LL);
        d += ", cambiado " + fecha_corta(t, ahora);
    }
    return d;
}

// ---- Opening ----

bool es_programa(std::string_view ruta) {
    // The name is checked first because it needs no disk access; a listed extension decides even
    // when the file does not exist.
    if (std::ranges::find(PROGRAMAS, extension(nombre_de(ruta))) != PROGRAMAS.end()) return true;
    GFile* f = g_file_new_for_path(std::string(ruta).c_str());
    GFileInfo* info = g_file_query_info(f, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS,
                                        nullptr, nullptr);
    g_object_unref(f);
    if (!info) return false;
    bool programa = false;
    // is_a also accepts subtypes, so a type derived from a listed one counts as a program although
    // it is not in the table.
    if (const char* tipo = g_file_info_get_content_type(info))
        programa = std::ranges::any_of(TIPOS_DE_PROGRAMA, [&](const char* t) { return g_content_type_is_a(tipo, t); });
    g_object_unref(info);
    return programa;
}

Resultado<void> mostrar_en_carpeta(std::string_view ruta) {
    // Gives null for a relative path, since a file URI needs an absolute one; the function then
    // goes straight to opening the folder.
    gchar* uri = g_filename_to_uri(std::string(ruta).c_str(), nullptr, nullptr);
    if (uri) {
        const char* uris[] = {uri, nullptr};
        // The "^as" format copies the strings into the variant, which is why `uri` can be freed on
        // the next line.
        GVariant* args = g_variant_new("(^ass)", uris, "");
        g_free(uri);
        namespace dbus = plataforma::dbus;
        auto c = dbus::conectar(dbus::Bus::sesion);
        if (c) {
            auto r = dbus::llamar(**c, {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                        "org.freedesktop.FileManager1"},
                                  "ShowItems", dbus::Variante::tomar(args), nullptr);
            if (r) return {};
        } else {
            // Without a connection no call takes `args`, which still has its floating reference;
            // sinking it and then dropping it frees the variant.
            g_variant_unref(g_variant_ref_sink(args));
        }
    }
    // No file manager that selects items: its folder, opened.
    const fs::path p(ruta);
    // Also reached when the ShowItems call fails, so the caller gets an error only if opening the
    // folder fails too.
    return win::abrir(p.has_parent_path() ? p.parent_path().string() : std::string("/"));
}

// Three outcomes: an error, an empty optional when the item was opened, or a text when it was only
// shown. Callers must test the inner optional before saying that something was opened.
Resultado<std::optional<std::string>> abrir_encontrado(const AbridorDeArchivos& a, const ArchivoEncontrado& hit) {
    // Folders skip the program test, so a folder named "copias.sh" opens like any other.
    if (!hit.carpeta && es_programa(hit.ruta)) {
        if (auto r = a.mostrar_en_carpeta(hit.ruta); !r) return std::unexpected(r.error());
        return describir_archivo(hit, a.ahora()) +
               " es un programa o un acceso directo, así que no lo ejecuté: lo dejé señalado en su carpeta para que "
               "lo abra él si quiere.";
    }
    if (auto r = a.abrir(hit.ruta); !r) return std::unexpected(r.error());
    return std::optional<std::string>{};
}

Resultado<ResultadoAbrirArchivo> abrir_archivo(const AbridorDeArchivos& a, std::string_view pedido) {
    using Tipo = ResultadoAbrirArchivo::Tipo;
    std::string_view nombre = texto::recortar(pedido);
    // Repeats until a full pass removes nothing, because marks can be nested in any order:
    // «"informe"» loses « and » in the first pass along with the inner quotes, and the second pass
    // finds no more. The size of each mark is used because « and » take two bytes in UTF-8.
    for (bool cambio = true; cambio && !nombre.empty();) {
        cambio = false;
        for (auto marca : {"«"sv, "»"sv, "\""sv, "'"sv}) {
            while (nombre.starts_with(marca)) nombre.remove_prefix(marca.size()), cambio = true;
            while (nombre.ends_with(marca)) nombre.remove_suffix(marca.size()), cambio = true;
        }
    }
    // Also catches a request made only of quotes, which would otherwise be searched as an empty
    // name.
    if (nombre.empty()) return fallo("no sé qué archivo abrir");
    const std::string n(nombre);
    const std::time_t ahora = a.ahora();

    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing and is not searched for by name. The error_code form reports a failed lookup
    // without throwing.
    if (fs::path(n).is_absolute() && fs::exists(fs::symlink_status(n, ec))) {
        // The path was given in full, so the match is exact; no change time is read, and the reply
        // therefore has no "cambiado" part.
        ArchivoEncontrado hit{n, std::nullopt, fs::is_directory(n, ec), discos::Coincidencia::Exacta};
        auto r = abrir_encontrado(a, hit);
        if (!r) return std::unexpected(r.error());
        if (*r) return ResultadoAbrirArchivo{Tipo::ConMatiz, **r};
        return ResultadoAbrirArchivo{Tipo::Abierto, "Abrí " + describir_archivo(hit, ahora)};
    }

    // Four hits at most: the one acted on and up to three to mention. The branches below look only
    // at the first to choose what to do, so `buscar` has to return the best first.
    const auto hits = a.buscar(n, 4);
    if (hits.empty()) return fallo("no encontré nada que se llame ni se parezca a «" + n + "» en sus discos");
    const auto& primero = hits.front();
    if (primero.coincidencia == discos::Coincidencia::Exacta) {
        auto r = abrir_encontrado(a, primero);
        if (!r) return std::unexpected(r.error());
        if (*r) return ResultadoAbrirArchivo{Tipo::ConMatiz, **r};
        std::string texto = "Abrí " + describir_archivo(primero, ahora);
        // Only hits with the same exact name are named as alternatives; weaker ones would add
        // noise to a request already met.
        std::vector<std::string> otros;
        for (std::size_t i = 1; i < hits.size(); ++i)
            if (hits[i].coincidencia == discos::Coincidencia::Exacta) otros.push_back(describir_archivo(hits[i], ahora));
        if (!otros.empty()) {
            texto += " (el más reciente; con el mismo nombre también está ";
            for (std::size_t i = 0; i < otros.size(); ++i) texto += (i ? " y " : "") + otros[i];
            texto += ")";
        }
        return ResultadoAbrirArchivo{Tipo::Abierto, texto};
    }
    // Something is opened although the name differs, so the result is ConMatiz even when opening
    // went well, and the text starts by saying that no exact name exists.
    if (primero.coincidencia == discos::Coincidencia::Fuerte) {
        auto r = abrir_encontrado(a, primero);
        if (!r) return std::unexpected(r.error());
        // The program text already ends with a full stop, so only the other wording adds one.
        std::string interior = *r ? **r : "Abrí el más parecido: " + describir_archivo(primero, ahora) + ".";
        std::string texto = "No hay ninguno que se llame exactamente «" + n + "». " + interior;
        if (hits.size() > 1) {
            texto += " Otros parecidos: ";
            for (std::size_t i = 1; i < hits.size(); ++i) texto += (i > 1 ? "; " : "") + describir_archivo(hits[i], ahora);
            texto += ".";
        }
        return ResultadoAbrirArchivo{Tipo::ConMatiz, texto};
    }
    // Too weak a match to open anything. Each entry carries its full path, and passing that path
    // back as the request takes the absolute-path branch, which avoids another search.
    std::string lista;
    for (std::size_t i = 0; i < hits.size(); ++i)
        lista += (i ? "; " : "") + std::to_string(i + 1) + ") " + describir_archivo(hits[i], ahora) +
                 " (ruta: " + hits[i].ruta + ")";
    return ResultadoAbrirArchivo{Tipo::SinAbrir, "No hay nada que se llame «" + n +
                                                     "» ni que tenga todas esas palabras. Lo más parecido: " + lista + "."};
}

// Binds the four operations to the real search, desktop and clock; all four must be set, since
// calling an empty std::function throws.
AbridorDeArchivos abridor_de_archivos_del_programa() {
    AbridorDeArchivos a;
    a.buscar = [](std::string_view pedido, std::size_t limite) { return discos::buscar(pedido, limite, {}); };
    a.abrir = [](std::string_view ruta) { return win::abrir(ruta); };
    a.mostrar_en_carpeta = [](std::string_view ruta) { return mostrar_en_carpeta(ruta); };
    a.ahora = [] { return std::time(nullptr); };
    return a;
}

Resultado<ResultadoAbrirArchivo> abrir_archivo(std::string_view nombre) {
    return abrir_archivo(abridor_de_archivos_del_programa(), nombre);
}

// ---- New documents ----

Resultado<std::string> crear_documento(std::string_view nombre, std::string_view contenido, std::string_view lugar,
                                       const std::function<Resultado<void>(std::string_view)>& abrir) {
    // An empty place means the Desktop. Each branch that continues sets `cual`, and the last one
    // returns, so it is never read unset.
    const std::string sitio = normalizar(texto::recortar(lugar));
    GUserDirectory cual;
    std::string nombre_sitio;
    if (sitio.empty() || sitio == "escritorio") cual = G_USER_DIRECTORY_DESKTOP, nombre_sitio = "el Escritorio";
    else if (sitio == "descargas") cual = G_USER_DIRECTORY_DOWNLOAD, nombre_sitio = "Descargas";
    else if (sitio == "documentos" || sitio == "mis documentos") cual = G_USER_DIRECTORY_DOCUMENTS, nombre_sitio = "Documentos";
    else return fallo("no sé crearlo en «" + sitio + "»: puede ir al Escritorio, a Documentos o a Descargas");
    const auto carpeta = carpeta_de_usuario(cual);
    // carpeta_de_usuario also gives none when the folder is home itself, so the request fails
    // instead of dropping the document in home.
    if (!carpeta) return fallo("no encontré la carpeta de " + nombre_sitio);

    // The name: no separators or control characters, so it always stays inside the folder.
    std::string base(texto::recortar(limpiar_nombre_de_archivo(nombre, 80)));
    // Removes a spoken or typed extension so that "notas.txt" does not become "notas.txt.txt".
    // Trailing dots and spaces go afterwards: "notas..txt" becomes "notas." and then "notas".
    if (texto::minusculas(base).ends_with(".txt")) base.resize(base.size() - 4);
    while (!base.empty() && (base.back() == '.' || base.back() == ' ')) base.pop_back();
    if (base.empty()) base = NUEVO;

    // O_EXCL claims the name: two documents made at once never share one, and nothing is replaced.
    fs::path ruta;
    int fd = -1;
    // Tries "notas.txt", then "notas (2).txt" and so on. Only a taken name moves on to the next
    // number; another error, such as a folder without write permission, would repeat for every
    // name and ends the loop.
    for (int n = 1; n <= 10'000 && fd < 0; ++n) {
        ruta = fs::path(*carpeta) / (n == 1 ? base + ".txt" : base + " (" + std::to_string(n) + ").txt");
        // Mode 0600 leaves the document readable and writable by its owner alone.
        fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        Error e("no pude crear " + ruta.string());
        e.causas.push_back(texto_de_errno(errno));
        return std::unexpected(e);
    }
    std::string datos;
    // Room for the added '\r' bytes: 1600 bytes reserve 1700, enough for 100 bare line breaks
    // without growing again.
    datos.reserve(contenido.size() + contenido.size() / 16);
    // Makes every line end "\r\n" without doubling those that already are: the '\r' of a pair is
    // skipped and put back at its '\n'. "a\r\nb\nc" becomes "a\r\nb\r\nc", and a '\r' on its own
    // stays.
    for (std::size_t i = 0; i < contenido.size(); ++i) {
        if (contenido[i] == '\r' && i + 1 < contenido.size() && contenido[i + 1] == '\n') continue;
        if (contenido[i] == '\n') datos += '\r';
        datos += contenido[i];
    }
    // write may take only part of the data or be interrupted by a signal, so it continues from
    // `hecho` until all is written.
    for (std::size_t hecho = 0; hecho < datos.size();) {
        const ssize_t n = ::write(fd, datos.data() + hecho, datos.size() - hecho);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before close and unlink, which can overwrite errno; the half-written file is
            // removed.
            const int e = errno;
            ::close(fd);
            ::unlink(ruta.c_str());
            Error err("no pude crear " + ruta.string());
            err.causas.push_back(texto_de_errno(e));
            return std::unexpected(err);
        }
        hecho += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        Error err("no pude crear " + ruta.string());
        err.causas.push_back(texto_de_errno(errno));
        return std::unexpected(err);
    }
    // Set before opening, because the new file is on disk whether or not an application manages to
    // open it.
    discos::INDICE_CAMBIADO = true;

    if (auto r = abrir(ruta.string()); !r) return std::unexpected(r.error());
    std::string archivo = ruta.filename().string();
    {
        // The name always ends in the ".txt" added by the loop, so cutting four characters cannot
        // underflow; "Notas (2).txt" is kept as "notas (2)". The steady clock keeps the document's
        // age right when the system time is changed.
        std::lock_guard g(DOCUMENTO_NUEVO.cerrojo);
        DOCUMENTO_NUEVO.documento =
            DocumentoNuevo{texto::minusculas(archivo.substr(0, archivo.size() - 4)), std::chrono::steady_clock::now()};
    }
    return "Creé «" + archivo + "» en " + nombre_sitio + " y lo abrí";
}

Resultado<std::string> crear_documento(std::string_view nombre, std::string_view contenido, std::string_view lugar) {
    return crear_documento(nombre, contenido, lugar, [](std::string_view r) { return win::abrir(r); });
}

// ---- Text for addresses ----

std::string codificar_url(std::string_view texto) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string r;
    // The unsigned type matters: a signed byte above 127 would turn negative and index HEX out of
    // range. "ñ" is C3 B1 in UTF-8 and becomes "%C3%B1".
    for (unsigned char b : texto) {
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            r += static_cast<char>(b);
        } else {
            r += '%';
            r += HEX[b >> 4];
            r += HEX[b & 15];
        }
    }
    return r;
}

std::string codificar_busqueda(std::string_view texto) {
    std::string r;
    // Working byte by byte is enough because codificar_url does the same, so multibyte letters
    // come out whole. A real "+" becomes "%2B" and cannot be confused with a space: "a + b" gives
    // "a+%2B+b".
    for (char c : texto::recortar(texto)) r += c == ' ' ? std::string("+") : codificar_url(std::string_view(&c, 1));
    return r;
}

Resultado<std::vector<std::string>> direcciones_de_correo(std::string_view texto) {
    std::vector<std::string> r;
    // The last piece ends at the text's size, and `i` then becomes size + 1, which ends the loop.
    // Empty pieces from doubled or trailing separators are skipped, so an empty text gives an
    // empty list, not an error.
    for (std::size_t i = 0; i <= texto.size();) {
        std::size_t fin = texto.find_first_of(",;", i);
        if (fin == std::string_view::npos) fin = texto.size();
        std::string_view pieza = texto::recortar(texto.substr(i, fin - i));
        i = fin + 1;
        if (pieza.empty()) continue;
        // Takes the first "<" and the last ">"; if they are not in that order the piece stays
        // whole and goes to the check below.
        if (auto abre = pieza.find('<'); abre != std::string_view::npos) {
            auto cierra = pieza.rfind('>');
            if (cierra != std::string_view::npos && cierra > abre)
                pieza = texto::recortar(pieza.substr(abre + 1, cierra - abre - 1));
        }
        const auto arroba = pieza.find('@');
        // The unsigned char parameter is needed because isspace is undefined for negative values.
        // The no-break space takes two bytes in UTF-8, so it is looked for as a string.
        const bool blanco = std::ranges::any_of(pieza, [](unsigned char c) { return std::isspace(c); }) ||
                            texto::recortar(pieza).size() != pieza.size() ||
                            pieza.find("\u00a0") != std::string_view::npos;
        // A light check of shape: something before the "@", a dot somewhere after it and no
        // blanks. "@b.c" and "a@b" both fail. The npos test comes first so that `arroba + 1` is
        // used only with a real position.
        const bool valida = arroba != std::string_view::npos && arroba > 0 &&
                            pieza.find('.', arroba + 1) != std::string_view::npos && !blanco;
        if (!valida) return fallo("«" + std::string(pieza) + "» no es una dirección de correo");
        r.emplace_back(pieza);
    }
    return r;
}

std::optional<std::string> carpeta_de_usuario(GUserDirectory cual) {
    // The string belongs to GLib and must not be freed; the return makes a copy.
    const char* ruta = g_get_user_special_dir(cual);
    if (!ruta || !*ruta) return std::nullopt;
    std::error_code ec;
    // Desktop settings can point a disabled folder at home. The text comparison settles the plain
    // case, and equivalent catches links or another spelling of the same folder. With `ec`, a
    // folder missing from disk does not throw and is still returned.
    if (std::string_view(ruta) == g_get_home_dir() || fs::equivalent(ruta, g_get_home_dir(), ec)) return std::nullopt;
    return std::string(ruta);
}

}  // namespace kuvo::acciones
