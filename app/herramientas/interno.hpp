#pragma once
// Internal to the tool layer: every dispatched tool's arguments as read, and the arms. Plain types
// only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/herramientas/herramientas.hpp"

namespace kuvo::herramientas {

// One dispatched call as an arm sees it, besides its own arguments.
struct Llamada {
    const App& app;
    std::uint32_t turno = 0;
    std::string_view dicho;  // the user's words of the turn; empty when not known
};

// Each dispatched tool's arguments, read with the readers of the dispatcher's table: texts trimmed,
// raw texts as given, numbers absent or present, booleans with their defaults.
namespace args {
struct Abrir { std::string que; };
struct BuscarEn { std::string donde, que; };
struct ManejarNavegador { std::string accion; };
struct Ventana { std::string accion; };
struct CerrarApp { std::string nombre; };
struct LeerPantalla { std::string filtro; };
struct Pulsar { std::optional<std::uint64_t> numero; std::string texto; };
struct EscribirEn {
    std::optional<std::uint64_t> numero;
    std::string campo;
    std::string texto;  // raw
    bool enviar = false;
};
struct AbrirPanel { std::string panel; };
struct Captura { std::string tipo; };
struct Volumen { std::string accion; std::optional<double> valor; };
struct Brillo { std::optional<double> valor, cambio; };
struct Interruptor { std::string que; bool encender = true; };
struct Musica { std::string accion; };
// `confirmado` is read only for "apagar" and "reiniciar"; false for every other action.
struct Energia { std::string accion; bool confirmado = false; };
struct EstadoDelEquipo {};
struct BuscarNotas { std::string consulta, desde, hasta; };
struct LeerNota { std::int64_t id = 0; };
struct Recordar { std::string regla; };
struct Olvidar { std::string texto; };
struct PonerRecordatorio { std::string texto, cuando; };
struct Agendar { std::string titulo, inicio, fin; std::optional<std::int64_t> aviso_minutos; };
struct VerAgenda { std::string desde, hasta; };
struct QuitarDeAgenda { std::int64_t id = 0; };
struct AnadirTarea { std::string texto; };
struct MarcarTarea { std::string texto; bool hecha = true; };
struct GrabarLlamada { std::string accion; };
struct Anotar { std::string titulo, texto; };
struct RedactarCorreo { std::string para, cc, asunto, cuerpo; };  // asunto and cuerpo raw
struct CrearDocumento { std::string nombre, texto, donde; };     // texto raw
struct EscribirEnDocumento { std::string texto, donde; };        // texto raw
struct BorrarArchivo { std::string que; bool confirmado = false; };
struct AbrirArchivo { std::string nombre; };
struct BuscarArchivos { std::string nombre; };
}  // namespace args

// The 34 dispatched tools: name and argument record, in the dispatcher's table order.
#define KUVO_HERRAMIENTAS_DESPACHADAS(X)              \
    X(abrir, Abrir)                                   \
    X(buscar_en, BuscarEn)                            \
    X(manejar_navegador, ManejarNavegador)            \
    X(ventana, Ventana)                               \
    X(cerrar_app, CerrarApp)                          \
    X(leer_pantalla, LeerPantalla)                    \
    X(pulsar, Pulsar)                                 \
    X(escribir_en, EscribirEn)                        \
    X(abrir_panel, AbrirPanel)                        \
    X(captura, Captura)                               \
    X(volumen, Volumen)                               \
    X(brillo, Brillo)                                 \
    X(interruptor, Interruptor)                       \
    X(musica, Musica)                                 \
    X(energia, Energia)                               \
    X(estado_del_equipo, EstadoDelEquipo)             \
    X(buscar_notas, BuscarNotas)                      \
    X(leer_nota, LeerNota)                            \
    X(recordar, Recordar)                             \
    X(olvidar, Olvidar)                               \
    X(poner_recordatorio, PonerRecordatorio)          \
    X(agendar, Agendar)                               \
    X(ver_agenda, VerAgenda)                          \
    X(quitar_de_agenda, QuitarDeAgenda)               \
    X(anadir_tarea, AnadirTarea)                      \
    X(marcar_tarea, MarcarTarea)                      \
    X(grabar_llamada, GrabarLlamada)                  \
    X(anotar, Anotar)                                 \
    X(redactar_correo, RedactarCorreo)                \
    X(crear_documento, CrearDocumento)                \
    X(escribir_en_documento, EscribirEnDocumento)     \
    X(borrar_archivo, BorrarArchivo)                  \
    X(abrir_archivo, AbrirArchivo)                    \
    X(buscar_archivos, BuscarArchivos)

// Reads one tool's arguments from the call's JSON; never fails.
template <class A>
A leer_argumentos(const Json& args);
#define KUVO_DECLARAR_LECTOR(nombre, Tipo) \
    template <>                            \
    args::Tipo leer_argumentos<args::Tipo>(const Json& args);
KUVO_HERRAMIENTAS_DESPACHADAS(KUVO_DECLARAR_LECTOR)
#undef KUVO_DECLARAR_LECTOR

// The arms, one per dispatched tool, each group in a file of its own (brazos_*.cpp).
namespace brazos {
#define KUVO_DECLARAR_BRAZO(nombre, Tipo) Resultado<Salida> nombre(const Llamada& llamada, const args::Tipo& a);
KUVO_HERRAMIENTAS_DESPACHADAS(KUVO_DECLARAR_BRAZO)
#undef KUVO_DECLARAR_BRAZO
}  // namespace brazos

// The arms the dispatcher calls; a test may replace any of them.
struct Brazos {
#define KUVO_CAMPO_BRAZO(nombre, Tipo) \
    std::function<Resultado<Salida>(const Llamada&, const args::Tipo&)> nombre = brazos::nombre;
    KUVO_HERRAMIENTAS_DESPACHADAS(KUVO_CAMPO_BRAZO)
#undef KUVO_CAMPO_BRAZO
};

// `despachar` over the given arms.
Resultado<Salida> despachar_con(const Brazos& brazos, const App& app, std::string_view nombre, const Json& args,
                                std::uint32_t turno, const std::optional<std::string>& dicho);

}  // namespace kuvo::herramientas
