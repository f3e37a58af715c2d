/*
 * Puts texts and pictures on the clipboard, and pastes by borrowing it: save what is there, write
 * the new content, send the keys, wait, write the old content back. Overloads without an Acceso
 * fetch the one in use, fail when there is none, and pass it to the overload that does the work.
 * Contenido::pegar restores only a text and goes on when the old one cannot be read, whereas
 * pegar_texto also restores pictures and stops before writing if that read fails.
 */
#include "sistema/portapapeles.hpp"

#include <climits>

#include "comun/diag.hpp"
#include "plataforma/portapapeles.hpp"

namespace kuvo::portapapeles {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view SIN_PORTAPAPELES = "no hay portapapeles en este escritorio";
constexpr std::string_view SIN_DESTINO = "no hay ninguna ventana delante";

std::shared_ptr<Acceso> acceso_en_uso() { return plataforma::portapapeles::actual(); }

// The clipboard keeps a picture as its PNG, a fraction of its pixels, for as long as it holds it.
Resultado<void> poner_imagen(Acceso& acceso, const Imagen& im) {
    // Four bytes per pixel: the width limit keeps a row's byte count within an int, and the size
    // is multiplied as size_t. A 10 × 10 picture needs 400 bytes, so 399 are refused.
    if (im.ancho == 0 || im.alto == 0 || im.ancho > INT_MAX / 4 || im.alto > INT_MAX ||
        im.rgba.size() < static_cast<std::size_t>(im.ancho) * im.alto * 4)
        return fallo("imagen inválida");
    auto png = imagen::a_png(im);
    if (!png) return std::unexpected(png.error());
    return acceso.escribir_png(std::move(*png));
}

}  // namespace

Resultado<void> Contenido::copiar() const {
    auto acceso = acceso_en_uso();
    if (!acceso) return fallo(std::string(SIN_PORTAPAPELES));
    return copiar(*acceso);
}

Resultado<void> Contenido::copiar(Acceso& acceso) const {
    if (const auto* t = std::get_if<Texto>(&caso)) return acceso.escribir_texto(t->texto);
    return poner_imagen(acceso, std::get<Imagen>(caso));
}

Resultado<void> copiar_png(std::vector<std::uint8_t> png) {
    auto acceso = acceso_en_uso();
    if (!acceso) return fallo(std::string(SIN_PORTAPAPELES));
    return acceso->escribir_png(std::move(png));
}

Resultado<void> Contenido::pegar(const Teclado& teclado) const {
    auto acceso = acceso_en_uso();
    if (!acceso) return fallo(std::string(SIN_PORTAPAPELES));
    return pegar(*acceso, teclado);
}

Resultado<void> Contenido::pegar(Acceso& acceso, const Teclado& teclado) const {
    // An unset hay_destino counts as a target being there. The other two callbacks are called
    // without a check, so they must be set.
    if (teclado.hay_destino && !teclado.hay_destino()) return fallo(std::string(SIN_DESTINO));
    std::optional<std::string> guardado;
    if (std::holds_alternative<Texto>(caso)) {
        // A failed read and a clipboard without text both leave guardado empty; the pasted text
        // then stays on the clipboard.
        if (auto t = acceso.leer_texto(); t && *t) guardado = std::move(**t);
    }
    if (auto r = copiar(acceso); !r) return r;
    teclado.esperar(80ms);
    teclado.pulsar_pegar();
    // The window fetches the content some time after the keys arrive; restoring without this pause
    // could make it paste the old text.
    teclado.esperar(300ms);
    if (guardado) (void)acceso.escribir_texto(*guardado);
    return {};
}

Resultado<void> poner_texto_sin_historial(std::optional<std::string_view> texto) {
    auto acceso = acceso_en_uso();
    if (!acceso) return fallo(std::string(SIN_PORTAPAPELES));
    return acceso->escribir_texto_secreto(texto);
}

Resultado<void> pegar_texto(std::string_view texto, const Teclado& teclado) {
    auto acceso = acceso_en_uso();
    if (!acceso) return fallo(std::string(SIN_PORTAPAPELES));
    return pegar_texto(texto, *acceso, teclado);
}

Resultado<void> pegar_texto(std::string_view texto, Acceso& acceso, const Teclado& teclado) {
    if (teclado.hay_destino && !teclado.hay_destino()) return fallo(std::string(SIN_DESTINO));
    // What to put back. An owner that does not answer means a busy clipboard: no keys are sent,
    // so nothing the user had is lost.
    std::variant<std::monostate, std::string, Imagen> guardado;
    auto t = acceso.leer_texto();
    if (!t) return std::unexpected(t.error());
    if (*t) {
        guardado = std::move(**t);
    } else {
        // A picture is looked for only when the read succeeded and found no text.
        auto i = acceso.leer_imagen();
        if (!i) return std::unexpected(i.error());
        if (*i) guardado = std::move(**i);
    }
    if (auto r = acceso.escribir_texto_secreto(texto); !r) return r;
    teclado.esperar(80ms);
    teclado.pulsar_pegar();
    teclado.esperar(500ms);
    // Pasted already: a failed restore is reported in the log only, or the caller would type again.
    Resultado<void> vuelta;
    // A text goes back through the secret write, like the pasted one. If neither kind was saved,
    // nullopt empties the clipboard so the pasted text does not remain.
    if (auto* s = std::get_if<std::string>(&guardado))
        vuelta = acceso.escribir_texto_secreto(std::string_view(*s));
    else if (auto* im = std::get_if<Imagen>(&guardado))
        vuelta = poner_imagen(acceso, *im);
    else
        vuelta = acceso.escribir_texto_secreto(std::nullopt);
    if (!vuelta) diag::linea("portapapeles", "no se pudo devolver lo que había: " + vuelta.error().cadena());
    return {};
}

}  // namespace kuvo::portapapeles
