/*
 * Wraps the JSON library so that callers meet neither its exceptions nor its defaults: writing
 * falls back to a text, and reading returns an error value. A parser callback adds the check for
 * repeated keys. The field readers all go through campo, which turns a missing key into null, and
 * each then applies its own type test and empty result.
 */
#include "comun/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

namespace kuvo::json {

std::string escribir(const Json& valor) {
    try {
        // -1 keeps everything on one line, false leaves non-ASCII characters unescaped, and the
        // replace handler stops malformed UTF-8 from throwing.
        return valor.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception& e) {
        // Only reachable through an allocation failure; keep commands from throwing.
        return "null";
    }
}

Json f64(double valor) { return std::isfinite(valor) ? Json(valor) : Json(nullptr); }

// Converting 0.1f straight to double would print 0.10000000149011612. Writing the shortest float
// digits, "0.1", and reading them back as a double gives a value that prints as 0.1.
Json f32(float valor) {
    if (!std::isfinite(valor)) return nullptr;
    // The shortest form of a float is far below 32 characters, which leaves room for the
    // terminator strtod needs.
    char buf[32];
    auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, valor);
    if (ec != std::errc{}) return static_cast<double>(valor);
    *fin = '\0';
    return std::strtod(buf, nullptr);
}

namespace {

struct ClaveRepetida {
    std::string clave;
};

}  // namespace

Resultado<Json> leer(std::string_view texto) {
    // One set of keys per object still open, the innermost last. So {"a":{"a":1}} is accepted,
    // while {"a":1,"a":2} is refused at the second key.
    std::vector<std::set<std::string, std::less<>>> abiertos;
    auto vigilar = [&](int, Json::parse_event_t evento, Json& analizado) {
        switch (evento) {
            case Json::parse_event_t::object_start:
                abiertos.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!abiertos.empty()) abiertos.pop_back();
                break;
            case Json::parse_event_t::key: {
                const auto& clave = analizado.get_ref<const std::string&>();
                // Thrown rather than returned, because a false result from the callback would only
                // drop the value and let parsing go on.
                if (!abiertos.empty() && !abiertos.back().insert(clave).second) throw ClaveRepetida{clave};
                break;
            }
            default:
                break;
        }
        return true;
    };
    try {
        return Json::parse(texto.begin(), texto.end(), vigilar);
    } catch (const ClaveRepetida& r) {
        return std::unexpected(error_repetido(r.clave));
    } catch (const Json::exception& e) {
        return fallo(e.what());
    }
}

Error error_de_tipo(const Json& hallado, std::string_view esperado) {
    return Error("tipo no válido: " + std::string(hallado.type_name()) + ", se esperaba " + std::string(esperado));
}

Error error_falta(std::string_view campo) { return Error("falta el campo `" + std::string(campo) + "`"); }

Error error_repetido(std::string_view campo) { return Error("campo repetido `" + std::string(campo) + "`"); }

const Json& campo(const Json& objeto, std::string_view clave) {
    // A static null gives the returned reference something lasting to point to. A found value is a
    // reference into objeto, so it must not be used after objeto is changed or destroyed.
    static const Json nulo;
    if (!objeto.is_object()) return nulo;
    auto it = objeto.find(clave);
    return it == objeto.end() ? nulo : *it;
}

std::string texto(const Json& objeto, std::string_view clave) {
    const Json& v = campo(objeto, clave);
    return v.is_string() ? v.get<std::string>() : std::string();
}

bool bandera(const Json& objeto, std::string_view clave) {
    const Json& v = campo(objeto, clave);
    return v.is_boolean() && v.get<bool>();
}

const Json& lista(const Json& objeto, std::string_view clave) {
    // Static for the same reason: callers can loop over the returned reference even when there was
    // no array.
    static const Json vacia = Json::array();
    const Json& v = campo(objeto, clave);
    return v.is_array() ? v : vacia;
}

Json copia(const Json& objeto, std::string_view clave) { return campo(objeto, clave); }

}  // namespace kuvo::json
