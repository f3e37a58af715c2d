// The websocket connection of the live session: opening it, and the writer and reader tasks.

#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdio>
#include <string_view>

#include "app/estado/asio.hpp"
#include "app/live/live.hpp"

namespace kuvo::live {

namespace detalle {

// An Asio channel that is closed refuses its buffered items too, so the end of the senders travels
// as an item of its own (none) behind what they queued, and the writer drains up to it.
struct Emisor {
    estado::Cola<std::optional<MensajeCliente>> cola;
    ~Emisor() { cola.enviar(std::nullopt); }
};

// The receiver gone: the reader's later events are refused and dropped.
struct Receptor {
    estado::Cola<EventoSesion> cola;
    std::atomic<bool> terminado = false;  // Cerrada was handed out: nothing follows
    ~Receptor() { cola.cerrar(); }
};

}  // namespace detalle

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::string_view RUTA = "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent";
constexpr const char* SIN_CONEXION = "no se pudo conectar con Gemini Live";

using Flujo = websocket::stream<ssl::stream<tcp::socket>>;

struct Enlace {
    ssl::context tls;
    Flujo ws;
    tcp::resolver resolutor;
    // A closing handshake started by the writer ends the pending read early; the reader then waits
    // for the handshake's outcome to learn the server's answer.
    bool cerrando = false;
    std::optional<error_code> cierre;
    asio::steady_timer aviso;

    Enlace(const asio::any_io_executor& ex, ssl::context contexto)
        : tls(std::move(contexto)), ws(ex, tls), resolutor(ex), aviso(ex, asio::steady_timer::time_point::max()) {}
};

// A deadline for the waits of opening a connection: when it passes, the socket is closed, so the
// pending operation ends with an error. Everything runs on the connection's strand.
struct Plazo {
    enum class Estado { armado, vencido, desarmado };
    std::shared_ptr<asio::steady_timer> reloj;
    std::shared_ptr<Estado> estado;

    Plazo(const asio::any_io_executor& ex, std::chrono::milliseconds duracion, std::shared_ptr<Enlace> enlace)
        : reloj(std::make_shared<asio::steady_timer>(ex, duracion)), estado(std::make_shared<Estado>(Estado::armado)) {
        reloj->async_wait([reloj = reloj, estado = estado, enlace = std::move(enlace)](error_code ec) {
            if (ec || *estado != Estado::armado) return;
            *estado = Estado::vencido;
            error_code ignorado;
            enlace->resolutor.cancel();
            beast::get_lowest_layer(enlace->ws).close(ignorado);
        });
    }

    // True when it had already passed.
    bool desarmar() {
        if (*estado == Estado::armado) {
            *estado = Estado::desarmado;
            reloj->cancel();
        }
        return *estado == Estado::vencido;
    }
};

std::string motivo_de(const Flujo& ws) {
    const auto& motivo = ws.reason().reason;
    return std::string(motivo.data(), motivo.size());
}

std::string descripcion_de_tiempo() { return error_code(beast::error::timeout).message(); }

// The key is sent as it is; only bytes that cannot stand in a query value are escaped, so a
// malformed key cannot add to the request line or to the query.
std::string codificar_clave(std::string_view clave) {
    std::string salida;
    salida.reserve(clave.size());
    for (unsigned char c : clave) {
        bool libre = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~';
        if (libre) {
            salida.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            salida += hex;
        }
    }
    return salida;
}

bool es_direccion_ip(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

std::string cabecera_host(const Destino& d) {
    std::string host = d.host;
    if (es_direccion_ip(host) && host.find(':') != std::string::npos) host = "[" + host + "]";
    return d.puerto == "443" ? host : host + ":" + d.puerto;
}

Error sin_conexion(std::string descripcion) { return Error(std::move(descripcion)).con_contexto(SIN_CONEXION); }

Resultado<ssl::context> contexto_tls(const Destino& d) {
    ssl::context tls(ssl::context::tls_client);
    error_code ec;
    if (d.autoridades) tls.load_verify_file(*d.autoridades, ec);
    else tls.set_default_verify_paths(ec);
    if (!ec) tls.set_verify_mode(ssl::verify_peer, ec);
    if (ec) return std::unexpected(sin_conexion(ec.message()));
    return tls;
}

// ---- Writer and reader ----

estado::Tarea<void> escribir_mensajes(std::shared_ptr<Enlace> enlace, estado::Cola<std::optional<MensajeCliente>> cola) {
    auto& ws = enlace->ws;
    try {
        for (;;) {
            auto item = co_await cola.recibir();
            if (!item || !*item) break;  // every sending handle is gone
            auto& mensaje = **item;
            if (auto* j = std::get_if<MensajeCliente::Json>(&mensaje.contenido)) {
                std::string texto = texto_de_marco(std::move(j->valor));
                ws.text(true);
                auto [ec, n] = co_await ws.async_write(asio::buffer(texto), asio::as_tuple(asio::use_awaitable));
                if (ec) break;
            } else {
                // The close carries no status code and no reason.
                enlace->cerrando = true;
                auto [ec] = co_await ws.async_close(websocket::close_reason{}, asio::as_tuple(asio::use_awaitable));
                enlace->cierre = ec;
                enlace->aviso.cancel();
                break;
            }
        }
    } catch (...) {
        // Only an allocation failure gets here; the writer ends as after a failed write.
    }
    cola.cerrar();
}

void leer_uno(beast::flat_buffer& buffer, const estado::Cola<EventoSesion>& cola) {
    std::string_view texto(static_cast<const char*>(buffer.cdata().data()), buffer.size());
    Json mensaje = json::leer(texto).value_or(Json(nullptr));
    buffer.consume(buffer.size());
    for (auto& evento : leer_mensaje(mensaje)) cola.enviar(std::move(evento));
}

// The end of a connection that the writer closed: the server's reason, or why the handshake failed.
estado::Tarea<std::optional<std::string>> fin_del_cierre(Enlace& enlace) {
    if (!enlace.cierre) co_await enlace.aviso.async_wait(asio::as_tuple(asio::use_awaitable));
    std::string motivo = motivo_de(enlace.ws);
    if (!motivo.empty()) co_return motivo;
    if (enlace.cierre && *enlace.cierre && *enlace.cierre != websocket::error::closed) co_return enlace.cierre->message();
    co_return std::nullopt;
}

estado::Tarea<void> leer_mensajes(std::shared_ptr<Enlace> enlace, estado::Cola<EventoSesion> cola) {
    auto& ws = enlace->ws;
    beast::flat_buffer buffer;
    try {
        for (;;) {
            // Text and binary messages alike carry JSON; pings are answered by the stream itself.
            auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec && enlace->cerrando) {
                if (auto motivo = co_await fin_del_cierre(*enlace)) cola.enviar({EventoSesion::Error{std::move(*motivo)}});
                break;
            }
            if (ec == websocket::error::closed) {
                std::string motivo = motivo_de(ws);
                if (!motivo.empty()) cola.enviar({EventoSesion::Error{std::move(motivo)}});
                break;
            }
            if (ec == asio::error::eof) break;  // the stream ended
            if (ec) {
                cola.enviar({EventoSesion::Error{ec.message()}});
                break;
            }
            leer_uno(buffer, cola);
        }
    } catch (const std::exception& e) {
        cola.enviar({EventoSesion::Error{e.what()}});
    } catch (...) {
        cola.enviar({EventoSesion::Error{"error"}});
    }
    cola.enviar({EventoSesion::Cerrada{}});
}

// ---- Opening ----

// The outcome of the wait for the server's first message.
Resultado<void> primera_respuesta(bool vencido, bool control, error_code ec, Flujo& ws, beast::flat_buffer& buffer) {
    if (vencido) return fallo("Gemini Live no respondió a la configuración");
    if (control) return fallo("Gemini Live cerró la conexión");
    if (ec == websocket::error::closed) return fallo("Gemini Live cerró la conexión: " + motivo_de(ws));
    if (ec == asio::error::eof) return fallo("Gemini Live cerró la conexión");
    if (ec) return fallo("error de Gemini Live: " + ec.message());
    std::string_view texto(static_cast<const char*>(buffer.cdata().data()), buffer.size());
    auto mensaje = json::leer(texto);
    if (mensaje && mensaje->is_object() && mensaje->contains("setupComplete")) return {};
    return fallo("respuesta inesperada de Gemini Live");
}

estado::Tarea<Resultado<Conexion>> abrir(std::string clave, Json configuracion, Destino destino) {
    auto ex = co_await asio::this_coro::executor;
    auto tls = contexto_tls(destino);
    if (!tls) co_return std::unexpected(std::move(tls.error()));
    auto enlace = std::make_shared<Enlace>(ex, std::move(*tls));
    auto& ws = enlace->ws;

    // Resolution, TCP, TLS, the upgrade and the set-up frame share one deadline. A hung name
    // lookup cannot be cut short; the system resolver bounds it.
    Plazo plazo(ex, destino.limite_conexion, enlace);
    auto [ec_r, direcciones] = co_await enlace->resolutor.async_resolve(destino.host, destino.puerto,
                                                                        asio::as_tuple(asio::use_awaitable));
    if (ec_r) co_return std::unexpected(sin_conexion(plazo.desarmar() ? descripcion_de_tiempo() : ec_r.message()));

    auto [ec_c, punto] = co_await asio::async_connect(beast::get_lowest_layer(ws), direcciones,
                                                      asio::as_tuple(asio::use_awaitable));
    if (ec_c) co_return std::unexpected(sin_conexion(plazo.desarmar() ? descripcion_de_tiempo() : ec_c.message()));

    auto& capa_tls = ws.next_layer();
    capa_tls.set_verify_callback(ssl::host_name_verification(destino.host));
    // Names go in SNI; literal addresses may not.
    if (!es_direccion_ip(destino.host) && !SSL_set_tlsext_host_name(capa_tls.native_handle(), destino.host.c_str()))
        co_return std::unexpected(sin_conexion("no se pudo indicar el nombre del servidor"));
    auto [ec_t] = co_await capa_tls.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (ec_t) co_return std::unexpected(sin_conexion(plazo.desarmar() ? descripcion_de_tiempo() : ec_t.message()));

    // The upgrade request carries only what the protocol needs.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& peticion) { peticion.erase(beast::http::field::user_agent); }));
    websocket::response_type respuesta;
    std::string destino_ruta = std::string(RUTA) + "?key=" + codificar_clave(clave);
    auto [ec_h] = co_await ws.async_handshake(respuesta, cabecera_host(destino), destino_ruta,
                                              asio::as_tuple(asio::use_awaitable));
    if (ec_h) {
        if (plazo.desarmar()) co_return std::unexpected(sin_conexion(descripcion_de_tiempo()));
        std::string descripcion = ec_h.message();
        if (respuesta.result_int() != 0 && respuesta.result_int() != 101)
            descripcion += " (HTTP " + std::to_string(respuesta.result_int()) + " " + std::string(respuesta.reason()) + ")";
        co_return std::unexpected(sin_conexion(std::move(descripcion)));
    }

    std::string texto = json::escribir(configuracion);
    ws.text(true);
    auto [ec_e, escritos] = co_await ws.async_write(asio::buffer(texto), asio::as_tuple(asio::use_awaitable));
    if (plazo.desarmar()) co_return std::unexpected(Error(descripcion_de_tiempo()));
    if (ec_e) co_return std::unexpected(Error(ec_e.message()));

    // Only the first message counts; a ping or a pong in its place ends the attempt.
    Plazo espera(ex, destino.limite_configuracion, enlace);
    bool control = false;
    ws.control_callback([&control, &ws](websocket::frame_type tipo, beast::string_view) {
        if (tipo == websocket::frame_type::close) return;
        control = true;
        error_code ignorado;
        beast::get_lowest_layer(ws).close(ignorado);
    });
    beast::flat_buffer buffer;
    auto [ec_l, leidos] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    ws.control_callback();
    bool vencido = espera.desarmar();
    if (auto r = primera_respuesta(vencido, control, ec_l, ws, buffer); !r) co_return std::unexpected(std::move(r.error()));

    websocket::stream_base::timeout limites{};
    limites.handshake_timeout = destino.limite_cierre;
    limites.idle_timeout = destino.limite_inactividad;
    limites.keep_alive_pings = true;
    ws.set_option(limites);

    auto emisor = std::make_shared<detalle::Emisor>();
    auto receptor = std::make_shared<detalle::Receptor>();
    asio::co_spawn(ex, escribir_mensajes(enlace, emisor->cola), asio::detached);
    asio::co_spawn(ex, leer_mensajes(enlace, receptor->cola), asio::detached);
    co_return Conexion{Salida{std::move(emisor)}, Eventos{std::move(receptor)}};
}

}  // namespace

void conectar(std::string clave, const ConfigSesion& config, std::move_only_function<void(Resultado<Conexion>)> listo,
              const Destino& destino) {
    // One strand per connection: the opening, the deadlines and both tasks never run at once.
    auto hilo = asio::make_strand(estado::runtime());
    asio::co_spawn(hilo, abrir(std::move(clave), marco::configuracion(config), destino),
                   [listo = std::move(listo)](std::exception_ptr e, Resultado<Conexion> r) mutable {
                       if (e) {
                           try {
                               std::rethrow_exception(e);
                           } catch (const std::exception& x) {
                               r = std::unexpected(sin_conexion(x.what()));
                           } catch (...) {
                               r = std::unexpected(sin_conexion("error"));
                           }
                       }
                       listo(std::move(r));
                   });
}

bool poner(const Salida& salida, MensajeCliente mensaje) {
    return salida.emisor && salida.emisor->cola.enviar(std::optional<MensajeCliente>(std::move(mensaje)));
}

bool abierta(const Salida& salida) { return salida.emisor && salida.emisor->cola.abierta(); }

void recibir(const Eventos& eventos, std::move_only_function<void(std::optional<EventoSesion>)> listo) {
    auto receptor = eventos.receptor;
    if (!receptor || receptor->terminado) {
        asio::post(estado::runtime(), [listo = std::move(listo)]() mutable { listo(std::nullopt); });
        return;
    }
    receptor->cola.al_recibir([receptor, listo = std::move(listo)](std::optional<EventoSesion> evento) mutable {
        if (!evento) return listo(std::nullopt);
        if (std::holds_alternative<EventoSesion::Cerrada>(evento->dato)) receptor->terminado = true;
        listo(std::move(evento));
    });
}

}  // namespace kuvo::live
