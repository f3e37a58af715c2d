/*
 * Runs player orders and volume changes and words the outcome in Spanish. Player orders come from
 * a table, and only a word outside it reaches the question of what is playing. Every volume action
 * first reads the current level, which serves as the base for relative steps and as the number in
 * the answers. Setting, raising and lowering all end in poner_volumen, the one place where the
 * level is limited.
 */
#include "app/acciones/medios.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sistema/multimedia.hpp"
#include "sistema/sonido.hpp"

namespace kuvo::acciones {

namespace {

// The level with no decimals; the + 0.0 keeps a negative zero from printing "-0".
std::string entero(double nivel) {
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", nivel + 0.0);
    return b;
}

}  // namespace

Resultado<std::string> musica(std::string_view accion) {
    struct Orden {
        std::string_view accion, palabra, texto;
    };
    constexpr Orden ORDENES[] = {
        {"siguiente", "next", "Siguiente canción"}, {"anterior", "previous", "Canción anterior"},
        {"pausar", "pause", "En pausa"},           {"reproducir", "play", "Reproduciendo"},
        {"alternar", "play_pause", "Hecho"},
    };
    for (const auto& o : ORDENES) {
        if (accion != o.accion) continue;
        // The text is returned only after the order succeeded, so "Siguiente canción" is not said
        // when the player call failed.
        if (auto r = controles::orden_multimedia(o.palabra, "no suena nada"); !r) return std::unexpected(r.error());
        return std::string(o.texto);
    }
    if (accion != "que_suena") return fallo("no sé hacer «" + std::string(accion) + "» con la música");
    auto s = controles::sesion_multimedia();
    if (!s) return std::string("No está sonando nada");
    std::string t = s->playing ? "Suena" : "Está en pausa";
    t += " «" + s->title + "»";
    if (!s->artist.empty()) t += " de " + s->artist;
    if (!s->app.empty()) t += " en " + s->app;
    return t;
}

Resultado<std::string> poner_volumen(double nivel) {
    // NaN is handled before the clamp because every comparison with it is false, so std::clamp
    // would pass it through. Here NaN becomes 0, 130 becomes 100 and -5 becomes 0.
    const double acotado = std::isnan(nivel) ? 0.0 : std::clamp(nivel, 0.0, 100.0);
    if (auto r = controles::poner_volumen(static_cast<float>(acotado)); !r) return std::unexpected(r.error());
    return "Volumen al " + entero(acotado) + " %";
}

Resultado<std::string> volumen(std::string_view accion, std::optional<double> nivel) {
    auto actual = controles::leer_volumen();
    if (!actual) return std::unexpected(actual.error());
    const double ahora = actual->volumen;
    if (accion == "poner") {
        if (!nivel) return fallo("falta el valor del volumen");
        return poner_volumen(*nivel);
    }
    // The sum may leave the range, since poner_volumen limits it: at 95 with no step this asks for
    // 105 and sets 100.
    if (accion == "subir") return poner_volumen(ahora + nivel.value_or(10.0));
    if (accion == "bajar") return poner_volumen(ahora - nivel.value_or(10.0));
    if (accion == "silenciar" || accion == "quitar_silencio") {
        const bool silenciar = accion == "silenciar";
        auto control = controles::volumen_predeterminado(controles::Flujo::reproduccion);
        if (!control) return std::unexpected(control.error());
        if (auto r = control->silenciar(silenciar); !r) return std::unexpected(r.error());
        // Muting doesn't set a level, so the one read at the start is still the number to report.
        return silenciar ? std::string("Sonido silenciado") : "Sonido activado, al " + entero(ahora) + " %";
    }
    return "El volumen está al " + entero(ahora) + " %" + (actual->silenciado ? ", silenciado" : "");
}

}  // namespace kuvo::acciones
