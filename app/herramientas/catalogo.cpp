// The catalogue's derived forms: the compact declarations of the live session and the list of names.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "app/herramientas/herramientas.hpp"
#include "comun/texto.hpp"

namespace kuvo::herramientas {

namespace {

constexpr std::size_t LARGO_DESCRIPCION = 160;

// Read-only by name: these get no `motivo`.
constexpr std::array<std::string_view, 7> SOLO_LECTURA = {
    "leer_pantalla", "estado_del_equipo", "buscar_web", "buscar_notas", "leer_nota", "ver_agenda", "buscar_archivos",
};

// Goes in after compactar has stripped the parameter descriptions, so in the output of
// `declaraciones` this is the one parameter description left.
constexpr std::string_view DESCRIPCION_MOTIVO =
    "Una frase corta, como mucho 15 palabras: qué te pidió y por qué esta herramienta. No lo pienses de más: el "
    "usuario está esperando.";

// Cuts at the first full stop followed by a space, drops closing full stops, then applies the
// length limit. «Cambia o consulta el volumen del altavoz.» has no such break and only loses its
// last dot.
std::string primera_frase(std::string_view d) {
    // The space matters: the dot in «(.txt)» does not end the sentence.
    if (auto fin = d.find(". "); fin != std::string_view::npos) d = d.substr(0, fin);
    while (!d.empty() && d.back() == '.') d.remove_suffix(1);
    return texto::cortar(d, LARGO_DESCRIPCION);
}

// Only string values count, so a parameter that is itself called `description`, whose value is a
// schema object, survives.
bool es_descripcion_de_texto(const std::string& clave, const Json& valor) {
    return valor.is_string() && clave == "description";
}

// sin_descripciones over a value the caller gives up: done in place.
void quitar_descripciones(Json& v) {
    if (v.is_array()) {
        for (auto& e : v) quitar_descripciones(e);
    } else if (v.is_object()) {
        auto& miembros = v.get_ref<Json::object_t&>();
        // `erase` already returns the next member, so the iterator advances by hand only when
        // nothing was removed.
        for (auto it = miembros.begin(); it != miembros.end();) {
            if (es_descripcion_de_texto(it->first, it->second)) {
                it = miembros.erase(it);
            } else {
                quitar_descripciones(it->second);
                ++it;
            }
        }
    }
}

// Moves the name and parameters out of `entrada`, which must not be read afterwards. A missing
// name or missing parameters become null; a description that is not a string becomes empty text.
Json compactar(Json& entrada) {
    Json d = Json::object();
    const Json& desc = json::campo(entrada, "description");
    std::string corta = desc.is_string() ? primera_frase(desc.get_ref<const std::string&>()) : std::string();
    d["name"] = entrada.is_object() && entrada.contains("name") ? std::move(entrada["name"]) : Json();
    d["description"] = std::move(corta);
    Json parametros;
    if (entrada.is_object() && entrada.contains("parameters")) {
        parametros = std::move(entrada["parameters"]);
        quitar_descripciones(parametros);
    }
    d["parameters"] = std::move(parametros);
    return d;
}

bool solo_lectura(const Json& nombre) {
    if (!nombre.is_string()) return false;
    const auto& n = nombre.get_ref<const std::string&>();
    for (auto s : SOLO_LECTURA)
        if (n == s) return true;
    return false;
}

// Makes `motivo` a required parameter. For `crear_documento`, which has no `required` list, it
// creates ["motivo"]; for `abrir` it extends the list to ["que","motivo"]. Null parameters are
// left as they are.
void anadir_motivo(Json& declaracion) {
    Json& parametros = declaracion["parameters"];
    if (!parametros.is_object()) return;
    Json esquema = Json::object();
    esquema["type"] = "string";
    esquema["description"] = DESCRIPCION_MOTIVO;
    // The index operator inserts a null when `properties` is absent, hence the null check that
    // follows.
    Json& propiedades = parametros["properties"];
    if (propiedades.is_null()) propiedades = Json::object();
    if (propiedades.is_object()) propiedades["motivo"] = std::move(esquema);
    if (auto r = parametros.find("required"); r != parametros.end() && r->is_array()) r->push_back("motivo");
    else parametros["required"] = Json::array({"motivo"});
}

}  // namespace

// `pos` is the caller's cursor: it starts at 0 and ends just past the entry returned, so repeated
// calls walk the catalogue. Entries without a string name are skipped.
std::optional<std::string> siguiente_nombre(const Json& catalogo, std::size_t& pos) {
    if (!catalogo.is_array()) return std::nullopt;
    while (pos < catalogo.size()) {
        const Json& nombre = json::campo(catalogo[pos++], "name");
        if (nombre.is_string()) return nombre.get<std::string>();
    }
    return std::nullopt;
}

Json sin_descripciones(const Json& valor) {
    if (valor.is_array()) {
        Json a = Json::array();
        for (const auto& e : valor) a.push_back(sin_descripciones(e));
        return a;
    }
    if (valor.is_object()) {
        Json o = Json::object();
        for (const auto& [clave, v] : valor.items())
            if (!es_descripcion_de_texto(clave, v)) o.emplace(clave, sin_descripciones(v));
        return o;
    }
    return valor;
}

// Works on a copy because compactar empties its argument. Unlike `declaraciones`, it adds no
// `motivo`.
Json declaracion_para_gemini(const Json& entrada) {
    Json copia = entrada;
    return compactar(copia);
}

Json declaraciones() {
    Json cat = catalogo();
    Json salida = Json::array();
    if (!cat.is_array()) return salida;
    // `cat` is this call's own catalogue, so its entries can be emptied in place.
    for (auto& entrada : cat) {
        Json d = compactar(entrada);
        if (!solo_lectura(d["name"])) anadir_motivo(d);
        salida.push_back(std::move(d));
    }
    return salida;
}

std::vector<std::string> nombres_de_herramientas() {
    const Json cat = catalogo();
    std::vector<std::string> nombres;
    std::size_t pos = 0;
    while (auto n = siguiente_nombre(cat, pos)) nombres.push_back(std::move(*n));
    return nombres;
}

}  // namespace kuvo::herramientas
