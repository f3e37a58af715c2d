#include "app/ajustes.hpp"

namespace kuvo::ajustes {

namespace {

Resultado<std::string> leer_texto(const Json& v) {
    if (!v.is_string()) return std::unexpected(json::error_de_tipo(v, "un texto"));
    return v.get<std::string>();
}

Resultado<double> leer_real(const Json& v) {
    if (!v.is_number()) return std::unexpected(json::error_de_tipo(v, "un número"));
    return v.get<double>();
}

}  // namespace

Json Lugar::a_json() const {
    Json o = Json::object();
    o["nombre"] = nombre;
    o["detalle"] = detalle;
    o["lat"] = json::f64(lat);
    o["lon"] = json::f64(lon);
    return o;
}

Resultado<Lugar> Lugar::desde_json(const Json& valor) {
    if (!valor.is_object()) return std::unexpected(json::error_de_tipo(valor, "struct Lugar"));
    std::optional<std::string> nombre, detalle;
    std::optional<double> lat, lon;
    // Keys in the order given, so the first bad value is the one reported.
    for (auto it = valor.begin(); it != valor.end(); ++it) {
        const std::string& clave = it.key();
        if (clave == "nombre" || clave == "detalle") {
            auto t = leer_texto(*it);
            if (!t) return std::unexpected(t.error());
            (clave == "nombre" ? nombre : detalle) = std::move(*t);
        } else if (clave == "lat" || clave == "lon") {
            auto n = leer_real(*it);
            if (!n) return std::unexpected(n.error());
            (clave == "lat" ? lat : lon) = *n;
        }
    }
    if (!nombre) return std::unexpected(json::error_falta("nombre"));
    if (!detalle) return std::unexpected(json::error_falta("detalle"));
    if (!lat) return std::unexpected(json::error_falta("lat"));
    if (!lon) return std::unexpected(json::error_falta("lon"));
    return Lugar{std::move(*nombre), std::move(*detalle), *lat, *lon};
}

Json Ajustes::a_valor_json() const {
    Json o = Json::object();
    o["color"] = color;
    o["voz"] = voz;
    o["lugar"] = lugar ? lugar->a_json() : Json(nullptr);
    return o;
}

std::string Ajustes::a_texto_json() const { return json::escribir(a_valor_json()); }

Resultado<Ajustes> Ajustes::desde_texto_json(std::string_view texto) {
    // json::leer already refuses a key repeated within one object.
    auto leido = json::leer(texto);
    if (!leido) return std::unexpected(std::move(leido.error()));
    const Json& valor = *leido;
    if (!valor.is_object()) return std::unexpected(json::error_de_tipo(valor, "struct Ajustes"));
    Ajustes a;
    for (auto it = valor.begin(); it != valor.end(); ++it) {
        const std::string& clave = it.key();
        if (clave == "color" || clave == "voz") {
            auto t = leer_texto(*it);
            if (!t) return std::unexpected(t.error());
            (clave == "color" ? a.color : a.voz) = std::move(*t);
        } else if (clave == "lugar") {
            if (it->is_null()) {
                a.lugar.reset();
                continue;
            }
            auto l = Lugar::desde_json(*it);
            if (!l) return std::unexpected(l.error());
            a.lugar = std::move(*l);
        }
    }
    return a;
}

}  // namespace kuvo::ajustes
