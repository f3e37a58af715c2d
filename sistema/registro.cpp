/*
 * Answers registry-style reads and writes on Linux, sending a few fixed names to the system and
 * the rest to a key/value store. The processor name comes from /proc/cpuinfo, and the wallpaper
 * and theme come from the desktop; these checks run before the store is consulted. Each stored
 * registry key is one JSON object under a lower-cased settings key, mapping value names to a type
 * number and base64 bytes. The store is a shared pointer behind a mutex, so usar_datos must run
 * before stored values can be read or written.
 */
#include "sistema/registro.hpp"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "comun/json.hpp"
#include "sistema/datos/registro.hpp"
#include "sistema/datos/valores.hpp"
#include "sistema/fondos.hpp"
#include "sistema/luz_nocturna.hpp"

namespace kuvo::sistema::registro {

namespace {

constexpr std::string_view PREFIJO = "registro:";

std::mutex CERROJO_DATOS;
std::shared_ptr<datos::Datos> DATOS;

// Returns a copy of the pointer, so a caller keeps its store alive even if usar_datos replaces it
// meanwhile, and the mutex is not held during database work.
std::shared_ptr<datos::Datos> almacen() {
    std::lock_guard g(CERROJO_DATOS);
    return DATOS;
}

// Works on single bytes without the locale, so the bytes of accented UTF-8 letters pass unchanged
// and must match exactly.
char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Registry names ignore ASCII case.
bool iguales(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return minuscula(x) == minuscula(y); });
}

std::string en_minusculas(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = minuscula(c);
    return r;
}

// The path is folded here because the store is looked up by exact key: "Software\Foo" and
// "SOFTWARE\foo" both become "registro:software\foo".
std::string clave_de(std::string_view ruta) { return std::string(PREFIJO) + en_minusculas(ruta); }

std::string base64(std::span<const std::uint8_t> bytes) {
    gchar* t = g_base64_encode(bytes.data(), bytes.size());
    std::string r = t;
    g_free(t);
    return r;
}

std::optional<std::vector<std::uint8_t>> de_base64(const std::string& texto) {
    gsize n = 0;
    guchar* b = g_base64_decode(texto.c_str(), &n);
    if (!b && !texto.empty()) return std::nullopt;
    std::vector<std::uint8_t> r(b, b + n);
    g_free(b);
    return r;
}

// A stored value: {"tipo": n, "datos": base64}.
struct Valor {
    std::uint32_t tipo = 0;
    std::vector<std::uint8_t> datos;
};

// Anything that lacks the expected shape reads as none, including a negative or fractional type
// number, so a damaged entry never reaches the typed readers.
std::optional<Valor> valor_de(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto t = j.find("tipo");
    auto d = j.find("datos");
    if (t == j.end() || d == j.end() || !t->is_number_unsigned() || !d->is_string()) return std::nullopt;
    auto bytes = de_base64(d->get<std::string>());
    if (!bytes) return std::nullopt;
    return Valor{t->get<std::uint32_t>(), std::move(*bytes)};
}

// The path was folded when stored, but value names keep their spelling, so they need a scan
// instead of a direct lookup. The first matching name decides, even when its content is malformed.
std::optional<Valor> leer_guardado(std::string_view ruta, std::string_view nombre) {
    auto d = almacen();
    if (!d) return std::nullopt;
    auto clave = datos::leer_valor(*d, clave_de(ruta));
    if (!clave || !clave->is_object()) return std::nullopt;
    for (auto it = clave->begin(); it != clave->end(); ++it)
        if (iguales(it.key(), nombre)) return valor_de(it.value());
    return std::nullopt;
}

// Both names share one desktop setting, so writing either one changes what the other reads.
bool es_tema(std::string_view ruta, std::string_view nombre) {
    return iguales(ruta, CLAVE_TEMA) && (iguales(nombre, "AppsUseLightTheme") || iguales(nombre, "SystemUsesLightTheme"));
}

// 0 while dark is preferred, else 1; none when the desktop in use does not say.
std::optional<std::uint32_t> tema_claro() {
    auto oscuro = pantalla::modo_oscuro_activo();
    if (!oscuro) return std::nullopt;
    return *oscuro ? 0u : 1u;
}

// The static is filled on the first call and kept for the life of the process, an empty result
// included.
std::string leer_procesador_una_vez() {
    static const std::string nombre = nombre_del_procesador();
    return nombre;
}

}  // namespace

void usar_datos(std::shared_ptr<datos::Datos> d) {
    std::lock_guard g(CERROJO_DATOS);
    DATOS = std::move(d);
}

std::string nombre_del_procesador(const std::filesystem::path& raiz) {
    std::ifstream f(raiz / "proc" / "cpuinfo");
    std::string linea;
    while (std::getline(f, linea)) {
        // Splits at the first colon only, so a model name containing colons stays whole.
        auto dos_puntos = linea.find(':');
        if (dos_puntos == std::string::npos) continue;
        std::string_view campo(linea.data(), dos_puntos);
        while (!campo.empty() && (campo.back() == ' ' || campo.back() == '\t')) campo.remove_suffix(1);
        if (campo != "model name") continue;
        std::string_view valor(linea);
        valor.remove_prefix(dos_puntos + 1);
        auto i = valor.find_first_not_of(" \t");
        auto j = valor.find_last_not_of(" \t\r");
        // A blank value must leave here, since substr with npos as its start would throw.
        if (i == std::string_view::npos) return {};
        return std::string(valor.substr(i, j - i + 1));
    }
    return {};
}

// The machine root answers nothing but the processor name and never falls through to the store,
// whose keys do not record a root.
std::optional<std::string> leer_texto(Raiz raiz, std::string_view ruta, std::string_view nombre) {
    if (raiz == Raiz::maquina) {
        if (iguales(ruta, CLAVE_PROCESADOR) && iguales(nombre, VALOR_PROCESADOR)) {
            auto n = leer_procesador_una_vez();
            if (n.empty()) return std::nullopt;
            return n;
        }
        return std::nullopt;
    }
    if (iguales(ruta, CLAVE_ESCRITORIO) && iguales(nombre, VALOR_FONDO)) return pantalla::fondo_actual();
    auto v = leer_guardado(ruta, nombre);
    if (!v || (v->tipo != REG_SZ && v->tipo != REG_EXPAND_SZ)) return std::nullopt;
    // A text ends at its first NUL, as the registry's readers cut it.
    auto fin = std::find(v->datos.begin(), v->datos.end(), std::uint8_t{0});
    return std::string(v->datos.begin(), fin);
}

std::optional<std::uint32_t> leer_dword(std::string_view ruta, std::string_view nombre) {
    if (es_tema(ruta, nombre)) return tema_claro();
    auto v = leer_guardado(ruta, nombre);
    if (!v || v->tipo != REG_DWORD || v->datos.size() != 4) return std::nullopt;
    // The bytes are little-endian: 2C 01 00 00 gives 0x2C + 0x01 * 256 = 300.
    return std::uint32_t(v->datos[0]) | std::uint32_t(v->datos[1]) << 8 | std::uint32_t(v->datos[2]) << 16 |
           std::uint32_t(v->datos[3]) << 24;
}

// Returns the bytes whatever their stored type. The theme is built as a four-byte little-endian
// number, matching what leer_dword reports.
std::optional<std::vector<std::uint8_t>> leer_binario(std::string_view ruta, std::string_view nombre) {
    if (es_tema(ruta, nombre)) {
        auto t = tema_claro();
        if (!t) return std::nullopt;
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(*t), 0, 0, 0};
    }
    auto v = leer_guardado(ruta, nombre);
    if (!v) return std::nullopt;
    return std::move(v->datos);
}

Resultado<void> escribir_valor(std::string_view ruta, std::string_view nombre, std::uint32_t tipo,
                               std::span<const std::uint8_t> datos) {
    if (es_tema(ruta, nombre)) {
        if (tipo != REG_DWORD || datos.size() != 4) return fallo("el tema solo admite un número");
        // Any nonzero byte means light, so 01 00 00 00 turns dark mode off and four zeros turn it
        // on.
        bool claro = datos[0] != 0 || datos[1] != 0 || datos[2] != 0 || datos[3] != 0;
        return pantalla::poner_modo_oscuro(!claro);
    }
    if (iguales(ruta, CLAVE_ESCRITORIO) && iguales(nombre, VALOR_FONDO))
        return fallo("el fondo se cambia con poner_fondo");
    auto d = almacen();
    if (!d) return fallo("no hay dónde guardar el valor");
    Json nuevo = Json::object();
    nuevo["tipo"] = tipo;
    nuevo["datos"] = base64(datos);
    const std::string nombre_propio(nombre);
    // The edit is made on the object handed to the callback, so the key's other values are carried
    // over. A missing or non-object entry starts as an empty object.
    auto r = datos::cambiar_valor(*d, clave_de(ruta), [&](std::optional<Json> viejo) -> Resultado<Json> {
        Json clave = viejo && viejo->is_object() ? std::move(*viejo) : Json::object();
        // The name keeps the spelling it was first written with.
        for (auto it = clave.begin(); it != clave.end(); ++it)
            if (iguales(it.key(), nombre_propio)) {
                it.value() = nuevo;
                return clave;
            }
        clave[nombre_propio] = nuevo;
        return clave;
    });
    if (!r) return fallo(r.error().con_contexto("no se pudo guardar el valor"));
    return {};
}

// No terminating NUL is stored; leer_texto accepts text with or without one.
Resultado<void> escribir_texto(std::string_view ruta, std::string_view nombre, std::string_view texto) {
    return escribir_valor(ruta, nombre, REG_SZ,
                          std::span(reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()));
}

// Lists stored values only, skipping those that do not decode. The theme does not appear through
// escribir_valor, which sends it to the desktop.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> valores(std::string_view ruta) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> lista;
    auto d = almacen();
    if (!d) return lista;
    auto clave = datos::leer_valor(*d, clave_de(ruta));
    if (!clave || !clave->is_object()) return lista;
    for (auto it = clave->begin(); it != clave->end(); ++it)
        if (auto v = valor_de(it.value())) lista.emplace_back(it.key(), std::move(v->datos));
    return lista;
}

// Subkeys are derived from the stored paths, so an intermediate key needs no entry of its own. For
// "Software\Foo", the entry "registro:software\foo\bar\baz" yields "bar". Names come back in lower
// case because the paths were folded.
std::vector<std::string> subclaves(std::string_view ruta) {
    std::vector<std::string> nombres;
    auto d = almacen();
    if (!d) return nombres;
    std::string prefijo = clave_de(ruta);
    // The trailing separator keeps "software\foobar" from counting as a child of "software\foo".
    // An empty path lists the top level, so it takes none.
    if (!ruta.empty()) prefijo += '\\';
    for (const auto& c : datos::claves_con_prefijo(*d, prefijo)) {
        std::string_view resto(c);
        resto.remove_prefix(prefijo.size());
        resto = resto.substr(0, resto.find('\\'));
        if (resto.empty()) continue;
        // Several deeper entries can share one child, which is reported once, in the order first
        // met.
        if (std::find(nombres.begin(), nombres.end(), resto) == nombres.end()) nombres.emplace_back(resto);
    }
    return nombres;
}

// A key with only subkeys counts as present, while one whose values all fail to decode and has no
// subkeys does not.
bool abrir_clave(std::string_view ruta) { return !valores(ruta).empty() || !subclaves(ruta).empty(); }

}  // namespace kuvo::sistema::registro
