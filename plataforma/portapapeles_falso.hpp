#pragma once
// A scripted clipboard for tests: holds one content like the real one, records every write in
// order ("texto hola", "secreto hola", "vaciar", "imagen 2x1"), and fails as a test scripts. A
// picture written is held decoded, as a reader would get it back.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "plataforma/portapapeles.hpp"

namespace kuvo::plataforma::portapapeles {

class PortapapelesFalso final : public Portapapeles {
public:
    Resultado<void> escribir_texto(std::string_view texto) override;
    Resultado<void> escribir_texto_secreto(std::optional<std::string_view> texto) override;
    Resultado<void> escribir_png(std::vector<std::uint8_t> png) override;
    Resultado<std::optional<std::string>> leer_texto() override;
    Resultado<std::optional<imagen::Imagen>> leer_imagen() override;
    Resultado<bool> excluido() override;
    std::uint64_t secuencia() override;

    // Every text written, plain or secret, in order.
    std::vector<std::string> escritos() const;
    // Every write, in order, in the words of the header.
    std::vector<std::string> llamadas() const;
    // When set, every write fails with this text and writes nothing.
    void fallar_con(std::optional<std::string> texto);
    // When set, every read fails with this text.
    void fallar_al_leer(std::optional<std::string> texto);
    // What another program put on the clipboard: a text, a picture or nothing, perhaps hinted.
    void poner(std::variant<std::monostate, std::string, imagen::Imagen> contenido, bool con_pista = false);
    // The same, once, right after the next answer about the hint: a copy landing between a
    // reader's requests.
    void poner_tras_la_pista(std::variant<std::monostate, std::string, imagen::Imagen> contenido,
                             bool con_pista = false);
    std::variant<std::monostate, std::string, imagen::Imagen> contenido() const;

private:
    void cambiar(std::variant<std::monostate, std::string, imagen::Imagen> c, bool pista);

    mutable std::mutex cerrojo_;
    std::vector<std::string> escritos_;
    std::vector<std::string> llamadas_;
    std::optional<std::string> fallo_;
    std::optional<std::string> fallo_lectura_;
    std::variant<std::monostate, std::string, imagen::Imagen> contenido_;
    bool pista_ = false;
    std::optional<std::pair<std::variant<std::monostate, std::string, imagen::Imagen>, bool>> tras_la_pista_;
    std::uint64_t secuencia_ = 1;
};

}  // namespace kuvo::plataforma::portapapeles
