#pragma once
// The program's SQLite database: one connection guarded by one mutex, shared by every store.
// Every store call holds the mutex for its whole run; failures carry SQLite's own message.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "comun/error.hpp"
#include "comun/json.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kuvo::datos {

// One connection opened without SQLite's own mutex: `cerrojo` serialises every use.
struct Datos {
    sqlite3* db = nullptr;
    std::mutex cerrojo;

    Datos() = default;
    Datos(const Datos&) = delete;
    Datos& operator=(const Datos&) = delete;
    ~Datos();
};

// The connection while its lock is held. A store call makes one and works through it.
class Conexion {
public:
    explicit Conexion(Datos& datos) : guarda_(datos.cerrojo), db_(datos.db) {}
    sqlite3* db() const { return db_; }

private:
    std::unique_lock<std::mutex> guarda_;
    sqlite3* db_;
};

// A prepared statement, finalised when it goes out of scope. The SQL text is always the program's
// own; every value goes in through `enlazar`, by position from 1. Columns are read with a type
// check so that a foreign value fails the operation.
class Sentencia {
public:
    static Resultado<Sentencia> preparar(const Conexion& c, std::string_view sql);

    Sentencia(Sentencia&& otra) noexcept;
    Sentencia& operator=(Sentencia&& otra) noexcept;
    Sentencia(const Sentencia&) = delete;
    Sentencia& operator=(const Sentencia&) = delete;
    ~Sentencia();

    Resultado<void> enlazar(int pos, std::int64_t valor);
    Resultado<void> enlazar(int pos, int valor) { return enlazar(pos, static_cast<std::int64_t>(valor)); }
    Resultado<void> enlazar(int pos, bool valor) { return enlazar(pos, static_cast<std::int64_t>(valor ? 1 : 0)); }
    Resultado<void> enlazar(int pos, double valor);
    Resultado<void> enlazar(int pos, std::string_view valor);
    Resultado<void> enlazar(int pos, const char* valor) { return enlazar(pos, std::string_view(valor)); }
    Resultado<void> enlazar(int pos, const std::string& valor) { return enlazar(pos, std::string_view(valor)); }
    Resultado<void> enlazar(int pos, std::nullptr_t);
    template <class T>
    Resultado<void> enlazar(int pos, const std::optional<T>& valor) {
        return valor ? enlazar(pos, *valor) : enlazar(pos, nullptr);
    }

    // Binds ?1, ?2, ... in order.
    template <class... A>
    Resultado<void> enlazar_todo(const A&... valores) {
        int pos = 0;
        Resultado<void> r;
        (void)((r = enlazar(++pos, valores)).has_value() && ...);
        return r;
    }

    // The number of parameters the statement expects.
    int parametros() const;

    // One step: true when a row is ready, false when the statement is done.
    Resultado<bool> paso();
    // Steps to the end; the number of rows changed.
    Resultado<std::int64_t> ejecutar();

    int columnas() const;
    std::string_view nombre(int col) const;
    bool es_nulo(int col) const;
    Resultado<std::int64_t> entero(int col) const;
    // A real, or an integer read as a real.
    Resultado<double> real(int col) const;
    Resultado<std::string> texto(int col) const;
    Resultado<std::optional<std::string>> texto_o_nulo(int col) const;
    Resultado<std::optional<std::int64_t>> entero_o_nulo(int col) const;
    // An integer read as a flag: anything but 0 is true.
    Resultado<bool> bandera(int col) const;

private:
    Sentencia(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
    Error error_de_columna(int col) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
};

// The connection's latest error message, as SQLite words it.
Error error_de(sqlite3* db);

// Runs several fixed statements (no values) one after another; the first failure stops the batch.
Resultado<void> ejecutar_lote(const Conexion& c, const char* sql);

// The id SQLite gave the latest inserted row on this connection.
std::int64_t ultimo_id(const Conexion& c);

// Opens (creating if needed) `kuvo.db` in the data folder, with its schema up to date.
Resultado<std::shared_ptr<Datos>> abrir();

// The same for a database file of the caller's choosing; `abrir` goes through it.
Resultado<std::shared_ptr<Datos>> abrir_archivo(const std::filesystem::path& ruta);

// A private database in memory with the same schema: nothing outlives the run.
Resultado<std::shared_ptr<Datos>> abrir_en_memoria();

// Empties every table and the notes index, compacts the file and truncates its log.
Resultado<void> borrar_todo(Datos& d);

// Settings: one JSON value per key in `valores`. Reading never fails: a missing, unreadable or
// unparsable value gives none. Typed reads, the raw writer and read-change-write live in valores.hpp.
std::optional<Json> leer_valor(Datos& d, std::string_view clave);
Resultado<void> guardar_valor(Datos& d, std::string_view clave, const Json& valor);

}  // namespace kuvo::datos
