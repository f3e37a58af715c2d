// The dispatcher: the exact name match over the 34 dispatched tools, the argument readers, and each
// tool's arguments read before its arm runs.

#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "app/herramientas/interno.hpp"
#include "comun/texto.hpp"

namespace kuvo::herramientas {

// ---- Readers ----

std::string arg_texto(const Json& args, std::string_view clave) {
    // A value of another type, such as the number 5, is not converted and reads as an empty
    // string.
    const Json& v = json::campo(args, clave);
    if (!v.is_string()) return {};
    return std::string(texto::recortar(v.get_ref<const std::string&>()));
}

// Keeps blanks and line breaks at both ends, for text whose exact form matters.
std::string arg_texto_crudo(const Json& args, std::string_view clave) {
    const Json& v = json::campo(args, clave);
    if (!v.is_string()) return {};
    return v.get<std::string>();
}

// Accepts non-negative integers: -1 and 3.0 both give none. The unsigned test comes first because
// is_number_integer is also true for unsigned values, and those above the signed maximum would not
// survive the signed read below.
std::optional<std::uint64_t> arg_control(const Json& args, std::string_view clave) {
    const Json& v = json::campo(args, clave);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

// Takes integers and fractions alike, so 50 becomes 50.0, but the string "50" gives none.
std::optional<double> arg_numero(const Json& args, std::string_view clave) {
    const Json& v = json::campo(args, clave);
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

std::optional<std::int64_t> arg_entero(const Json& args, std::string_view clave) {
    const Json& v = json::campo(args, clave);
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        // Without this check 9223372036854775808, one above the signed maximum, would turn into a
        // negative number.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// Strings and numbers do not count as flags: "true" or 1 yields `defecto`.
bool arg_bandera(const Json& args, std::string_view clave, bool defecto) {
    const Json& v = json::campo(args, clave);
    return v.is_boolean() ? v.get<bool>() : defecto;
}

// ---- Each tool's arguments ----

namespace {
std::string t(const Json& a, std::string_view k) { return arg_texto(a, k); }
std::string crudo(const Json& a, std::string_view k) { return arg_texto_crudo(a, k); }
}  // namespace

// clang-format off
template <> args::Abrir leer_argumentos(const Json& a) { return {t(a, "que")}; }
// These readers fill their structs by position. Where neighbouring fields have the same type, as
// here, a swapped order would still compile, so it must follow the declaration in args.
template <> args::BuscarEn leer_argumentos(const Json& a) { return {t(a, "donde"), t(a, "que")}; }
template <> args::ManejarNavegador leer_argumentos(const Json& a) { return {t(a, "accion")}; }
template <> args::Ventana leer_argumentos(const Json& a) { return {t(a, "accion")}; }
template <> args::CerrarApp leer_argumentos(const Json& a) { return {t(a, "nombre")}; }
template <> args::LeerPantalla leer_argumentos(const Json& a) { return {t(a, "filtro")}; }
// The number stays optional, so the arm can tell a missing control from control 0.
template <> args::Pulsar leer_argumentos(const Json& a) { return {arg_control(a, "numero"), t(a, "texto")}; }
template <> args::EscribirEn leer_argumentos(const Json& a) {
    // The text to type is read raw, so its outer blanks survive, and nothing is sent unless
    // `enviar` is a real true.
    return {arg_control(a, "numero"), t(a, "campo"), crudo(a, "texto"), arg_bandera(a, "enviar", false)};
}
template <> args::AbrirPanel leer_argumentos(const Json& a) { return {t(a, "panel")}; }
template <> args::Captura leer_argumentos(const Json& a) { return {t(a, "tipo")}; }
template <> args::Volumen leer_argumentos(const Json& a) { return {t(a, "accion"), arg_numero(a, "valor")}; }
template <> args::Brillo leer_argumentos(const Json& a) { return {arg_numero(a, "valor"), arg_numero(a, "cambio")}; }
// Switching on is the default, so a call that gives no boolean means "encender".
template <> args::Interruptor leer_argumentos(const Json& a) { return {t(a, "que"), arg_bandera(a, "encender", true)}; }
template <> args::Musica leer_argumentos(const Json& a) { return {t(a, "accion")}; }
template <> args::Energia leer_argumentos(const Json& a) {
    args::Energia e{t(a, "accion")};
    // The flag is read just for the two actions that retener_energia puts through its second gate;
    // for others it keeps the struct's own default.
    if (e.accion == "apagar" || e.accion == "reiniciar") e.confirmado = arg_bandera(a, "confirmado", false);
    return e;
}
template <> args::EstadoDelEquipo leer_argumentos(const Json&) { return {}; }
template <> args::BuscarNotas leer_argumentos(const Json& a) { return {t(a, "consulta"), t(a, "desde"), t(a, "hasta")}; }
// An id that is no integer or does not fit becomes 0, while a negative one passes through
// unchanged, so the arm has to cope with both.
template <> args::LeerNota leer_argumentos(const Json& a) { return {arg_entero(a, "id").value_or(0)}; }
template <> args::Recordar leer_argumentos(const Json& a) { return {t(a, "regla")}; }
template <> args::Olvidar leer_argumentos(const Json& a) { return {t(a, "texto")}; }
template <> args::PonerRecordatorio leer_argumentos(const Json& a) { return {t(a, "texto"), t(a, "cuando")}; }
template <> args::Agendar leer_argumentos(const Json& a) {
    // The warning minutes stay optional, which keeps an explicit 0 distinct from no value.
    return {t(a, "titulo"), t(a, "inicio"), t(a, "fin"), arg_entero(a, "aviso_minutos")};
}
template <> args::VerAgenda leer_argumentos(const Json& a) { return {t(a, "desde"), t(a, "hasta")}; }
template <> args::QuitarDeAgenda leer_argumentos(const Json& a) { return {arg_entero(a, "id").value_or(0)}; }
template <> args::AnadirTarea leer_argumentos(const Json& a) { return {t(a, "texto")}; }
// Without a boolean the task is taken as done; reopening one needs an explicit false.
template <> args::MarcarTarea leer_argumentos(const Json& a) { return {t(a, "texto"), arg_bandera(a, "hecha", true)}; }
template <> args::GrabarLlamada leer_argumentos(const Json& a) { return {t(a, "accion")}; }
template <> args::Anotar leer_argumentos(const Json& a) { return {t(a, "titulo"), t(a, "texto")}; }
template <> args::RedactarCorreo leer_argumentos(const Json& a) {
    // Addresses are trimmed, while subject and body are passed exactly as given.
    return {t(a, "para"), t(a, "cc"), crudo(a, "asunto"), crudo(a, "cuerpo")};
}
template <> args::CrearDocumento leer_argumentos(const Json& a) { return {t(a, "nombre"), crudo(a, "texto"), t(a, "donde")}; }
template <> args::EscribirEnDocumento leer_argumentos(const Json& a) { return {crudo(a, "texto"), t(a, "donde")}; }
// Defaults to false, the value with which retener_borrado holds the deletion back.
template <> args::BorrarArchivo leer_argumentos(const Json& a) { return {t(a, "que"), arg_bandera(a, "confirmado", false)}; }
template <> args::AbrirArchivo leer_argumentos(const Json& a) { return {t(a, "nombre")}; }
template <> args::BuscarArchivos leer_argumentos(const Json& a) { return {t(a, "nombre")}; }
// clang-format on

// ---- Dispatch ----

namespace {

using Correr = Resultado<Salida> (*)(const Brazos&, const Llamada&, const Json&);

// A plain function pointer is enough because the lambdas in the rows capture nothing, and it lets
// the whole table be constexpr.
struct Fila {
    std::string_view nombre;
    Correr correr;
};

// The same token becomes the name looked up and the Brazos member called, so the two cannot drift
// apart; renaming the member renames the tool. The arguments are read before the arm's body
// starts. The trailing comma lets the tool list expand straight into the array initialiser.
#define KUVO_FILA(nombre, Tipo)                                                         \
    Fila{#nombre, [](const Brazos& b, const Llamada& l, const Json& a) -> Resultado<Salida> { \
             return b.nombre(l, leer_argumentos<args::Tipo>(a));                         \
         }},
constexpr std::array TABLA = {KUVO_HERRAMIENTAS_DESPACHADAS(KUVO_FILA)};
#undef KUVO_FILA
// Adding or removing a tool stops the build until this count is updated.
static_assert(TABLA.size() == 34);

// Built on the first call and then shared by every dispatch through despachar.
const Brazos& brazos_del_programa() {
    static const Brazos b;
    return b;
}

}  // namespace

// Finds the tool by exact, case-sensitive name and runs its arm on the given arms, so a caller can
// supply its own set. An unknown name returns an error and runs nothing.
Resultado<Salida> despachar_con(const Brazos& brazos, const App& app, std::string_view nombre, const Json& args,
                                std::uint32_t turno, const std::optional<std::string>& dicho) {
    // Names are 5 to 21 bytes: anything else matches nothing without a comparison.
    if (nombre.size() >= 5 && nombre.size() <= 21) {
        // A new tool whose name falls outside the length bounds above would never be found, so
        // they must be widened along with the table.
        for (const Fila& f : TABLA) {
            if (f.nombre != nombre) continue;
            // Missing words become an empty view, so arms cannot tell them from empty ones.
            // Otherwise the view points into the caller's string and must not be kept after the
            // call.
            const Llamada llamada{app, turno, dicho ? std::string_view(*dicho) : std::string_view()};
            return f.correr(brazos, llamada, args);
        }
    }
    return fallo("herramienta desconocida: " + std::string(nombre));
}

Resultado<Salida> despachar(const App& app, std::string_view nombre, const Json& args, std::uint32_t turno,
                            const std::optional<std::string>& dicho) {
    return despachar_con(brazos_del_programa(), app, nombre, args, turno, dicho);
}

}  // namespace kuvo::herramientas
