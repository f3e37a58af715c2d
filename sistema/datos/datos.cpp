#include "sistema/datos/datos.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <utility>

#include "sistema/sistema.hpp"

namespace kuvo::datos {

namespace {

constexpr int kBanderas = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kEsperaMs = 5000;

// Kept in step with `notas`; created again whenever `notas` is rebuilt.
constexpr std::string_view kDisparadores = R"sql(
CREATE TRIGGER IF NOT EXISTS notas_ai AFTER INSERT ON notas BEGIN
  INSERT INTO notas_fts(rowid, titulo, resumen, texto) VALUES (new.id, new.titulo, new.resumen, new.texto);
END;
CREATE TRIGGER IF NOT EXISTS notas_ad AFTER DELETE ON notas BEGIN
  INSERT INTO notas_fts(notas_fts, rowid, titulo, resumen, texto)
  VALUES ('delete', old.id, old.titulo, old.resumen, old.texto);
END;
CREATE TRIGGER IF NOT EXISTS notas_au AFTER UPDATE ON notas BEGIN
  INSERT INTO notas_fts(notas_fts, rowid, titulo, resumen, texto)
  VALUES ('delete', old.id, old.titulo, old.resumen, old.texto);
  INSERT INTO notas_fts(rowid, titulo, resumen, texto) VALUES (new.id, new.titulo, new.resumen, new.texto);
END;
)sql";

// `agenda` is created without `hecha`: the migration below adds it, on old and new files alike,
// so the column is always the last one. With the write-ahead log, synchronous=NORMAL keeps the
// file consistent through any crash and saves a disk flush on every commit (a clipboard copy is
// two commits); only the last commits before a power cut can be lost.
constexpr const char* kEsquema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
CREATE TABLE IF NOT EXISTS tareas (
  id INTEGER PRIMARY KEY,
  texto TEXT NOT NULL,
  hecha INTEGER NOT NULL DEFAULT 0,
  creada TEXT NOT NULL,
  hecha_en TEXT
);
CREATE TABLE IF NOT EXISTS portapapeles (
  id INTEGER PRIMARY KEY,
  contenido TEXT NOT NULL UNIQUE,
  tipo TEXT NOT NULL DEFAULT 'text',
  fijado INTEGER NOT NULL DEFAULT 0,
  ancho INTEGER NOT NULL DEFAULT 0,
  alto INTEGER NOT NULL DEFAULT 0,
  creado TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS valores (
  clave TEXT PRIMARY KEY,
  valor TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS agenda (
  id INTEGER PRIMARY KEY,
  tipo TEXT NOT NULL,
  titulo TEXT NOT NULL,
  inicio TEXT NOT NULL,
  momento INTEGER NOT NULL,
  fin TEXT,
  aviso_min INTEGER,
  avisada INTEGER NOT NULL DEFAULT 0,
  creada TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS agenda_momento ON agenda(momento);
)sql";

// The notes' columns, for the table and for its rebuild.
constexpr std::string_view kColumnasDeNotas = R"sql( (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  creada TEXT NOT NULL,
  origen TEXT NOT NULL DEFAULT 'voz',
  estado TEXT NOT NULL DEFAULT 'lista',
  duracion REAL NOT NULL DEFAULT 0,
  titulo TEXT NOT NULL DEFAULT '',
  resumen TEXT NOT NULL DEFAULT '',
  texto TEXT NOT NULL DEFAULT ''
);
)sql";

// The full-text index over the notes, keyed by their ids.
constexpr std::string_view kBusquedaDeNotas = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS notas_fts USING fts5(
  titulo, resumen, texto,
  content='notas', content_rowid='id',
  tokenize='unicode61 remove_diacritics 2'
);
)sql";

// Older files made `notas` without AUTOINCREMENT, so the id of the newest note came back after it
// was deleted, and a worker still busy with the deleted note wrote into the new one. The table is
// rebuilt once with every row and id kept; the full-text index is keyed by those ids and stays.
constexpr const char* kNotasSinRepetir =
    "SELECT 1 FROM sqlite_master WHERE type='table' AND name='notas' AND sql LIKE '%AUTOINCREMENT%'";
constexpr std::string_view kCopiarNotas = R"sql(
INSERT INTO notas_nueva(id, creada, origen, estado, duracion, titulo, resumen, texto)
  SELECT id, creada, origen, estado, duracion, titulo, resumen, texto FROM notas;
DROP TABLE notas;
ALTER TABLE notas_nueva RENAME TO notas;
)sql";

// The notes list and the clipboard history read the newest first (the history its pinned entries
// before the rest); without these every listing sorts the whole table.
constexpr const char* kIndiceDeLista =
    "CREATE INDEX IF NOT EXISTS notas_creada ON notas(creada);"
    "CREATE INDEX IF NOT EXISTS portapapeles_orden ON portapapeles(fijado, creado);";

const char* nombre_de_tipo(int tipo) {
    switch (tipo) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

bool utf8_valido(const std::string& s) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t largo = 0;
    u_strFromUTF8(nullptr, 0, &largo, s.data(), static_cast<int32_t>(s.size()), &err);
    return err == U_BUFFER_OVERFLOW_ERROR || err == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(err);
}

// The user's data stays the user's: the file exists 0600 before SQLite opens it, and SQLite
// gives its -wal and -shm files the mode of the main file. Existing files are narrowed too. An
// existing file is never opened here: closing any descriptor of it would drop every POSIX lock this
// process holds on it, SQLite's included, and the next program to close the database would then
// take the write-ahead log away from under this connection.
void asegurar_privado(const std::filesystem::path& ruta) {
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    for (const char* sufijo : {"", "-wal", "-shm"}) {
        std::filesystem::path otra = ruta;
        otra += sufijo;
        ::chmod(otra.c_str(), 0600);
    }
}

// Whether the query yields a row.
Resultado<bool> hay_fila(const Conexion& c, const char* sql) {
    auto st = Sentencia::preparar(c, sql);
    if (!st) return std::unexpected(st.error());
    return st->paso();
}

// The rebuild of `notas` in one transaction: all of it or nothing. Asked again inside it, since
// another process opening the same file may have done it meanwhile.
Resultado<void> notas_sin_repetir(const Conexion& c) {
    if (auto r = ejecutar_lote(c, "BEGIN IMMEDIATE;"); !r) return r;
    const std::string rehacer =
        "CREATE TABLE notas_nueva" + std::string(kColumnasDeNotas) + std::string(kCopiarNotas) + std::string(kDisparadores);
    auto hecho = hay_fila(c, kNotasSinRepetir);
    Resultado<void> r;
    if (!hecho) {
        r = std::unexpected(hecho.error());
    } else if (!*hecho) {
        r = ejecutar_lote(c, rehacer.c_str());
    }
    if (!r) {
        (void)ejecutar_lote(c, "ROLLBACK;");
        return r;
    }
    return ejecutar_lote(c, "COMMIT;");
}

Resultado<void> crear_esquema(Datos& d) {
    Conexion c(d);
    const std::string esquema =
        std::string(kEsquema) + "CREATE TABLE IF NOT EXISTS notas" + std::string(kColumnasDeNotas) +
        std::string(kBusquedaDeNotas) + std::string(kDisparadores);
    if (auto r = ejecutar_lote(c, esquema.c_str()); !r) return r;
    auto con_hecha = hay_fila(c, "SELECT 1 FROM pragma_table_info('agenda') WHERE name='hecha'");
    if (!con_hecha) return std::unexpected(con_hecha.error());
    if (!*con_hecha) {
        if (auto r = ejecutar_lote(c, "ALTER TABLE agenda ADD COLUMN hecha INTEGER NOT NULL DEFAULT 0;"); !r) return r;
    }
    auto sin_repetir = hay_fila(c, kNotasSinRepetir);
    if (!sin_repetir) return std::unexpected(sin_repetir.error());
    if (!*sin_repetir) {
        if (auto r = notas_sin_repetir(c); !r) return r;
    }
    return ejecutar_lote(c, kIndiceDeLista);
}

// A failure after the open closes the connection with the handle.
Resultado<std::shared_ptr<Datos>> abrir_con(const char* nombre) {
    auto datos = std::make_shared<Datos>();
    const int rc = sqlite3_open_v2(nombre, &datos->db, kBanderas, nullptr);
    if (rc != SQLITE_OK) return fallo(datos->db ? sqlite3_errmsg(datos->db) : sqlite3_errstr(rc));
    sqlite3_extended_result_codes(datos->db, 1);
    sqlite3_busy_timeout(datos->db, kEsperaMs);
    if (auto r = crear_esquema(*datos); !r) return std::unexpected(r.error());
    return datos;
}

}  // namespace

Datos::~Datos() {
    if (db) sqlite3_close_v2(db);
}

Error error_de(sqlite3* db) { return Error(sqlite3_errmsg(db)); }

// --- Sentencia -------------------------------------------------------------------------------

Resultado<Sentencia> Sentencia::preparar(const Conexion& c, std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c.db(), sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return std::unexpected(error_de(c.db()));
    }
    return Sentencia(c.db(), st);
}

Sentencia::Sentencia(Sentencia&& otra) noexcept : db_(otra.db_), st_(std::exchange(otra.st_, nullptr)) {}

Sentencia& Sentencia::operator=(Sentencia&& otra) noexcept {
    if (this != &otra) {
        sqlite3_finalize(st_);
        db_ = otra.db_;
        st_ = std::exchange(otra.st_, nullptr);
    }
    return *this;
}

Sentencia::~Sentencia() { sqlite3_finalize(st_); }

Resultado<void> Sentencia::enlazar(int pos, std::int64_t valor) {
    if (sqlite3_bind_int64(st_, pos, valor) != SQLITE_OK) return std::unexpected(error_de(db_));
    return {};
}

Resultado<void> Sentencia::enlazar(int pos, double valor) {
    if (sqlite3_bind_double(st_, pos, valor) != SQLITE_OK) return std::unexpected(error_de(db_));
    return {};
}

Resultado<void> Sentencia::enlazar(int pos, std::string_view valor) {
    // SQLite binds a null pointer as NULL: an empty text must stay a text.
    if (sqlite3_bind_text64(st_, pos, valor.data() ? valor.data() : "", valor.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK)
        return std::unexpected(error_de(db_));
    return {};
}

Resultado<void> Sentencia::enlazar(int pos, std::nullptr_t) {
    if (sqlite3_bind_null(st_, pos) != SQLITE_OK) return std::unexpected(error_de(db_));
    return {};
}

int Sentencia::parametros() const { return sqlite3_bind_parameter_count(st_); }

Resultado<bool> Sentencia::paso() {
    switch (sqlite3_step(st_)) {
        case SQLITE_ROW:
            return true;
        case SQLITE_DONE:
            return false;
        default:
            return std::unexpected(error_de(db_));
    }
}

Resultado<std::int64_t> Sentencia::ejecutar() {
    for (;;) {
        auto r = paso();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
    }
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

int Sentencia::columnas() const { return sqlite3_column_count(st_); }

std::string_view Sentencia::nombre(int col) const {
    const char* n = sqlite3_column_name(st_, col);
    return n ? std::string_view(n) : std::string_view();
}

bool Sentencia::es_nulo(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

Error Sentencia::error_de_columna(int col) const {
    return Error("Invalid column type " + std::string(nombre_de_tipo(sqlite3_column_type(st_, col))) +
                 " at index: " + std::to_string(col) + ", name: " + std::string(nombre(col)));
}

Resultado<std::int64_t> Sentencia::entero(int col) const {
    if (sqlite3_column_type(st_, col) != SQLITE_INTEGER) return std::unexpected(error_de_columna(col));
    return static_cast<std::int64_t>(sqlite3_column_int64(st_, col));
}

Resultado<double> Sentencia::real(int col) const {
    const int tipo = sqlite3_column_type(st_, col);
    if (tipo != SQLITE_FLOAT && tipo != SQLITE_INTEGER) return std::unexpected(error_de_columna(col));
    return sqlite3_column_double(st_, col);
}

Resultado<std::string> Sentencia::texto(int col) const {
    if (sqlite3_column_type(st_, col) != SQLITE_TEXT) return std::unexpected(error_de_columna(col));
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, col)));
}

Resultado<std::optional<std::string>> Sentencia::texto_o_nulo(int col) const {
    if (es_nulo(col)) return std::optional<std::string>();
    auto t = texto(col);
    if (!t) return std::unexpected(t.error());
    return std::optional<std::string>(std::move(*t));
}

Resultado<std::optional<std::int64_t>> Sentencia::entero_o_nulo(int col) const {
    if (es_nulo(col)) return std::optional<std::int64_t>();
    auto n = entero(col);
    if (!n) return std::unexpected(n.error());
    return std::optional<std::int64_t>(*n);
}

Resultado<bool> Sentencia::bandera(int col) const {
    auto n = entero(col);
    if (!n) return std::unexpected(n.error());
    return *n != 0;
}

Resultado<void> ejecutar_lote(const Conexion& c, const char* sql) {
    char* mensaje = nullptr;
    if (sqlite3_exec(c.db(), sql, nullptr, nullptr, &mensaje) != SQLITE_OK) {
        Error e(mensaje ? mensaje : sqlite3_errmsg(c.db()));
        sqlite3_free(mensaje);
        return std::unexpected(std::move(e));
    }
    return {};
}

std::int64_t ultimo_id(const Conexion& c) { return sqlite3_last_insert_rowid(c.db()); }

// --- Opening and wiping ----------------------------------------------------------------------

Resultado<std::shared_ptr<Datos>> abrir() { return abrir_archivo(sistema::carpeta_de_datos() / "kuvo.db"); }

Resultado<std::shared_ptr<Datos>> abrir_archivo(const std::filesystem::path& ruta) {
    if (!utf8_valido(ruta.native())) return fallo("invalid path: " + ruta.string());
    asegurar_privado(ruta);
    auto datos = abrir_con(ruta.c_str());
    if (datos) asegurar_privado(ruta);
    return datos;
}

Resultado<std::shared_ptr<Datos>> abrir_en_memoria() { return abrir_con(":memory:"); }

Resultado<void> borrar_todo(Datos& d) {
    Conexion c(d);
    if (auto r = ejecutar_lote(c,
                               "DELETE FROM tareas; DELETE FROM portapapeles; DELETE FROM valores; DELETE FROM agenda;"
                               "DELETE FROM notas; INSERT INTO notas_fts(notas_fts) VALUES('rebuild');");
        !r)
        return r;
    if (auto r = ejecutar_lote(c, "VACUUM;"); !r) return r;
    // Another process may hold a read snapshot; the wipe is done even if the log stays.
    (void)ejecutar_lote(c, "PRAGMA wal_checkpoint(TRUNCATE);");
    return {};
}

}  // namespace kuvo::datos
