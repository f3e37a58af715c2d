#pragma once
// The in-memory index of the user's files and folders: the home folder and the other fixed
// drives, walked in parallel, leaving out the places where people keep no documents of their own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kuvo::discos {

// At most this many entries per walk, and in the whole index.
inline constexpr std::size_t LIMITE = 600'000;

// Set by the program after it creates a file that searches should find; a build clears it.
inline std::atomic<bool> INDICE_CAMBIADO{false};

// Lower case, common accents folded, letters and numbers kept, every other run of characters one
// blank; no blank at either end.
std::string normalizar(std::string_view texto);
void normalizar_en(std::string_view texto, std::string& destino);

// One file or folder, as the search reads it; the texts point into the index.
struct ArchivoIndexado {
    std::string_view nombre;     // normalised name without its extension; never empty
    std::string_view compacto;   // nombre without blanks
    std::string_view extension;  // lower case; empty for folders and names without one
    std::optional<std::int64_t> modificado;  // last write, 100 ns since 1601-01-01 UTC
    bool carpeta = false;
};

// nombre and extension of a raw name (bytes, read lossily): split at the last dot unless it is a
// folder or the dot comes first. None when the name normalises to nothing.
struct NombreDeEntrada {
    std::string nombre;
    std::string extension;
};
std::optional<NombreDeEntrada> nombre_de_entrada(std::string_view crudo, bool carpeta);

// The list of one walk, compact: each entry points at its folder, and folders at theirs, so a
// path is kept once for all its children.
class Parte {
public:
    std::size_t size() const { return entradas_.size(); }
    ArchivoIndexado entrada(std::size_t i) const;
    std::string ruta(std::size_t i) const;
    std::size_t bytes() const;

    // The walk's building side.
    explicit Parte(std::string raiz);
    std::uint32_t nueva_carpeta(std::uint32_t padre, std::string_view crudo);
    std::uint32_t carpeta_de_entrada(std::size_t i) const { return entradas_[i].padre; }
    // The folder node of a folder entry just added (it shares its name).
    std::uint32_t nodo_de_ultima();
    void anadir(std::uint32_t padre, std::string_view crudo, const NombreDeEntrada& n,
                std::optional<std::int64_t> modificado, bool carpeta);
    void recortar(std::size_t n);
    void compactar();
    std::string ruta_de_carpeta(std::uint32_t nodo) const;
    std::size_t carpetas() const { return nodos_.size(); }
    std::uint32_t padre_de_carpeta(std::uint32_t nodo) const { return nodos_[nodo].padre; }
    std::string_view nombre_de_carpeta(std::uint32_t nodo) const;
    std::string_view crudo(std::size_t i) const;

    // The pieces of an entry's nombre cut at every blank (blanks + 1 of them), as ids of the
    // part's distinct texts: a search works a word out once however many names share it.
    std::span<const std::uint32_t> palabras_de_entrada(std::size_t i) const {
        const Entrada& e = entradas_[i];
        return {ids_.data() + e.palabras, fin_de_ids(i) - e.palabras - (e.largo_extension ? 1 : 0)};
    }
    // Its extension among the same texts, when it has one.
    std::optional<std::uint32_t> extension_de_entrada(std::size_t i) const {
        if (!entradas_[i].largo_extension) return std::nullopt;
        return ids_[fin_de_ids(i) - 1];
    }
    std::size_t palabras_distintas() const { return palabras_.size(); }
    std::string_view palabra(std::uint32_t id) const {
        return {textos_.data() + palabras_[id].texto, palabras_[id].largo};
    }

private:
    static constexpr std::uint32_t RAIZ = 0;
    struct Nodo {
        std::uint32_t padre;
        std::uint32_t texto;
        std::uint16_t largo;
    };
    struct Entrada {
        std::int64_t modificado;
        std::uint32_t padre;
        std::uint32_t crudo;
        std::uint32_t texto;  // nombre, then compacto when it differs
        std::uint16_t largo_crudo;
        std::uint16_t largo_nombre;
        std::uint16_t largo_compacto;
        std::uint8_t largo_extension;
        std::uint8_t banderas;
        std::uint32_t palabras;  // its first word id, then its extension's; the next entry's first ends them
    };
    struct Palabra {
        std::uint32_t texto;  // where it lies in textos_
        std::uint16_t largo;
    };
    struct Dispersion {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::string raiz_;
    std::string textos_;
    std::vector<Nodo> nodos_;
    std::vector<Entrada> entradas_;
    std::vector<Palabra> palabras_;
    std::vector<std::uint32_t> ids_;
    std::size_t fin_de_ids(std::size_t i) const { return i + 1 < entradas_.size() ? entradas_[i + 1].palabras : ids_.size(); }
    // The id of a text, added when new; `donde` is where it already lies in textos_.
    std::uint32_t id_de_texto(std::string_view texto, std::optional<std::uint32_t> donde);
    // The building side's word ids by text, dropped by compactar.
    std::unordered_map<std::string, std::uint32_t, Dispersion, std::equal_to<>> vistas_;
};

// The index: the parts of one build in drive order, shared read-only.
struct Indice {
    std::vector<Parte> partes;
    std::size_t size() const;
    std::size_t bytes() const;
};

// Where to walk: home in place of "/", then the fixed drives that do not hold it.
struct Raiz {
    std::string ruta;
    bool casa = false;  // home: the top-level names of a drive's root are not left out there
};
std::vector<Raiz> raices_del_indice();

// One walk: depth first, never across into another mount or through a link, up to `limite`
// entries; the root itself makes no entry.
Parte recorrer_unidad(const Raiz& raiz, std::size_t limite = LIMITE);

// Builds and installs a new index unless another build finished meanwhile; writes the line
// "discos: N entradas en <time>".
void indexar();
// The current index and its age; the first call builds it on the calling thread, and an index
// older than 600 s starts one background rebuild.
std::pair<std::shared_ptr<const Indice>, std::chrono::steady_clock::duration> indice();

// "12.4051s", "850.25ms", "3µs", "120ns".
std::string duracion_legible(std::chrono::nanoseconds d);

// Tests: other roots, a smaller limit and another clock.
struct Ajustes {
    std::vector<Raiz> (*raices)() = raices_del_indice;
    std::size_t limite = LIMITE;
    std::chrono::steady_clock::time_point (*ahora)() = std::chrono::steady_clock::now;
};
void ajustar(Ajustes a);
// Forgets the current index (tests).
void olvidar_indice();

}  // namespace kuvo::discos
