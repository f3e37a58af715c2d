// The tool runner: the two network tools on their own roads, every other name on the blocking pool
// through the dispatcher; every outcome becomes one response.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/acciones/video.hpp"
#include "app/estado/estado.hpp"
#include "app/herramientas/interno.hpp"
#include "app/isla.hpp"
#include "app/main/despacho.hpp"
#include "app/web.hpp"
#include "comun/diag.hpp"

namespace kuvo::herramientas {

namespace {

// The answer of a road a caller left out.
Error no_disponible() { return Error(std::string(main::SIN_PROGRAMA)); }

// What the pool job hands back: the dispatcher's outcome whole, causes and kind included.
struct Desenlace {
    Resultado<Salida> valor;
};

using AbrirPanel = std::function<void(const App&, std::string_view)>;

RespuestaHerramienta respuesta_de_busqueda(const AbrirPanel& abrir_panel, const App& app, Resultado<Json> r) {
    RespuestaHerramienta salida;
    Json& o = salida.respuesta;
    if (r) {
        o["ok"] = true;
        o["resultado"] = std::move(*r);
        o["nota"] = NOTA_FUENTES;
        return salida;
    }
    salida.fallo = true;
    o["ok"] = false;
    if (r.error().como<SinClave>()) {
        if (abrir_panel) abrir_panel(app, "clave");
        o["nota"] = NOTA_SIN_CLAVE;
        return salida;
    }
    std::string texto = r.error().cadena();
    diag::linea("herramienta buscar_web", texto);
    o["error"] = std::move(texto);
    o["nota"] = NOTA_FALLO;
    return salida;
}

// The description of a road that threw before it could answer.
Error fallo_del_camino() { return Error(estado::descripcion_de_fallo(0, std::current_exception())); }

// Runs a network road with its text argument. Its first answer counts, from whichever thread; a
// throw before it answered is that answer, and a missing road is not available.
template <class T, class Camino, class F>
void por_el_camino(const Camino& camino, const App& app, std::string texto, F responder) {
    struct UnaVez {
        std::atomic<bool> hecha{false};
        F responder;
        explicit UnaVez(F f) : responder(std::move(f)) {}
    };
    auto una = std::make_shared<UnaVez>(std::move(responder));
    auto responder_una_vez = [una](Resultado<T> r) {
        if (!una->hecha.exchange(true)) una->responder(std::move(r));
    };
    if (!camino) return responder_una_vez(std::unexpected(no_disponible()));
    try {
        camino(app, std::move(texto), responder_una_vez);
    } catch (...) {
        responder_una_vez(std::unexpected(fallo_del_camino()));
    }
}

void buscar_web(const Caminos& caminos, const App& app, const Json& args, Responder listo) {
    // The road may answer after the caller's roads are gone: keep what the answer needs.
    auto responder = [abrir_panel = caminos.abrir_panel, app, listo = std::move(listo)](Resultado<Json> r) {
        listo(respuesta_de_busqueda(abrir_panel, app, std::move(r)));
    };
    por_el_camino<Json>(caminos.buscar_web, app, arg_texto(args, "consulta"), std::move(responder));
}

void poner_video(const Caminos& caminos, const App& app, const Json& args, Responder listo) {
    auto responder = [listo = std::move(listo)](Resultado<std::string> r) {
        Resultado<Salida> desenlace = r ? Resultado<Salida>(Salida::Texto{std::move(*r)})
                                        : Resultado<Salida>(std::unexpected(std::move(r.error())));
        listo(instruccion_para_resultado("poner_video", std::move(desenlace), false));
    };
    por_el_camino<std::string>(caminos.poner_video, app, arg_texto(args, "que"), std::move(responder));
}

// A network road's request on the blocking pool, its outcome whole: causes and kind (SinClave)
// included, which the pool's own answer would keep only the outermost message of.
template <class T, class F>
void por_el_pool(F trabajo, std::function<void(Resultado<T>)> listo) {
    struct Entero {
        Resultado<T> valor;
    };
    estado::bloqueante([trabajo = std::move(trabajo)]() mutable { return Entero{trabajo()}; },
                       [listo = std::move(listo)](Resultado<Entero> r) {
                           listo(r ? std::move(r->valor) : Resultado<T>(std::unexpected(std::move(r.error()))));
                       });
}

}  // namespace

const Caminos& caminos() {
    static const Caminos c{
        // The shared client blocks, so both requests wait on the pool, never on a runtime worker.
        .buscar_web =
            [](const App& app, std::string consulta, std::function<void(Resultado<Json>)> listo) {
                if (!app.estado) return listo(fallo("no hay cliente HTTP"));
                por_el_pool<Json>([cliente = app.estado->cliente, consulta = std::move(consulta)] {
                    return web::buscar_web(cliente, consulta);
                }, std::move(listo));
            },
        .poner_video =
            [](const App& app, std::string que, std::function<void(Resultado<std::string>)> listo) {
                if (!app.estado) return listo(fallo("no hay cliente HTTP"));
                por_el_pool<std::string>([cliente = app.estado->cliente, que = std::move(que)] {
                    return acciones::poner_video(cliente, que);
                }, std::move(listo));
            },
        .abrir_panel =
            [](const App& app, std::string_view panel) {
                if (app.app) isla::abrir_panel(*app.app, panel);
            },
        .despachar = despachar,
    };
    return c;
}

void ejecutar_con(const Caminos& caminos, const App& app, std::string_view nombre, Json args,
                  std::optional<std::string> dicho, std::uint32_t turno, Responder listo) {
    if (nombre == "buscar_web") return buscar_web(caminos, app, args, std::move(listo));
    if (nombre == "poner_video") return poner_video(caminos, app, args, std::move(listo));

    // Read before the hand-over, so the arguments move into the job.
    const bool consulta = es_consulta(nombre, args);
    // Two copies of the name, made before the call: its arguments are built in no fixed order.
    std::string para_el_trabajo(nombre);
    std::string para_la_respuesta(nombre);
    estado::bloqueante(
        [despachar = caminos.despachar, app, nombre = std::move(para_el_trabajo), args = std::move(args),
         dicho = std::move(dicho), turno]() {
            if (!despachar) return Desenlace{std::unexpected(no_disponible())};
            return Desenlace{despachar(app, nombre, args, turno, dicho)};
        },
        [nombre = std::move(para_la_respuesta), consulta, listo = std::move(listo)](Resultado<Desenlace> r) mutable {
            Resultado<Salida> desenlace = r ? std::move(r->valor) : Resultado<Salida>(std::unexpected(std::move(r.error())));
            listo(instruccion_para_resultado(nombre, std::move(desenlace), consulta));
        });
}

void ejecutar(const App& app, std::string_view nombre, Json args, std::optional<std::string> dicho,
              std::uint32_t turno, Responder listo) {
    ejecutar_con(caminos(), app, nombre, std::move(args), std::move(dicho), turno, std::move(listo));
}

}  // namespace kuvo::herramientas
