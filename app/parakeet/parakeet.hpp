#pragma once
// The local speech models: the downloadable files and where they live, the download (resumed,
// checked against size and SHA-256, announced through the "modelos" event), the shared recogniser
// (loaded on first use, freed when idle) with recognition and word times, and the bodies of the
// four model commands.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comun/json.hpp"
#include "comun/tiempo.hpp"

namespace kuvo::plataforma::shell {
class Aplicacion;
}

namespace kuvo::parakeet {

// ---- Model files -------------------------------------------------------------------------------

struct ArchivoDeModelo {
    std::string_view nombre;          // inside the model's folder
    std::string_view repositorio;     // on the model hub
    std::string_view revision;
    std::string_view en_repositorio;  // the file's name in the repository
    std::uint64_t bytes;              // exact size
};

struct Modelo {
    std::string_view nombre;  // also its folder's name
    std::span<const ArchivoDeModelo> archivos;
};

inline constexpr std::string_view MODELO_DE_VOZ = "parakeet-tdt-0.6b-v3-int8";
inline constexpr std::string_view DIARIZADOR = "diarizador";

// The fixed table, in download order.
extern const std::array<Modelo, 2> MODELOS;

// The hub's address up to the publishing account; a file's address adds
// "/<repository>/resolve/<revision>/<file in the repository>".
inline constexpr std::string_view HUB = "https://huggingface.co/csukuangfj";

// The speech library behind an interface, so that everything around it runs without the model.
class Reconocedor {
public:
    virtual ~Reconocedor() = default;
    // The library's result JSON for one piece of 16 kHz mono samples; none when it gave none.
    virtual std::optional<std::string> reconocer(std::span<const float> pieza) = 0;
};

struct ConfiguracionDelReconocedor {
    std::string encoder;
    std::string decoder;
    std::string joiner;
    std::string tokens;
    int hilos = 1;
};

// Loads a recogniser; null when the files or the library are unusable.
using Cargador = std::function<std::shared_ptr<Reconocedor>(const ConfiguracionDelReconocedor&)>;

// The real loader, over sherpa-onnx.
std::shared_ptr<Reconocedor> cargar_con_sherpa(const ConfiguracionDelReconocedor& configuracion);

// What the program reaches outside itself. It runs with the defaults; tests point them elsewhere.
struct Entorno {
    std::span<const Modelo> modelos = MODELOS;
    std::string hub = std::string(HUB);
    std::optional<std::filesystem::path> base;  // none: the user's cache folder
    Reloj reloj = reloj_del_sistema();
    Cargador cargar = cargar_con_sherpa;
    std::chrono::milliseconds pausa_de_inactividad = std::chrono::seconds(60);
};

void poner_entorno(Entorno entorno);
std::shared_ptr<const Entorno> entorno();

// The model of that name in the current table; null when there is none.
const Modelo* buscar_modelo(std::string_view nombre);

// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache; never the shared temporary folder.
std::filesystem::path carpeta_base(const char* xdg_cache_home, const char* home);

// <base>/Kuvo/Modelos/<model>. Never fails.
std::filesystem::path carpeta_del_modelo(const Modelo& modelo);

// The model's folder joined with the name, ready for the speech library.
std::string ruta_de_archivo(const Modelo& modelo, std::string_view nombre);

// Every file present with exactly its size; the digest is not recomputed.
bool modelo_completo(const Modelo& modelo);

// ---- Download ----------------------------------------------------------------------------------

struct EstadoDescarga {
    bool bajando = false;
    std::uint64_t hechos = 0;
    std::optional<std::string> error;
};

struct Descarga {
    std::mutex cerrojo;
    EstadoDescarga estado;
};

extern Descarga DESCARGA;
// A request to stop the running download, read at every chunk.
extern std::atomic<bool> CANCELAR;

// Sends an event to every window; a failed emission is ignored.
using Emisor = std::function<void(std::string_view evento, const Json& carga)>;

// Events through the application handle (which the emitter keeps alive).
Emisor emisor_de(std::shared_ptr<plataforma::shell::Aplicacion> app);

// {"estado", "fraccion", "mb", "error"}, computed under the download lock.
Json modelos_estado();

// The download. Blocking: its starter (modelos_descargar) runs it on a thread of its own, after
// setting `bajando`. Its outcome is in DESCARGA, the log and the last "modelos" event.
void bajar_modelos(const Emisor& emitir);

// Two lowercase hexadecimal digits per byte.
std::string a_hex(std::span<const std::uint8_t> bytes);

// Whether a progress event is due: strictly more than 250 ms since the last one (a clock reading
// earlier than it counts as no time). When due, `ultimo` becomes `ahora`.
bool toca_avisar(std::chrono::steady_clock::time_point& ultimo, std::chrono::steady_clock::time_point ahora);

// Emits "modelos" when toca_avisar says so.
void avisar_progreso(std::chrono::steady_clock::time_point& ultimo, const Emisor& emitir);

// ---- Recognition -------------------------------------------------------------------------------

struct Palabra {
    std::string texto;
    double inicio = 0;  // seconds from the start of the whole audio
    double fin = 0;
};

struct Reconocimiento {
    std::string texto;
    std::vector<Palabra> palabras;
};

struct Ranura {
    std::mutex cerrojo;
    std::shared_ptr<Reconocedor> reconocedor;
};

struct UltimoUso {
    std::mutex cerrojo;
    std::optional<std::chrono::steady_clock::time_point> instante;
};

// The cached recogniser; held for a whole load so that one load runs at a time (taken before the
// slot's lock, never after); the last request or piece recognised.
extern Ranura RECONOCEDOR;
extern std::mutex CARGA;
extern UltimoUso ULTIMO_USO;

// The shared recogniser, loaded when needed; null when the model is incomplete or cannot be loaded.
// Blocks for the whole load.
std::shared_ptr<Reconocedor> reconocedor();

// 16-bit samples as the speech library takes them, over 32768 (exact in f32), into `destino`.
void a_f32(std::span<const std::int16_t> muestras, std::vector<float>& destino);

// 16 kHz mono samples of any length. None exactly when reconocedor() gives none. 16-bit samples
// are read as f32 a piece at a time, with the same result as the whole converted first.
std::optional<Reconocimiento> transcribir(std::span<const float> muestras);
std::optional<Reconocimiento> transcribir(std::span<const std::int16_t> muestras);

// Starts loading on a thread of its own when the model is complete and nothing is loaded.
void precargar();

// The idle thread's body: frees the recogniser after 480 s without use.
void soltar_si_no_se_usa();

struct Pieza {
    std::size_t inicio = 0;
    std::size_t largo = 0;
};

// Pieces of at most 28 s, cut at the quietest 100 ms between 20 and 28 s into what remains.
std::vector<Pieza> cortar_en_piezas(std::span<const float> muestras);
std::vector<Pieza> cortar_en_piezas(std::span<const std::int16_t> muestras);

// The words of one piece's result ("tokens", "timestamps"), times shifted by the piece's start.
std::vector<Palabra> palabras_de_pieza(const Json& resultado, double offset, double duracion);

// Logical processors, at most 4; 2 when the count is unknown.
int hilos_para(unsigned procesadores);

// ---- Commands ----------------------------------------------------------------------------------

// modelos_estado is the status payload above.
void modelos_descargar(const Emisor& emitir);
void modelos_cancelar();
void modelos_borrar(const Emisor& emitir);

}  // namespace kuvo::parakeet
