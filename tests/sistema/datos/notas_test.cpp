/*
 * Exercises the note store in two layers. The free functions that split a query into words and
 * turn a word into a full-text term are checked from tables and literals, with no database. The
 * rest runs on a fixture that opens a new database file for each test: notes go in through the
 * store's own calls, come back through search, listing or a read by id, and are compared by id. A
 * query with no useful words takes the listing route instead of the index, so several tests run
 * the same filter through both. Some tests write SQL directly to check the index or to put the
 * store in a state its own calls are not used to produce.
 */
#include "sistema/datos/notas.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "comun/tiempo.hpp"
#include "temporal.hpp"

namespace kuvo::datos {
namespace {

using namespace std::chrono;
using Ids = std::vector<std::int64_t>;

// A failed search also comes back as an empty list, so the recorded failure is what keeps a test
// expecting Ids{} from passing on an error.
Ids ids_de(const Resultado<std::vector<Nota>>& notas) {
    Ids ids;
    if (!notas) {
        ADD_FAILURE() << notas.error().mensaje;
        return ids;
    }
    for (const auto& n : *notas) ids.push_back(n.id);
    return ids;
}

// Used where a test states which notes are found but not their rank.
Ids ordenados(Ids ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The stop-word test folds case and Spanish accents, so "él" and "ÚNA" go, but a kept word holds
// on to its accents: "reunión" stays "reunión". Operators such as OR and NEAR come out as plain
// lower-case words.
TEST(PalabrasDeConsulta, CortanMinusculanYDejanFueraLasVacias) {
    struct Caso {
        const char* consulta;
        std::vector<std::string> palabras;
    };
    const Caso casos[] = {
        {"notas de la reunión", {"reunión"}},
        {"la nota", {}},
        {"¿Qué dijo él?", {"dijo"}},
        {"ÚNA Sobre", {}},  // stop words also in capitals and with accents
        {"à", {"à"}},       // only the accents Spanish uses are folded for the test
        {"TV, tel.", {"tv", "tel"}},
        {"Año 2024: ¡Ñandú!", {"año", "2024", "ñandú"}},
        {R"("pan" OR lech* (NEAR) -x)", {"pan", "or", "lech", "near", "x"}},
        {"  ...  ", {}},
        {"", {}},
    };
    for (const auto& c : casos) EXPECT_EQ(palabras_de_consulta(c.consulta), c.palabras) << c.consulta;
}

// "añ" is three bytes but two characters, so it stays a whole-word term; "año" has three
// characters and gets the prefix star. Counting bytes would turn "añ" into a prefix.
TEST(TerminoFts, PrefijoDesdeTresCaracteresNoBytes) {
    EXPECT_EQ(termino_fts("tv"), "\"tv\"");
    EXPECT_EQ(termino_fts("añ"), "\"añ\"");
    EXPECT_EQ(termino_fts("tel"), "\"tel\"*");
    EXPECT_EQ(termino_fts("año"), "\"año\"*");
}

class Notas : public prueba::ConBase {
protected:
    // On failure the test goes on with id 0, since EXPECT_TRUE does not leave the function.
    std::int64_t nota(std::string_view titulo, std::string_view texto,
                      system_clock::time_point cuando = system_clock::now()) {
        auto id = crear_nota(*d, "kuvo", "lista", titulo, texto, cuando);
        EXPECT_TRUE(id) << id.error().mensaje;
        return id.value_or(0);
    }
    // The defaults mean no date bounds and, with -1, no limit.
    Resultado<std::vector<Nota>> buscar(std::string_view q, std::optional<std::string> desde = std::nullopt,
                                        std::optional<std::string> hasta = std::nullopt, std::int64_t limite = -1) {
        return buscar_notas(*d, q, desde, hasta, limite);
    }
    // The index agrees with the table it indexes.
    void indice_integro() {
        Conexion c(*d);
        // The nonzero rank makes FTS5 compare the index with the content table too; without it an
        // external-content index is only checked against itself. A mismatch makes this INSERT
        // fail.
        EXPECT_TRUE(ejecutar_lote(c, "INSERT INTO notas_fts(notas_fts, rank) VALUES('integrity-check', 1);"));
    }
};

TEST_F(Notas, BusquedaSinTildesNiMayusculasConPrefijosYPalabrasCortas) {
    const auto reunion = nota("Reunión de equipo", "presupuesto del trimestre");
    const auto compras = nota("Compras", "leche, pan, huevos");
    const auto tele = nota("Tele", "arreglar la tv y el teléfono");
    const auto nueva = nota("", "una televisión nueva");

    EXPECT_EQ(ids_de(buscar("reunion")), Ids{reunion});
    EXPECT_EQ(ids_de(buscar("REUNIÓN")), Ids{reunion});
    EXPECT_EQ(ids_de(buscar("reu")), Ids{reunion});
    EXPECT_EQ(ids_de(buscar("notas de la reunión")), Ids{reunion});
    EXPECT_EQ(ids_de(buscar("tv")), Ids{tele});
    EXPECT_EQ(ids_de(buscar("te")), Ids{});  // two characters: whole tokens only
    // "tel" is long enough to be a prefix, so it reaches both "teléfono" and "televisión". The
    // inner parentheses keep the macro from splitting the braces at the comma.
    EXPECT_EQ(ordenados(ids_de(buscar("tel"))), (Ids{tele, nueva}));
    // Words are alternatives: each note holds just one of the two and both are found.
    EXPECT_EQ(ordenados(ids_de(buscar("huevos presupuesto"))), (Ids{reunion, compras}));
    // Full-text syntax in the query is only text.
    const std::string sintaxis = "leche\" OR \"(NEAR* -";
    // The words left are "leche", "or" and "near", and only the first occurs in a note.
    EXPECT_EQ(ids_de(buscar(sintaxis)), Ids{compras});
    // Only stop words: the plain list, newest first.
    EXPECT_EQ(ids_de(buscar("la nota")), (Ids{nueva, tele, compras, reunion}));
}

// A hit in the title ranks above one in the text, although the note with the text hit was created
// first. The fragment comes from the column that matched and keeps its original capitals.
TEST_F(Notas, RankingPorColumnaYFragmentoMarcado) {
    const auto en_texto = nota("Varios", "hablamos del presupuesto un rato largo");
    const auto en_titulo = nota("Presupuesto", "otras cosas");
    auto hallado = buscar("presupuesto");
    ASSERT_EQ(ids_de(hallado), (Ids{en_titulo, en_texto}));
    // Take care when changing these words: a hex escape swallows every hex digit after it, so
    // "\x02casa" would read "ca" as part of the escape.
    EXPECT_EQ((*hallado)[0].fragmento, "\x02Presupuesto\x03");
    EXPECT_EQ((*hallado)[1].fragmento, "hablamos del \x02presupuesto\x03 un rato largo");
    // A long passage is cut around the hit.
    std::string largo;
    // With forty words on each side the hit is word 41 of 81, so a short fragment has to drop text
    // and show the cut.
    for (int i = 0; i < 40; ++i) largo += "palabra" + std::to_string(i) + " ";
    const auto cortado = nota("", largo + "objetivo " + largo);
    auto r = buscar("objetivo");
    ASSERT_EQ(ids_de(r), Ids{cortado});
    EXPECT_NE((*r)[0].fragmento.find("\x02objetivo\x03"), std::string::npos);
    EXPECT_NE((*r)[0].fragmento.find("…"), std::string::npos);
}

TEST_F(Notas, LimitesDeFechaInclusivosEnListaYBusqueda) {
    const auto base = sys_days{year{2026} / 3 / 10} + 12h;
    std::vector<std::string> fechas;
    Ids ids;
    for (int dia = 0; dia < 3; ++dia) {
        const auto cuando = base + days{dia};
        // The first ten characters are the local date, YYYY-MM-DD. Taking the bounds from the
        // local form lets the test pass in any time zone.
        fechas.push_back(tiempo::rfc3339_local(cuando).substr(0, 10));
        ids.push_back(nota("cita", "médico", cuando));
    }
    // The empty query lists and "medico" goes through the index; both must apply the same bounds.
    for (const char* q : {"", "medico"}) {
        EXPECT_EQ(ids_de(buscar(q, fechas[1], fechas[1])), Ids{ids[1]}) << q;
        EXPECT_EQ(ordenados(ids_de(buscar(q, fechas[1], std::nullopt))), (Ids{ids[1], ids[2]})) << q;
        EXPECT_EQ(ordenados(ids_de(buscar(q, std::nullopt, fechas[1]))), (Ids{ids[0], ids[1]})) << q;
        // A range whose start is after its end is empty, not an error.
        EXPECT_EQ(ids_de(buscar(q, fechas[2], fechas[0])), Ids{}) << q;
    }
}

TEST_F(Notas, ListaRecortadaOrdenadaYLimitada) {
    // One shared instant makes a and b tie on time, so their order depends on the id alone.
    const auto ahora = system_clock::now();
    const auto vieja = nota("vieja", "", ahora - hours(1));
    const auto a = nota("a", "", ahora);
    const auto b = nota("b", "", ahora);  // same second: higher id first
    EXPECT_EQ(ids_de(buscar("")), (Ids{b, a, vieja}));
    EXPECT_EQ(ids_de(buscar("", std::nullopt, std::nullopt, 2)), (Ids{b, a}));
    // Zero is a real limit and gives nothing, unlike -1.
    EXPECT_EQ(ids_de(buscar("", std::nullopt, std::nullopt, 0)), Ids{});

    std::string largo;
    // 500 characters, 1000 bytes: a cut at 400 bytes would leave only 200 of them.
    for (int i = 0; i < 500; ++i) largo += "ñ";
    const auto id = nota("larga", largo);
    auto lista = buscar("larga");
    ASSERT_EQ(ids_de(lista), Ids{id});
    EXPECT_EQ((*lista)[0].texto, largo.substr(0, 800));  // 400 characters of two bytes
    auto entera = leer_nota(*d, id);
    // The outer result tells whether the read worked, the inner optional whether the note exists;
    // both are needed before the double dereference.
    ASSERT_TRUE(entera && *entera);
    EXPECT_EQ((*entera)->texto, largo);
    // A read by id has no query, hence no fragment, and gives the text uncut.
    EXPECT_EQ((*entera)->fragmento, "");
}

TEST_F(Notas, CicloDeVidaYEstados) {
    auto voz = crear_nota(*d, "voz", "grabando", "", "");
    auto llamada = crear_nota(*d, "llamada", "transcribiendo", "", "");
    auto lista = crear_nota(*d, "voz", "lista", "", "");
    auto pendiente = crear_nota(*d, "voz", "pendiente", "", "");
    ASSERT_TRUE(voz && llamada && lista && pendiente);
    // Every state used here except "lista" counts as pending, and each origin has its own list.
    EXPECT_EQ(notas_pendientes(*d, "voz"), (Ids{*voz, *pendiente}));
    EXPECT_EQ(notas_pendientes(*d, "llamada"), Ids{*llamada});

    // Pieces are joined with one space, and the first one, added to an empty text, gets none
    // before it.
    ASSERT_TRUE(anadir_a_nota(*d, *voz, "hola"));
    ASSERT_TRUE(anadir_a_nota(*d, *voz, "mundo"));
    ASSERT_TRUE(poner_duracion_de_nota(*d, *voz, 12.5));
    ASSERT_TRUE(poner_estado_de_nota(*d, *voz, "transcribiendo"));
    // Finishing also moves the state to "lista", which takes the note off the pending list.
    ASSERT_TRUE(terminar_nota(*d, *voz, "Saludo", "Un saludo"));
    auto leida = leer_nota(*d, *voz);
    ASSERT_TRUE(leida && *leida);
    const Nota& n = **leida;
    EXPECT_EQ(n.texto, "hola mundo");
    EXPECT_EQ(n.duracion, 12.5);
    EXPECT_EQ(n.estado, "lista");
    EXPECT_EQ(n.origen, "voz");
    EXPECT_EQ(n.titulo, "Saludo");
    EXPECT_EQ(n.resumen, "Un saludo");
    EXPECT_EQ(notas_pendientes(*d, "voz"), Ids{*pendiente});

    ASSERT_TRUE(borrar_nota(*d, *voz));
    auto borrada = leer_nota(*d, *voz);
    // Reading a deleted note succeeds and yields an empty optional.
    ASSERT_TRUE(borrada);
    EXPECT_FALSE(*borrada);
    // Changes of an id that does not exist are no error.
    EXPECT_TRUE(poner_texto_de_nota(*d, 999, "x"));
    EXPECT_TRUE(borrar_nota(*d, 999));
}

TEST_F(Notas, ActualizarYBorrarNoDejanRastroEnElIndice) {
    const auto id = nota("Flamenco", "guitarra española");
    ASSERT_TRUE(poner_texto_de_nota(*d, id, "piano"));
    EXPECT_EQ(ids_de(buscar("guitarra")), Ids{});
    EXPECT_EQ(ids_de(buscar("piano")), Ids{id});
    // A change that touches no indexed text must still leave the title searchable.
    ASSERT_TRUE(poner_estado_de_nota(*d, id, "pendiente"));
    EXPECT_EQ(ids_de(buscar("flamenco")), Ids{id});
    indice_integro();
    ASSERT_TRUE(borrar_nota(*d, id));
    // Since words are alternatives, a leftover of either the title or the new text would show up
    // here.
    EXPECT_EQ(ids_de(buscar("flamenco piano")), Ids{});
    indice_integro();
}

TEST_F(Notas, ColumnaDeTipoAjenoFallaLaOperacion) {
    {
        Conexion c(*d);
        // SQLite accepts a value of another type in a column: x'41' is a blob, and no column
        // affinity turns it into text.
        ASSERT_TRUE(ejecutar_lote(c,
                                  "INSERT INTO notas(id, creada, duracion) VALUES (7, 'x', 3);"
                                  "INSERT INTO notas(id, creada, titulo) VALUES (8, 'x', x'41');"));
    }
    auto entera = leer_nota(*d, 7);  // an integer length is fine
    ASSERT_TRUE(entera && *entera);
    EXPECT_EQ((*entera)->duracion, 3.0);
    auto mala = leer_nota(*d, 8);
    ASSERT_FALSE(mala);
    EXPECT_NE(mala.error().mensaje.find("titulo"), std::string::npos);
    // One unreadable row fails the whole listing; it is not skipped.
    EXPECT_FALSE(buscar(""));
}

TEST(NotaJson, ClavesEnOrdenYDuracionNoFinitaNula) {
    // The fields are filled by position, and most are strings, so reordering Nota would still
    // compile and only show in the text below.
    Nota n{7, "2026-12-16T21:57:30+01:00", "voz", "lista", 1.0, "", "r", "a\"b\\c\td\ne ñé", "f"};
    EXPECT_EQ(json::escribir(a_json(n)),
              R"({"id":7,"creada":"2026-12-16T21:57:30+01:00","origen":"voz","estado":"lista","duracion":1.0,)"
              R"("titulo":"","resumen":"r","texto":"a\"b\\c\td\ne ñé","fragmento":"f"})");
    // JSON has no NaN, so a length that is not finite is written as null.
    n.duracion = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(a_json(n)["duracion"].is_null());
}

// A store whose index is gone answers the search with the store's error instead of using a
// statement that was never prepared.
TEST_F(Notas, BusquedaSinIndiceDevuelveElErrorDelAlmacen) {
    nota("Reunión", "presupuesto");
    {
        Conexion c(*d);
        ASSERT_TRUE(ejecutar_lote(c, "DROP TABLE notas_fts;"));
    }
    // The note does hold this word, so an empty answer would be wrong: the missing index has to
    // surface as an error.
    auto r = buscar("presupuesto");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().mensaje.empty());
    EXPECT_TRUE(buscar(""));  // listing does not need the index
}

// An empty title made from a view with no storage behind it is still a text, not a missing value.
TEST_F(Notas, UnTituloVacioSinMemoriaSeGuardaComoTextoVacio) {
    // A default string_view has a null data(), and sqlite3_bind_text stores NULL for a null
    // pointer whatever length is given.
    auto id = crear_nota(*d, "kuvo", "lista", std::string_view(), "texto", system_clock::now());
    ASSERT_TRUE(id) << id.error().mensaje;
    auto leida = buscar("");
    ASSERT_TRUE(leida);
    ASSERT_EQ(leida->size(), 1u);
    EXPECT_EQ((*leida)[0].titulo, "");
}

}  // namespace
}  // namespace kuvo::datos
