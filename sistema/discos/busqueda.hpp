#pragma once
// Finding the user's files by what they said: a request turned into a query, every index entry
// scored against it, the best hits that still exist.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sistema/discos/indice.hpp"

namespace kuvo::discos {

struct Termino {
    std::string texto;
    std::size_t letras = 0;  // characters
    double tolerancia = 1.0;  // the least similarity a word of a name must reach
};

struct Consulta {
    std::string texto;  // normalised, " punto " made a blank
    std::string resto;  // without its leading filler words
    std::vector<Termino> terminos;
    std::optional<std::vector<std::string_view>> extensiones;  // of the kind of file it names
    bool carpeta = false;
    bool solo_tipo = false;  // a kind of file, or folders, and nothing to search for
};

enum class Coincidencia : std::uint8_t { Parcial = 0, Fuerte = 1, Exacta = 2 };

// One hit.
struct ArchivoEncontrado {
    std::string ruta;
    std::optional<std::int64_t> modificado;  // 100 ns since 1601-01-01 UTC
    bool carpeta = false;
    Coincidencia coincidencia = Coincidencia::Parcial;
};

Consulta preparar_consulta(std::string_view pedido);
bool es_termino(std::string_view palabra);
bool no_es_relleno(std::string_view palabra);

// The entry's score and how its name matched, or none when it is no hit. `ahora` is the current
// time as the index writes it (100 ns since 1601).
std::optional<std::pair<std::int32_t, Coincidencia>> puntuar(const ArchivoIndexado& a, const Consulta& c,
                                                             std::string_view unidos, std::int64_t ahora);

// The best hits of the index that still exist, at most `limite`; with folders, only entries inside
// one of them.
std::vector<ArchivoEncontrado> buscar_en(const Indice& indice, const Consulta& c, std::size_t limite,
                                         const std::vector<std::string>& carpetas);
// For the assistant: searches the current index, and rebuilds it first when the best hit is not
// exact and the index is older than 60 s or INDICE_CAMBIADO is set.
std::vector<ArchivoEncontrado> buscar(std::string_view pedido, std::size_t limite,
                                      const std::vector<std::string>& carpetas);
// While the user types: never waits for a rebuild once an index exists.
std::vector<ArchivoEncontrado> buscar_rapido(std::string_view pedido, std::size_t limite);
// The most recently changed files inside the folders, newest first.
std::vector<std::string> recientes(std::size_t cuantos, const std::vector<std::string>& carpetas);

// Now, as the index writes times.
std::int64_t ahora_en_el_indice();

}  // namespace kuvo::discos
