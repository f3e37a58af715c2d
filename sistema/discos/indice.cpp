/*
 * Walks the home folder and the other fixed drives into compact in-memory lists and keeps the
 * latest result ready for searches. A caller asks indice() for a shared snapshot; with no index
 * yet it builds through indexar on the spot, and with an old one it starts a detached rebuild and
 * hands out the old list meanwhile. indexar gives each root its own thread and its own Parte,
 * filled by recorrer_unidad, then trims the parts to one common limit and swaps the new index in
 * under a mutex. Inside a Parte, texts, folder nodes, entries and word ids refer to each other by
 * position, so entries are appended in order and cut only from the end.
 */
#include "sistema/discos/indice.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <thread>

#include "comun/diag.hpp"
#include "comun/texto.hpp"
#include "sistema/discos/unidades.hpp"

namespace kuvo::discos {

namespace {

using Reloj = std::chrono::steady_clock;

// Bits of Entrada::banderas. CON_FECHA is needed because an entry without a date stores 0, which
// is also a valid time; CON_COMPACTO says that a copy without blanks follows the name in textos_.
constexpr std::uint8_t CARPETA = 1;
constexpr std::uint8_t CON_FECHA = 2;
constexpr std::uint8_t CON_COMPACTO = 4;

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t DE_1601_A_1970 = 11'644'473'600;

// Knows lower-case letters only, so the text must be lowered first; a capital with an accent would
// come back unchanged.
char32_t plegar(char32_t c) {
    switch (c) {
        case U'à': case U'á': case U'â': case U'ã': case U'ä': return U'a';
        case U'ç': return U'c';
        case U'è': case U'é': case U'ê': case U'ë': return U'e';
        case U'ì': case U'í': case U'î': case U'ï': return U'i';
        case U'ñ': return U'n';
        case U'ò': case U'ó': case U'ô': case U'õ': case U'ö': return U'o';
        case U'ù': case U'ú': case U'û': case U'ü': return U'u';
        default: return c;
    }
}

bool alnum_ascii(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'); }

// Folders left out at any depth.
constexpr std::array<std::string_view, 24> EN_CUALQUIER_PARTE = {
    "appdata",     "msocache",   "config.msi",    "onedrivetemp", "windowsapps", "wpsystem",
    "system volume information", "node_modules",  "__pycache__",  "venv",        "site-packages",
    "steamlibrary", "steamapps", "xboxgames",     "epic games",   "epicgames",   "ea games",
    "eagames",     "riot games", "gog games",     "ubisoft",      "ubisoft game launcher",
    "origin games", "battle.net",
};
// Folders left out directly below a drive's root.
constexpr std::array<std::string_view, 8> EN_LA_RAIZ = {
    "windows", "windows.old", "program files", "program files (x86)", "programdata", "intel", "recovery", "perflogs",
};
// Build output, left out beside a project's files.
constexpr std::array<std::string_view, 8> DE_COMPILACION = {
    "bin", "obj", "build", "dist", "vendor", "pods", "packages", "cmake-build-debug",
};
// Compared with the raw names, case included, unlike the folder lists above, which are met by
// lowered names.
constexpr std::array<std::string_view, 9> DE_PROYECTO = {
    "package.json", "Cargo.toml", "pom.xml", "build.gradle", "CMakeLists.txt",
    "composer.json", "Podfile", "go.mod", "pyproject.toml",
};
// Mounts that belong to the system, as the system folders of the root do.
constexpr std::array<std::string_view, 6> DEL_SISTEMA = {"/usr", "/var", "/opt", "/tmp", "/snap", "/nix"};

// The character after the prefix must be a slash: /home/ana lies below /home, /homework does not.
// "/" needs its own case because it already ends in the slash that the general test looks for
// after the prefix.
bool debajo(std::string_view ruta, std::string_view carpeta) {
    if (carpeta == "/") return ruta.starts_with('/');
    return ruta == carpeta || (ruta.starts_with(carpeta) && ruta.size() > carpeta.size() && ruta[carpeta.size()] == '/');
}

bool es_proyecto(const std::vector<std::string>& nombres) {
    for (auto p : DE_PROYECTO)
        if (std::ranges::find(nombres, p) != nombres.end()) return true;
    // Project files known by their ending: app.sln and app.csproj count, while a plain miproj
    // without a dot does not.
    for (const auto& n : nombres) {
        std::string b = texto::minusculas(n);
        if (b.ends_with(".sln")) return true;
        auto punto = b.rfind('.');
        if (punto != std::string::npos && b.size() - punto - 1 >= 4 && b.ends_with("proj")) return true;
    }
    return false;
}

// Lowest CPU and I/O priority for the calling thread only.
void prioridad_minima() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
    // Numbers of the kernel's ioprio_set interface. The class sits above bit 13, so idle is 3 <<
    // 13 = 24576, and the id 0 in the call means the calling thread. Neither result is checked: if
    // the system refuses, the walk simply runs at its former priority.
    constexpr int IOPRIO_WHO_PROCESS = 1, IOPRIO_CLASS_IDLE = 3, IOPRIO_CLASS_SHIFT = 13;
    ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_CLASS_IDLE << IOPRIO_CLASS_SHIFT);
}

// Shared by all callers. ranura guards actual and construido and is held only briefly;
// construccion is held for a whole build. Where both are taken one by one, construccion comes
// first, and the reverse order could deadlock.
struct Estado {
    std::mutex ranura;
    // Starts as an empty index, so a reader gets a valid pointer even before the first build.
    std::shared_ptr<const Indice> actual = std::make_shared<Indice>();
    // Empty until a build is installed, and again after olvidar_indice; indice() takes that as the
    // order to build at once.
    std::optional<Reloj::time_point> construido;
    std::mutex construccion;
    // True from the moment indice() decides on a background rebuild until that thread is done, so
    // that several callers do not start one each.
    std::atomic<bool> en_segundo_plano{false};
    std::mutex ajustes_cerrojo;
    Ajustes ajustes;
};
Estado& estado() {
    static Estado e;
    return e;
}
// Returns a copy, so a build works with one set of settings throughout and holds no lock on them
// while it walks.
Ajustes ajustes_actuales() {
    std::lock_guard g(estado().ajustes_cerrojo);
    return estado().ajustes;
}

}  // namespace

// ---- Names ----

void normalizar_en(std::string_view entrada, std::string& r) {
    // The text is appended to whatever r already holds; the start is remembered so that no blank
    // is put before the first word of this input.
    const std::size_t inicio = r.size();
    bool separar = false;
    // A separator is only noted, and its blank written when another kept character follows. So
    // runs give one blank and the ends none: "Informe_Final (2)" becomes "informe final 2".
    auto poner = [&](auto&& anadir) {
        if (separar && r.size() > inicio) r += ' ';
        separar = false;
        anadir();
    };
    // Plain ASCII needs no decoding or folding, and is handled byte by byte.
    bool ascii = std::ranges::all_of(entrada, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        for (char c : entrada) {
            auto b = static_cast<unsigned char>(c);
            if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
            if (alnum_ascii(b)) poner([&] { r += static_cast<char>(b); });
            else separar = true;
        }
        return;
    }
    // Lowering comes before plegar, which knows no capitals. The loop has no step of its own:
    // siguiente_caracter moves i past the character it reads. The ASCII test looks at the folded
    // character, so "Año" gives "ano".
    const std::string bajas = texto::minusculas(entrada);
    for (std::size_t i = 0; i < bajas.size();) {
        char32_t c = plegar(texto::siguiente_caracter(bajas, i));
        bool guarda = c < 0x80 ? alnum_ascii(static_cast<unsigned char>(c)) : texto::es_letra_o_numero(c);
        if (guarda) poner([&] { texto::anadir_caracter(r, c); });
        else separar = true;
    }
}

std::string normalizar(std::string_view texto) {
    std::string r;
    normalizar_en(texto, r);
    return r;
}

std::optional<NombreDeEntrada> nombre_de_entrada(std::string_view crudo, bool carpeta) {
    std::string reparado;
    std::string_view nombre = crudo;
    // Invalid bytes are repaired for searching only; the walk stores the raw name for paths.
    // reparado is declared outside the block because nombre and tallo are views into it.
    if (!g_utf8_validate(crudo.data(), static_cast<gssize>(crudo.size()), nullptr)) {
        reparado = texto::reparar_utf8(crudo);
        nombre = reparado;
    }
    NombreDeEntrada n;
    std::string_view tallo = nombre;
    auto punto = nombre.rfind('.');
    // "acta.final.pdf" gives the stem "acta.final", normalised to "acta final", and the extension
    // "pdf". A folder "v1.2" is not split and becomes "v1 2".
    if (!carpeta && punto != std::string_view::npos && punto > 0) {
        tallo = nombre.substr(0, punto);
        n.extension = texto::minusculas(nombre.substr(punto + 1));
    }
    normalizar_en(tallo, n.nombre);
    // A name such as "---.txt" has nothing to search for. The walk then drops a file, but still
    // enters a folder through nueva_carpeta.
    if (n.nombre.empty()) return std::nullopt;
    return n;
}

// ---- The compact list ----

Parte::Parte(std::string raiz) : raiz_(std::move(raiz)) { nodos_.push_back({RAIZ, 0, 0}); }

// For a folder whose name normalises to nothing: it gets a node, so the paths of its children stay
// whole, but no entry, so it is not a hit itself.
std::uint32_t Parte::nueva_carpeta(std::uint32_t padre, std::string_view crudo) {
    nodos_.push_back({padre, static_cast<std::uint32_t>(textos_.size()), static_cast<std::uint16_t>(crudo.size())});
    textos_.append(crudo);
    return static_cast<std::uint32_t>(nodos_.size() - 1);
}

// Valid only straight after anadir has added a folder, since it reads the last entry. The node
// points at the raw name already stored, so the text is not written twice.
std::uint32_t Parte::nodo_de_ultima() {
    const Entrada& e = entradas_.back();
    nodos_.push_back({e.padre, e.crudo, e.largo_crudo});
    return static_cast<std::uint32_t>(nodos_.size() - 1);
}

// Writes an entry's texts one after another in textos_: the raw name, nombre, and a compact copy
// if nombre has blanks. entrada() relies on this order, as it finds the compact copy directly
// behind nombre.
void Parte::anadir(std::uint32_t padre, std::string_view crudo, const NombreDeEntrada& n,
                   std::optional<std::int64_t> modificado, bool carpeta) {
    Entrada e{};
    e.modificado = modificado.value_or(0);
    e.padre = padre;
    e.crudo = static_cast<std::uint32_t>(textos_.size());
    e.largo_crudo = static_cast<std::uint16_t>(crudo.size());
    textos_.append(crudo);
    e.texto = static_cast<std::uint32_t>(textos_.size());
    // Lengths are kept in 16 bits, so a longer normalised name is cut at 65535 bytes; the steps
    // below work on the cut length.
    e.largo_nombre = static_cast<std::uint16_t>(std::min<std::size_t>(n.nombre.size(), UINT16_MAX));
    textos_.append(n.nombre, 0, e.largo_nombre);
    // "acta final 2" takes 12 bytes and is followed by "actafinal2", 10 bytes. A name without
    // blanks gets no copy, and entrada() returns nombre for both.
    if (n.nombre.find(' ') != std::string::npos) {
        std::size_t antes = textos_.size();
        for (char c : std::string_view(n.nombre).substr(0, e.largo_nombre))
            if (c != ' ') textos_ += c;
        e.largo_compacto = static_cast<std::uint16_t>(textos_.size() - antes);
        e.banderas |= CON_COMPACTO;
    } else {
        e.largo_compacto = e.largo_nombre;
    }
    if (carpeta) e.banderas |= CARPETA;
    if (modificado) e.banderas |= CON_FECHA;
    e.palabras = static_cast<std::uint32_t>(ids_.size());
    // A view into textos_, which must not grow while the loop uses it. It does not, because
    // id_de_texto gets the position of each word and appends nothing; the extension, which may
    // append, comes after the loop.
    const std::string_view nombre(textos_.data() + e.texto, e.largo_nombre);
    // "acta final 2" yields three ids, and a name without blanks one. A repeated word repeats its
    // id, so there is one more id than blanks.
    for (std::size_t i = 0;;) {
        std::size_t fin = nombre.find(' ', i);
        if (fin == std::string_view::npos) fin = nombre.size();
        ids_.push_back(id_de_texto(nombre.substr(i, fin - i), static_cast<std::uint32_t>(e.texto + i)));
        if (fin == nombre.size()) break;
        i = fin + 1;
    }
    // The extension follows the words, its text kept once for all entries that share it. One longer
    // than a byte can count is no extension anyone says.
    if (!n.extension.empty() && n.extension.size() <= UINT8_MAX) {
        // A length other than zero is what tells palabras_de_entrada and extension_de_entrada that
        // the entry's last id is an extension and not a word.
        e.largo_extension = static_cast<std::uint8_t>(n.extension.size());
        ids_.push_back(id_de_texto(n.extension, std::nullopt));
    }
    entradas_.push_back(e);
}

// Words and extensions share one numbering, so a name with the word "pdf" and a file ending in
// .pdf use the same id. The text is appended only when it is new and has no place in textos_ yet.
std::uint32_t Parte::id_de_texto(std::string_view texto, std::optional<std::uint32_t> donde) {
    if (auto it = vistas_.find(texto); it != vistas_.end()) return it->second;
    if (!donde) {
        donde = static_cast<std::uint32_t>(textos_.size());
        textos_.append(texto);
    }
    palabras_.push_back({*donde, static_cast<std::uint16_t>(texto.size())});
    const auto id = static_cast<std::uint32_t>(palabras_.size() - 1);
    vistas_.emplace(std::string(texto), id);
    return id;
}

// Keeps the first n entries. The ids are cut first, because their new end is read from entry n,
// which the second line removes. Texts, words and folder nodes stay, so the positions in the kept
// entries remain valid.
void Parte::recortar(std::size_t n) {
    if (n >= entradas_.size()) return;
    ids_.resize(entradas_[n].palabras);
    entradas_.resize(n);
}

// Ends the building. Swapping with an empty map releases its buckets too, which clear() need not
// do. With the map gone, a later anadir would no longer recognise the words already stored and
// would give them new ids.
void Parte::compactar() {
    textos_.shrink_to_fit();
    nodos_.shrink_to_fit();
    entradas_.shrink_to_fit();
    palabras_.shrink_to_fit();
    ids_.shrink_to_fit();
    decltype(vistas_)().swap(vistas_);
}



// Copies no text: the views point into textos_ and hold only while this Parte lives and is not
// added to.
ArchivoIndexado Parte::entrada(std::size_t i) const {
    const Entrada& e = entradas_[i];
    const char* t = textos_.data() + e.texto;
    ArchivoIndexado a;
    a.nombre = {t, e.largo_nombre};
    if (e.banderas & CON_COMPACTO) {
        a.compacto = {t + e.largo_nombre, e.largo_compacto};
    } else {
        a.compacto = a.nombre;
    }
    if (auto x = extension_de_entrada(i)) a.extension = palabra(*x);
    if (e.banderas & CON_FECHA) a.modificado = e.modificado;
    a.carpeta = e.banderas & CARPETA;
    return a;
}

// Node 0 has no text in textos_; its name is the whole root path.
std::string_view Parte::nombre_de_carpeta(std::uint32_t nodo) const {
    if (nodo == RAIZ) return raiz_;
    return {textos_.data() + nodos_[nodo].texto, nodos_[nodo].largo};
}

std::string_view Parte::crudo(std::size_t i) const {
    return {textos_.data() + entradas_[i].crudo, entradas_[i].largo_crudo};
}

// Climbs from the folder to the root and then writes the names in reverse: c, b, a under /datos
// gives /datos/a/b/c. The root is its own parent, so the climb has to stop at RAIZ.
std::string Parte::ruta_de_carpeta(std::uint32_t nodo) const {
    std::vector<std::string_view> trozos;
    for (std::uint32_t n = nodo; n != RAIZ; n = nodos_[n].padre) trozos.push_back(nombre_de_carpeta(n));
    std::string r = raiz_;
    for (auto it = trozos.rbegin(); it != trozos.rend(); ++it) {
        // The root may already end in a slash: "/" plus "datos" must give "/datos", not "//datos".
        if (!r.ends_with('/')) r += '/';
        r += *it;
    }
    return r;
}

std::string Parte::ruta(std::size_t i) const {
    std::string r = ruta_de_carpeta(entradas_[i].padre);
    if (!r.ends_with('/')) r += '/';
    r += crudo(i);
    return r;
}

std::size_t Parte::bytes() const {
    // The building side's map counted roughly: a node, its key and a bucket each.
    const std::size_t vistas = vistas_.size() * (sizeof(std::string) + 32) + vistas_.bucket_count() * sizeof(void*);
    // Counts capacities, not sizes, so room reserved and not yet used is included; compactar
    // brings the two closer.
    return sizeof(Parte) + raiz_.capacity() + textos_.capacity() + nodos_.capacity() * sizeof(Nodo) +
           entradas_.capacity() * sizeof(Entrada) + palabras_.capacity() * sizeof(Palabra) +
           ids_.capacity() * sizeof(std::uint32_t) + vistas;
}

std::size_t Indice::size() const {
    std::size_t n = 0;
    for (const auto& p : partes) n += p.size();
    return n;
}

std::size_t Indice::bytes() const {
    std::size_t n = sizeof(Indice);
    for (const auto& p : partes) n += p.bytes();
    return n;
}

// ---- Walking ----

std::vector<Raiz> raices_del_indice() {
    std::vector<Raiz> r;
    const std::string casa = g_get_home_dir();
    if (!casa.empty() && casa != "/") r.push_back({casa, true});
    for (auto& u : unidades_fijas()) {
        // A drive that holds home is left out whole: with home at /home/ana, neither "/" nor a
        // separate /home is walked. A drive mounted inside home stays as a root of its own,
        // because the walk of home does not cross mounts.
        if (debajo(casa, u)) continue;
        if (std::ranges::any_of(DEL_SISTEMA, [&](std::string_view s) { return debajo(u, s); })) continue;
        r.push_back({std::move(u), false});
    }
    return r;
}

// Gives back a Parte in every case; when the root cannot be opened or read it is simply empty.
// Folders wait on a stack instead of in recursive calls, so depth costs no call stack.
Parte recorrer_unidad(const Raiz& raiz, std::size_t limite) {
    Parte parte(raiz.ruta);
    // Opened without O_NOFOLLOW, so a root that is itself a link is followed; the folders below it
    // are opened with that flag.
    const int fd_raiz = ::open(raiz.ruta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_raiz < 0) return parte;
    struct statx sx{};
    if (::statx(fd_raiz, "", AT_EMPTY_PATH, STATX_MNT_ID | STATX_TYPE, &sx) != 0) {
        ::close(fd_raiz);
        return parte;
    }
    // The mask says whether the kernel filled in the mount id. The id is preferred because a bind
    // mount of the same file system has the same device number but another mount id; without it
    // the device numbers decide.
    const bool con_montaje = sx.stx_mask & STATX_MNT_ID;
    const std::uint64_t montaje = sx.stx_mnt_id;
    const dev_t dispositivo = makedev(sx.stx_dev_major, sx.stx_dev_minor);

    // A folder waits as a path, not as an open descriptor, so the number of open files does not
    // grow with the size of the tree.
    struct Pendiente {
        std::uint32_t nodo;
        std::string relativa;  // from the root, "" for the root
        std::uint32_t profundidad;
    };
    std::vector<Pendiente> pila{{0, "", 0}};
    std::vector<std::string> nombres;
    while (!pila.empty() && parte.size() < limite) {
        Pendiente p = std::move(pila.back());
        pila.pop_back();
        // closedir closes the descriptor given to fdopendir, so the root is read through a
        // duplicate; fd_raiz must stay open for every later openat.
        const int fd = p.relativa.empty() ? ::dup(fd_raiz)
                                          : ::openat(fd_raiz, p.relativa.c_str(),
                                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;  // vanished or unreadable: skipped
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        // The whole listing is read before any name is judged, since the file that marks a project
        // may come after the build folder it decides about.
        nombres.clear();
        while (dirent* d = ::readdir(dir)) {
            std::string_view n = d->d_name;
            if (n == "." || n == "..") continue;
            nombres.emplace_back(n);
        }
        // Worked out only when a folder from DE_COMPILACION turns up, and then once for the whole
        // listing.
        std::optional<bool> proyecto;
        std::vector<Pendiente> hijas;
        for (const auto& crudo : nombres) {
            if (parte.size() >= limite) break;
            // Hidden: a name that begins with a dot, file or folder.
            if (crudo.front() == '.') continue;
            struct statx st{};
            // A link is described as itself, not as its target, so it gets an entry like a file
            // and is never entered. AT_NO_AUTOMOUNT keeps a mere look from mounting anything.
            const bool legible = ::statx(::dirfd(dir), crudo.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                                         STATX_TYPE | STATX_MTIME | STATX_MNT_ID, &st) == 0;
            if (!legible) continue;  // vanished between the listing and now
            const auto tipo = st.stx_mode & S_IFMT;
            if (tipo != S_IFREG && tipo != S_IFDIR && tipo != S_IFLNK) continue;
            const bool carpeta = tipo == S_IFDIR;
            if (carpeta) {
                // Another file system mounted here is walked on its own, or not at all.
                const bool otro = (con_montaje && (st.stx_mask & STATX_MNT_ID))
                                      ? st.stx_mnt_id != montaje
                                      : makedev(st.stx_dev_major, st.stx_dev_minor) != dispositivo;
                if (otro) continue;
                const std::string n = texto::minusculas(crudo);
                if (n.front() == '$') continue;
                // Applies only at the top of a drive; a folder named "windows" in home, or deeper
                // in a drive, is walked.
                if (!raiz.casa && p.profundidad == 0 && std::ranges::find(EN_LA_RAIZ, n) != EN_LA_RAIZ.end()) continue;
                if (std::ranges::find(EN_CUALQUIER_PARTE, n) != EN_CUALQUIER_PARTE.end()) continue;
                // Cargo puts CACHEDIR.TAG in its output folder. A "target" folder without that tag
                // may hold the user's own files and is kept.
                if (n == "target") {
                    std::string marca = (p.relativa.empty() ? "" : p.relativa + "/") + crudo + "/CACHEDIR.TAG";
                    if (::faccessat(fd_raiz, marca.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) continue;
                }
                // "build" beside a CMakeLists.txt is skipped, while the same name among plain
                // documents is walked.
                if (std::ranges::find(DE_COMPILACION, n) != DE_COMPILACION.end()) {
                    if (!proyecto) proyecto = es_proyecto(nombres);
                    if (*proyecto) continue;
                }
            }
            std::optional<std::int64_t> modificado;
            // One second is 10,000,000 units of 100 ns. A file changed 1.5 s after 1970 began
            // gives 11644473601 * 10000000 + 5000000 = 116444736015000000. Without the mask bit
            // the entry has no date.
            if (st.stx_mask & STATX_MTIME)
                modificado = (st.stx_mtime.tv_sec + DE_1601_A_1970) * 10'000'000 + st.stx_mtime.tv_nsec / 100;
            // Set for folders only, and the sign that the item is to be walked too. nodo_de_ultima
            // has to follow anadir at once, before another entry becomes the last.
            std::optional<std::uint32_t> nodo;
            if (auto nombre = nombre_de_entrada(crudo, carpeta)) {
                parte.anadir(p.nodo, crudo, *nombre, modificado, carpeta);
                if (carpeta) nodo = parte.nodo_de_ultima();
            } else if (carpeta) {
                nodo = parte.nueva_carpeta(p.nodo, crudo);
            }
            if (nodo) hijas.push_back({*nodo, (p.relativa.empty() ? "" : p.relativa + "/") + crudo, p.profundidad + 1});
        }
        ::closedir(dir);
        // Depth first, the listing's order kept.
        for (auto it = hijas.rbegin(); it != hijas.rend(); ++it) pila.push_back(std::move(*it));
    }
    ::close(fd_raiz);
    parte.recortar(limite);
    // Comes after the last anadir, as it drops the map that recognises known words.
    parte.compactar();
    return parte;
}

// ---- Building and the current index ----

std::string duracion_legible(std::chrono::nanoseconds d) {
    // A negative duration counts as zero, as the unsigned arithmetic below needs.
    const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
    auto con_decimales = [](std::uint64_t entero, std::uint64_t resto, int cifras, std::string_view unidad) {
        std::string r = std::to_string(entero);
        if (resto) {
            std::string f = std::to_string(resto);
            // The rest is padded to its full width before its closing zeros go: 1050000 ns is 1 ms
            // and 50000, written "050000" and cut to "1.05ms"; unpadded it would read "1.5ms".
            // Since the rest is not zero, the trimming leaves at least one digit.
            f.insert(0, static_cast<std::size_t>(cifras) - f.size(), '0');
            while (f.ends_with('0')) f.pop_back();
            r += "." + f;
        }
        return r + std::string(unidad);
    };
    if (ns >= 1'000'000'000) return con_decimales(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
    if (ns >= 1'000'000) return con_decimales(ns / 1'000'000, ns % 1'000'000, 6, "ms");
    if (ns >= 1'000) return con_decimales(ns / 1'000, ns % 1'000, 3, "µs");
    return std::to_string(ns) + "ns";
}

// Callers that arrive during a build wait for it and share its result. Each notes construido
// before waiting; if it differs once construccion is theirs, the index has been renewed and they
// return.
void indexar() {
    Estado& e = estado();
    std::optional<Reloj::time_point> antes;
    {
        std::lock_guard g(e.ranura);
        antes = e.construido;
    }
    std::lock_guard construyendo(e.construccion);
    {
        std::lock_guard g(e.ranura);
        if (e.construido != antes) return;  // another build just finished
    }
    // Cleared before the walk, not after: a file created while the walk runs sets it again, and
    // that mark must survive for the next search.
    INDICE_CAMBIADO = false;
    const Ajustes a = ajustes_actuales();
    const auto inicio = Reloj::now();
    const auto raices = a.raices();
    auto nuevo = std::make_shared<Indice>();
    nuevo->partes.reserve(raices.size());
    // Each part exists before the threads start, so every thread assigns to its own slot and the
    // vector does not move. A walk that fails leaves an empty part with its root.
    for (const auto& r : raices) nuevo->partes.emplace_back(r.ruta);
    {
        // The jthreads join at the end of this block. Only then are the parts complete, and the
        // references the threads hold to locals are no longer used.
        std::vector<std::jthread> hilos;
        for (std::size_t i = 0; i < raices.size(); ++i)
            hilos.emplace_back([&, i] {
                prioridad_minima();
                // An exception that left the thread's function would end the program through
                // std::terminate.
                try {
                    nuevo->partes[i] = recorrer_unidad(raices[i], a.limite);
                } catch (const std::exception&) {
                    // Out of memory in a walk: that drive is left out, the build goes on.
                }
            });
    }
    std::size_t total = 0;
    for (auto& p : nuevo->partes) {
        // Each walk may reach the limit alone, so the sum is cut here in root order: with a limit
        // of 600000, parts of 500000 and 200000 become 500000 and 100000, and later ones are
        // emptied.
        p.recortar(a.limite - std::min(total, a.limite));
        total += p.size();
    }
    diag::linea("discos", std::to_string(total) + " entradas en " + duracion_legible(Reloj::now() - inicio));
    // Taken only for the exchange, so searches go on with the old index during the walk. Whoever
    // holds the old pointer keeps that index alive until done. Index and time change together, so
    // a reader cannot get one without the other.
    std::lock_guard g(e.ranura);
    e.actual = std::move(nuevo);
    e.construido = a.ahora();
}

std::pair<std::shared_ptr<const Indice>, Reloj::duration> indice() {
    Estado& e = estado();
    std::shared_ptr<const Indice> actual;
    std::optional<Reloj::time_point> construido;
    {
        std::lock_guard g(e.ranura);
        actual = e.actual;
        construido = e.construido;
    }
    // Several first callers may get here together; indexar lets one build and the others wait for
    // it.
    if (!construido) {
        indexar();
        std::lock_guard g(e.ranura);
        return {e.actual, Reloj::duration::zero()};
    }
    const auto ahora = ajustes_actuales().ahora();
    // A clock that reads earlier than the build counts as age zero.
    const auto edad = ahora > *construido ? ahora - *construido : Reloj::duration::zero();
    if (edad > std::chrono::seconds(600)) {
        // If the lock is taken, a build is already running and none is started. The exchange lets
        // just one caller through, and the lock is released before the thread starts, because
        // indexar needs it there.
        std::unique_lock libre(e.construccion, std::try_to_lock);
        if (libre.owns_lock() && !e.en_segundo_plano.exchange(true)) {
            libre.unlock();
            try {
                // The reference is to the static state, not to a local, so it stays valid after
                // this call returns.
                std::thread([&e] {
                    indexar();
                    e.en_segundo_plano = false;
                }).detach();
            } catch (const std::system_error&) {
                e.en_segundo_plano = false;  // no thread now: the next call tries again
            }
        }
    }
    // The snapshot taken at the top with its own age, even if a rebuild has just been started.
    return {actual, edad};
}

// Takes effect with the next build; one already running keeps the copy it took.
void ajustar(Ajustes a) {
    std::lock_guard g(estado().ajustes_cerrojo);
    estado().ajustes = a;
}

// Taking construccion waits for a running build, which could otherwise install its index after
// this reset. scoped_lock takes both mutexes without risk of deadlock.
void olvidar_indice() {
    Estado& e = estado();
    std::scoped_lock g(e.construccion, e.ranura);
    e.actual = std::make_shared<Indice>();
    e.construido.reset();
}

}  // namespace kuvo::discos
