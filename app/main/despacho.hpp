#pragma once
// The command dispatcher: every `invoke` of the pages arrives here as a command name, its named
// arguments and a reply. Commands run at once on the calling thread, as runtime tasks, or as
// runtime tasks whose body runs on the blocking pool.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/ajustes.hpp"
#include "comun/error.hpp"
#include "comun/json.hpp"

namespace kuvo::estado {
struct AppState;
}
namespace kuvo::voz {
struct Voz;
}
namespace kuvo::notas {
struct Notas;
}
namespace kuvo::llamadas {
struct Llamadas;
}
namespace kuvo::plataforma::shell {
class Aplicacion;
}

namespace kuvo::main {

// What a command rejects with while its body is not part of the program yet.
inline constexpr std::string_view SIN_PROGRAMA = "el programa no está en marcha";

// The arguments of a call: the JSON object the page wrote, or raw bytes.
using Bytes = std::vector<std::uint8_t>;
using Cuerpo = std::variant<Json, Bytes>;

// ok: the result as JSON text. Otherwise the rejection text, which the bridge sends as a JSON string.
struct Respuesta {
    bool ok = false;
    std::string valor;
};
// Called exactly once per call, on whichever thread the command ends.
using Responder = std::function<void(Respuesta)>;

// The shared state registered with the application and the application handle, looked up by the
// commands that declare them.
struct Gestionados {
    std::shared_ptr<estado::AppState> estado = {};
    std::shared_ptr<voz::Voz> voz = {};
    std::shared_ptr<notas::Notas> notas = {};
    std::shared_ptr<llamadas::Llamadas> llamadas = {};
    std::shared_ptr<plataforma::shell::Aplicacion> app = {};
};

enum class Modo { sincrono, asincrono, bloqueante };

// The argument kinds.
enum class Tipo {
    texto,
    texto_o_nada,
    bandera,
    bandera_o_nada,
    entero,          // i64
    sin_signo,       // u64
    cuenta_o_nada,   // u32
    numero,
    numero_o_nada,
    enteros,
    textos,
    puntos,
    items,
    respuestas,      // an object, kept as it is
    lugar_o_nada,
};

// Declared state, in the order the command declares it; `app` is always there.
enum class Declara { estado, voz, notas, llamadas, app };

using Punto = std::array<double, 2>;
// A launcher item: kind and id.
using Item = std::pair<std::string, std::string>;

// One read argument; std::monostate is "none" for the optional kinds.
using Valor = std::variant<std::monostate, std::string, bool, std::int64_t, std::uint64_t, std::uint32_t, double,
                           std::vector<std::int64_t>, std::vector<std::string>, std::vector<Punto>,
                           std::vector<Item>, Json, ajustes::Lugar>;

// What a command's body gets: its declared state and its arguments in declared order.
struct Entrada {
    std::string_view comando = {};
    std::shared_ptr<estado::AppState> estado = {};
    std::shared_ptr<voz::Voz> voz = {};
    std::shared_ptr<notas::Notas> notas = {};
    std::shared_ptr<llamadas::Llamadas> llamadas = {};
    std::shared_ptr<plataforma::shell::Aplicacion> app = {};
    std::vector<Valor> argumentos = {};

    template <class T>
    const T& arg(std::size_t i) const {
        return std::get<T>(argumentos[i]);
    }
    template <class T>
    std::optional<T> opcional(std::size_t i) const {
        if (std::holds_alternative<std::monostate>(argumentos[i])) return std::nullopt;
        return std::get<T>(argumentos[i]);
    }
};

// Sync and pool bodies. A value (null for nothing) resolves, an error rejects with its message.
using CuerpoDirecto = std::function<Resultado<Json>(const Entrada&)>;
// Async bodies call `listo` once, from any thread, when their work is done; they copy what they
// keep of the Entrada, which lives only for the call of the body.
using Listo = std::function<void(Resultado<Json>)>;
using CuerpoAsincrono = std::function<void(const Entrada&, Listo listo)>;

struct Parametro {
    std::string_view clave;
    Tipo tipo;
};

struct Comando {
    std::string_view nombre;
    Modo modo;
    std::vector<Declara> estados;
    std::vector<Parametro> parametros;
    CuerpoDirecto directo = {};      // the body of sincrono and bloqueante rows
    CuerpoAsincrono asincrono = {};  // the body of asincrono rows
};

// Every command the pages can call.
const std::vector<Comando>& catalogo();

// Handled (true) for the catalogue's names, also when the command then rejects the call; false for
// any other name, without answering.
bool invoke_handler(const Gestionados& estados, std::string_view nombre, Cuerpo argumentos, Responder responder);

// invoke_handler, answering a name it does not know with "Command {} not found".
void despachar(const Gestionados& estados, std::string_view nombre, Cuerpo argumentos, Responder responder);

// Runs one command as the dispatcher does once it has found it; the command must outlive the call.
void ejecutar(const Comando& comando, const Gestionados& estados, Cuerpo argumentos, Responder responder);

// Reads one argument of a kind from its value, null when the key is absent: the value, or the
// reason it cannot be read (missing keys excepted, which the caller words).
Resultado<Valor> leer_argumento(Tipo tipo, const Json* valor);

// Whether KUVO_PRUEBA is set, to any value.
bool en_pruebas();

}  // namespace kuvo::main
