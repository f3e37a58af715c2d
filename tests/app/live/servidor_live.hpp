#pragma once
// A loopback live-session server for tests: websocket over TLS on 127.0.0.1 with a certificate made
// when it starts. It records the upgrade address and every frame the client sends, answers the
// set-up frame as the test says, and sends the server frames the test scripts.
//
// The upgrade address carries the client's key: tests compare it, never print it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/live/live.hpp"

namespace kuvo::pruebas {

// How a connection answers the client's set-up frame.
struct AlConfigurar {
    enum class Tipo {
        texto,        // a text message with `carga`
        binario,      // a binary message with `carga`
        cerrar,       // a close message with code 1000 and `carga` as reason (may be empty)
        ping,         // a ping
        callar,       // nothing at all
        cortar,       // the TCP connection dropped without a close message
    };
    Tipo tipo = Tipo::texto;
    std::string carga = R"({"setupComplete":{}})";
    bool congelar = false;  // after answering, reads nothing more: pings go unanswered
};

// A self-signed certificate and its key as PEM files in a fresh temporary folder.
struct Certificado {
    std::string carpeta;
    std::string certificado;  // also the authority file a client trusts
    std::string clave;
};
Certificado certificado_de_prueba(const std::vector<std::string>& nombres);

// A loopback port on which nothing listens.
std::string puerto_libre();

class ServidorLive {
public:
    // Listens on 127.0.0.1 with a certificate for these names (addresses go in as IP names).
    explicit ServidorLive(std::vector<std::string> nombres = {"127.0.0.1", "localhost"});
    ~ServidorLive();
    ServidorLive(const ServidorLive&) = delete;
    ServidorLive& operator=(const ServidorLive&) = delete;

    // Host, port and the certificate as the only authority; short limits for tests.
    live::Destino destino() const;
    unsigned short puerto() const;

    // For the next connections.
    void al_configurar(AlConfigurar respuesta);
    // The next connections take these answers in order, one each; then `al_configurar`'s again.
    void al_configurar_cada(std::vector<AlConfigurar> respuestas);
    void rechazar_con(int estado_http);  // answers the upgrade with this status; 0 accepts again
    void mudo(bool si);                  // takes TCP connections and never speaks TLS

    // Everything the client sent, on every connection, set-up frames included, in arrival order.
    std::vector<std::string> marcos() const;
    // Waits until at least `n` frames have arrived.
    bool esperar_marcos(std::size_t n, std::chrono::milliseconds espera = std::chrono::seconds(5)) const;
    // The address of each upgrade request, path and query.
    std::vector<std::string> rutas() const;
    // The User-Agent of the last upgrade request, none when it had none.
    std::optional<std::string> agente() const;
    // Whether the client's close message arrived on the current connection.
    bool esperar_cierre_del_cliente(std::chrono::milliseconds espera = std::chrono::seconds(5)) const;

    // On the current connection, in call order.
    void enviar_texto(std::string carga);
    void enviar_binario(std::string carga);
    void enviar_ping();
    void cerrar(std::string motivo);
    void cortar();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kuvo::pruebas
