// Tool results: the response for each kind of outcome, its instruction text and flags, and the
// read-only test.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "app/herramientas/herramientas.hpp"
#include "comun/diag.hpp"

namespace kuvo::herramientas {

namespace {

// Builds the object the live model reads for each tool outcome, with the two flags for the
// gesture, and tells by name and arguments whether a call only reads. The caller asks
// `es_consulta` while it still holds the arguments and passes the answer on to
// `instruccion_para_resultado` with the outcome. Nothing is kept between calls. The names in this
// table are read-only whatever their arguments.
constexpr std::array<std::string_view, 7> SIEMPRE_CONSULTA = {
    "leer_pantalla", "estado_del_equipo", "buscar_web", "buscar_notas", "leer_nota", "ver_agenda", "buscar_archivos",
};

bool accion_es(const Json& args, std::string_view valor) {
    const Json& a = json::campo(args, "accion");
    return a.is_string() && a.get_ref<const std::string&>() == valor;
}

bool tiene_valor(const Json& args, std::string_view clave) { return !json::campo(args, clave).is_null(); }

Json respuesta(bool ok) {
    Json r = Json::object();
    r["ok"] = ok;
    return r;
}

}  // namespace

bool es_consulta(std::string_view nombre, const Json& args) {
    for (auto n : SIEMPRE_CONSULTA)
        if (nombre == n) return true;
    if (nombre == "volumen") return accion_es(args, "consultar");
    if (nombre == "musica") return accion_es(args, "que_suena");
    // Given fields decide here, not their types: {"valor":40} is a change, while {} or a null
    // `valor` and `cambio` is a question.
    if (nombre == "brillo") return !args.is_object() || (!tiene_valor(args, "valor") && !tiene_valor(args, "cambio"));
    // An unknown name counts as a change, so the live session refuses it in a turn the user did
    // not make.
    return false;
}

RespuestaHerramienta instruccion_para_resultado(std::string_view nombre, Resultado<Salida> desenlace,
                                                bool es_consulta) {
    RespuestaHerramienta r;
    if (!desenlace) {
        std::string texto = desenlace.error().cadena();
        // Logged before `texto` is moved into the response.
        diag::linea("herramienta " + std::string(nombre), texto);
        r.respuesta = respuesta(false);
        r.respuesta["error"] = std::move(texto);
        r.respuesta["nota"] = NOTA_FALLO;
        r.fallo = true;
        return r;
    }
    struct Visita {
        std::string_view nombre;
        bool consulta;
        RespuestaHerramienta& r;

        void operator()(Salida::Texto& s) const {
            std::string_view nota = NOTA_HECHO;
            // The names go before `consulta`: `leer_pantalla` is always read-only and would
            // otherwise get NOTA_CONSULTA.
            if (nombre == "pulsar" || nombre == "escribir_en") nota = NOTA_PULSADO;
            else if (nombre == "leer_pantalla") nota = NOTA_VENTANA;
            else if (consulta) nota = NOTA_CONSULTA;
            r.respuesta = respuesta(true);
            r.respuesta["resultado"] = std::move(s.texto);
            r.respuesta["nota"] = nota;
            r.hecho = !consulta;
        }
        void operator()(Salida::Matiz& s) const {
            r.respuesta = respuesta(true);
            r.respuesta["resultado"] = std::move(s.texto);
            r.respuesta["nota"] = NOTA_MATIZ;
            r.hecho = true;
        }
        // `hecho` stays false, so a structured result brings no gesture.
        void operator()(Salida::Json& s) const {
            r.respuesta = respuesta(true);
            r.respuesta["resultado"] = std::move(s.valor);
            r.respuesta["nota"] = NOTA_NOTAS;
        }
        // Not done, yet not a failure: `ok` is false with both flags down, and the tool's own text
        // serves as the note.
        void operator()(Salida::Instruccion& s) const {
            r.respuesta = respuesta(false);
            r.respuesta["nota"] = std::move(s.texto);
        }
        void operator()(Salida::SinCambio& s) const {
            r.respuesta = respuesta(false);
            r.respuesta["resultado"] = std::move(s.texto);
            r.respuesta["nota"] = NOTA_SIN_CAMBIO;
        }
    };
    std::visit(Visita{nombre, es_consulta, r}, desenlace->valor);
    return r;
}

}  // namespace kuvo::herramientas
