// The model download: its own HTTP client, resumption with range requests, and the size and digest
// checks before a file is moved into place. The expected digest of each file is the one the hub
// publishes for it on the unfollowed answer for its address: X-Linked-Etag (SHA-256) for a
// large-file-storage object, else an ETag holding the git blob id of a file kept in git.

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

#include "app/curl.hpp"
#include "app/http.hpp"
#include "app/parakeet/interno.hpp"
#include "app/parakeet/parakeet.hpp"
#include "comun/carpetas.hpp"
#include "comun/diag.hpp"
#include "sistema/sistema.hpp"

namespace kuvo::parakeet {

namespace {

constexpr std::size_t BLOQUE_DE_LECTURA = 1 << 20;

Error error_de_sistema(int numero) {
    return Error(std::error_code(numero, std::generic_category()).message());
}

// What the user reads of a failed transfer, with the library's own words behind it for the log.
Error error_de_curl(const curl::Biblioteca& b, CURLcode codigo, CURL* h, const char* detalle) {
    long sistema = 0;
    b.easy_getinfo(h, CURLINFO_OS_ERRNO, &sistema);
    Error e(http::texto_de_fallo_de_red(codigo, sistema));
    e.causas.emplace_back(detalle != nullptr && detalle[0] != '\0' ? detalle : b.easy_strerror(codigo));
    return e;
}

Error no_es_el_esperado(const ArchivoDeModelo& a) {
    return Error(std::string(a.nombre) + ": lo que llegó no es el archivo esperado");
}

Error respondio(const ArchivoDeModelo& a, long estado) {
    return Error(std::string(a.nombre) + ": el servidor respondió " + std::to_string(estado));
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { cerrar(); }
    int cerrar() {
        int r = 0;
        if (fd >= 0) r = ::close(fd);
        fd = -1;
        return r;
    }
};

// A digest over a fixed prefix and then the content; every start feeds the prefix again, so it
// always comes before the first content byte.
struct Resumen {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md;
    std::string prefijo;
    bool listo = false;
    explicit Resumen(const EVP_MD* m, std::string p = {}) : md(m), prefijo(std::move(p)) { listo = empezar(); }
    Resumen(const Resumen&) = delete;
    Resumen& operator=(const Resumen&) = delete;
    ~Resumen() { EVP_MD_CTX_free(ctx); }
    bool empezar() {
        return ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
               EVP_DigestUpdate(ctx, prefijo.data(), prefijo.size()) == 1;
    }
    void anadir(const void* datos, std::size_t n) { EVP_DigestUpdate(ctx, datos, n); }
    std::string hex() {
        std::uint8_t valor[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_DigestFinal_ex(ctx, valor, &n) != 1) return {};
        return a_hex(std::span<const std::uint8_t>(valor, n));
    }
};

// One easy handle for the whole download, so the connection is kept between files.
struct Cliente {
    const curl::Biblioteca& b;
    CURL* h = nullptr;
    char detalle[CURL_ERROR_SIZE] = {};
    explicit Cliente(const curl::Biblioteca& biblioteca) : b(biblioteca) {}
    Cliente(const Cliente&) = delete;
    Cliente& operator=(const Cliente&) = delete;
    ~Cliente() {
        if (h != nullptr) b.easy_cleanup(h);
    }

    // Back to the common options, keeping the connection cache.
    void preparar(const std::string& url) {
        b.easy_reset(h);
        detalle[0] = '\0';
        b.easy_setopt(h, CURLOPT_URL, url.c_str());
        b.easy_setopt(h, CURLOPT_ERRORBUFFER, detalle);
        b.easy_setopt(h, CURLOPT_USERAGENT, "Kuvo/0.1.3");
        b.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        b.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
        // The read time-out: a transfer that receives nothing for 60 s fails.
        b.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        b.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
        b.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        b.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        b.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        b.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    }
};

Resultado<std::unique_ptr<Cliente>> nuevo_cliente() {
    const curl::Biblioteca* b = curl::biblioteca();
    if (b == nullptr) return fallo("no se pudo preparar el cliente HTTP");
    auto c = std::make_unique<Cliente>(*b);
    c->h = b->easy_init();
    if (c->h == nullptr) return fallo("no se pudo preparar el cliente HTTP");
    return c;
}

std::string url_de(const Entorno& e, const ArchivoDeModelo& a) {
    std::string url = e.hub;
    for (std::string_view parte : {a.repositorio, std::string_view("resolve"), a.revision, a.en_repositorio})
        url.append("/").append(parte);
    return url;
}

std::string_view sin_blancos(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool mismo_nombre(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

struct CabecerasDelHub {
    std::optional<std::string> etag;  // X-Linked-Etag
    std::optional<std::string> tamano;
    std::optional<std::string> etag_git;  // plain ETag
};

std::size_t al_recibir_cabecera(char* datos, std::size_t tam, std::size_t n, void* usuario) {
    auto* c = static_cast<CabecerasDelHub*>(usuario);
    std::string_view linea(datos, tam * n);
    if (linea.starts_with("HTTP/")) {
        *c = {};  // a new answer starts
        return tam * n;
    }
    auto dos_puntos = linea.find(':');
    if (dos_puntos == std::string_view::npos) return tam * n;
    auto nombre = sin_blancos(linea.substr(0, dos_puntos));
    auto valor = std::string(sin_blancos(linea.substr(dos_puntos + 1)));
    if (mismo_nombre(nombre, "x-linked-etag")) c->etag = valor;
    if (mismo_nombre(nombre, "x-linked-size")) c->tamano = valor;
    if (mismo_nombre(nombre, "etag")) c->etag_git = valor;
    return tam * n;
}

// What a file is checked against: `md` over `prefijo` followed by the content must give `hex`.
struct Esperado {
    const EVP_MD* md;
    const char* algoritmo;
    std::string prefijo;
    std::string hex;
};

// An entity tag's value without a weak marker or quotes, in lower case.
std::string valor_de_etag(std::string_view etag) {
    if (etag.starts_with("W/")) etag.remove_prefix(2);
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
    std::string v;
    for (char ch : etag) v.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    return v;
}

bool es_hex(const std::string& s, std::size_t largo) {
    return s.size() == largo && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The digest that the hub publishes for the file. A large-file-storage object's SHA-256 is refused
// unless its published size is the table's.
Resultado<Esperado> digest_publicado(Cliente& cliente, const Entorno& e, const ArchivoDeModelo& a) {
    CabecerasDelHub cabeceras;
    cliente.preparar(url_de(e, a));
    cliente.b.easy_setopt(cliente.h, CURLOPT_NOBODY, 1L);
    cliente.b.easy_setopt(cliente.h, CURLOPT_FOLLOWLOCATION, 0L);
    cliente.b.easy_setopt(cliente.h, CURLOPT_HEADERFUNCTION, al_recibir_cabecera);
    cliente.b.easy_setopt(cliente.h, CURLOPT_HEADERDATA, &cabeceras);
    CURLcode rc = cliente.b.easy_perform(cliente.h);
    if (rc != CURLE_OK) return fallo(error_de_curl(cliente.b, rc, cliente.h, cliente.detalle));
    long estado = 0;
    cliente.b.easy_getinfo(cliente.h, CURLINFO_RESPONSE_CODE, &estado);
    if (estado < 200 || estado > 399) return fallo(respondio(a, estado));

    if (cabeceras.etag) {
        if (!cabeceras.tamano) return fallo(no_es_el_esperado(a));
        std::string digest = valor_de_etag(*cabeceras.etag);
        std::uint64_t tam = 0;
        const auto& t = *cabeceras.tamano;
        auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), tam);
        bool tam_ok = ec == std::errc() && fin == t.data() + t.size() && tam == a.bytes;
        if (!es_hex(digest, 64) || !tam_ok) return fallo(no_es_el_esperado(a));
        return Esperado{EVP_sha256(), "SHA-256", {}, std::move(digest)};
    }
    // A file kept in git: its ETag is the blob id, SHA-1 over "blob <size>\0" and the content. The
    // size is the table's, as no header here publishes the file's own.
    if (cabeceras.etag_git) {
        std::string id = valor_de_etag(*cabeceras.etag_git);
        if (es_hex(id, 40)) {
            std::string prefijo = "blob " + std::to_string(a.bytes);
            prefijo.push_back('\0');
            return Esperado{EVP_sha1(), "SHA-1", std::move(prefijo), std::move(id)};
        }
    }
    return fallo(no_es_el_esperado(a));
}

// One file's body on its way to the partial file.
struct Transferencia {
    Cliente* cliente = nullptr;
    const ArchivoDeModelo* archivo = nullptr;
    std::filesystem::path parte;
    Resumen* sha = nullptr;
    std::uint64_t conservados = 0;
    std::uint64_t cuenta = 0;  // the file's bytes so far, kept ones included
    std::uint64_t antes = 0;   // bytes of the files before this one
    Fd salida;
    bool abierto = false;
    bool demasiado = false;
    std::optional<Error> motivo;  // why the body was cut short by us
    std::chrono::steady_clock::time_point* ultimo = nullptr;
    const Emisor* emitir = nullptr;
};

// The answer's head is in: check its status and open the partial file as it says.
bool al_llegar_la_cabeza(Transferencia& t) {
    t.abierto = true;
    long estado = 0;
    t.cliente->b.easy_getinfo(t.cliente->h, CURLINFO_RESPONSE_CODE, &estado);
    if (estado < 200 || estado > 299) {
        t.motivo = respondio(*t.archivo, estado);
        return false;
    }
    int banderas = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (t.conservados > 0 && estado == 206) {
        banderas |= O_APPEND;
    } else {
        // The whole file is coming: start over.
        if (t.conservados > 0) {
            if (!t.sha->empezar()) {
                t.motivo = Error("no se pudo calcular el resumen");
                return false;
            }
            t.conservados = 0;
            t.cuenta = 0;
        }
        banderas |= O_TRUNC;
    }
    int fd = ::open(t.parte.c_str(), banderas, 0600);
    if (fd < 0) {
        t.motivo = error_de_sistema(errno);
        return false;
    }
    t.salida.fd = fd;
    return true;
}

bool escribir_todo(int fd, const char* datos, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, datos, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        datos += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::size_t al_recibir_trozo(char* datos, std::size_t tam, std::size_t n, void* usuario) {
    auto& t = *static_cast<Transferencia*>(usuario);
    std::size_t largo = tam * n;
    if (!t.abierto && !al_llegar_la_cabeza(t)) return 0;
    if (CANCELAR.load(std::memory_order_relaxed)) {
        t.motivo = Error("cancelada");
        return 0;
    }
    if (!escribir_todo(t.salida.fd, datos, largo)) {
        t.motivo = error_de_sistema(errno);
        return 0;
    }
    t.sha->anadir(datos, largo);
    t.cuenta += largo;
    if (t.cuenta > t.archivo->bytes) {
        t.demasiado = true;
        return 0;
    }
    {
        std::lock_guard bloqueo(DESCARGA.cerrojo);
        DESCARGA.estado.hechos = t.antes + t.cuenta;
    }
    avisar_progreso(*t.ultimo, *t.emitir);
    return largo;
}

// Feeds the kept partial file to the digest; its size is what was read.
Resultado<std::uint64_t> releer_parte(const std::filesystem::path& parte, Resumen& sha) {
    Fd entrada(::open(parte.c_str(), O_RDONLY | O_CLOEXEC));
    if (entrada.fd < 0) return fallo(error_de_sistema(errno));
    std::vector<char> bloque(BLOQUE_DE_LECTURA);
    std::uint64_t leidos = 0;
    for (;;) {
        ssize_t r = ::read(entrada.fd, bloque.data(), bloque.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            return fallo(error_de_sistema(errno));
        }
        if (r == 0) break;
        sha.anadir(bloque.data(), static_cast<std::size_t>(r));
        leidos += static_cast<std::uint64_t>(r);
    }
    return leidos;
}

// Flushes a file or folder to the disk. A file renamed into place before its bytes are on the disk
// can come back after a power cut with its full size and no content, and size is all the presence
// check looks at.
Resultado<void> sincronizar(const std::filesystem::path& ruta) {
    Fd f(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0 || ::fsync(f.fd) != 0) return fallo(error_de_sistema(errno));
    return {};
}

struct Progreso {
    std::uint64_t hechos = 0;  // bytes of the files finished or found
    std::chrono::steady_clock::time_point ultimo;
};

void poner_hechos(std::uint64_t hechos) {
    std::lock_guard bloqueo(DESCARGA.cerrojo);
    DESCARGA.estado.hechos = hechos;
}

Resultado<void> bajar_archivo(Cliente& cliente, const Entorno& e, const std::filesystem::path& carpeta,
                              const ArchivoDeModelo& a, Progreso& progreso, const Emisor& emitir) {
    auto final_ = carpeta / std::string(a.nombre);
    std::error_code ec;
    if (auto tam = std::filesystem::file_size(final_, ec); !ec && tam == a.bytes) {
        progreso.hechos += a.bytes;
        poner_hechos(progreso.hechos);
        return {};
    }

    auto esperado = digest_publicado(cliente, e, a);
    if (!esperado) return fallo(esperado.error());

    Resumen sha(esperado->md, esperado->prefijo);
    if (!sha.listo) return fallo(std::string("no se pudo calcular el resumen ") + esperado->algoritmo);
    auto parte = carpeta / (std::string(a.nombre) + ".parte");
    std::uint64_t conservados = 0;
    if (auto tam = std::filesystem::file_size(parte, ec); !ec) {
        if (tam > a.bytes) {
            if (!std::filesystem::remove(parte, ec) && ec) return fallo(Error(ec.message()));
        } else if (tam > 0) {
            auto leidos = releer_parte(parte, sha);
            if (!leidos) return fallo(leidos.error());
            conservados = *leidos;
        }
    }

    Transferencia t;
    t.cliente = &cliente;
    t.archivo = &a;
    t.parte = parte;
    t.sha = &sha;
    t.conservados = conservados;
    t.cuenta = conservados;
    t.antes = progreso.hechos;
    t.ultimo = &progreso.ultimo;
    t.emitir = &emitir;

    // A partial file that already has every byte only needs its check: asking for the bytes after
    // its end would be refused by the server every time.
    if (conservados < a.bytes) {
        cliente.preparar(url_de(e, a));
        cliente.b.easy_setopt(cliente.h, CURLOPT_HTTPGET, 1L);
        cliente.b.easy_setopt(cliente.h, CURLOPT_FOLLOWLOCATION, 1L);
        cliente.b.easy_setopt(cliente.h, CURLOPT_MAXREDIRS, 10L);
        std::string rango = std::to_string(conservados) + "-";
        if (conservados > 0) cliente.b.easy_setopt(cliente.h, CURLOPT_RANGE, rango.c_str());
        cliente.b.easy_setopt(cliente.h, CURLOPT_WRITEFUNCTION, al_recibir_trozo);
        cliente.b.easy_setopt(cliente.h, CURLOPT_WRITEDATA, &t);
        CURLcode rc = cliente.b.easy_perform(cliente.h);
        if (t.motivo) return fallo(*t.motivo);
        if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.demasiado))
            return fallo(error_de_curl(cliente.b, rc, cliente.h, cliente.detalle));
        // An answer without a body never reached the write callback.
        if (!t.abierto && !al_llegar_la_cabeza(t)) return fallo(*t.motivo);
        if (t.salida.cerrar() != 0) return fallo(error_de_sistema(errno));
    }

    if (t.cuenta == a.bytes && sha.hex() == esperado->hex) {
        if (auto r = sincronizar(parte); !r) return r;
        std::filesystem::rename(parte, final_, ec);
        if (ec) return fallo(Error(ec.message()));
        (void)sincronizar(carpeta);
        progreso.hechos += a.bytes;
        poner_hechos(progreso.hechos);
        return {};
    }
    std::filesystem::remove(parte, ec);
    return fallo(no_es_el_esperado(a));
}

Resultado<void> bajar(const Entorno& e, const Emisor& emitir) {
    auto cliente = nuevo_cliente();
    if (!cliente) return fallo(cliente.error());
    Progreso progreso;
    progreso.ultimo = e.reloj.monotono();
    for (const auto& m : e.modelos) {
        auto carpeta = detalle::carpeta_del_modelo(e, m);
        errno = 0;
        if (!crear_carpeta_privada(carpeta)) return fallo(error_de_sistema(errno != 0 ? errno : ENOTDIR));
        for (const auto& a : m.archivos) {
            auto hecho = bajar_archivo(**cliente, e, carpeta, a, progreso, emitir);
            if (!hecho) return hecho;
        }
    }
    return {};
}

}  // namespace

void bajar_modelos(const Emisor& emitir) {
    auto e = entorno();
    Resultado<void> resultado = fallo("no se pudieron bajar los modelos");
    try {
        resultado = bajar(*e, emitir);
    } catch (const std::exception& ex) {
        resultado = fallo(ex.what());
    }
    bool cancelada = CANCELAR.load(std::memory_order_relaxed);
    {
        std::lock_guard bloqueo(DESCARGA.cerrojo);
        DESCARGA.estado.bajando = false;
        // The page shows the message; its causes (the library's words) go only to the log below.
        if (!resultado && !cancelada)
            DESCARGA.estado.error = resultado.error().mensaje;
        else
            DESCARGA.estado.error.reset();
    }
    if (resultado)
        diag::linea("parakeet", "modelos bajados");
    else
        diag::linea("parakeet", "no se pudieron bajar los modelos: " + resultado.error().cadena());
    detalle::emitir_modelos(emitir);
}

}  // namespace kuvo::parakeet
