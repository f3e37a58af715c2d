/*
 * Turns stored clipboard rows into JSON for the panel, and into clipboard contents for copying and
 * pasting. Each clip_ command unpacks its arguments and calls a body that receives the store and,
 * where needed, the picture folder or the copy, paste and wait functions. Copying and pasting
 * share contenidos_de, which reads the rows and pictures before the clipboard or the focus is
 * touched. Deleting and clearing change the rows first and then run the clean-up. Nothing is
 * cached here between calls, so each command reads the store again.
 */
#include "app/paneles/portapapeles.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <thread>
#include <utility>

#include "app/estado/estado.hpp"
#include "app/isla.hpp"
#include "app/main/despacho.hpp"
#include "app/win.hpp"
#include "comun/texto.hpp"
#include "plataforma/escritorio.hpp"
#include "sistema/datos/historial.hpp"
#include "sistema/datos/portapapeles.hpp"
#include "sistema/datos/valores.hpp"
#include "sistema/imagen.hpp"
#include "sistema/sistema.hpp"

namespace kuvo::paneles {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using portapapeles::Contenido;

namespace {

// These stand in when no settings can be read.
constexpr std::uint32_t DIAS_SIN_AJUSTES = 30;
constexpr std::int64_t FILAS_SIN_AJUSTES = 400;
// A thumbnail is a 480-pixel JPEG; anything far larger is not one of ours.
constexpr std::uintmax_t MAXIMO_MINIATURA = 8 * 1024 * 1024;

// Cuts the text to its first n characters in place, saying whether it had more. The reply is
// strict JSON, so malformed text is repaired first (each bad sequence one U+FFFD).
bool cortar_en_sitio(std::string& t, std::size_t n) {
    // i is a byte offset while k counts characters. With n = 2 and "añb", "a" moves i to 1 and "ñ"
    // to 3, so the text becomes "añ" and the result is true.
    const auto* s = reinterpret_cast<const std::uint8_t*>(t.data());
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < t.size(); ++k) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, t.size(), c);
        if (c < 0) {
            // Repairing changes the byte offsets and may move the buffer, so s and i are useless
            // afterwards and the cut starts again from the beginning. The repaired text decodes,
            // so this happens once at most.
            t = texto::reparar_utf8(t);
            return cortar_en_sitio(t, n);
        }
    }
    // Bad bytes after the cut were never decoded and need no repair, because the resize drops
    // them.
    const bool mas = i < t.size();
    if (mas) {
        t.resize(i);
        // Resizing alone would keep the buffer of a huge text alive for as long as the row waits
        // in the list.
        t.shrink_to_fit();
    }
    return mas;
}

std::optional<std::vector<std::uint8_t>> leer_bytes(const fs::path& ruta) {
    std::error_code ec;
    const auto tam = fs::file_size(ruta, ec);
    // The size is checked before allocating, so an oversized file costs no memory.
    if (ec || tam > MAXIMO_MINIATURA) return std::nullopt;
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(tam));
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after its size was taken gives nothing, not a buffer with a tail of
    // zeros.
    if (f.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
    return bytes;
}

const std::vector<std::int64_t>& ids_de(const main::Entrada& e, std::size_t i) {
    return e.arg<std::vector<std::int64_t>>(i);
}

// Success becomes a JSON null, the reply of the commands that only act; an error passes through
// unchanged.
Resultado<Json> nulo(Resultado<void> r) {
    if (!r) return fallo(std::move(r.error()));
    return Json();
}

}  // namespace

bool es_tallo_de_imagen(std::string_view c) {
    // Four characters of prefix plus 16 digits make 20. Neither dots nor slashes pass, so a name
    // built from the stem stays inside its folder.
    if (c.size() != 20 || !c.starts_with("img-")) return false;
    return std::all_of(c.begin() + 4, c.end(), [](char h) { return (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f'); });
}

Json fila_de_historial(datos::EntradaPortapapeles e) {
    // Read now because e.tipo is moved out below, before the text is chosen.
    const bool imagen = e.tipo == "image";
    const bool largo = cortar_en_sitio(e.contenido, TEXTO_EN_LISTA);
    // Fresh keys in their order: appended without the map's look-ups.
    Json o = Json::object();
    auto& m = o.get_ref<Json::object_t&>();
    m.reserve(8);
    m.emplace_back("id", e.id);
    m.emplace_back("kind", std::move(e.tipo));
    m.emplace_back("text", imagen ? std::string() : std::move(e.contenido));
    m.emplace_back("long", largo);
    m.emplace_back("pinned", e.fijado);
    m.emplace_back("w", e.ancho);
    m.emplace_back("h", e.alto);
    m.emplace_back("created", std::move(e.creado));
    return o;
}

Resultado<Json> historial_portapapeles(datos::Datos& d) {
    const auto ajustes = datos::leer_ajustes_portapapeles(d);
    std::int64_t limite = FILAS_SIN_AJUSTES;
    if (ajustes) {
        // The larger of `maximo` and 50, plus 100, without overflowing.
        const std::uint64_t base = std::max<std::uint64_t>(ajustes->maximo, 50);
        const std::uint64_t tope = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // A `maximo` of 20 gives 50 + 100 = 150 rows and one of 1000 gives 1100; the comparison
        // comes before the sum because the sum itself could wrap.
        limite = static_cast<std::int64_t>(base >= tope - 100 ? tope : base + 100);
    }
    auto filas = datos::listar_portapapeles(d, limite);
    if (!filas) return fallo(std::move(filas.error()));
    Json items = Json::array();
    items.get_ref<Json::array_t&>().reserve(filas->size());
    for (auto& f : *filas) items.push_back(fila_de_historial(std::move(f)));
    // Reserved: growing the map would copy its members, the whole list with them (the keys are const).
    Json r = Json::object();
    r.get_ref<Json::object_t&>().reserve(3);
    r["items"] = std::move(items);
    r["keep"] = ajustes ? ajustes->dias : DIAS_SIN_AJUSTES;
    r["history"] = ajustes ? ajustes->historial : true;
    return r;
}

Resultado<datos::EntradaPortapapeles> entrada_portapapeles(datos::Datos& d, std::int64_t id) {
    auto fila = datos::leer_de_portapapeles(d, id);
    // Two different failures: the store could not be read, or it was read and has no such row.
    if (!fila) return fallo(std::move(fila.error()));
    if (!*fila) return fallo(std::string(YA_NO_ESTA));
    return std::move(**fila);
}

Resultado<Json> miniatura_portapapeles(datos::Datos& d, std::int64_t id, const fs::path& carpeta) {
    auto e = entrada_portapapeles(d, id);
    if (!e) return fallo(std::move(e.error()));
    // Only a picture's own stem names a file: a copied "../x" must never be read.
    if (e->tipo != "image" || !es_tallo_de_imagen(e->contenido)) return Json();
    auto bytes = leer_bytes(carpeta / (e->contenido + ".jpg"));
    if (!bytes) return Json();
    return Json(sistema::url_de_datos("image/jpeg", *bytes));
}

Resultado<void> fijar_entradas(datos::Datos& d, std::span<const std::int64_t> ids, bool fijar) {
    // Nothing undoes the earlier ids when one fails: with three ids and an error on the second,
    // the first stays changed.
    for (auto id : ids)
        if (auto r = datos::fijar_portapapeles(d, id, fijar); !r) return r;
    return {};
}

Resultado<void> borrar_entradas(datos::Datos& d, std::span<const std::int64_t> ids) {
    // An early return also skips the clean-up, so pictures already deleted keep their files until
    // a later one.
    for (auto id : ids)
        if (auto r = datos::borrar_de_portapapeles(d, id); !r) return r;
    portapapeles::purgar(d);
    return {};
}

Resultado<void> vaciar_portapapeles(datos::Datos& d) {
    // Zero days leaves no unpinned row, whatever its age.
    if (auto r = datos::purgar_portapapeles(d, 0); !r) return fallo(std::move(r.error()));
    portapapeles::purgar(d);
    return {};
}

Resultado<void> ajustar_portapapeles(datos::Datos& d, std::optional<std::uint32_t> dias,
                                     std::optional<bool> historial) {
    auto r = datos::cambiar_valor(d, portapapeles::CLAVE_AJUSTES, [&](std::optional<Json> valor) -> Resultado<Json> {
        portapapeles::Ajustes a;
        // A stored value that cannot be read as settings counts as the defaults, `maximo`
        // included; otherwise an argument left out keeps its stored value.
        if (valor) a = portapapeles::ajustes_de_texto(json::escribir(*valor)).value_or(portapapeles::Ajustes{});
        if (dias) a.dias = *dias;
        if (historial) a.historial = *historial;
        return portapapeles::a_json(a);
    });
    // A failed save stops here, so neither the clean-up nor the watcher acts on settings that were
    // not stored.
    if (!r) return r;
    // With 0 days nothing goes now: the unpinned rows last until the next clean-up.
    if (dias && *dias != 0) portapapeles::purgar(d);
    // The watcher sleeps until something changes: it reads the settings again now.
    portapapeles::avisar_vigilante();
    return {};
}

std::vector<Contenido> contenidos_de(datos::Datos& d, std::span<const std::int64_t> ids, const fs::path& carpeta) {
    std::vector<Contenido> contenidos;
    for (auto id : ids) {
        auto fila = datos::leer_de_portapapeles(d, id);
        // A store error is treated like a missing row: one bad id does not lose the rest of the
        // selection.
        if (!fila || !*fila) continue;
        auto& e = **fila;
        if (e.tipo == "image") {
            if (!es_tallo_de_imagen(e.contenido)) continue;
            // The full picture comes from the .png; the .jpg of the same stem is only its
            // thumbnail.
            auto imagen = imagen::leer_archivo(carpeta / (e.contenido + ".png"));
            if (!imagen) continue;
            contenidos.push_back(Contenido{std::move(*imagen)});
            continue;
        }
        // Text A, text B, a picture and text C give three contents: "A\nB", the picture and "C". A
        // skipped picture adds nothing, so the texts on either side of it are joined as
        // neighbours.
        if (!contenidos.empty()) {
            if (auto* t = std::get_if<portapapeles::Texto>(&contenidos.back().caso)) {
                t->texto += '\n';
                t->texto += texto::reparar_utf8(e.contenido);
                continue;
            }
        }
        contenidos.push_back(Contenido{portapapeles::Texto{texto::reparar_utf8(e.contenido)}});
    }
    return contenidos;
}

Resultado<void> copiar_entradas(std::span<const Contenido> contenidos,
                                const std::function<Resultado<void>(const Contenido&)>& copiar) {
    if (contenidos.empty()) return fallo(std::string(NADA_QUE_COPIAR));
    // For texts A and B followed by a picture, this is "A\nB"; the picture is left out.
    return copiar(contenidos.front());
}

Resultado<void> pegar_contenido(const Contenido& c) {
    if (const auto* t = std::get_if<portapapeles::Texto>(&c.caso)) return portapapeles::pegar_texto(t->texto, win::teclado_para_pegar());
    return c.pegar(win::teclado_para_pegar());
}

Resultado<void> pegar_entradas(std::span<const Contenido> contenidos, const Pegador& p) {
    if (contenidos.empty()) return fallo(std::string(NADA_QUE_PEGAR));
    p.devolver_foco();
    // devolver_foco reports nothing back, so this fixed pause is the only wait before the first
    // paste.
    p.esperar(200ms);
    for (std::size_t i = 0; i < contenidos.size(); ++i) {
        // Three contents therefore take 200 + 250 + 250 = 700 ms in pauses alone.
        if (i > 0) p.esperar(250ms);
        if (auto r = p.pegar(contenidos[i]); !r) return r;
    }
    return {};
}

// ---- Commands ----

Resultado<Json> clip_list(const main::Entrada& e) { return historial_portapapeles(*e.estado->datos); }

Resultado<Json> clip_full(const main::Entrada& e) {
    auto fila = entrada_portapapeles(*e.estado->datos, e.arg<std::int64_t>(0));
    if (!fila) return fallo(std::move(fila.error()));
    // The whole text goes out uncut, but still repaired, as a JSON string must be valid UTF-8.
    return Json(texto::reparar_utf8(fila->contenido));
}

Resultado<Json> clip_thumb(const main::Entrada& e) {
    return miniatura_portapapeles(*e.estado->datos, e.arg<std::int64_t>(0), portapapeles::carpeta_imagenes());
}

Resultado<Json> clip_pin(const main::Entrada& e) {
    return nulo(fijar_entradas(*e.estado->datos, ids_de(e, 0), e.arg<bool>(1)));
}

Resultado<Json> clip_remove(const main::Entrada& e) { return nulo(borrar_entradas(*e.estado->datos, ids_de(e, 0))); }

Resultado<Json> clip_clear(const main::Entrada& e) { return nulo(vaciar_portapapeles(*e.estado->datos)); }

Resultado<Json> clip_settings(const main::Entrada& e) {
    return nulo(ajustar_portapapeles(*e.estado->datos, e.opcional<std::uint32_t>(0), e.opcional<bool>(1)));
}

Resultado<Json> clip_copy(const main::Entrada& e) {
    const auto contenidos = contenidos_de(*e.estado->datos, ids_de(e, 0), portapapeles::carpeta_imagenes());
    return nulo(copiar_entradas(contenidos, [](const Contenido& c) { return c.copiar(); }));
}

Resultado<Json> clip_paste(const main::Entrada& e) {
    const auto contenidos = contenidos_de(*e.estado->datos, ids_de(e, 0), portapapeles::carpeta_imagenes());
    Pegador p;
    p.devolver_foco = [estado = e.estado] {
        // Without a current desktop this step does nothing and the paste still goes ahead.
        if (auto escritorio = plataforma::escritorio::actual()) isla::devolver_foco(*estado, *escritorio);
    };
    p.pegar = pegar_contenido;
    // The pauses block the calling thread, so the command replies only after the last paste.
    p.esperar = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    return nulo(pegar_entradas(contenidos, p));
}

}  // namespace kuvo::paneles
