/*
 * Checks the storage layer from opening to wiping, on temporary files and in memory. Opening
 * covers file modes, the schema and the upgrade of older databases; the rest covers simultaneous
 * writers, another process using the same file, and the key and JSON value store. Tests change
 * data through the public functions and check it by a second route: raw SQL through `Conexion` and
 * `Sentencia`, the bytes of the files, or a separate program. `ConBase` supplies the open database
 * `d` and its path `archivo()`.
 */
#include "sistema/datos/datos.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "sistema/datos/agenda.hpp"
#include "sistema/datos/notas.hpp"
#include "sistema/datos/portapapeles.hpp"
#include "sistema/datos/valores.hpp"
#include "temporal.hpp"

namespace kuvo::datos {
namespace {

using prueba::CarpetaTemporal;
using prueba::ConBase;

// Runs one query and gives its first column of every row as text.
std::vector<std::string> columna(Datos& d, std::string_view sql) {
    Conexion c(d);
    auto st = Sentencia::preparar(c, sql);
    EXPECT_TRUE(st) << sql;
    std::vector<std::string> filas;
    // EXPECT_TRUE records a failure but does not leave the function, so this return is what keeps
    // the loop from using a statement that was never prepared.
    if (!st) return filas;
    while (true) {
        auto fila = st->paso();
        // A failed step ends the loop just like the last row, so an error shows up as a list that
        // is too short.
        if (!fila || !*fila) break;
        auto t = st->texto_o_nulo(0);
        // NULL becomes "?", which keeps it apart from an empty text.
        filas.push_back(t && *t ? **t : std::string("?"));
    }
    return filas;
}

std::int64_t contar(Datos& d, std::string_view tabla) {
    Conexion c(d);
    // A table name cannot be bound as a parameter, so it is joined into the SQL; callers pass
    // fixed names.
    auto st = Sentencia::preparar(c, "SELECT count(*) FROM " + std::string(tabla));
    EXPECT_TRUE(st && *st->paso());
    return *st->entero(0);
}

unsigned modo(const std::filesystem::path& p) {
    struct stat s {};
    // 0 for a file that cannot be examined never equals the 0600 the tests expect, so a missing
    // file fails the check.
    if (::stat(p.c_str(), &s) != 0) return 0;
    return s.st_mode & 0777;
}

std::string contenido_de(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(Abrir, CreaElArchivoEnLaCarpetaDeDatosConEsquemaYSoloParaElUsuario) {
    CarpetaTemporal carpeta;
    // Neither folder exists yet, so `abrir` has to create both.
    const auto casa = carpeta.ruta / "sin" / "crear";
    const char* antes = std::getenv("KUVO_HOME");
    // Copied because the pointer from getenv may no longer be valid after setenv changes the
    // variable.
    const std::string guardado = antes ? antes : "";
    ::setenv("KUVO_HOME", casa.c_str(), 1);
    const mode_t mascara = ::umask(022);  // the usual default, which would leave files world-readable
    auto d = abrir();
    ::umask(mascara);
    // A variable that was not set is removed again, since an empty value is not the same as none.
    // This comes before the assertion, which would leave the test on failure and skip it.
    if (antes)
        ::setenv("KUVO_HOME", guardado.c_str(), 1);
    else
        ::unsetenv("KUVO_HOME");
    ASSERT_TRUE(d) << d.error().mensaje;

    // Writes go through the log, so the -wal and -shm files exist when their modes are checked:
    // notes and settings pass through them as well.
    ASSERT_TRUE(guardar_valor(**d, "ajustes", Json::object()));
    ASSERT_TRUE(crear_nota(**d, "voz", "lista", "t", "x"));
    for (const char* nombre : {"kuvo.db", "kuvo.db-wal", "kuvo.db-shm"}) {
        ASSERT_TRUE(std::filesystem::exists(casa / nombre)) << nombre;
        EXPECT_EQ(modo(casa / nombre), 0600u) << nombre;
    }
    EXPECT_EQ(columna(**d, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // Leaves out the tables FTS5 creates for itself and SQLite's internal ones. In LIKE the last
    // underscore stands for one more character, so `notas_fts` itself does not match the pattern
    // and stays in the list.
    EXPECT_EQ(columna(**d,
                      "SELECT name FROM sqlite_master WHERE type IN ('table','index','trigger') AND name NOT LIKE "
                      "'notas_fts_%' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              (std::vector<std::string>{"agenda", "agenda_momento", "notas", "notas_ad", "notas_ai", "notas_au",
                                        "notas_creada", "notas_fts", "portapapeles", "portapapeles_orden", "tareas",
                                        "valores"}));
    // The migrated column is always the last one.
    EXPECT_EQ(columna(**d, "SELECT name FROM pragma_table_info('agenda') ORDER BY cid DESC LIMIT 1"),
              std::vector<std::string>{"hecha"});
}

TEST(Abrir, CierraUnArchivoQueYaExistiaAbiertoATodos) {
    CarpetaTemporal carpeta;
    const auto ruta = carpeta.ruta / "kuvo.db";
    // SQLite takes an empty file for a new database, so this one can be opened; what is under test
    // is that its mode is tightened although it was not created here.
    std::ofstream(ruta).close();
    ::chmod(ruta.c_str(), 0644);
    auto d = abrir_archivo(ruta);
    ASSERT_TRUE(d) << d.error().mensaje;
    EXPECT_EQ(modo(ruta), 0600u);
}

TEST(Abrir, FallaSinTocarNadaConRutaNoUnicodeOArchivoQueNoEsBase) {
    CarpetaTemporal carpeta;
    // The byte 0xff never occurs in UTF-8, so this path cannot be turned into valid text.
    const auto mala = carpeta.ruta / "kuvo\xff.db";
    auto d = abrir_archivo(mala);
    ASSERT_FALSE(d);
    EXPECT_FALSE(std::filesystem::exists(mala));

    const auto basura = carpeta.ruta / "basura.db";
    // Long enough to hold a database header but without one, so the file is refused and not
    // overwritten as if it were new.
    std::ofstream(basura) << std::string(4096, 'x');
    auto e = abrir_archivo(basura);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().mensaje, "file is not a database");

    // Unlike `abrir`, this function does not create missing folders.
    EXPECT_FALSE(abrir_archivo(carpeta.ruta / "no" / "existe" / "kuvo.db"));
}

TEST(Abrir, MigraUnaAgendaAntiguaUnaSolaVez) {
    CarpetaTemporal carpeta;
    const auto ruta = carpeta.ruta / "kuvo.db";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(ruta.c_str(), &db), SQLITE_OK);
        // An agenda without the `hecha` column. `momento` is `inicio` in unix seconds: 1772442000
        // is 09:00 UTC, that is 10:00 at +01:00, and the second row is 86400 later.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE agenda (id INTEGER PRIMARY KEY, tipo TEXT NOT NULL, titulo TEXT NOT NULL,"
                               " inicio TEXT NOT NULL, momento INTEGER NOT NULL, fin TEXT, aviso_min INTEGER,"
                               " avisada INTEGER NOT NULL DEFAULT 0, creada TEXT NOT NULL);"
                               "INSERT INTO agenda(tipo, titulo, inicio, momento, creada) VALUES"
                               " ('evento', 'dentista', '2026-03-02T10:00:00+01:00', 1772442000, 'x'),"
                               " ('recordatorio', 'pan', '2026-03-03T10:00:00+01:00', 1772528400, 'x');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    for (int vez = 0; vez < 2; ++vez) {
        auto d = abrir_archivo(ruta);
        ASSERT_TRUE(d) << d.error().mensaje;
        // Exactly one on both passes: adding the column again would be an error in SQLite, so the
        // upgrade must first look whether it is there.
        EXPECT_EQ(columna(**d, "SELECT name FROM pragma_table_info('agenda') WHERE name='hecha'").size(), 1u);
        auto citas = consultar_agenda(**d, ConsultaAgenda::entre, {0, 2000000000});
        ASSERT_TRUE(citas) << citas.error().mensaje;
        ASSERT_EQ(citas->size(), 2u);
        // Old rows start open; the second opening keeps what was marked since.
        EXPECT_EQ((*citas)[0].hecha, vez == 1);
        EXPECT_FALSE((*citas)[1].hecha);
        EXPECT_EQ((*citas)[1].titulo, "pan");
        // Marked at the end of the first pass, so the second can tell a column left alone from one
        // that was reset to its default.
        ASSERT_TRUE(marcar_cita(**d, (*citas)[0].id, true));
    }
}

TEST_F(ConBase, DosConexionesSobreElMismoArchivoEscribenALaVez) {
    auto otra = abrir_archivo(archivo());
    ASSERT_TRUE(otra) << otra.error().mensaje;
    constexpr int kPorHilo = 150;
    // The prefix keeps the two threads' contents different, because equal contents share one row
    // and would lower the count. Each thread has its own flag, so they do not write to the same
    // bool.
    auto escribir = [&](Datos& base, std::string prefijo, bool* ok) {
        for (int i = 0; i < kPorHilo; ++i)
            if (!guardar_en_portapapeles(base, prefijo + std::to_string(i), "text", 0, 0, -1)) *ok = false;
    };
    bool ok1 = true, ok2 = true;
    std::thread a(escribir, std::ref(*d), "a", &ok1);
    std::thread b(escribir, std::ref(**otra), "b", &ok2);
    a.join();
    b.join();
    EXPECT_TRUE(ok1 && ok2);
    // SQLite lets one writer in at a time, so all 300 rows are there only if a write waits for the
    // other connection instead of failing. The last argument, -1, trims nothing.
    EXPECT_EQ(contar(*d, "portapapeles"), 2 * kPorHilo);
    EXPECT_EQ(contar(**otra, "portapapeles"), 2 * kPorHilo);
}

TEST(AbrirEnMemoria, TieneElEsquemaYNoComparteNada) {
    auto a = abrir_en_memoria();
    auto b = abrir_en_memoria();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(columna(**a, "PRAGMA journal_mode"), std::vector<std::string>{"memory"});
    ASSERT_TRUE(crear_nota(**a, "kuvo", "lista", "Reunión", "presupuesto"));
    // Found without the accent: the note index drops diacritics and case.
    auto hallada = buscar_notas(**a, "reunion", std::nullopt, std::nullopt, 10);
    ASSERT_TRUE(hallada);
    EXPECT_EQ(hallada->size(), 1u);
    // Each database opened in memory is separate, so the note written to the first is not in the
    // second.
    EXPECT_EQ(contar(**b, "notas"), 0);
}

TEST(Cerrojo, SigueUtilizableCuandoQuienLoTeniaFalla) {
    auto d = abrir_en_memoria();
    ASSERT_TRUE(d);
    // The exception leaves from inside the change, while the database is held. If unwinding did
    // not release it, the next write would block for ever instead of failing.
    EXPECT_THROW(
        (void)cambiar_valor(**d, "k", [](std::optional<Json>) -> Resultado<Json> { throw std::runtime_error("x"); }),
        std::runtime_error);
    EXPECT_TRUE(guardar_valor(**d, "k", 1));
    EXPECT_EQ(leer_valor(**d, "k"), Json(1));
}

TEST_F(ConBase, BorrarTodoNoDejaRastroYSoloLasNotasSiguenContando) {
    // Makes the rows big enough for the file to grow: 200 notes and 200 copies of about 2000 bytes
    // each are some 800 KB, so the later drop in size is plain.
    const std::string largo(2000, 'z');
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(crear_nota(*d, "voz", "lista", "Zarzaparrilla", "palabraunica " + largo));
        // The limit of 1000 is above the 200 copies, so none is trimmed before the wipe.
        ASSERT_TRUE(guardar_en_portapapeles(*d, "copia " + std::to_string(i) + largo, "text", 0, 0, 1000));
    }
    ASSERT_TRUE(crear_tarea(*d, "comprar pan"));
    ASSERT_TRUE(crear_cita(*d, "evento", "médico", std::chrono::system_clock::now(), std::nullopt, 10));
    ASSERT_TRUE(guardar_valor(*d, "preferencias", Json::array({"una regla"})));
    {
        Conexion c(*d);
        // Moves the log's pages into the main file before it is measured. Otherwise much of the
        // data could still be in the log and the size would be too small to compare with.
        ASSERT_TRUE(ejecutar_lote(c, "PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    const auto antes = std::filesystem::file_size(archivo());

    ASSERT_TRUE(borrar_todo(*d));

    for (const char* tabla : {"notas", "tareas", "agenda", "portapapeles", "valores"})
        EXPECT_EQ(contar(*d, tabla), 0) << tabla;
    auto hallado = buscar_notas(*d, "palabraunica", std::nullopt, std::nullopt, -1);
    ASSERT_TRUE(hallado);
    EXPECT_TRUE(hallado->empty());
    EXPECT_FALSE(leer_valor(*d, "preferencias"));
    // Deleting rows only puts their pages on a free list, so a smaller file shows that it was also
    // compacted.
    EXPECT_LT(std::filesystem::file_size(archivo()), antes);
    // The log holds copies of old pages, so it has to be emptied as well.
    EXPECT_EQ(std::filesystem::file_size(archivo().string() + "-wal"), 0u);
    // Neither the text nor the index's copy of its words survives anywhere in the files.
    for (const auto& p : {archivo(), std::filesystem::path(archivo().string() + "-wal")}) {
        const std::string bytes = contenido_de(p);
        EXPECT_EQ(bytes.find("palabraunica"), std::string::npos) << p;
        // The titles were written with a capital Z; this lower-case form exists only as a word of
        // the search index, so finding it would mean that the index had kept its data.
        EXPECT_EQ(bytes.find("zarzaparrilla"), std::string::npos) << p;
    }
    // A late worker of a wiped note must not find a new note under its id.
    EXPECT_EQ(crear_nota(*d, "voz", "lista", "", ""), 201);
    EXPECT_EQ(crear_tarea(*d, "otra"), 1);
}

// Runs a python3 script against the database file as another program would (a second start, a
// backup, the sqlite shell): its standard output.
std::string otro_programa(const std::filesystem::path& base, const std::string& guion) {
    const auto archivo = base.parent_path() / "otro.py";
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before python starts. The timeout makes it wait up to ten seconds for a lock.
    std::ofstream(archivo) << "import sqlite3, sys\nc = sqlite3.connect(sys.argv[1], timeout=10)\n" << guion
                           << "\nc.close()\n";
    std::string salida;
    // Only standard output is read. A script that fails prints nothing there, and the caller's
    // comparison then fails.
    if (FILE* p = ::popen(("python3 " + archivo.string() + " " + base.string()).c_str(), "r")) {
        char bloque[256];
        std::size_t n;
        while ((n = std::fread(bloque, 1, sizeof bloque, p)) > 0) salida.append(bloque, n);
        ::pclose(p);
    }
    return salida;
}

TEST_F(ConBase, OtroProgramaQueAbreYCierraLaBaseNoSeLlevaSuRegistro) {
    auto leer = [&](std::string_view clave) {
        // fetchone gives a tuple and the value is stored as JSON text, which is why the number 1
        // is printed as ('1',).
        return otro_programa(archivo(), "print(c.execute(\"SELECT valor FROM valores WHERE clave='" +
                                            std::string(clave) + "'\").fetchone())");
    };
    ASSERT_TRUE(guardar_valor(*d, "antes", 1));
    // As far as the file's locks tell, the other program is the last one to close it; it must not be.
    EXPECT_EQ(leer("antes"), "('1',)\n");
    // The last connection to close a database in WAL mode normally deletes the log. Had that
    // happened, this write would go to a file that no other program can reach, and the read that
    // follows would not find it.
    ASSERT_TRUE(guardar_valor(*d, "despues", 2));
    EXPECT_EQ(leer("despues"), "('2',)\n");
    EXPECT_TRUE(std::filesystem::exists(archivo().string() + "-wal"));
}

// The schema as the program's earlier versions made it: `notas` reusing the ids of deleted rows and
// no index on its listing order.
constexpr const char* kEsquemaAnterior = R"sql(
PRAGMA journal_mode=WAL;
CREATE TABLE tareas (id INTEGER PRIMARY KEY, texto TEXT NOT NULL, hecha INTEGER NOT NULL DEFAULT 0,
  creada TEXT NOT NULL, hecha_en TEXT);
CREATE TABLE portapapeles (id INTEGER PRIMARY KEY, contenido TEXT NOT NULL UNIQUE, tipo TEXT NOT NULL DEFAULT 'text',
  fijado INTEGER NOT NULL DEFAULT 0, ancho INTEGER NOT NULL DEFAULT 0, alto INTEGER NOT NULL DEFAULT 0,
  creado TEXT NOT NULL);
CREATE TABLE valores (clave TEXT PRIMARY KEY, valor TEXT NOT NULL);
CREATE TABLE agenda (id INTEGER PRIMARY KEY, tipo TEXT NOT NULL, titulo TEXT NOT NULL, inicio TEXT NOT NULL,
  momento INTEGER NOT NULL, fin TEXT, aviso_min INTEGER, avisada INTEGER NOT NULL DEFAULT 0, creada TEXT NOT NULL);
CREATE INDEX agenda_momento ON agenda(momento);
CREATE TABLE notas (id INTEGER PRIMARY KEY, creada TEXT NOT NULL, origen TEXT NOT NULL DEFAULT 'voz',
  estado TEXT NOT NULL DEFAULT 'lista', duracion REAL NOT NULL DEFAULT 0, titulo TEXT NOT NULL DEFAULT '',
  resumen TEXT NOT NULL DEFAULT '', texto TEXT NOT NULL DEFAULT '');
CREATE VIRTUAL TABLE notas_fts USING fts5(titulo, resumen, texto, content='notas', content_rowid='id',
  tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER notas_ai AFTER INSERT ON notas BEGIN
  INSERT INTO notas_fts(rowid, titulo, resumen, texto) VALUES (new.id, new.titulo, new.resumen, new.texto);
END;
CREATE TRIGGER notas_ad AFTER DELETE ON notas BEGIN
  INSERT INTO notas_fts(notas_fts, rowid, titulo, resumen, texto)
  VALUES ('delete', old.id, old.titulo, old.resumen, old.texto);
END;
CREATE TRIGGER notas_au AFTER UPDATE ON notas BEGIN
  INSERT INTO notas_fts(notas_fts, rowid, titulo, resumen, texto)
  VALUES ('delete', old.id, old.titulo, old.resumen, old.texto);
  INSERT INTO notas_fts(rowid, titulo, resumen, texto) VALUES (new.id, new.titulo, new.resumen, new.texto);
END;
ALTER TABLE agenda ADD COLUMN hecha INTEGER NOT NULL DEFAULT 0;
INSERT INTO notas(id, creada, origen, estado, duracion, titulo, resumen, texto) VALUES
  (1, '2026-03-01T09:00:00+01:00', 'voz', 'lista', 12.5, 'Compra', 'Pan y leche.', 'comprar pan y leche'),
  (2, '2026-03-02T10:00:00+01:00', 'llamada', 'pendiente', 300, '', '', ''),
  (4, '2026-03-02T10:00:00+01:00', 'kuvo', 'lista', 0, 'Reunión', '', 'presupuesto del viaje'),
  (7, '2026-03-03T11:30:00+01:00', 'voz', 'grabando', 0, '', '', 'a medias');
INSERT INTO tareas(texto, creada) VALUES ('regar', '2026-03-01T09:00:00+01:00');
INSERT INTO agenda(tipo, titulo, inicio, momento, aviso_min, avisada, creada, hecha) VALUES
  ('recordatorio', 'pan', '2026-03-03T10:00:00+01:00', 1772528400, 0, 1, 'x', 1);
INSERT INTO portapapeles(contenido, tipo, fijado, creado) VALUES ('hola', 'text', 1, '2026-03-01T09:00:00+01:00');
INSERT INTO valores(clave, valor) VALUES ('ajustes', '{"voz":"Puck"}');
)sql";

// Every row of the tables the program keeps, as text, in a fixed order.
std::vector<std::string> todas_las_filas(Datos& d) {
    std::vector<std::string> filas;
    // Joining with || gives NULL if one part is NULL, which would hide the whole row behind "?".
    // The columns chosen are therefore NOT NULL; a nullable one such as `fin` needs coalesce
    // before it is added.
    for (const char* sql :
         {"SELECT id || '|' || creada || '|' || origen || '|' || estado || '|' || duracion || '|' || titulo || '|' || "
          "resumen || '|' || texto FROM notas ORDER BY id",
          "SELECT id || '|' || texto || '|' || hecha FROM tareas ORDER BY id",
          "SELECT id || '|' || titulo || '|' || avisada || '|' || hecha FROM agenda ORDER BY id",
          "SELECT id || '|' || contenido || '|' || fijado FROM portapapeles ORDER BY id",
          "SELECT clave || '|' || valor FROM valores ORDER BY clave"})
        for (auto& f : columna(d, sql)) filas.push_back(std::move(f));
    return filas;
}

// Searches with no filter and no limit and keeps the order of the results, which the listing check
// relies on.
std::vector<std::int64_t> ids_halladas(Datos& d, std::string_view consulta) {
    std::vector<std::int64_t> ids;
    auto notas = buscar_notas(d, consulta, std::nullopt, std::nullopt, -1);
    EXPECT_TRUE(notas) << notas.error().mensaje;
    for (const auto& n : notas.value_or(std::vector<Nota>{})) ids.push_back(n.id);
    return ids;
}

TEST(Abrir, UnArchivoDelEsquemaAnteriorGuardaCadaFilaYYaNoRepiteIds) {
    CarpetaTemporal carpeta;
    const auto ruta = carpeta.ruta / "kuvo.db";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(ruta.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, kEsquemaAnterior, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    // In the order in which `todas_las_filas` runs its queries. `duracion` is a REAL column, so
    // the 300 inserted reads back as 300.0.
    const std::vector<std::string> filas = {
        "1|2026-03-01T09:00:00+01:00|voz|lista|12.5|Compra|Pan y leche.|comprar pan y leche",
        "2|2026-03-02T10:00:00+01:00|llamada|pendiente|300.0|||",
        "4|2026-03-02T10:00:00+01:00|kuvo|lista|0.0|Reunión||presupuesto del viaje",
        "7|2026-03-03T11:30:00+01:00|voz|grabando|0.0|||a medias",
        "1|regar|0",
        "1|pan|1|1",
        "1|hola|1",
        R"(ajustes|{"voz":"Puck"})",
    };
    for (int vez = 0; vez < 2; ++vez) {
        SCOPED_TRACE(vez);
        auto d = abrir_archivo(ruta);
        ASSERT_TRUE(d) << d.error().mensaje;
        EXPECT_EQ(todas_las_filas(**d), filas);
        // The index is the notes' own: found by id, kept in step by the triggers.
        EXPECT_EQ(ids_halladas(**d, "reunion"), std::vector<std::int64_t>{4});
        EXPECT_EQ(ids_halladas(**d, "pan"), std::vector<std::int64_t>{1});
        // The three triggers must be back on the table after the upgrade, together with
        // `notas_creada`, which the old schema lacks.
        EXPECT_EQ(columna(**d, "SELECT name FROM sqlite_master WHERE type IN ('trigger', 'index') AND "
                               "tbl_name='notas' ORDER BY name"),
                  (std::vector<std::string>{"notas_ad", "notas_ai", "notas_au", "notas_creada"}));
        // An empty query lists every note, newest first. Notes 2 and 4 have the same `creada`, so
        // the higher id comes first.
        EXPECT_EQ(ids_halladas(**d, ""), (std::vector<std::int64_t>{7, 4, 2, 1}));
    }

    auto d = abrir_archivo(ruta);
    ASSERT_TRUE(d);
    ASSERT_TRUE(poner_texto_de_nota(**d, 4, "billetes de tren"));
    // The old words must leave the index along with the text, which the update trigger does by
    // deleting the old row's entry before adding the new one.
    EXPECT_TRUE(ids_halladas(**d, "presupuesto").empty());
    EXPECT_EQ(ids_halladas(**d, "billetes"), std::vector<std::int64_t>{4});
    // The newest note deleted: its id is never handed out again.
    ASSERT_TRUE(borrar_nota(**d, 7));
    // With 7 deleted the highest id left is 4, so a plain INTEGER PRIMARY KEY would hand out 5.
    // Getting 8 shows that the upgrade carried over the highest id ever used.
    EXPECT_EQ(crear_nota(**d, "voz", "grabando", "", ""), 8);
    ASSERT_TRUE(borrar_nota(**d, 8));
    EXPECT_EQ(crear_nota(**d, "voz", "grabando", "", ""), 9);
}

TEST_F(ConBase, UnaNotaBorradaNoDejaSuIdParaLaSiguiente) {
    auto a = crear_nota(*d, "voz", "lista", "", "a");
    auto b = crear_nota(*d, "voz", "grabando", "", "");
    ASSERT_TRUE(a && b);
    // The deleted note has to be the newest: SQLite reuses an id when the highest row goes, so
    // deleting the first would prove nothing.
    ASSERT_TRUE(borrar_nota(*d, *b));
    auto c = crear_nota(*d, "voz", "grabando", "", "");
    ASSERT_TRUE(c);
    EXPECT_GT(*c, *b);
}

// --- Settings --------------------------------------------------------------------------------

Resultado<void> guardar_texto(Datos& d, std::string_view clave, std::string_view texto) {
    Conexion c(d);
    // Writes the text as it is, without going through JSON, so a test can store what
    // `guardar_valor` would never produce.
    auto r = escribir_valor(c, clave, texto);
    if (!r) return std::unexpected(r.error());
    return {};
}

TEST(Valores, LecturaDeTextosGuardados) {
    auto d = abrir_en_memoria();
    ASSERT_TRUE(d);
    struct Caso {
        const char* guardado;
        std::optional<Json> esperado;
    };
    // Blanks around the JSON are accepted. Cut-off text, anything after the value, a repeated key
    // and empty text all read as no value, the same answer as for a key never written.
    const Caso casos[] = {
        {R"(["a","b"])", Json::array({"a", "b"})},
        {"[\"a\",\"b\"]\n", Json::array({"a", "b"})},
        {" \t[\"a\"]\r\n ", Json::array({"a"})},
        {R"(["a","b")", std::nullopt},
        {R"(["a","b"] otra)", std::nullopt},
        {R"({"a":1,"a":2})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : casos) {
        ASSERT_TRUE(guardar_texto(**d, "k", c.guardado));
        EXPECT_EQ(leer_valor(**d, "k"), c.esperado) << c.guardado;
    }
    EXPECT_FALSE(leer_valor(**d, "nunca"));
    // A value that is not text is foreign too.
    {
        Conexion c(**d);
        // A blob keeps its type even in a TEXT column, so this row tests the check on the stored
        // type, not the JSON parser.
        ASSERT_TRUE(ejecutar_lote(c, "INSERT INTO valores(clave, valor) VALUES ('bytes', x'5B5D')"));
    }
    EXPECT_FALSE(leer_valor(**d, "bytes"));
}

TEST(Valores, LecturaTipadaYEscrituraCompacta) {
    auto d = abrir_en_memoria();
    ASSERT_TRUE(d);
    ASSERT_TRUE(guardar_valor(**d, "lanzador.favoritas", Json{{"no", "lista"}}));
    // An object is valid JSON but no list of strings, so the typed read gives nothing, while the
    // plain read in the next line still returns it.
    EXPECT_FALSE(leer_valor_como<std::vector<std::string>>(**d, "lanzador.favoritas"));
    EXPECT_TRUE(leer_valor_como<Json>(**d, "lanzador.favoritas"));

    ASSERT_TRUE(guardar_valor(**d, "lanzador.favoritas", Json::array({"uno", "dós"})));
    ASSERT_TRUE(guardar_valor(**d, "lanzador.favoritas", Json::array({"dos", "tres"})));
    // One row after two writes: the second replaced the first. The text has no spaces between
    // elements.
    EXPECT_EQ(columna(**d, "SELECT valor FROM valores"), std::vector<std::string>{R"(["dos","tres"])"});
    EXPECT_EQ(leer_valor_como<std::vector<std::string>>(**d, "lanzador.favoritas"),
              (std::vector<std::string>{"dos", "tres"}));

    ASSERT_TRUE(guardar_valor(**d, "lanzador.usadas", Json{{"firefox", 1700000000.5}, {"code", 3}}));
    auto usadas = leer_valor_como<std::map<std::string, double>>(**d, "lanzador.usadas");
    ASSERT_TRUE(usadas);
    // The 3 was stored as an integer and is still accepted where a double is asked for.
    EXPECT_EQ(usadas->at("code"), 3.0);
}

TEST(Valores, CambiarValorNoPierdeCambiosSimultaneos) {
    auto d = abrir_en_memoria();
    ASSERT_TRUE(d);
    constexpr int kHilos = 8, kVeces = 40;
    std::vector<std::thread> hilos;
    for (int h = 0; h < kHilos; ++h)
        hilos.emplace_back([&, h] {
            for (int i = 0; i < kVeces; ++i)
                (void)cambiar_valor(**d, "lista", [&](std::optional<Json> v) -> Resultado<Json> {
                    // Starts from an empty array when the key has no value yet, which is what the
                    // first thread to arrive finds.
                    Json lista = v && v->is_array() ? *v : Json::array();
                    // Invites another thread in between the read and the write, where a change
                    // would be lost if the two were not held together.
                    std::this_thread::yield();
                    // `i` stays below 1000, so the numbers of different threads never coincide.
                    lista.push_back(h * 1000 + i);
                    return lista;
                });
        });
    for (auto& t : hilos) t.join();
    auto lista = leer_valor(**d, "lista");
    ASSERT_TRUE(lista);
    // 8 × 40 = 320 entries; each overwritten change would leave one fewer.
    EXPECT_EQ(lista->size(), static_cast<std::size_t>(kHilos * kVeces));

    // A refused change writes nothing.
    auto r = cambiar_valor(**d, "lista", [](std::optional<Json>) -> Resultado<Json> { return fallo("no"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "no");
    EXPECT_EQ(leer_valor(**d, "lista")->size(), static_cast<std::size_t>(kHilos * kVeces));
}

}  // namespace
}  // namespace kuvo::datos
