#include "sistema/multimedia.hpp"

#include <charconv>
#include <mutex>
#include <string>
#include <utility>

namespace kuvo::controles {

namespace {

std::mutex cerrojo_fuente;
std::shared_ptr<FuenteMultimedia> fuente_actual;

// A plain decimal: optional minus sign, digits, at most one point; nothing else.
std::optional<double> decimal(std::string_view s) {
    std::string_view resto = s.starts_with('-') ? s.substr(1) : s;
    if (resto.empty() || resto.front() == '.' || resto.back() == '.') return std::nullopt;
    bool punto = false;
    for (char c : resto) {
        if (c == '.' && !punto) {
            punto = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
    }
    double v = 0;
    auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || fin != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<OrdenMultimedia> leer_orden(std::string_view palabra) {
    using enum Transporte;
    constexpr std::pair<std::string_view, Transporte> PALABRAS[] = {
        {"play", play}, {"pause", pause}, {"play_pause", play_pause}, {"next", next}, {"previous", previous},
    };
    for (const auto& [p, t] : PALABRAS)
        if (palabra == p) return OrdenMultimedia{t, 0};
    constexpr std::string_view BUSCAR = "seek:";
    if (!palabra.starts_with(BUSCAR)) return std::nullopt;
    auto s = decimal(palabra.substr(BUSCAR.size()));
    if (!s) return std::nullopt;
    return OrdenMultimedia{seek, *s < 0 ? 0 : *s};
}

void poner_fuente_multimedia(std::shared_ptr<FuenteMultimedia> fuente) {
    std::lock_guard l(cerrojo_fuente);
    fuente_actual = std::move(fuente);
}

std::shared_ptr<FuenteMultimedia> fuente_multimedia() {
    std::lock_guard l(cerrojo_fuente);
    return fuente_actual;
}

std::optional<SesionMultimedia> sesion_multimedia() {
    auto f = fuente_multimedia();
    if (!f) return std::nullopt;
    return f->sesion();
}

Resultado<void> orden_multimedia(std::string_view palabra, std::string_view sin_fuente) {
    auto orden = leer_orden(palabra);
    if (!orden) return fallo("orden desconocida: " + std::string(palabra));
    auto f = fuente_multimedia();
    if (!f) return fallo(std::string(sin_fuente));
    return f->orden(*orden);
}

}  // namespace kuvo::controles
