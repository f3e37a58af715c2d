#pragma once
// The clipboard panel's native side: the history listed from the store, entries pinned, deleted,
// copied back and pasted into the window the user was in, the history settings, and the picture
// thumbnails. The watcher and the clean-up live in the system library (sistema/portapapeles).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "comun/error.hpp"
#include "comun/json.hpp"
#include "sistema/datos/portapapeles.hpp"
#include "sistema/portapapeles.hpp"

namespace kuvo::datos {
struct Datos;
}  // namespace kuvo::datos
namespace kuvo::main {
struct Entrada;
}

namespace kuvo::paneles {

inline constexpr std::string_view YA_NO_ESTA = "ya no está en el historial";
inline constexpr std::string_view NADA_QUE_COPIAR = "no hay nada que copiar";
inline constexpr std::string_view NADA_QUE_PEGAR = "no hay nada que pegar";
// Characters of a text the list carries; the panel asks for the rest with clip_full.
inline constexpr std::size_t TEXTO_EN_LISTA = 2000;

// "img-" and 16 lower-case hex digits: the only row contents that name picture files.
bool es_tallo_de_imagen(std::string_view contenido);

// One row as the list shows it: {id, kind, text, long, pinned, w, h, created}; a text is cut to its
// first 2,000 characters ("long" says it was), a picture lists "".
Json fila_de_historial(datos::EntradaPortapapeles e);

// {items, keep, history}: pinned first, then newest, up to max(maximo, 50) + 100 rows (400 without
// settings).
Resultado<Json> historial_portapapeles(datos::Datos& d);

// The row, or YA_NO_ESTA.
Resultado<datos::EntradaPortapapeles> entrada_portapapeles(datos::Datos& d, std::int64_t id);

// The thumbnail's data URL, or null: for a picture row whose .jpg in `carpeta` reads; no other
// row touches a file.
Resultado<Json> miniatura_portapapeles(datos::Datos& d, std::int64_t id, const std::filesystem::path& carpeta);

// In the given order; the first store error stops and is returned. Missing ids are no error.
Resultado<void> fijar_entradas(datos::Datos& d, std::span<const std::int64_t> ids, bool fijar);
// Then the clean-up, so deleted pictures lose their files.
Resultado<void> borrar_entradas(datos::Datos& d, std::span<const std::int64_t> ids);
// Every unpinned row, then the clean-up.
Resultado<void> vaciar_portapapeles(datos::Datos& d);
// Changes the given settings (`maximo` kept); a new non-zero `dias` cleans up at once.
Resultado<void> ajustar_portapapeles(datos::Datos& d, std::optional<std::uint32_t> dias,
                                     std::optional<bool> historial);

// The entries as clipboard contents, in the ids' order: consecutive texts joined by line feeds,
// each picture decoded from its .png in `carpeta`. Missing rows and unreadable pictures are skipped.
std::vector<portapapeles::Contenido> contenidos_de(datos::Datos& d, std::span<const std::int64_t> ids,
                                                   const std::filesystem::path& carpeta);

// Copies the first content only; NADA_QUE_COPIAR when there is none.
Resultado<void> copiar_entradas(std::span<const portapapeles::Contenido> contenidos,
                                const std::function<Resultado<void>(const portapapeles::Contenido&)>& copiar);

// What pasting needs: the focus back to the user's window, one content pasted, the pauses.
struct Pegador {
    std::function<void()> devolver_foco;
    std::function<Resultado<void>(const portapapeles::Contenido&)> pegar;
    std::function<void(std::chrono::milliseconds)> esperar;
};
// Texts through the paste that keeps them out of the history and puts back whatever the clipboard
// held; pictures as an ordinary copy, left on the clipboard.
Resultado<void> pegar_contenido(const portapapeles::Contenido& c);

// Focus back, 200 ms, then each content with 250 ms between them; the first failure stops the
// series. NADA_QUE_PEGAR, with the focus untouched, when there is nothing.
Resultado<void> pegar_entradas(std::span<const portapapeles::Contenido> contenidos, const Pegador& p);

// The nine commands' bodies.
Resultado<Json> clip_list(const main::Entrada& e);
Resultado<Json> clip_full(const main::Entrada& e);
Resultado<Json> clip_thumb(const main::Entrada& e);
Resultado<Json> clip_pin(const main::Entrada& e);
Resultado<Json> clip_remove(const main::Entrada& e);
Resultado<Json> clip_clear(const main::Entrada& e);
Resultado<Json> clip_settings(const main::Entrada& e);
Resultado<Json> clip_copy(const main::Entrada& e);
Resultado<Json> clip_paste(const main::Entrada& e);

}  // namespace kuvo::paneles
