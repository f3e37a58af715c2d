/*
 * Answers page requests from the files embedded in the program. buscar() tries several names for a
 * path through hallar(), and tipo_de() labels the file found by its extension or, failing that, by
 * its first bytes. The file's bytes are handed on as a view, not copied.
 */
#include "plataforma/webview/recursos.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "plataforma/ui_embebida.hpp"

namespace kuvo::plataforma::webview {

namespace {

// Binary search, so ui::archivos() must be sorted by ruta in byte order. Its names carry no
// leading slash, hence the cut; lower_bound may stop at a neighbour, so equality is tested.
const ui::ArchivoEmbebido* hallar(std::string_view ruta) {
    if (ruta.starts_with('/')) ruta.remove_prefix(1);
    auto archivos = ui::archivos();
    auto it = std::lower_bound(archivos.begin(), archivos.end(), ruta,
                               [](const ui::ArchivoEmbebido& a, std::string_view r) { return a.ruta < r; });
    if (it == archivos.end() || it->ruta != ruta) return nullptr;
    return &*it;
}

bool empieza(std::span<const unsigned char> d, std::string_view firma) {
    return d.size() >= firma.size() && std::memcmp(d.data(), firma.data(), firma.size()) == 0;
}

}  // namespace

std::string tipo_de(std::string_view ruta, std::span<const unsigned char> datos) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> TIPOS{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".wav", "audio/wav"},
    }};
    // Only the last segment is searched for a dot: /v1.2/datos has no extension and goes on to the
    // byte tests, as does an unknown extension.
    auto barra = ruta.rfind('/');
    auto nombre = barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
    auto punto = nombre.rfind('.');
    if (punto != std::string_view::npos) {
        std::string ext(nombre.substr(punto));
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& [e, t] : TIPOS)
            if (e == ext) return std::string(t);
    }
    if (empieza(datos, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (empieza(datos, "\xff\xd8\xff")) return "image/jpeg";
    if (empieza(datos, "GIF8")) return "image/gif";
    if (empieza(datos, "wOF2")) return "font/woff2";
    if (empieza(datos, "<!DOCTYPE html") || empieza(datos, "<!doctype html") || empieza(datos, "<html"))
        return "text/html; charset=utf-8";
    return "application/octet-stream";
}

Recurso buscar(std::string_view ruta) {
    auto corte = ruta.find_first_of("?#");
    if (corte != std::string_view::npos) ruta = ruta.substr(0, corte);
    std::string base(ruta);
    // The order decides which file wins: /isla?v=2 tries /isla, /isla.html, /isla/index.html and
    // then index.html. Because of that last name an unknown path gets the start page with status
    // 200; the error below is reached only when index.html itself is not embedded.
    const std::string candidatos[] = {base, base + ".html", base + "/index.html", "index.html"};
    for (const auto& c : candidatos) {
        if (const auto* a = hallar(c)) return {200, tipo_de(a->ruta, a->datos), a->datos, {}};
    }
    Recurso r;
    r.estado = 500;
    r.tipo = "text/plain; charset=utf-8";
    r.error = "no existe el recurso " + base;
    return r;
}

}  // namespace kuvo::plataforma::webview
