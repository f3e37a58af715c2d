/*
 * Keeps the clipboard history in the table `portapapeles`, one row for each distinct content.
 * Saving inserts or re-dates a row and then trims the unpinned ones; purging deletes unpinned rows
 * by age. Both compare `creado` as text, so what is stored and what it is compared with must come
 * from the same rfc3339_local. Changes run through `ejecutar`, which reports the rows changed, and
 * reads share kColumnas and entrada_de_fila.
 */
#include "sistema/datos/portapapeles.hpp"

#include "comun/tiempo.hpp"

namespace kuvo::datos {

namespace {

// The column order is the one entrada_de_fila reads by number; change both together. It ends after
// the table name so that callers can append their own WHERE or ORDER BY.
constexpr std::string_view kColumnas = "SELECT id, contenido, tipo, fijado, ancho, alto, creado FROM portapapeles";

// Reads the seven columns first and then checks them in order, so the error returned is that of
// the first column that failed.
Resultado<EntradaPortapapeles> entrada_de_fila(const Sentencia& st) {
    EntradaPortapapeles e;
    auto id = st.entero(0);
    auto contenido = st.texto(1);
    auto tipo = st.texto(2);
    auto fijado = st.bandera(3);
    auto ancho = st.entero(4);
    auto alto = st.entero(5);
    auto creado = st.texto(6);
    if (!id) return std::unexpected(id.error());
    if (!contenido) return std::unexpected(contenido.error());
    if (!tipo) return std::unexpected(tipo.error());
    if (!fijado) return std::unexpected(fijado.error());
    if (!ancho) return std::unexpected(ancho.error());
    if (!alto) return std::unexpected(alto.error());
    if (!creado) return std::unexpected(creado.error());
    return EntradaPortapapeles{*id,   std::move(*contenido), std::move(*tipo), *fijado, *ancho,
                               *alto, std::move(*creado)};
}

// Steps to the end of the rows; an error on the way discards the entries already read.
Resultado<std::vector<EntradaPortapapeles>> entradas_de(Sentencia& st) {
    std::vector<EntradaPortapapeles> entradas;
    for (;;) {
        auto fila = st.paso();
        if (!fila) return std::unexpected(fila.error());
        if (!*fila) return entradas;
        auto e = entrada_de_fila(st);
        if (!e) return std::unexpected(e.error());
        entradas.push_back(std::move(*e));
    }
}

// Binds the values to ?1, ?2 and so on in the order given and returns the number of rows changed.
// It takes an open connection, so one function can run several statements under a single Conexion.
template <class... A>
Resultado<std::int64_t> ejecutar(const Conexion& c, std::string_view sql, const A&... valores) {
    auto st = Sentencia::preparar(c, sql);
    if (!st) return std::unexpected(st.error());
    if (auto r = st->enlazar_todo(valores...); !r) return std::unexpected(r.error());
    return st->ejecutar();
}

// Forgets the row count: pinning or deleting an id that does not exist is a success.
Resultado<void> sin_valor(Resultado<std::int64_t> r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace

Json a_json(const EntradaPortapapeles& e) {
    return Json{{"id", e.id},       {"contenido", e.contenido}, {"tipo", e.tipo},    {"fijado", e.fijado},
                {"ancho", e.ancho}, {"alto", e.alto},           {"creado", e.creado}};
}

Resultado<std::optional<std::int64_t>> guardar_en_portapapeles(Datos& d, std::string_view contenido,
                                                        std::string_view tipo, std::int64_t ancho, std::int64_t alto,
                                                        std::int64_t maximo, std::chrono::system_clock::time_point ahora) {
    const std::string creado = tiempo::rfc3339_local(ahora);
    // Held to the end, so the insert, the new date, the id and the trimming all belong to this
    // call.
    Conexion c(d);
    // Two statements so that the caller learns whether the row is its own to undo.
    auto nueva = ejecutar(c,
                          "INSERT INTO portapapeles(contenido, creado, tipo, ancho, alto) VALUES (?1, ?2, ?3, ?4, ?5) "
                          "ON CONFLICT(contenido) DO NOTHING",
                          contenido, creado, tipo, ancho, alto);
    if (!nueva) return std::unexpected(nueva.error());
    std::optional<std::int64_t> id;
    // The count is 1 for a new row and 0 when the content was there already. Only after a real
    // insert does ultimo_id name this row; after a conflict it would not.
    if (*nueva) {
        id = ultimo_id(c);
    } else if (auto r = ejecutar(c, "UPDATE portapapeles SET creado=?2 WHERE contenido=?1", contenido, creado); !r) {
        return std::unexpected(r.error());
    }
    // Times are to the second: among copies of the same second the later row is the newer.
    auto r = ejecutar(c,
                      "DELETE FROM portapapeles WHERE fijado=0 AND id NOT IN "
                      "(SELECT id FROM portapapeles WHERE fijado=0 ORDER BY creado DESC, id DESC LIMIT ?1)",
                      maximo);
    // With a `maximo` of 2 and unpinned copies from 10:00, 10:01 and 10:02, the one from 10:00
    // goes. A negative LIMIT makes the inner query return all the unpinned ids, which is why
    // nothing is trimmed then. Pinned rows neither count nor go.
    if (!r) return std::unexpected(r.error());
    return id;
}

Resultado<std::int64_t> purgar_portapapeles(Datos& d, std::uint32_t dias, std::chrono::system_clock::time_point ahora) {
    using namespace std::chrono;
    // Needs its own statement: a cut-off of now with the strict comparison below would leave
    // entries copied within the current second.
    if (dias == 0) {
        Conexion c(d);
        return ejecutar(c, "DELETE FROM portapapeles WHERE fijado=0");
    }
    // A cut-off beyond the clock's range is older than anything stored: nothing to delete.
    const std::int64_t corte_s =
        floor<seconds>(ahora.time_since_epoch()).count() - static_cast<std::int64_t>(dias) * 86400;
    // The subtraction fits in 64 bits even for the largest `dias`, about 3.7e14 seconds, but a
    // time_point of the clock may not hold the result, so the test comes before the conversion.
    if (corte_s <= duration_cast<seconds>(system_clock::duration::min()).count()) return 0;
    const std::string corte = tiempo::rfc3339_local(system_clock::time_point(seconds(corte_s)));
    Conexion c(d);
    // Strictly less: an entry copied exactly at the cut-off second stays.
    return ejecutar(c, "DELETE FROM portapapeles WHERE fijado=0 AND creado < ?1", corte);
}

Resultado<void> fijar_portapapeles(Datos& d, std::int64_t id, bool fijado) {
    Conexion c(d);
    return sin_valor(ejecutar(c, "UPDATE portapapeles SET fijado=?2 WHERE id=?1", id, fijado));
}

// Deletes a pinned entry as well, unlike trimming and purging. Only the row goes; for a picture,
// the file it names is not touched here.
Resultado<void> borrar_de_portapapeles(Datos& d, std::int64_t id) {
    Conexion c(d);
    return sin_valor(ejecutar(c, "DELETE FROM portapapeles WHERE id=?1", id));
}

// Only for rows of kind 'image' is the content a file name, so the other kinds must stay out of
// the list.
Resultado<std::vector<std::string>> imagenes_del_portapapeles(Datos& d) {
    Conexion c(d);
    auto st = Sentencia::preparar(c, "SELECT contenido FROM portapapeles WHERE tipo='image'");
    if (!st) return std::unexpected(st.error());
    std::vector<std::string> nombres;
    for (;;) {
        auto fila = st->paso();
        if (!fila) return std::unexpected(fila.error());
        if (!*fila) return nombres;
        auto nombre = st->texto(0);
        if (!nombre) return std::unexpected(nombre.error());
        nombres.push_back(std::move(*nombre));
    }
}

Resultado<std::optional<EntradaPortapapeles>> leer_de_portapapeles(Datos& d, std::int64_t id) {
    Conexion c(d);
    auto st = Sentencia::preparar(c, std::string(kColumnas) + " WHERE id=?1");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->enlazar(1, id); !r) return std::unexpected(r.error());
    auto fila = st->paso();
    if (!fila) return std::unexpected(fila.error());
    // No such entry is a success with an empty optional, apart from a store error.
    if (!*fila) return std::optional<EntradaPortapapeles>();
    auto e = entrada_de_fila(*st);
    if (!e) return std::unexpected(e.error());
    return std::optional<EntradaPortapapeles>(std::move(*e));
}

Resultado<std::vector<EntradaPortapapeles>> listar_portapapeles(Datos& d, std::int64_t limite) {
    Conexion c(d);
    // `fijado` is 1 for pinned rows, so descending order puts them first; the id settles copies
    // made in the same second, as in the trimming.
    auto st = Sentencia::preparar(c, std::string(kColumnas) + " ORDER BY fijado DESC, creado DESC, id DESC LIMIT ?1");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->enlazar(1, limite); !r) return std::unexpected(r.error());
    return entradas_de(*st);
}

}  // namespace kuvo::datos
