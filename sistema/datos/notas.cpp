/*
 * Keeps notes in the SQL table `notas` and finds them again through the FTS5 table `notas_fts`.
 * The single-row changes go through `cambiar`, which binds the id first; the reads turn rows into
 * Nota through nota_de_fila, which depends on one fixed column order. A search first cuts the
 * query into words: with words left it asks the full-text index, without them it lists by date.
 * Store errors travel up as std::unexpected, and a function holds its Conexion until it returns.
 */
#include "sistema/datos/notas.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "comun/texto.hpp"
#include "comun/tiempo.hpp"

namespace kuvo::datos {

namespace {

// Sorted, for binary search; compared after folding only the accents Spanish puts on them.
constexpr std::array<std::string_view, 44> kVacias = {
    "a",    "al",  "algo", "como", "con",   "cual", "cuando", "de",   "del",  "donde", "el",
    "en",   "era", "es",   "esa",  "ese",   "eso",  "esta",   "este", "esto", "fue",   "ha",
    "la",   "las", "le",   "lo",   "los",   "me",   "mi",     "mis",  "nota", "notas", "o",
    "para", "por", "que",  "se",   "sobre", "su",   "sus",    "un",   "una",  "unos",  "y",
};

// A word inserted out of byte order stops the build here instead of making es_vacia miss entries
// at run time.
static_assert(std::is_sorted(kVacias.begin(), kVacias.end()));

// Expects lower-case input: an upper-case accented letter falls to the default case and keeps its
// accent. So does "ñ", which is a letter of its own, while "cuándo" becomes "cuando" and is found
// in kVacias.
std::string plegar_para_vacias(std::string_view palabra) {
    std::string salida;
    salida.reserve(palabra.size());
    std::size_t i = 0;
    while (i < palabra.size()) {
        // The call moves i past the character it decodes; nothing else in the loop advances it.
        const char32_t c = texto::siguiente_caracter(palabra, i);
        switch (c) {
            case U'á':
                salida.push_back('a');
                break;
            case U'é':
                salida.push_back('e');
                break;
            case U'í':
                salida.push_back('i');
                break;
            case U'ó':
                salida.push_back('o');
                break;
            case U'ú':
            case U'ü':
                salida.push_back('u');
                break;
            default:
                texto::anadir_caracter(salida, c);
        }
    }
    return salida;
}

bool es_vacia(std::string_view palabra) {
    return std::binary_search(kVacias.begin(), kVacias.end(), plegar_para_vacias(palabra));
}

// Reads columns by position: id, creada, origen, estado, duracion, titulo, resumen, texto,
// fragmento. A SELECT whose rows come here must give all nine in that order, with an empty text
// where it has no fragment.
Resultado<Nota> nota_de_fila(const Sentencia& st) {
    Nota n;
    auto id = st.entero(0);
    if (!id) return std::unexpected(id.error());
    n.id = *id;
    auto duracion = st.real(4);
    if (!duracion) return std::unexpected(duracion.error());
    n.duracion = *duracion;
    // Indexed by column minus one, so column 5 goes to textos[4], the title. The null pointer
    // holds the place of column 4, the duration, which was read above as a number and which the
    // loop skips.
    std::string* textos[] = {&n.creada, &n.origen, &n.estado, nullptr, &n.titulo, &n.resumen, &n.texto, &n.fragmento};
    for (int col = 1; col <= 8; ++col) {
        if (col == 4) continue;
        auto t = st.texto(col);
        if (!t) return std::unexpected(t.error());
        *textos[col - 1] = std::move(*t);
    }
    return n;
}

// Takes a statement already bound and steps it to its end. An error halfway drops the notes
// gathered so far, so a caller gets the full result or an error, not a part of it.
Resultado<std::vector<Nota>> notas_de(Sentencia& st) {
    std::vector<Nota> notas;
    for (;;) {
        auto fila = st.paso();
        if (!fila) return std::unexpected(fila.error());
        if (!*fila) return notas;
        auto n = nota_de_fila(st);
        if (!n) return std::unexpected(n.error());
        notas.push_back(std::move(*n));
    }
}

// One UPDATE or DELETE of a note by id with its other parameters.
template <class... A>
Resultado<void> cambiar(Datos& d, std::string_view sql, std::int64_t id, const A&... otros) {
    Conexion c(d);
    auto st = Sentencia::preparar(c, sql);
    if (!st) return std::unexpected(st.error());
    // The id is always ?1 and the other arguments follow as ?2, ?3 and so on, in the order given;
    // the SQL passed in has to number its parameters that way.
    if (auto r = st->enlazar_todo(id, otros...); !r) return r;
    // The number of rows changed is dropped, so an id that no note has counts as success.
    auto r = st->ejecutar();
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace

Json a_json(const Nota& n) {
    // JSON has no way to write NaN or infinity, so a duration that is not finite goes out as null.
    return Json{{"id", n.id},
                {"creada", n.creada},
                {"origen", n.origen},
                {"estado", n.estado},
                {"duracion", std::isfinite(n.duracion) ? Json(n.duracion) : Json(nullptr)},
                {"titulo", n.titulo},
                {"resumen", n.resumen},
                {"texto", n.texto},
                {"fragmento", n.fragmento}};
}

// The duration and summary are not in the INSERT and take the table's defaults. The time is stored
// as local RFC 3339 text, whose first ten characters are the date that buscar_notas compares.
Resultado<std::int64_t> crear_nota(Datos& d, std::string_view origen, std::string_view estado, std::string_view titulo,
                                   std::string_view texto, std::chrono::system_clock::time_point ahora) {
    const std::string creada = tiempo::rfc3339_local(ahora);
    Conexion c(d);
    auto st =
        Sentencia::preparar(c, "INSERT INTO notas(creada, origen, estado, titulo, texto) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->enlazar_todo(creada, origen, estado, titulo, texto); !r) return std::unexpected(r.error());
    if (auto r = st->ejecutar(); !r) return std::unexpected(r.error());
    // Read on the same connection before it is given back, so the id is that of the row just
    // inserted.
    return ultimo_id(c);
}

Resultado<void> borrar_nota(Datos& d, std::int64_t id) { return cambiar(d, "DELETE FROM notas WHERE id=?1", id); }

// The join happens inside one UPDATE, with no read beforehand that another change could make
// stale. "hola" plus "mundo" gives "hola mundo"; an empty note becomes just "mundo".
Resultado<void> anadir_a_nota(Datos& d, std::int64_t id, std::string_view texto) {
    return cambiar(d, "UPDATE notas SET texto = CASE WHEN texto = '' THEN ?2 ELSE texto || ' ' || ?2 END WHERE id=?1",
                   id, texto);
}

Resultado<void> poner_texto_de_nota(Datos& d, std::int64_t id, std::string_view texto) {
    return cambiar(d, "UPDATE notas SET texto=?2 WHERE id=?1", id, texto);
}

Resultado<void> poner_estado_de_nota(Datos& d, std::int64_t id, std::string_view estado) {
    return cambiar(d, "UPDATE notas SET estado=?2 WHERE id=?1", id, estado);
}

Resultado<void> poner_duracion_de_nota(Datos& d, std::int64_t id, double segundos) {
    return cambiar(d, "UPDATE notas SET duracion=?2 WHERE id=?1", id, segundos);
}

// One statement sets all three columns, so a note is not seen as "lista" with its old title. The
// state written here is the one notas_pendientes leaves out.
Resultado<void> terminar_nota(Datos& d, std::int64_t id, std::string_view titulo, std::string_view resumen) {
    return cambiar(d, "UPDATE notas SET titulo=?2, resumen=?3, estado='lista' WHERE id=?1", id, titulo, resumen);
}

// Any state other than 'lista' counts as unfinished, including one this code does not know.
Resultado<std::vector<std::int64_t>> notas_pendientes(Datos& d, std::string_view origen) {
    Conexion c(d);
    auto st = Sentencia::preparar(c, "SELECT id FROM notas WHERE estado <> 'lista' AND origen = ?1 ORDER BY id");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->enlazar(1, origen); !r) return std::unexpected(r.error());
    std::vector<std::int64_t> ids;
    for (;;) {
        auto fila = st->paso();
        if (!fila) return std::unexpected(fila.error());
        if (!*fila) return ids;
        auto id = st->entero(0);
        if (!id) return std::unexpected(id.error());
        ids.push_back(*id);
    }
}

Resultado<std::optional<Nota>> leer_nota(Datos& d, std::int64_t id) {
    Conexion c(d);
    // The constant '' stands in for the fragment, so the row has the nine columns nota_de_fila
    // reads.
    auto st = Sentencia::preparar(
        c, "SELECT id, creada, origen, estado, duracion, titulo, resumen, texto, '' FROM notas WHERE id=?1");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->enlazar(1, id); !r) return std::unexpected(r.error());
    auto fila = st->paso();
    if (!fila) return std::unexpected(fila.error());
    // A missing note is a success holding an empty optional; std::unexpected is kept for store
    // failures.
    if (!*fila) return std::optional<Nota>();
    auto n = nota_de_fila(*st);
    if (!n) return std::unexpected(n.error());
    return std::optional<Nota>(std::move(*n));
}

// Example: "¿Qué notas de Ana?" gives just "ana", because "qué", "notas" and "de" are stop words.
// Words that stay keep their accents, as the folding serves only the stop-word test. Repeated
// words are kept too.
std::vector<std::string> palabras_de_consulta(std::string_view consulta) {
    std::vector<std::string> palabras;
    // Takes the byte range [inicio, fin). Two separators in a row give an empty range, which is
    // dropped here.
    auto cerrar = [&](std::size_t inicio, std::size_t fin) {
        if (fin <= inicio) return;
        std::string palabra = texto::minusculas(consulta.substr(inicio, fin - inicio));
        if (palabra.empty() || es_vacia(palabra)) return;
        palabras.push_back(std::move(palabra));
    };
    std::size_t inicio = 0;
    std::size_t i = 0;
    while (i < consulta.size()) {
        // Where the current character begins; after the call i is where it ends. A separator of
        // several bytes, such as "¿", is thus left out whole.
        const std::size_t antes = i;
        if (!texto::es_letra_o_numero(texto::siguiente_caracter(consulta, i))) {
            cerrar(inicio, antes);
            inicio = i;
        }
    }
    // The last word has no separator after it to close it.
    cerrar(inicio, consulta.size());
    return palabras;
}

// Counts characters, not bytes, and stops at three: "año" becomes "año"* although it has four
// bytes, while "ir" stays "ir" and matches only the whole word. Nothing is escaped, so the word
// must not contain a double quote.
std::string termino_fts(std::string_view palabra) {
    std::size_t caracteres = 0;
    for (std::size_t i = 0; i < palabra.size() && caracteres < 3; ++caracteres) texto::siguiente_caracter(palabra, i);
    std::string termino = "\"" + std::string(palabra) + "\"";
    if (caracteres >= 3) termino += '*';
    return termino;
}

Resultado<std::vector<Nota>> buscar_notas(Datos& d, std::string_view consulta, const std::optional<std::string>& desde,
                                          const std::optional<std::string>& hasta, std::int64_t limite) {
    // Words are letters and digits only, so no term can carry a quote or an operator.
    std::string expresion;
    // The terms are joined with OR, so a note needs just one of them: "reunión ana" becomes
    // "reunión"* OR "ana"*, and the ranking decides which notes come first.
    for (const auto& palabra : palabras_de_consulta(consulta)) {
        if (!expresion.empty()) expresion += " OR ";
        expresion += termino_fts(palabra);
    }
    Conexion c(d);
    // Also the way for a query made only of stop words, such as "de la".
    if (expresion.empty()) {
        // The ids are chosen first, so only the notes returned have their text cut and copied.
        auto st = Sentencia::preparar(
            c,
            "SELECT id, creada, origen, estado, duracion, titulo, resumen, substr(texto, 1, 400), '' "
            "FROM notas WHERE id IN (SELECT id FROM notas WHERE (?1 IS NULL OR substr(creada, 1, 10) >= ?1) "
            "AND (?2 IS NULL OR substr(creada, 1, 10) <= ?2) "
            "ORDER BY creada DESC, id DESC LIMIT ?3) "
            "ORDER BY creada DESC, id DESC");
        if (!st) return std::unexpected(st.error());
        // Dates are compared as ten-character texts, which sort like the days they name; a `hasta`
        // of 2024-05-03 therefore keeps a note made at 23:59 that day. An absent date turns its
        // own condition off through the IS NULL test.
        if (auto r = st->enlazar_todo(desde, hasta, limite); !r) return std::unexpected(r.error());
        return notas_de(*st);
    }
    // Ranked through FTS5's `rank` with the same weights as bm25(notas_fts, 6.0, 3.0, 1.0): the
    // index then sorts by itself and the snippet and text are made only for the rows returned,
    // not for every match.
    auto st = Sentencia::preparar(
        c,
        "SELECT n.id, n.creada, n.origen, n.estado, n.duracion, n.titulo, n.resumen, substr(n.texto, 1, 400), "
        "snippet(notas_fts, -1, char(2), char(3), '…', 18) "
        "FROM notas_fts JOIN notas n ON n.id = notas_fts.rowid "
        "WHERE notas_fts MATCH ?1 AND notas_fts.rank MATCH 'bm25(6.0, 3.0, 1.0)' "
        "AND (?2 IS NULL OR substr(n.creada, 1, 10) >= ?2) "
        "AND (?3 IS NULL OR substr(n.creada, 1, 10) <= ?3) "
        "ORDER BY notas_fts.rank LIMIT ?4");
    if (!st) return std::unexpected(st.error());
    // The match expression takes ?1 here, so the dates and the limit sit one number higher than in
    // the listing above.
    if (auto r = st->enlazar_todo(expresion, desde, hasta, limite); !r) return std::unexpected(r.error());
    return notas_de(*st);
}

}  // namespace kuvo::datos
