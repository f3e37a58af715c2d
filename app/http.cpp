/*
 * Carries out blocking HTTP requests with libcurl, using a small pool of easy handles that the
 * copies of a client share. A request takes a handle, sets its options anew, runs the transfer
 * while two callbacks fill the reply, detaches the handle from the call's locals and gives it
 * back. The pool's mutex is held only to take or return a handle, not during a transfer, so
 * requests run side by side. When curl fails, its code and the system's error number choose a
 * short Spanish text, and curl's own message goes to the log.
 */
#include "app/http.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>

#include "app/curl.hpp"
#include "comun/diag.hpp"

namespace kuvo::http {

namespace detalle {

// curl easy handles are single-threaded; idle ones wait here and keep their connections open for
// the next request.
struct Compartido {
    Opciones opciones;
    std::mutex cerrojo;
    std::vector<CURL*> libres;  // only ever filled once the library is open

    ~Compartido() {
        for (CURL* h : libres) curl::biblioteca()->easy_cleanup(h);
    }
};

}  // namespace detalle

namespace {

// Bounds the idle handles, not the requests in flight: twelve at once use twelve handles, and if
// no new request comes meanwhile the first eight returned are kept and four closed.
constexpr std::size_t MAXIMO_LIBRES = 8;

struct Recogida {
    Respuesta* respuesta;
    std::size_t maximo;
    bool demasiado = false;
};

// May run many times for one body. The size is checked before appending, so the body never exceeds
// the maximum but may equal it: with a maximum of 10 and 8 bytes held, a chunk of 2 is taken and
// one of 3 refused.
size_t al_recibir(char* datos, size_t, size_t n, void* usuario) {
    auto* r = static_cast<Recogida*>(usuario);
    if (r->respuesta->cuerpo.size() + n > r->maximo) {
        // curl reports this stop as a plain write error; the flag lets enviar name the real cause.
        r->demasiado = true;
        return 0;  // makes curl stop with a write error
    }
    r->respuesta->cuerpo.append(datos, n);
    return n;
}

// curl hands over one header line per call, without a terminating zero, hence the view built from
// the length. Lines that are ignored still return n, because any other count aborts the transfer.
size_t al_recibir_cabecera(char* datos, size_t, size_t n, void* usuario) {
    auto* r = static_cast<Respuesta*>(usuario);
    std::string_view linea(datos, n);
    while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r')) linea.remove_suffix(1);
    if (linea.starts_with("HTTP/")) {
        r->cabeceras.clear();  // a new reply: a redirect or an interim status came before
        return n;
    }
    auto dos = linea.find(':');
    if (dos == std::string_view::npos) return n;
    std::string_view valor = linea.substr(dos + 1);
    while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t')) valor.remove_prefix(1);
    // Copies are needed: curl's buffer is only valid during the callback. Repeated names are kept,
    // in order of arrival.
    r->cabeceras.emplace_back(std::string(linea.substr(0, dos)), std::string(valor));
    return n;
}

CURL* tomar(const curl::Biblioteca& b, detalle::Compartido& c) {
    {
        std::lock_guard g(c.cerrojo);
        if (!c.libres.empty()) {
            CURL* h = c.libres.back();
            c.libres.pop_back();
            // Clears the last request's options, such as its method or body, but keeps the open
            // connections.
            b.easy_reset(h);
            return h;
        }
    }
    return b.easy_init();
}

void devolver(const curl::Biblioteca& b, detalle::Compartido& c, CURL* h) {
    {
        std::lock_guard g(c.cerrojo);
        if (c.libres.size() < MAXIMO_LIBRES) {
            c.libres.push_back(h);
            return;
        }
    }
    // Outside the lock, since closing connections can take time that other requests would spend
    // waiting.
    b.easy_cleanup(h);
}

bool iguales_sin_caso(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

Resultado<Cliente> nuevo(Opciones opciones) {
    auto c = std::make_shared<detalle::Compartido>();
    c->opciones = std::move(opciones);
    return Cliente{std::move(c)};
}

// The reference lives only as long as some copy of the client does.
const Opciones& opciones(const Cliente& cliente) { return cliente.compartido->opciones; }

Resultado<Respuesta> enviar(const Cliente& cliente, const Peticion& p) {
    detalle::Compartido& c = *cliente.compartido;
    const curl::Biblioteca* b = curl::biblioteca();
    if (b == nullptr) return fallo("no se pudo preparar el cliente HTTP");
    CURL* h = tomar(*b, c);
    if (!h) return fallo("no se pudo preparar la petición HTTP");

    Respuesta respuesta;
    Recogida recogida{&respuesta, p.maximo};
    char error[CURL_ERROR_SIZE] = {};
    curl_slist* cabeceras = nullptr;
    bool cabeceras_ok = true;
    for (const auto& [nombre, valor] : p.cabeceras) {
        std::string linea = nombre + ": " + valor;
        // On failure slist_append returns null and leaves the old list as it was, so the result
        // goes to a separate variable and the partial list can still be freed.
        curl_slist* n = b->slist_append(cabeceras, linea.c_str());
        if (!n) {
            cabeceras_ok = false;
            break;
        }
        cabeceras = n;
    }
    // A large body would otherwise wait for "100 Continue" from servers that never send it.
    if (curl_slist* n = b->slist_append(cabeceras, "Expect:")) cabeceras = n;
    else cabeceras_ok = false;
    if (!cabeceras_ok) {
        b->slist_free_all(cabeceras);
        devolver(*b, c, h);
        return fallo("no se pudo preparar la petición HTTP");
    }

    b->easy_setopt(h, CURLOPT_URL, p.url.c_str());
    b->easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    // Time-outs must not use signals: requests run on many threads.
    b->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    b->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    b->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    b->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    b->easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    b->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    b->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (c.opciones.agente) b->easy_setopt(h, CURLOPT_USERAGENT, c.opciones.agente->c_str());
    // The request's own limit wins over the client's. It is raised to at least 1 ms because curl
    // reads 0 as no limit.
    if (auto limite = p.tiempo_total ? p.tiempo_total : c.opciones.tiempo_total)
        b->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, limite->count())));
    b->easy_setopt(h, CURLOPT_HTTPHEADER, cabeceras);
    b->easy_setopt(h, CURLOPT_WRITEFUNCTION, al_recibir);
    b->easy_setopt(h, CURLOPT_WRITEDATA, &recogida);
    b->easy_setopt(h, CURLOPT_HEADERFUNCTION, al_recibir_cabecera);
    b->easy_setopt(h, CURLOPT_HEADERDATA, &respuesta);

    // Naming HEAD through CUSTOMREQUEST alone would leave curl waiting for a body.
    if (p.metodo == "HEAD") {
        b->easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        if (p.cuerpo) {
            // With the size given, the body may hold zero bytes. curl does not copy it, so it must
            // stay in place until the transfer ends.
            b->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.cuerpo->size()));
            b->easy_setopt(h, CURLOPT_POSTFIELDS, p.cuerpo->data());
        }
        // POSTFIELDS already makes the request a POST. A PUT with a body, or a POST without one,
        // needs its word set here.
        if (p.metodo != "GET" && !(p.metodo == "POST" && p.cuerpo))
            b->easy_setopt(h, CURLOPT_CUSTOMREQUEST, p.metodo.c_str());
    }

    CURLcode r = b->easy_perform(h);
    long sistema = 0;
    if (r == CURLE_OK) b->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &respuesta.estado);
    else b->easy_getinfo(h, CURLINFO_OS_ERRNO, &sistema);
    // The handle must not keep pointers into this call's locals.
    b->easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    b->easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    b->slist_free_all(cabeceras);
    devolver(*b, c, h);

    // Comes before the check of r, which also holds an error in this case.
    if (recogida.demasiado) return fallo("la respuesta es demasiado grande");
    if (r != CURLE_OK) {
        diag::linea("http", error[0] ? std::string(error) : std::string(b->easy_strerror(r)));
        return fallo(texto_de_fallo_de_red(r, sistema));
    }
    return respuesta;
}

std::string texto_de_fallo_de_red(int codigo, long sistema) {
    switch (static_cast<CURLcode>(codigo)) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "no se encuentra el servidor: ¿hay conexión a internet?";
        case CURLE_COULDNT_CONNECT:
            if (sistema == ECONNREFUSED) return "el servidor rechazó la conexión";
            if (sistema == ENETUNREACH || sistema == EHOSTUNREACH || sistema == ENETDOWN)
                return "no hay conexión a internet";
            return "no se pudo conectar con el servidor";
        case CURLE_OPERATION_TIMEDOUT:
            return "el servidor tardó demasiado en responder";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return "no se pudo establecer una conexión segura con el servidor";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return "se cortó la conexión con el servidor";
        default:
            return "falló la conexión con el servidor";
    }
}

Resultado<Respuesta> get(const Cliente& cliente, std::string url, Cabeceras cabeceras) {
    Peticion p;
    p.url = std::move(url);
    p.cabeceras = std::move(cabeceras);
    return enviar(cliente, p);
}

// The view points into r, so r must outlive it.
std::optional<std::string_view> cabecera(const Respuesta& r, std::string_view nombre) {
    for (const auto& [n, v] : r.cabeceras)
        if (iguales_sin_caso(n, nombre)) return std::string_view(v);
    return std::nullopt;
}

// Taken as unsigned, bytes from 0x80 up, as in UTF-8 letters, pass; as negative chars they would
// fall below 0x20. Tabs are refused, an empty value is accepted.
bool valor_de_cabecera_valido(std::string_view valor) {
    for (unsigned char c : valor)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace kuvo::http
