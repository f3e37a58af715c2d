/*
 * Picks hook commands and questions out of Claude Code's JSON, and reduces user names to plain
 * ASCII. The readers that take a position go one item a call: the caller keeps the position,
 * starts it at zero and must not change the JSON in between. orden_instalada selects groups with
 * es_nuestro_gancho and takes paths with primer_token, while leer_pregunta runs leer_opcion to its
 * end for each question.
 */
#include "app/claude/claude.hpp"

namespace kuvo::claude {

std::string filtrar_usuario(std::string_view texto) {
    std::string salida;
    // Byte-wise is exact: every kept character is ASCII, and no byte of a multi-byte sequence is.
    for (char b : texto) {
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '-')
            salida.push_back(b);
    }
    // "José-1" gives "Jos-1"; a name without any kept character gives an empty text.
    return salida;
}

std::optional<std::string> primer_token(std::string_view orden) {
    if (orden.empty() || orden.front() != '"') return std::nullopt;
    const std::string_view resto = orden.substr(1);
    // `"/opt/a b/kuvo" --claude-hook Stop` gives /opt/a b/kuvo, space included; `""` gives an
    // empty path, which is not the same as none.
    return std::string(resto.substr(0, resto.find('"')));
}

bool es_nuestro_gancho(const Json& grupo) {
    for (const Json& entrada : json::lista(grupo, "hooks")) {
        const Json& orden = json::campo(entrada, "command");
        if (orden.is_string() && orden.get_ref<const std::string&>().find("--claude-hook") != std::string::npos)
            return true;
    }
    return false;
}

std::optional<std::string> orden_instalada(const Json& ganchos, PosicionDeGanchos& pos) {
    if (!ganchos.is_object()) return std::nullopt;
    const auto& eventos = ganchos.get_ref<const Json::object_t&>();
    // Moving to the next event resets the inner positions, or its first groups would be skipped.
    // Indexing from begin() needs an object_t with random-access iterators.
    for (; pos.evento < eventos.size(); ++pos.evento, pos.grupo = 0, pos.entrada = 0) {
        const Json& grupos = (eventos.begin() + static_cast<std::ptrdiff_t>(pos.evento))->second;
        if (!grupos.is_array()) continue;
        for (; pos.grupo < grupos.size(); ++pos.grupo, pos.entrada = 0) {
            const Json& grupo = grupos[pos.grupo];
            if (!es_nuestro_gancho(grupo)) continue;
            const Json& entradas = json::lista(grupo, "hooks");
            while (pos.entrada < entradas.size()) {
                // The position moves on before the return, so the next call resumes at the
                // following entry of the same group.
                const Json& orden = json::campo(entradas[pos.entrada++], "command");
                if (!orden.is_string()) continue;
                if (auto ruta = primer_token(orden.get_ref<const std::string&>())) return ruta;
            }
        }
    }
    return std::nullopt;
}

std::optional<Json> leer_pregunta(const Json& preguntas, std::size_t& pos) {
    if (!preguntas.is_array() || pos >= preguntas.size()) return std::nullopt;
    // Moves on whatever the element holds, so a malformed one cannot stall the caller's loop.
    const Json& p = preguntas[pos++];
    Json opciones = Json::array();
    const Json& lista = json::lista(p, "options");
    std::size_t i = 0;
    while (auto o = leer_opcion(lista, i)) opciones.push_back(std::move(*o));
    return Json{{"pregunta", json::copia(p, "question")},
                {"cabecera", json::copia(p, "header")},
                {"opciones", std::move(opciones)},
                {"varias", json::bandera(p, "multiSelect")}};
}

std::optional<Json> leer_opcion(const Json& opciones, std::size_t& pos) {
    // This none at the end of the list is what stops the loop in leer_pregunta.
    if (!opciones.is_array() || pos >= opciones.size()) return std::nullopt;
    const Json& o = opciones[pos++];
    return Json{{"etiqueta", json::copia(o, "label")}, {"descripcion", json::copia(o, "description")}};
}

}  // namespace kuvo::claude
