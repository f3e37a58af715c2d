#pragma once
// JSON as the program writes and reads it: keys in insertion order, compact text, UTF-8 kept,
// non-finite floats as null; reading skips unknown keys and refuses a repeated key.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/error.hpp"

namespace kuvo {

using Json = nlohmann::ordered_json;

namespace json {

// Compact text. Never throws: malformed UTF-8 in a string is replaced by U+FFFD.
std::string escribir(const Json& valor);

// A single-precision value in its shortest decimal form (0.1f is written 0.1), null when not finite.
Json f32(float valor);

// A double as a value tree that reads the same as its text: null when not finite.
Json f64(double valor);

// A list of records as an array, each written by its own a_json (found by argument lookup).
template <class T>
Json arreglo(const std::vector<T>& elementos) {
    Json a = Json::array();
    for (const auto& e : elementos) a.push_back(a_json(e));
    return a;
}

template <class T>
Json opcional(const std::optional<T>& valor) {
    return valor ? Json(*valor) : Json(nullptr);
}

// Parses text into a value tree. Fails on malformed text and on a key repeated within one object.
Resultado<Json> leer(std::string_view texto);

// The reader's error texts, around the expected-thing names that records give ("struct Ajustes").
Error error_de_tipo(const Json& hallado, std::string_view esperado);
Error error_falta(std::string_view campo);
Error error_repetido(std::string_view campo);

// The item readers' convention: a missing key or a lookup in a non-object gives null; a text is only
// a JSON string, a flag only a JSON boolean, a list only a JSON array. None of these fails.
const Json& campo(const Json& objeto, std::string_view clave);
std::string texto(const Json& objeto, std::string_view clave);
bool bandera(const Json& objeto, std::string_view clave);
const Json& lista(const Json& objeto, std::string_view clave);
// The value taken over unchanged, null when missing.
Json copia(const Json& objeto, std::string_view clave);

}  // namespace json
}  // namespace kuvo
