/*
 * Keeps the user's settings as one JSON text in the database and, on request, wipes what the
 * program has stored. A settings command checks its argument, reads the whole record with leer,
 * changes one field and writes everything back through guardar, which then announces the change.
 * Reading forgives: leer turns what it cannot parse or recognise into defaults, while the commands
 * refuse bad input before the store is touched. The wipe has a fixed order: ajustes_borrar_todo
 * first makes sure nothing is being recorded, borrar_datos empties the database and then the
 * folder, and the remaining resets and events follow only if that succeeded.
 */
#include "app/ajustes.hpp"

#include <cmath>
#include <cstdlib>
#include <system_error>

#include "app/claves.hpp"
#include "app/estado/estado.hpp"
#include "app/main/despacho.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"
#include "sistema/datos/valores.hpp"
#include "sistema/sistema.hpp"

namespace kuvo::ajustes {

// es_voz matches only the names; the tone is just listed by ajustes_leer. "Charon" is also written
// as the default in Ajustes and in leer, so that entry must stay for the fallback to be a known
// voice. The count is part of the type: with fewer than 30 rows the rest would have empty names,
// and es_voz would accept an empty text.
const std::array<OpcionDeVoz, 30> VOCES = {{
    {"Charon", "Informativa, grave"},
    {"Puck", "Animada"},
    {"Kore", "Firme"},
    {"Fenrir", "Enérgica"},
    {"Aoede", "Ligera"},
    {"Leda", "Juvenil"},
    {"Orus", "Firme, madura"},
    {"Zephyr", "Brillante"},
    {"Callirrhoe", "Tranquila"},
    {"Autonoe", "Luminosa"},
    {"Enceladus", "Susurrante"},
    {"Iapetus", "Clara"},
    {"Umbriel", "Relajada"},
    {"Algieba", "Suave"},
    {"Despina", "Dulce"},
    {"Erinome", "Nítida"},
    {"Algenib", "Rasposa"},
    {"Rasalgethi", "Informativa"},
    {"Laomedeia", "Alegre"},
    {"Achernar", "Delicada"},
    {"Alnilam", "Decidida"},
    {"Schedar", "Equilibrada"},
    {"Gacrux", "Madura"},
    {"Pulcherrima", "Directa"},
    {"Achird", "Amable"},
    {"Zubenelgenubi", "Casual"},
    {"Vindemiatrix", "Gentil"},
    {"Sadachbia", "Vivaz"},
    {"Sadaltager", "Experta"},
    {"Sulafat", "Cálida"},
}};

namespace {

Resultado<std::string> leer_texto(const Json& v) {
    if (!v.is_string()) return std::unexpected(json::error_de_tipo(v, "un texto"));
    return v.get<std::string>();
}

// A null is refused, so a place whose coordinate was written as null because it was not finite
// does not read back.
Resultado<double> leer_real(const Json& v) {
    if (!v.is_number()) return std::unexpected(json::error_de_tipo(v, "un número"));
    return v.get<double>();
}

}  // namespace

Json Lugar::a_json() const {
    Json o = Json::object();
    o["nombre"] = nombre;
    o["detalle"] = detalle;
    o["lat"] = json::f64(lat);
    o["lon"] = json::f64(lon);
    return o;
}

Resultado<Lugar> Lugar::desde_json(const Json& valor) {
    if (!valor.is_object()) return std::unexpected(json::error_de_tipo(valor, "struct Lugar"));
    // Presence is kept apart from the value, because 0 is a real latitude and longitude and an
    // empty text is a real detail.
    std::optional<std::string> nombre, detalle;
    std::optional<double> lat, lon;
    // Keys in the order given, so the first bad value is the one reported.
    for (auto it = valor.begin(); it != valor.end(); ++it) {
        const std::string& clave = it.key();
        if (clave == "nombre" || clave == "detalle") {
            auto t = leer_texto(*it);
            if (!t) return std::unexpected(t.error());
            (clave == "nombre" ? nombre : detalle) = std::move(*t);
        } else if (clave == "lat" || clave == "lon") {
            auto n = leer_real(*it);
            if (!n) return std::unexpected(n.error());
            (clave == "lat" ? lat : lon) = *n;
        }
    }
    // Looked at only after the loop, so a value of the wrong type is reported ahead of a missing
    // key.
    if (!nombre) return std::unexpected(json::error_falta("nombre"));
    if (!detalle) return std::unexpected(json::error_falta("detalle"));
    if (!lat) return std::unexpected(json::error_falta("lat"));
    if (!lon) return std::unexpected(json::error_falta("lon"));
    return Lugar{std::move(*nombre), std::move(*detalle), *lat, *lon};
}

// The same object is stored, sent with the event and returned by ajustes_leer. Renaming a key here
// would also lose the stored value, since desde_texto_json skips names it does not know.
Json Ajustes::a_valor_json() const {
    Json o = Json::object();
    o["color"] = color;
    o["voz"] = voz;
    o["lugar"] = lugar ? lugar->a_json() : Json(nullptr);
    return o;
}

std::string Ajustes::a_texto_json() const { return json::escribir(a_valor_json()); }

Resultado<Ajustes> Ajustes::desde_texto_json(std::string_view texto) {
    // json::leer already refuses a key repeated within one object.
    auto leido = json::leer(texto);
    if (!leido) return std::unexpected(std::move(leido.error()));
    const Json& valor = *leido;
    if (!valor.is_object()) return std::unexpected(json::error_de_tipo(valor, "struct Ajustes"));
    // Only types are checked from here on: a colour "rojo" parses without error, and it is leer
    // that replaces it.
    Ajustes a;
    for (auto it = valor.begin(); it != valor.end(); ++it) {
        const std::string& clave = it.key();
        if (clave == "color" || clave == "voz") {
            auto t = leer_texto(*it);
            if (!t) return std::unexpected(t.error());
            (clave == "color" ? a.color : a.voz) = std::move(*t);
        } else if (clave == "lugar") {
            if (it->is_null()) {
                a.lugar.reset();
                continue;
            }
            // A malformed place fails the whole record, so leer then returns the default colour
            // and voice too.
            auto l = Lugar::desde_json(*it);
            if (!l) return std::unexpected(l.error());
            a.lugar = std::move(*l);
        }
    }
    return a;
}

namespace {

constexpr std::string_view CLAVE = "ajustes";

// Kept by deleting everything, whatever the case of their letters: the open database and the log
// being written.
constexpr std::array<std::string_view, 4> CONSERVADOS = {"kuvo.db", "kuvo.db-wal", "kuvo.db-shm", "registro.log"};
// Everything else the program itself puts in the data folder.
constexpr std::array<std::string_view, 8> PROPIOS = {"kuvo.db-journal", "registro-anterior.log", "portapapeles",
                                                     "thumbs", "iconos", "fondos", "notas", "llamadas"};

// The match is exact. A caller that wants case ignored must lower the name first, as borrar_datos
// does for CONSERVADOS but not for PROPIOS.
template <std::size_t N>
bool contiene(const std::array<std::string_view, N>& nombres, std::string_view nombre) {
    for (auto n : nombres)
        if (n == nombre) return true;
    return false;
}

// The stored text under "ajustes", read under one hold of the lock; none when missing or unreadable.
std::optional<std::string> texto_guardado(datos::Datos& d) {
    datos::Conexion c(d);
    auto st = datos::Sentencia::preparar(c, "SELECT valor FROM valores WHERE clave=?1");
    if (!st || !st->enlazar(1, CLAVE)) return std::nullopt;
    auto fila = st->paso();
    // Either the step failed or it found no row; both count as nothing stored.
    if (!fila || !*fila) return std::nullopt;
    auto texto = st->texto(0);
    if (!texto) return std::nullopt;
    return std::move(*texto);
}

void emitir_si_hay(const Emisor& emitir, std::string_view evento, const Json& carga) {
    if (emitir) emitir(evento, carga);
}

// Removes one entry of the data folder: a real folder with all it holds, anything else (a file, a
// link) as itself, so a link is never followed.
void borrar_entrada(const std::filesystem::directory_entry& entrada) {
    std::error_code ec;
    // symlink_status describes the link itself, where status would describe its target. A link to
    // a folder therefore fails is_directory below and goes through the plain remove.
    const auto estado = entrada.symlink_status(ec);
    if (ec) return;  // an entry that cannot be examined is skipped
    const auto& ruta = entrada.path();
    if (std::filesystem::is_directory(estado)) std::filesystem::remove_all(ruta, ec);
    else std::filesystem::remove(ruta, ec);
    // A failure is logged and not passed on, so one entry that resists does not keep the others
    // from being deleted.
    if (ec) diag::linea("borrar todo", ruta.string() + ": " + ec.message());
}

}  // namespace

bool es_color(std::string_view color) { return contiene(COLORES, color); }

bool es_voz(std::string_view voz) {
    for (const auto& v : VOCES)
        if (v.nombre == voz) return true;
    return false;
}

Ajustes leer(datos::Datos& d) {
    Ajustes a;
    // The parse runs once the lock is released.
    if (auto texto = texto_guardado(d))
        if (auto leidos = Ajustes::desde_texto_json(*texto)) a = std::move(*leidos);
    // Colour and voice are checked separately, so one unknown value does not cost the other:
    // "rojo" with "Puck" reads as "original" with "Puck".
    if (!es_color(a.color)) a.color = "original";
    if (!es_voz(a.voz)) a.voz = "Charon";
    return a;
}

Resultado<void> guardar(const Emisor& emitir, datos::Datos& d, const Ajustes& ajustes) {
    {
        // The connection lives only in this block. Its lock is free again before the event goes
        // out, so a listener that answers by reading the settings does not find it held.
        datos::Conexion c(d);
        auto r = datos::escribir_valor(c, CLAVE, ajustes.a_texto_json());
        if (!r) return fallo(r.error().mensaje);
    }
    emitir_si_hay(emitir, "ajustes-cambio", ajustes.a_valor_json());
    return {};
}

Resultado<Json> ajustes_leer(const main::Entrada& entrada) {
    Json voces = Json::array();
    for (const auto& v : VOCES) voces.push_back(Json{{"nombre", v.nombre}, {"tono", v.tono}});
    return Json{{"ajustes", leer(*entrada.estado->datos).a_valor_json()}, {"voces", std::move(voces)}};
}

Resultado<void> ajustes_color(const Emisor& emitir, datos::Datos& d, std::string_view color) {
    if (!es_color(color)) return fallo("no hay un color «" + std::string(color) + "»");
    // guardar writes the full record, so the stored one is read first; starting from a fresh
    // Ajustes would reset the voice and the place.
    Ajustes a = leer(d);
    a.color = std::string(color);
    return guardar(emitir, d, a);
}

// The limits themselves pass: 90 is a valid latitude, 90.1 is not, and an infinity fails like a
// NaN. The name is judged after trimming, so one made of spaces is refused; the detail is not
// examined.
bool lugar_valido(const Lugar& lugar) {
    // A NaN fails both comparisons.
    return std::abs(lugar.lat) <= 90 && std::abs(lugar.lon) <= 180 && !texto::recortar(lugar.nombre).empty();
}

Resultado<void> ajustes_lugar(const Emisor& emitir, datos::Datos& d, const std::optional<Lugar>& lugar,
                              const std::function<void()>& vaciar_cache) {
    if (lugar && !lugar_valido(*lugar)) return fallo("ese lugar no es válido");
    Ajustes a = leer(d);
    a.lugar = lugar;
    if (auto r = guardar(emitir, d, a); !r) return r;
    // Reached only after a successful store. If guardar fails, the old place is still the stored
    // one and its cached weather still matches it.
    if (vaciar_cache) vaciar_cache();
    return {};
}

Resultado<void> borrar_datos(datos::Datos& d, bool desde_kuvo_home, const std::filesystem::path& carpeta,
                             const Colaboradores& c) {
    // The database goes first: if it cannot be emptied, no file has been touched yet.
    if (auto r = datos::borrar_todo(d); !r) return fallo(r.error().mensaje);

    // An empty KUVO_HOME names no folder: it must never become the working directory.
    if (carpeta.empty()) return fallo(std::make_error_code(std::errc::no_such_file_or_directory).message());
    std::error_code ec;
    std::filesystem::directory_iterator it(carpeta, ec);
    if (ec) return fallo(ec.message());
    // The increment that takes an error code does not throw; on error the iterator becomes the end
    // one and the loop finishes with what it has visited.
    for (const std::filesystem::directory_iterator fin; it != fin; it.increment(ec)) {
        const std::string nombre = it->path().filename().string();
        // With KUVO_HOME set, "notas" passes both tests and is deleted, "fotos" stops at the
        // second and stays, and "KUVO.DB" stops here.
        if (contiene(CONSERVADOS, texto::minusculas(nombre))) continue;
        // A folder the user named may hold files of their own: only the program's are deleted.
        if (desde_kuvo_home && !contiene(PROPIOS, nombre)) continue;
        borrar_entrada(*it);
    }

    if (c.reabrir_registro) c.reabrir_registro();
    // The loop has already visited this name, so this removal is for a file that appears while the
    // log restarts. A missing file is no error for remove, and the result is not read.
    std::filesystem::remove(carpeta / "registro-anterior.log", ec);
    if (!desde_kuvo_home) {
        claves::borrar_claves();
        if (c.quitar_ganchos) c.quitar_ganchos();
    }
    return {};
}

Resultado<void> ajustes_borrar_todo(datos::Datos& d, const Colaboradores& c) {
    // Asked before anything is erased. A callback that is not set counts as not recording.
    if ((c.nota_grabando && c.nota_grabando()) || (c.llamada_grabando && c.llamada_grabando()))
        return fallo("se está grabando: termina antes la grabación");
    // Set to anything, the empty text included.
    const bool desde_kuvo_home = std::getenv("KUVO_HOME") != nullptr;
    // A failure returns here, so the models, the voice and the pages stay as they were and no
    // change event is sent.
    if (auto r = borrar_datos(d, desde_kuvo_home, sistema::carpeta_de_datos(), c); !r) return r;
    if (!desde_kuvo_home && c.borrar_modelos) c.borrar_modelos();
    if (c.reiniciar_voz) c.reiniciar_voz();
    if (c.borrar_paginas) c.borrar_paginas();
    if (c.olvidar_permisos) c.olvidar_permisos();
    // The defaults are sent without reading the store: it has just been emptied, and leer would
    // give these same values.
    emitir_si_hay(c.emitir, "ajustes-cambio", Ajustes{}.a_valor_json());
    emitir_si_hay(c.emitir, "notas-cambio", Json());
    emitir_si_hay(c.emitir, "agenda-cambio", Json());
    diag::linea("borrar todo", "hecho");
    return {};
}

}  // namespace kuvo::ajustes
