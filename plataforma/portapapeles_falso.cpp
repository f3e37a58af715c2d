/*
 * Keeps one content, its hint and two scripted failures behind one mutex, so a test thread can
 * change them while the code under test is calling in. A write checks the write failure first,
 * then logs itself and goes through cambiar, which moves the sequence number; reads check their
 * own, separate failure. Contents placed by the test also pass through cambiar but skip the log
 * and the failures, so they look like another program's copy. Change notices stay with the base
 * class, which declines them, so a watcher has to poll the sequence number.
 */
#include "plataforma/portapapeles_falso.hpp"

namespace kuvo::plataforma::portapapeles {

// Callers must already hold cerrojo_, which is not recursive, so locking again here would
// deadlock. Content, hint and number move under that one lock, so no reader sees a new content
// with the old number.
void PortapapelesFalso::cambiar(std::variant<std::monostate, std::string, imagen::Imagen> c, bool pista) {
    contenido_ = std::move(c);
    pista_ = pista;
    ++secuencia_;
}

Resultado<void> PortapapelesFalso::escribir_texto(std::string_view texto) {
    std::lock_guard g(cerrojo_);
    if (fallo_) return fallo(*fallo_);
    escritos_.emplace_back(texto);
    llamadas_.push_back("texto " + std::string(texto));
    cambiar(std::string(texto), false);
    return {};
}

Resultado<void> PortapapelesFalso::escribir_texto_secreto(std::optional<std::string_view> texto) {
    std::lock_guard g(cerrojo_);
    if (fallo_) return fallo(*fallo_);
    // Empties whatever is held, even a content placed by poner, and still counts as a change; only
    // llamadas_ records it, since no text was written.
    if (!texto) {
        llamadas_.push_back("vaciar");
        cambiar(std::monostate{}, false);
        return {};
    }
    escritos_.emplace_back(*texto);
    llamadas_.push_back("secreto " + std::string(*texto));
    cambiar(std::string(*texto), true);
    return {};
}

Resultado<void> PortapapelesFalso::escribir_png(std::vector<std::uint8_t> png) {
    std::lock_guard g(cerrojo_);
    if (fallo_) return fallo(*fallo_);
    // Decoded like a reader of the real clipboard would, so a writer's broken PNG shows.
    auto im = imagen_de_png(png);
    // A rejected picture leaves no trace: no log entry, the old content and the same number.
    if (!im) return fallo("imagen inválida");
    llamadas_.push_back("imagen " + std::to_string(im->ancho) + "x" + std::to_string(im->alto));
    cambiar(std::move(*im), false);
    return {};
}

Resultado<std::optional<std::string>> PortapapelesFalso::leer_texto() {
    std::lock_guard g(cerrojo_);
    if (fallo_lectura_) return fallo(*fallo_lectura_);
    if (auto* t = std::get_if<std::string>(&contenido_)) return std::optional<std::string>(*t);
    return std::optional<std::string>();
}

Resultado<std::optional<imagen::Imagen>> PortapapelesFalso::leer_imagen() {
    std::lock_guard g(cerrojo_);
    if (fallo_lectura_) return fallo(*fallo_lectura_);
    if (auto* i = std::get_if<imagen::Imagen>(&contenido_)) return std::optional<imagen::Imagen>(*i);
    return std::optional<imagen::Imagen>();
}

Resultado<bool> PortapapelesFalso::excluido() {
    std::lock_guard g(cerrojo_);
    if (fallo_lectura_) return fallo(*fallo_lectura_);
    // Saved before the swap, so the answer describes the old content: with a hinted text held and
    // a plain one queued this returns true, while the next leer_texto gets the plain one and the
    // number is one higher. A scripted read failure returns earlier and leaves the queued content
    // waiting.
    const bool pista = pista_;
    if (tras_la_pista_) {
        cambiar(std::move(tras_la_pista_->first), tras_la_pista_->second);
        tras_la_pista_.reset();
    }
    return pista;
}

std::uint64_t PortapapelesFalso::secuencia() {
    std::lock_guard g(cerrojo_);
    return secuencia_;
}

std::vector<std::string> PortapapelesFalso::escritos() const {
    std::lock_guard g(cerrojo_);
    return escritos_;
}

std::vector<std::string> PortapapelesFalso::llamadas() const {
    std::lock_guard g(cerrojo_);
    return llamadas_;
}

void PortapapelesFalso::fallar_con(std::optional<std::string> texto) {
    std::lock_guard g(cerrojo_);
    fallo_ = std::move(texto);
}

void PortapapelesFalso::fallar_al_leer(std::optional<std::string> texto) {
    std::lock_guard g(cerrojo_);
    fallo_lectura_ = std::move(texto);
}

void PortapapelesFalso::poner(std::variant<std::monostate, std::string, imagen::Imagen> contenido, bool con_pista) {
    std::lock_guard g(cerrojo_);
    cambiar(std::move(contenido), con_pista);
}

void PortapapelesFalso::poner_tras_la_pista(std::variant<std::monostate, std::string, imagen::Imagen> contenido,
                                            bool con_pista) {
    std::lock_guard g(cerrojo_);
    // Only one content can wait; a second call before excluido runs replaces the first.
    tras_la_pista_.emplace(std::move(contenido), con_pista);
}

std::variant<std::monostate, std::string, imagen::Imagen> PortapapelesFalso::contenido() const {
    std::lock_guard g(cerrojo_);
    return contenido_;
}

}  // namespace kuvo::plataforma::portapapeles
