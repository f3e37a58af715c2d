#pragma once
// A loopback model hub for the download tests: HEAD on a file's address gives a redirect carrying
// the file's digest and size, GET gives the file, honouring "Range: bytes=N-", optionally in slow
// pieces or cut short.

#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/app/parakeet_prueba.hpp"

namespace kuvo::parakeet::prueba {

inline std::string resumen_hex(const EVP_MD* algoritmo, const std::string& datos) {
    std::uint8_t md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(datos.data(), datos.size(), md, &n, algoritmo, nullptr);
    return a_hex(std::span<const std::uint8_t>(md, n));
}

inline std::string sha256_hex(const std::string& datos) { return resumen_hex(EVP_sha256(), datos); }

// The id git gives these bytes as a blob, over the whole object in one piece.
inline std::string id_de_blob(const std::string& datos) {
    std::string objeto = "blob " + std::to_string(datos.size());
    objeto.push_back('\0');
    return resumen_hex(EVP_sha1(), objeto + datos);
}

// Reproducible bytes that differ from file to file.
inline std::string contenido_de(std::string_view nombre, std::size_t bytes) {
    std::uint32_t x = 2166136261u;
    for (char c : nombre) x = (x ^ static_cast<std::uint8_t>(c)) * 16777619u;
    std::string s(bytes, '\0');
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// One file as the hub serves it.
struct Recurso {
    std::string contenido;
    std::optional<std::string> etag;    // X-Linked-Etag as sent; default the quoted digest
    std::optional<std::string> tamano;  // X-Linked-Size as sent; default the size
    bool sin_metadatos = false;
    std::optional<std::string> etag_git;  // a plain ETag, sent only when set
    int estado_head = 302;
    int estado_get = 0;  // 0: 200, or 206 for a range
    bool ignora_rango = false;
    std::optional<std::string> enviado;  // the body sent instead of the content
    std::size_t cortar_en = std::string::npos;  // closes after these bytes of the promised body
    std::size_t trozo = 0;                      // sends the body in pieces of this size...
    std::chrono::milliseconds pausa{0};         // ...with this pause between them
    std::function<void(std::size_t)> tras_trozo;  // called after each piece, with the bytes sent
    std::function<void()> antes_del_cuerpo;
};

struct Peticion {
    std::string metodo;
    std::string ruta;
    std::string rango;
};

// A loopback HTTP server that answers like the model hub: HEAD on a file's address gives a redirect
// carrying the file's digest and size, GET gives the file, honouring "Range: bytes=N-". Beast stays
// in the .cpp.
class Hub {
public:
    Hub();
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    std::string direccion() const;
    void servir(const ArchivoDeModelo& a, Recurso r);
    // Every file of the table with its own reproducible content.
    void servir_todo(std::span<const Modelo> modelos = MODELOS_DE_PRUEBA);
    Recurso& recurso(const ArchivoDeModelo& a);
    std::vector<Peticion> peticiones();
    std::vector<Peticion> peticiones_de(const ArchivoDeModelo& a);

private:
    struct Interno;
    std::unique_ptr<Interno> interno_;
};

}  // namespace kuvo::parakeet::prueba
