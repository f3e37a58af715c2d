#include "app/claude/gancho.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <streambuf>
#include <system_error>
#include <thread>
#include <vector>

#include "app/claude/canal.hpp"

namespace kuvo::claude {

namespace {

constexpr std::size_t BUFER_LINEA = 8192;
constexpr std::size_t MAXIMO_RESPUESTA = 2 * 1024 * 1024;
// Hook input is a few levels deep; writing a value back is recursive, so a hostile nesting could
// exhaust the stack.
constexpr int PROFUNDIDAD_MAXIMA = 512;

std::string compacto(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A UTF-8 decoder fed one byte at a time, so that a stream can be checked as it passes: a byte
// that cannot continue a well-formed character (overlong forms, surrogates and values above
// U+10FFFF included) makes it bad for good.
struct Utf8 {
    int faltan = 0;                          // continuation bytes still due
    unsigned char menor = 0x80, mayor = 0xBF;  // the range of the next one
    char32_t valor = 0;                      // the character so far
    bool malo = false;

    void byte(unsigned char b) {
        if (faltan > 0) {
            if (b < menor || b > mayor) {
                malo = true;
                return;
            }
            menor = 0x80, mayor = 0xBF;
            valor = (valor << 6) | (b & 0x3F);
            --faltan;
        } else if (b < 0x80) {
            valor = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            faltan = 1, valor = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            faltan = 2, valor = b & 0x0F;
            if (b == 0xE0) menor = 0xA0;
            if (b == 0xED) mayor = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            faltan = 3, valor = b & 0x07;
            if (b == 0xF0) menor = 0x90;
            if (b == 0xF4) mayor = 0x8F;
        } else {
            malo = true;
        }
    }
    bool completo() const { return !malo && faltan == 0; }
};

// The well-formed character that starts at `i`, moving `i` past it; none when the bytes there are
// not one.
std::optional<char32_t> caracter(std::string_view s, std::size_t& i) {
    Utf8 u;
    std::size_t j = i;
    do {
        if (j == s.size()) return std::nullopt;
        u.byte(static_cast<unsigned char>(s[j++]));
        if (u.malo) return std::nullopt;
    } while (u.faltan > 0);
    i = j;
    return u.valor;
}

bool continuacion(unsigned char b) { return (b & 0xC0) == 0x80; }

// Brackets counted outside strings, one byte at a time; true once they nest too deeply.
struct Anidamiento {
    int nivel = 0;
    bool en_texto = false, escapado = false;

    bool byte(char c) {
        if (en_texto) {
            if (escapado) escapado = false;
            else if (c == '\\') escapado = true;
            else if (c == '"') en_texto = false;
        } else if (c == '"') {
            en_texto = true;
        } else if (c == '[' || c == '{') {
            return ++nivel > PROFUNDIDAD_MAXIMA;
        } else if (c == ']' || c == '}') {
            --nivel;
        }
        return false;
    }
};

// Unicode's White_Space property.
bool es_blanco(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::optional<std::string> evento_de_argumentos(std::span<char* const> argumentos) {
    if (argumentos.size() < 2 || !argumentos[1] || std::string_view(argumentos[1]) != "--claude-hook") return std::nullopt;
    if (argumentos.size() < 3 || !argumentos[2]) return std::string();
    return std::string(argumentos[2]);
}

bool es_utf8(std::string_view s) {
    Utf8 u;
    for (char c : s) u.byte(static_cast<unsigned char>(c));
    return u.completo();
}

std::string_view recortar_blancos(std::string_view s) {
    std::size_t inicio = 0;
    while (inicio < s.size()) {
        std::size_t i = inicio;
        auto c = caracter(s, i);
        if (!c || !es_blanco(*c)) break;
        inicio = i;
    }
    std::size_t fin = s.size();
    while (fin > inicio) {
        // The last character starts at most three continuation bytes back.
        std::size_t i = fin - 1;
        while (i > inicio && fin - i < 4 && continuacion(static_cast<unsigned char>(s[i]))) --i;
        const std::size_t principio = i;
        auto c = caracter(s, i);
        if (!c || i != fin || !es_blanco(*c)) break;
        fin = principio;
    }
    return s.substr(inicio, fin - inicio);
}

bool demasiado_anidado(std::string_view s) {
    Anidamiento a;
    return std::any_of(s.begin(), s.end(), [&](char c) { return a.byte(c); });
}

namespace {

// The hook input as the parser takes it, one byte at a time: a text in memory, or a descriptor read in
// blocks until its end but at most MAXIMO_ENTRADA bytes, so that the input is never held whole
// beside the value parsed from it. Every byte read is checked for UTF-8 and for nesting; a nesting
// too deep ends the bytes the parser sees, so that the value is cut short and does not parse.
class Entrada {
public:
    explicit Entrada(std::string_view texto) : bloque_(texto) {
        revisar(texto);
        agotada_ = true;
    }
    explicit Entrada(int fd) : fd_(fd), propio_(std::make_unique_for_overwrite<char[]>(BLOQUE_ENTRADA)) {}

    bool hay() { return !hondo_ && (pos_ < bloque_.size() || llenar()); }
    char actual() const { return bloque_[pos_]; }
    void avanzar() { ++pos_; }

    // Reads and checks what the parser left; then the outcome for `valor`: none when the bytes
    // could not be read or are not UTF-8, null when they are not one JSON value.
    std::optional<Json> terminar(Json valor) {
        do pos_ = bloque_.size();
        while (llenar());
        if (error_ || !utf8_.completo()) return std::nullopt;
        if (hondo_ || valor.is_discarded()) return Json(nullptr);
        return valor;
    }

private:
    static constexpr std::size_t BLOQUE_ENTRADA = 65536;

    bool llenar() {
        while (!agotada_) {
            const std::size_t quiero = std::min(BLOQUE_ENTRADA, MAXIMO_ENTRADA - leidos_);
            const ssize_t n = quiero ? ::read(fd_, propio_.get(), quiero) : 0;
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                agotada_ = true;
                error_ = n < 0;
                break;
            }
            leidos_ += static_cast<std::size_t>(n);
            bloque_ = {propio_.get(), static_cast<std::size_t>(n)};
            pos_ = 0;
            revisar(bloque_);
            return true;
        }
        return false;
    }

    void revisar(std::string_view bytes) {
        for (char c : bytes) {
            utf8_.byte(static_cast<unsigned char>(c));
            hondo_ = anidamiento_.byte(c) || hondo_;
        }
    }

    int fd_ = -1;
    std::unique_ptr<char[]> propio_;
    std::string_view bloque_;
    std::size_t pos_ = 0;
    std::size_t leidos_ = 0;
    bool agotada_ = false, error_ = false, hondo_ = false;
    Utf8 utf8_;
    Anidamiento anidamiento_;
};

// The parser's view of an Entrada: an input iterator that equals the end once no byte is left.
struct Cursor {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Entrada* entrada = nullptr;  // none: the end

    char operator*() const { return entrada->actual(); }
    Cursor& operator++() {
        entrada->avanzar();
        return *this;
    }
    bool al_final() const { return !entrada || !entrada->hay(); }
    friend bool operator==(const Cursor& a, const Cursor& b) { return a.al_final() == b.al_final(); }
};

// Builds the value as the library's own reader does (a repeated key keeps its first place and its
// last value), except that it takes each text over from the reader instead of copying it: a long
// text is then held twice while it is read, not three times.
class Arbol {
public:
    Json raiz;

    bool null() { return poner(nullptr); }
    bool boolean(bool v) { return poner(v); }
    bool number_integer(Json::number_integer_t v) { return poner(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return poner(v); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return poner(v); }
    bool string(Json::string_t& v) { return poner(std::move(v)); }
    bool binary(Json::binary_t& v) { return poner(std::move(v)); }
    bool start_object(std::size_t) { return abrir(Json::object()); }
    bool start_array(std::size_t) { return abrir(Json::array()); }
    bool key(Json::string_t& clave) {
        destino_ = &(*abiertos_.back())[std::move(clave)];
        return true;
    }
    bool end_object() { return cerrar(); }
    bool end_array() { return cerrar(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

private:
    Json* colocar(Json v) {
        if (abiertos_.empty()) {
            raiz = std::move(v);
            return &raiz;
        }
        Json& padre = *abiertos_.back();
        if (padre.is_array()) {
            padre.push_back(std::move(v));
            return &padre.back();
        }
        *destino_ = std::move(v);
        return destino_;
    }
    bool poner(Json v) {
        colocar(std::move(v));
        return true;
    }
    bool abrir(Json v) {
        abiertos_.push_back(colocar(std::move(v)));
        return true;
    }
    bool cerrar() {
        abiertos_.pop_back();
        return true;
    }

    // The arrays and objects still open; each is the last member of the one below it, so adding
    // to the top one never moves them.
    std::vector<Json*> abiertos_;
    Json* destino_ = nullptr;  // the member whose key came last
};

std::optional<Json> leer(Entrada& e) {
    Arbol a;
    const bool leido = Json::sax_parse(Cursor{&e}, Cursor{}, &a);
    return e.terminar(leido ? std::move(a.raiz) : Json(Json::value_t::discarded));
}

bool enviar_todo(int fd, std::string_view datos) {
    while (!datos.empty()) {
        ssize_t n = ::send(fd, datos.data(), datos.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        datos.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// What is written to it goes over the socket in blocks, so that the message is never held whole
// beside the value it is written from.
class Envio : public std::streambuf {
public:
    explicit Envio(int fd) : fd_(fd), bloque_(std::make_unique_for_overwrite<char[]>(BLOQUE)) {
        setp(bloque_.get(), bloque_.get() + BLOQUE);
    }
    // Sends what is left; false when any send failed.
    bool terminar() { return sync() == 0; }

protected:
    int_type overflow(int_type c) override {
        if (sync() != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        if (!fallo_ && pptr() > pbase()) fallo_ = !enviar_todo(fd_, {pbase(), static_cast<std::size_t>(pptr() - pbase())});
        setp(bloque_.get(), bloque_.get() + BLOQUE);
        return fallo_ ? -1 : 0;
    }

private:
    static constexpr std::size_t BLOQUE = 65536;
    int fd_;
    std::unique_ptr<char[]> bloque_;
    bool fallo_ = false;
};

// The line {"evento":…,"datos":…} without its line feed; false when it could not all be written.
bool escribir_mensaje(std::ostream& salida, std::string_view evento, const Json& datos) {
    try {
        // The library writes the value compactly, members in order, UTF-8 as it is: what dump(-1)
        // gives. A text the reader built is always UTF-8, so the strict writer never refuses one.
        salida << "{\"evento\":" << compacto(Json(std::string(evento))) << ",\"datos\":" << datos << '}';
    } catch (const Json::exception&) {
        return false;
    }
    return static_cast<bool>(salida.flush());
}

// Bytes up to and including the first line feed, or to the end of the stream.
std::optional<std::string> leer_linea(int fd) {
    std::string s;
    char buf[BUFER_LINEA];
    while (s.size() < MAXIMO_RESPUESTA) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        s.append(buf, static_cast<std::size_t>(n));
        if (auto fin = s.find('\n'); fin != std::string::npos) {
            s.resize(fin + 1);
            break;
        }
    }
    return s;
}

std::vector<std::string> etiquetas(const Json& pregunta) {
    std::vector<std::string> salida;
    for (const Json& o : json::lista(pregunta, "options")) {
        const Json& e = json::campo(o, "label");
        if (e.is_string()) salida.push_back(e.get<std::string>());
    }
    return salida;
}

bool respuesta_valida(const Json& pregunta, const Json& respuesta) {
    const auto opciones = etiquetas(pregunta);
    auto es_opcion = [&](const std::string& s) { return std::find(opciones.begin(), opciones.end(), s) != opciones.end(); };
    const Json& varias = json::campo(pregunta, "multiSelect");
    if (respuesta.is_string()) return !(varias.is_boolean() && varias.get<bool>()) && es_opcion(respuesta.get<std::string>());
    if (!respuesta.is_array()) return false;
    if (!(varias.is_boolean() && varias.get<bool>()) || respuesta.empty() || opciones.empty()) return false;
    std::set<std::string> vistas;
    for (const Json& e : respuesta) {
        if (!e.is_string()) return false;
        const auto& s = e.get_ref<const std::string&>();
        if (!vistas.insert(s).second || !es_opcion(s)) return false;
    }
    return true;
}

std::optional<Json> respuestas_actualizadas(std::string_view texto, const Json& tool_input) {
    Json leido = Json::parse(texto, nullptr, false);
    if (leido.is_discarded()) return std::nullopt;
    const Json& respuestas = json::campo(leido, "answers");
    if (!respuestas.is_object()) return std::nullopt;
    const Json& preguntas = json::campo(tool_input, "questions");
    if (!preguntas.is_array() || preguntas.empty() || preguntas.size() != respuestas.size()) return std::nullopt;
    for (const Json& p : preguntas) {
        const Json& q = json::campo(p, "question");
        if (!q.is_string()) return std::nullopt;
        auto r = respuestas.find(q.get_ref<const std::string&>());
        if (r == respuestas.end() || !respuesta_valida(p, *r)) return std::nullopt;
    }
    if (!tool_input.is_object()) return std::nullopt;
    Json actualizado = tool_input;
    actualizado["answers"] = respuestas;  // keeps the member's place when it is already there
    return actualizado;
}

struct Desenlace {
    bool a_tiempo = false;
    std::optional<std::string> salida;
};

Desenlace correr_con_plazo(std::string_view evento, const OpcionesGancho& opciones) {
    struct Buzon {
        std::mutex cerrojo;
        std::condition_variable listo;
        bool hecho = false;
        std::optional<std::string> salida;
    };
    auto buzon = std::make_shared<Buzon>();
    const auto plazo = evento == EVENTO_PERMISO ? opciones.plazo_permiso : opciones.plazo_otros;
    try {
        std::thread([buzon, evento = std::string(evento), opciones] {
            auto r = enviar_al_canal(evento, opciones);
            std::lock_guard g(buzon->cerrojo);
            buzon->salida = std::move(r);
            buzon->hecho = true;
            buzon->listo.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {true, std::nullopt};
    }
    const auto limite = std::chrono::steady_clock::now() + plazo;
    std::unique_lock g(buzon->cerrojo);
    if (!buzon->listo.wait_until(g, limite, [&] { return buzon->hecho; })) return {};
    return {true, std::move(buzon->salida)};
}

}  // namespace

std::string mensaje_gancho(std::string_view evento, const Json& datos) {
    std::ostringstream s;
    escribir_mensaje(s, evento, datos);
    return std::move(s).str();
}

std::optional<Json> leer_datos(std::string_view texto) {
    Entrada e(texto);
    return leer(e);
}

std::optional<Json> leer_datos_de(int fd) {
    Entrada e(fd);
    return leer(e);
}

std::optional<std::string> respuesta_permiso(std::string_view respuesta, const Json& tool_input) {
    Json decision = Json::object();
    if (respuesta == "permitir") {
        decision["behavior"] = "allow";
    } else if (respuesta == "denegar") {
        decision["behavior"] = "deny";
        decision["message"] = TEXTO_DENEGADO;
    } else if (respuesta.starts_with("{")) {
        auto actualizado = respuestas_actualizadas(respuesta, tool_input);
        if (!actualizado) return std::nullopt;
        decision["behavior"] = "allow";
        decision["updatedInput"] = std::move(*actualizado);
    } else {
        return std::nullopt;
    }
    Json salida = Json::object();
    salida["hookSpecificOutput"]["hookEventName"] = EVENTO_PERMISO;
    salida["hookSpecificOutput"]["decision"] = std::move(decision);
    return compacto(salida);
}

std::optional<std::string> enviar_al_canal(std::string_view evento, const OpcionesGancho& opciones) {
    auto datos = leer_datos_de(opciones.entrada);
    if (!datos) return std::nullopt;
    const auto ruta = opciones.canal.empty() ? ruta_del_canal() : opciones.canal;
    const Conexion c = conectar_al_canal(ruta, opciones.usuario.value_or(::getuid()));
    if (c.fd < 0) return std::nullopt;
    struct Cierre {
        int fd;
        ~Cierre() { ::close(fd); }
    } cierre{c.fd};

    {
        Envio envio(c.fd);
        std::ostream salida(&envio);
        if (!escribir_mensaje(salida, evento, *datos) || !envio.terminar() || !enviar_todo(c.fd, "\n")) return std::nullopt;
    }
    if (evento != EVENTO_PERMISO) return std::nullopt;

    auto respuesta = leer_linea(c.fd);
    if (!respuesta || !es_utf8(*respuesta)) return std::nullopt;
    return respuesta_permiso(recortar_blancos(*respuesta), json::campo(*datos, "tool_input"));
}

std::optional<std::string> esperar_gancho(std::string_view evento, const OpcionesGancho& opciones) {
    return correr_con_plazo(evento, opciones).salida;
}

int ejecutar_gancho(std::string_view evento, const OpcionesGancho& opciones) {
    const char* entorno = std::getenv("CLAUDE_CODE_ENTRYPOINT");
    if (!entorno || std::string_view(entorno) != "claude-desktop") return 0;
    // A closed pipe must give an error, not a death by signal: the exit code is always 0.
    ::signal(SIGPIPE, SIG_IGN);
    auto d = correr_con_plazo(evento, opciones);
    if (d.salida) {
        std::string_view s = *d.salida;
        while (!s.empty()) {
            ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // The worker may still be blocked in a read: end without waiting for it or running destructors.
    if (!d.a_tiempo) ::_exit(0);
    return 0;
}

int ejecutar_gancho(std::string_view evento) { return ejecutar_gancho(evento, OpcionesGancho{}); }

}  // namespace kuvo::claude
