/*
 * Takes a page's call by command name, finds its row in the catalogue, reads the declared state
 * and arguments into an `Entrada` and runs the body. Synchronous bodies run and answer before the
 * call returns. The other modes are moved to a task, where `correr_tarea` reads the arguments and
 * either sends the body to the blocking pool or calls it with a callback. A task's replies pass
 * through one shared `Unica`, which delivers the first and answers by itself when none came. Rows
 * are held by pointer and reference throughout, so the catalogue has to outlive the running tasks.
 */
#include "app/main/despacho.hpp"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "app/estado/estado.hpp"

namespace kuvo::main {

namespace {

// Decides for both `leer_parametros` and `leer_argumento` whether a missing key is acceptable. A
// new optional type that is not listed here falls into the default and has its missing key
// rejected.
bool es_opcional(Tipo t) {
    switch (t) {
        case Tipo::texto_o_nada:
        case Tipo::bandera_o_nada:
        case Tipo::cuenta_o_nada:
        case Tipo::numero_o_nada:
        case Tipo::lugar_o_nada:
            return true;
        default:
            return false;
    }
}

// For a value of the right kind that does not fit, as opposed to `json::error_de_tipo` for the
// wrong kind. A 3.5 where `entero` is declared ends here; the text "3" does not.
Error valor_no_valido(const Json& hallado, std::string_view esperado) {
    return Error("valor no válido: " + json::escribir(hallado) + ", se esperaba " + std::string(esperado));
}

Error longitud_no_valida(std::size_t n, std::string_view esperado) {
    return Error("longitud no válida: " + std::to_string(n) + ", se esperaba " + std::string(esperado));
}

constexpr std::string_view I64 = "un entero de 64 bits";
constexpr std::string_view U64 = "un entero sin signo de 64 bits";
constexpr std::string_view U32 = "un entero sin signo de 32 bits";
constexpr std::string_view PUNTO = "un punto [x, y]";
constexpr std::string_view ITEM = "struct PideIcono";

Resultado<std::int64_t> leer_i64(const Json& v) {
    // The JSON library stores the non-negative whole numbers it parses as unsigned, and
    // `is_number_integer` is true for those too, so this test must come first. 9223372036854775808
    // fits the unsigned type but is one above the signed maximum and is rejected; without the test
    // it would turn into a negative number. -5 skips this branch and is read below.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fallo(valor_no_valido(v, I64));
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number()) return fallo(valor_no_valido(v, I64));  // a fraction or an exponent
    return fallo(json::error_de_tipo(v, I64));
}

Resultado<std::uint64_t> leer_u64(const Json& v, std::uint64_t maximo, std::string_view esperado) {
    // Only unsigned storage passes, then the caller's limit applies: with the 32-bit maximum,
    // 4294967295 is accepted and 4294967296 refused.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > maximo) return fallo(valor_no_valido(v, esperado));
        return u;
    }
    if (v.is_number()) return fallo(valor_no_valido(v, esperado));  // negative, a fraction or an exponent
    return fallo(json::error_de_tipo(v, esperado));
}

Resultado<std::string> leer_texto(const Json& v) {
    if (!v.is_string()) return fallo(json::error_de_tipo(v, "un texto"));
    return v.get<std::string>();
}

Resultado<bool> leer_bandera(const Json& v) {
    if (!v.is_boolean()) return fallo(json::error_de_tipo(v, "un booleano"));
    return v.get<bool>();
}

Resultado<double> leer_numero(const Json& v) {
    if (!v.is_number()) return fallo(json::error_de_tipo(v, "un número"));
    return v.get<double>();
}

Resultado<Punto> leer_punto(const Json& v) {
    if (!v.is_array()) return fallo(json::error_de_tipo(v, PUNTO));
    // The size is checked before indexing, because `operator[]` on a const JSON array does not
    // check its bounds.
    if (v.size() != 2) return fallo(longitud_no_valida(v.size(), PUNTO));
    auto x = leer_numero(v[0]);
    if (!x) return fallo(x.error());
    auto y = leer_numero(v[1]);
    if (!y) return fallo(y.error());
    return Punto{*x, *y};
}

// Accepts an item in two shapes, `[kind, id]` or an object with both keys. The list must have
// exactly two elements, while extra keys in an object are ignored.
Resultado<Item> leer_item(const Json& v) {
    if (v.is_array()) {
        if (v.size() != 2) return fallo(longitud_no_valida(v.size(), "struct PideIcono with 2 elements"));
        auto kind = leer_texto(v[0]);
        if (!kind) return fallo(kind.error());
        auto id = leer_texto(v[1]);
        if (!id) return fallo(id.error());
        return Item{std::move(*kind), std::move(*id)};
    }
    if (!v.is_object()) return fallo(json::error_de_tipo(v, ITEM));
    auto kind = v.find("kind");
    if (kind == v.end()) return fallo(json::error_falta("kind"));
    auto id = v.find("id");
    if (id == v.end()) return fallo(json::error_falta("id"));
    auto k = leer_texto(*kind);
    if (!k) return fallo(k.error());
    auto i = leer_texto(*id);
    if (!i) return fallo(i.error());
    return Item{std::move(*k), std::move(*i)};
}

// Every element must read, or the whole list fails.
template <class T, class F>
Resultado<Valor> leer_lista(const Json& v, F leer_elemento) {
    if (!v.is_array()) return fallo(json::error_de_tipo(v, "una lista"));
    std::vector<T> lista;
    lista.reserve(v.size());
    for (const auto& e : v) {
        auto r = leer_elemento(e);
        if (!r) return fallo(r.error());
        lista.push_back(std::move(*r));
    }
    return Valor(std::in_place_type<std::vector<T>>, std::move(lista));
}

template <class T>
Resultado<Valor> como_valor(Resultado<T>&& r) {
    if (!r) return fallo(std::move(r.error()));
    // The alternative is named explicitly, so the variant holds exactly `T`, the type the body
    // later asks for, and no implicit conversion between bool, integer and double can choose
    // another.
    return Valor(std::in_place_type<T>, std::move(*r));
}

std::string_view nombre_de(Declara d) {
    switch (d) {
        case Declara::estado: return "state";
        case Declara::voz: return "voz";
        case Declara::notas: return "notas";
        case Declara::llamadas: return "llamadas";
        case Declara::app: return "app";
    }
    return "";
}

std::string argumentos_no_validos(std::string_view clave, std::string_view comando, std::string_view razon) {
    std::string s = "invalid args `";
    s.append(clave).append("` for command `").append(comando).append("`: ").append(razon);
    return s;
}

// The state and the arguments, or the rejection text of the first parameter that fails.
std::expected<Entrada, std::string> leer_parametros(const Comando& c, const Gestionados& g, const Cuerpo& cuerpo) {
    Entrada e;
    e.comando = c.nombre;
    // A body that is not there yet uses no state, so only the arguments are checked for it.
    bool con_cuerpo = c.modo == Modo::asincrono ? static_cast<bool>(c.asincrono) : static_cast<bool>(c.directo);
    if (con_cuerpo) {
        // States are fetched in row order and before the arguments are looked at, so a missing
        // state wins over a bad argument. Each case copies the handle into the entry and tests it
        // in the same expression.
        for (Declara d : c.estados) {
            bool hay = true;
            switch (d) {
                case Declara::estado: hay = static_cast<bool>(e.estado = g.estado); break;
                case Declara::voz: hay = static_cast<bool>(e.voz = g.voz); break;
                case Declara::notas: hay = static_cast<bool>(e.notas = g.notas); break;
                case Declara::llamadas: hay = static_cast<bool>(e.llamadas = g.llamadas); break;
                case Declara::app: hay = static_cast<bool>(e.app = g.app); break;
            }
            if (!hay) {
                std::string s = "state not managed for field `";
                s.append(nombre_de(d)).append("` on command `").append(c.nombre).append("`");
                return std::unexpected(std::move(s));
            }
        }
    }

    e.argumentos.reserve(c.parametros.size());
    // Null when the call came with bytes instead of JSON. The first parameter then rejects the
    // call, even an optional one, whereas a command without parameters runs normally.
    const Json* objeto = std::get_if<Json>(&cuerpo);
    for (const Parametro& p : c.parametros) {
        if (!objeto) {
            std::string razon = "command ";
            razon.append(c.nombre).append(" expected a value for key ").append(p.clave).append(
                " but the IPC call used a bytes payload");
            return std::unexpected(argumentos_no_validos(p.clave, c.nombre, razon));
        }
        // Stays null when the key is missing or the JSON is not an object. A key sent as null does
        // count as found, so a required type leaves its rejection to the reader.
        const Json* valor = nullptr;
        if (objeto->is_object()) {
            auto it = objeto->find(p.clave);
            if (it != objeto->end()) valor = &*it;
        }
        if (!valor && !es_opcional(p.tipo)) {
            std::string razon = "command ";
            razon.append(c.nombre).append(" missing required key ").append(p.clave);
            return std::unexpected(argumentos_no_validos(p.clave, c.nombre, razon));
        }
        auto v = leer_argumento(p.tipo, valor);
        if (!v) return std::unexpected(argumentos_no_validos(p.clave, c.nombre, v.error().mensaje));
        e.argumentos.push_back(std::move(*v));
    }
    return e;
}

std::string fallo_del_comando(std::string_view comando, std::exception_ptr ex) {
    try {
        std::rethrow_exception(ex);
    } catch (const std::exception& x) {
        return "el comando " + std::string(comando) + " falló: " + x.what();
    } catch (...) {
        return "el comando " + std::string(comando) + " falló";
    }
}

Respuesta respuesta_de(Resultado<Json>&& r) {
    if (!r) return {false, std::move(r.error().mensaje)};
    try {
        // Strict: a text that is not UTF-8 cannot be written as JSON and rejects the call.
        return {true, r->dump()};
    } catch (const Json::exception& e) {
        return {false, std::string("JSON error: ") + e.what()};
    }
}

// The reply of a task: answered once, and answered even when the body drops its `listo` unused.
struct Unica {
    Responder responder;
    std::string_view comando;
    std::atomic<bool> hecha{false};

    Unica(Responder r, std::string_view c) : responder(std::move(r)), comando(c) {}
    void operator()(Respuesta r) {
        // `exchange` sets the mark and returns the old one in a single step, so of two threads
        // answering at once only one reaches `responder`.
        if (!hecha.exchange(true)) responder(std::move(r));
    }
    ~Unica() {
        // Runs when the last copy of the shared pointer goes away, so no other holder can still be
        // answering.
        if (!hecha.load()) responder({false, "el comando " + std::string(comando) + " terminó sin responder"});
    }
};

// A row without the body its mode needs: a mistake in the catalogue, which its test rules out.
Resultado<Json> sin_cuerpo(std::string_view nombre) { return fallo("el comando " + std::string(nombre) + " no tiene cuerpo"); }

void correr_tarea(const Comando& c, const Gestionados& g, const Cuerpo& cuerpo, const std::shared_ptr<Unica>& unica) {
    auto entrada = leer_parametros(c, g, cuerpo);
    if (!entrada) return (*unica)({false, std::move(entrada.error())});
    if (c.modo == Modo::bloqueante) {
        if (!c.directo) return (*unica)(respuesta_de(sin_cuerpo(c.nombre)));
        // The entry is moved into the work, because this function may return before the pool is
        // done. The row can be captured by reference, since the catalogue's static vector outlives
        // it.
        estado::bloqueante([&c, e = std::move(*entrada)] { return c.directo(e); },
                           [unica](Resultado<Json> r) { (*unica)(respuesta_de(std::move(r))); });
        return;
    }
    if (!c.asincrono) return (*unica)(respuesta_de(sin_cuerpo(c.nombre)));
    try {
        // The body can count on the entry only during this call, so it has to copy out whatever it
        // uses later. If it throws after having answered, the message built in the handler is
        // discarded by `Unica`.
        c.asincrono(*entrada, [unica](Resultado<Json> r) { (*unica)(respuesta_de(std::move(r))); });
    } catch (...) {
        (*unica)({false, fallo_del_comando(c.nombre, std::current_exception())});
    }
}

struct Indice {
    std::unordered_map<std::string_view, const Comando*> por_nombre;
    std::size_t corto = std::numeric_limits<std::size_t>::max();
    std::size_t largo = 0;
};

const Indice& indice() {
    static const Indice i = [] {
        Indice n;
        for (const Comando& c : catalogo()) {
            // With a repeated name `emplace` keeps the first row, and the later one cannot be
            // reached. The two lengths start at opposite extremes so that the first row sets both.
            n.por_nombre.emplace(c.nombre, &c);
            n.corto = std::min(n.corto, c.nombre.size());
            n.largo = std::max(n.largo, c.nombre.size());
        }
        return n;
    }();
    return i;
}

}  // namespace

Resultado<Valor> leer_argumento(Tipo tipo, const Json* valor) {
    if (!valor || valor->is_null()) {
        if (es_opcional(tipo)) return Valor();
        if (!valor) return fallo("falta el valor");
    }
    const Json& v = *valor;
    switch (tipo) {
        case Tipo::texto:
        case Tipo::texto_o_nada:
            return como_valor(leer_texto(v));
        case Tipo::bandera:
        case Tipo::bandera_o_nada:
            return como_valor(leer_bandera(v));
        case Tipo::entero:
            return como_valor(leer_i64(v));
        case Tipo::sin_signo:
            return como_valor(leer_u64(v, std::numeric_limits<std::uint64_t>::max(), U64));
        case Tipo::cuenta_o_nada: {
            // Read with the 32-bit maximum as the limit, so the narrowing cast below cannot lose
            // anything.
            auto u = leer_u64(v, std::numeric_limits<std::uint32_t>::max(), U32);
            if (!u) return fallo(u.error());
            return Valor(std::in_place_type<std::uint32_t>, static_cast<std::uint32_t>(*u));
        }
        case Tipo::numero:
        case Tipo::numero_o_nada:
            return como_valor(leer_numero(v));
        case Tipo::enteros:
            return leer_lista<std::int64_t>(v, leer_i64);
        case Tipo::textos:
            return leer_lista<std::string>(v, leer_texto);
        case Tipo::puntos:
            return leer_lista<Punto>(v, leer_punto);
        case Tipo::items:
            return leer_lista<Item>(v, leer_item);
        case Tipo::respuestas:
            if (!v.is_object()) return fallo(json::error_de_tipo(v, "un objeto"));
            return Valor(std::in_place_type<Json>, v);
        case Tipo::lugar_o_nada: {
            auto lugar = ajustes::Lugar::desde_json(v);
            if (!lugar) return fallo(Error(lugar.error().mensaje));
            return Valor(std::in_place_type<ajustes::Lugar>, std::move(*lugar));
        }
    }
    return fallo("tipo de argumento desconocido");
}

// Only the presence of the variable counts: `KUVO_PRUEBA=0` also turns test mode on.
bool en_pruebas() { return std::getenv("KUVO_PRUEBA") != nullptr; }

void ejecutar(const Comando& c, const Gestionados& g, Cuerpo cuerpo, Responder responder) {
    if (c.modo == Modo::sincrono) {
        auto entrada = leer_parametros(c, g, cuerpo);
        if (!entrada) return responder({false, std::move(entrada.error())});
        if (!c.directo) return responder(respuesta_de(sin_cuerpo(c.nombre)));
        // The reply is prepared inside the `try` and sent after it, so an exception thrown by
        // `responder` is not taken for a failure of the body and cannot cause a second answer.
        Respuesta r;
        try {
            r = respuesta_de(c.directo(*entrada));
        } catch (...) {
            r = {false, fallo_del_comando(c.nombre, std::current_exception())};
        }
        return responder(std::move(r));
    }
    // Arguments of a task are read inside the task, so their rejections come from there too.
    auto unica = std::make_shared<Unica>(std::move(responder), c.nombre);
    estado::lanzar([&c, g, cuerpo = std::move(cuerpo), unica]() mutable { correr_tarea(c, g, cuerpo, unica); });
}

// False means that no row has that name and `responder` has not been called; true means that the
// call was taken, though a task may answer later.
bool invoke_handler(const Gestionados& estados, std::string_view nombre, Cuerpo argumentos, Responder responder) {
    const Indice& i = indice();
    if (nombre.size() < i.corto || nombre.size() > i.largo) return false;
    auto it = i.por_nombre.find(nombre);
    if (it == i.por_nombre.end()) return false;
    ejecutar(*it->second, estados, std::move(argumentos), std::move(responder));
    return true;
}

void despachar(const Gestionados& estados, std::string_view nombre, Cuerpo argumentos, Responder responder) {
    // `responder` is passed as a copy, because it is still needed here when no row matches.
    if (!invoke_handler(estados, nombre, std::move(argumentos), responder))
        responder({false, "Command " + std::string(nombre) + " not found"});
}

}  // namespace kuvo::main
