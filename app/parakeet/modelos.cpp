// The model table, the folders, presence, the status payload and the model commands.

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/parakeet/interno.hpp"
#include "app/parakeet/parakeet.hpp"
#include "comun/diag.hpp"
#include "plataforma/shell.hpp"

namespace kuvo::parakeet {

namespace {

// Name and revision are shared by the four files below, so that encoder, decoder, joiner and
// tokens come from one revision and fit together.
constexpr std::string_view REPO_PARAKEET = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8";
constexpr std::string_view REV_PARAKEET = "2bda32ec70b097a55adaa07d9a7173915b43cc78";

constexpr ArchivoDeModelo ARCHIVOS_PARAKEET[] = {
    {"encoder.int8.onnx", REPO_PARAKEET, REV_PARAKEET, "encoder.int8.onnx", 652184281},
    {"decoder.int8.onnx", REPO_PARAKEET, REV_PARAKEET, "decoder.int8.onnx", 11845275},
    {"joiner.int8.onnx", REPO_PARAKEET, REV_PARAKEET, "joiner.int8.onnx", 6355277},
    {"tokens.txt", REPO_PARAKEET, REV_PARAKEET, "tokens.txt", 93939},
};

// The local name can differ from the one in the repository: "model.int8.onnx" is stored as
// "segmentation.int8.onnx", the name that configuracion_del_diarizador asks for.
constexpr ArchivoDeModelo ARCHIVOS_DIARIZADOR[] = {
    {"segmentation.int8.onnx", "sherpa-onnx-pyannote-segmentation-3-0", "9403a6902bb58e3d5ae8c7e77c3422de279db2e0",
     "model.int8.onnx", 1540506},
    {"embedding.onnx", "speaker-embedding-models", "0743f301363dec56491a490f6d6cbc9d67f9a3bf",
     "3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx", 28281164},
};

constexpr std::uint64_t suma(std::span<const ArchivoDeModelo> archivos) {
    std::uint64_t total = 0;
    for (const auto& a : archivos) total += a.bytes;
    return total;
}
// 670478772 bytes of speech model plus 29821670 of diarizer. Changing a size in the tables stops
// the build here, a reminder that the status payload carries a fixed 700 MB.
static_assert(suma(ARCHIVOS_PARAKEET) + suma(ARCHIVOS_DIARIZADOR) == 700300442);

// Guards only the pointer, not what it points to: an Entorno is const once published, so readers
// use it without a lock.
std::mutex cerrojo_entorno;
// Built on the first call. It returns a reference to the shared pointer itself, so callers hold
// cerrojo_entorno while they read or replace it.
std::shared_ptr<const Entorno>& entorno_actual() {
    static std::shared_ptr<const Entorno> actual = std::make_shared<const Entorno>();
    return actual;
}

bool ruta_absoluta(const char* valor) { return valor != nullptr && valor[0] == '/'; }

}  // namespace

const std::array<Modelo, 2> MODELOS = {{
    {MODELO_DE_VOZ, ARCHIVOS_PARAKEET},
    {DIARIZADOR, ARCHIVOS_DIARIZADOR},
}};

Descarga DESCARGA;
std::atomic<bool> CANCELAR{false};

// The new environment is built before the lock is taken. Whoever already holds the previous one
// goes on using it unchanged.
void poner_entorno(Entorno nuevo) {
    auto compartido = std::make_shared<const Entorno>(std::move(nuevo));
    std::lock_guard bloqueo(cerrojo_entorno);
    entorno_actual() = std::move(compartido);
}

std::shared_ptr<const Entorno> entorno() {
    std::lock_guard bloqueo(cerrojo_entorno);
    return entorno_actual();
}

// The pointer leads into the array behind the span, not into the Entorno, so it outlives `e` but
// needs that array to stay alive.
const Modelo* buscar_modelo(std::string_view nombre) {
    auto e = entorno();
    for (const auto& m : e->modelos)
        if (m.nombre == nombre) return &m;
    return nullptr;
}

std::filesystem::path carpeta_base(const char* xdg_cache_home, const char* home) {
    // Relative values are invalid under the XDG rules and are ignored.
    if (ruta_absoluta(xdg_cache_home)) return std::filesystem::path(xdg_cache_home);
    if (ruta_absoluta(home)) return std::filesystem::path(home) / ".cache";
    // No usable HOME: the account's own home directory.
    long tam = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit; 16384 bytes serve then.
    std::vector<char> buffer(tam > 0 ? static_cast<std::size_t>(tam) : 16384);
    passwd pw{};
    passwd* resultado = nullptr;
    // getpwuid_r also returns 0 when the account has no entry, and then only the null result
    // tells. pw_dir points into `buffer`, so the path is built before the buffer goes.
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &resultado) == 0 && resultado != nullptr &&
        ruta_absoluta(resultado->pw_dir))
        return std::filesystem::path(resultado->pw_dir) / ".cache";
    // Last resort, relative to the working directory.
    return std::filesystem::path(".cache");
}

namespace detalle {

// A base set in the environment wins over the variables, which are otherwise read on each call.
// With HOME=/home/u and no XDG_CACHE_HOME, the diarizer lives in
// /home/u/.cache/Kuvo/Modelos/diarizador.
std::filesystem::path carpeta_del_modelo(const Entorno& e, const Modelo& modelo) {
    auto base = e.base ? *e.base : carpeta_base(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
    return base / "Kuvo" / "Modelos" / std::string(modelo.nombre);
}

// A missing file sets `ec`, and a partial one has another size; either makes the model incomplete.
// The error_code overload keeps a missing file from throwing.
bool modelo_completo(const Entorno& e, const Modelo& modelo) {
    auto carpeta = carpeta_del_modelo(e, modelo);
    for (const auto& archivo : modelo.archivos) {
        std::error_code ec;
        auto tam = std::filesystem::file_size(carpeta / std::string(archivo.nombre), ec);
        if (ec || tam != archivo.bytes) return false;
    }
    return true;
}

std::uint64_t bytes_totales(const Entorno& e) {
    std::uint64_t total = 0;
    for (const auto& m : e.modelos) total += suma(m.archivos);
    return total;
}

// The caller holds the download lock, since `d` is the shared state. The order of the cases
// matters: a running download hides everything else, and complete files hide an old error, so
// `error` is filled only in the state "error".
Json estado_bajo_cerrojo(const Entorno& e, const EstadoDescarga& d) {
    bool completos = true;
    for (const auto& m : e.modelos) {
        if (!modelo_completo(e, m)) {
            completos = false;
            break;
        }
    }
    std::string estado;
    Json error = nullptr;
    if (d.bajando) {
        estado = "bajando";
    } else if (completos) {
        estado = "listo";
    } else if (d.error) {
        estado = "error";
        error = *d.error;
    } else {
        estado = "falta";
    }
    // 350150221 bytes done out of 700300442 give 0.5. An empty table gives 0/0, which JSON cannot
    // carry, so a value that is not finite goes out as null.
    double fraccion = static_cast<double>(d.hechos) / static_cast<double>(bytes_totales(e));
    Json carga = Json::object();
    carga["estado"] = estado;
    carga["fraccion"] = std::isfinite(fraccion) ? Json(fraccion) : Json(nullptr);
    carga["mb"] = 700;
    carga["error"] = std::move(error);
    return carga;
}

// Call it without the download lock: modelos_estado takes that lock, and std::mutex is not
// recursive.
void emitir_modelos(const Emisor& emitir) {
    if (!emitir) return;
    try {
        emitir("modelos", modelos_estado());
    } catch (...) {
        // A failed emission is ignored.
    }
}

}  // namespace detalle

// Without an application the result is an empty function, which emitir_modelos tests for before
// calling.
Emisor emisor_de(std::shared_ptr<plataforma::shell::Aplicacion> app) {
    if (!app) return {};
    return [app = std::move(app)](std::string_view evento, const Json& carga) { app->emitir(evento, json::escribir(carga)); };
}

std::filesystem::path carpeta_del_modelo(const Modelo& modelo) {
    return detalle::carpeta_del_modelo(*entorno(), modelo);
}

std::string ruta_de_archivo(const Modelo& modelo, std::string_view nombre) {
    // Linux paths are bytes; the library takes them as they are.
    return (carpeta_del_modelo(modelo) / std::string(nombre)).string();
}

bool modelo_completo(const Modelo& modelo) { return detalle::modelo_completo(*entorno(), modelo); }

// The environment is fetched before the download lock is taken, so the two locks are not held
// together.
Json modelos_estado() {
    auto e = entorno();
    std::lock_guard bloqueo(DESCARGA.cerrojo);
    return detalle::estado_bajo_cerrojo(*e, DESCARGA.estado);
}

// The high four bits come first: 0xaf gives "af".
std::string a_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITOS[] = "0123456789abcdef";
    std::string texto;
    texto.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        texto.push_back(DIGITOS[b >> 4]);
        texto.push_back(DIGITOS[b & 0x0f]);
    }
    return texto;
}

// `ultimo` stays put when the answer is no, so short gaps add up: with calls at 100, 200 and 300
// ms after the last event, the third one is due.
bool toca_avisar(std::chrono::steady_clock::time_point& ultimo, std::chrono::steady_clock::time_point ahora) {
    auto pasado = ahora > ultimo ? ahora - ultimo : std::chrono::steady_clock::duration::zero();
    if (pasado <= std::chrono::milliseconds(250)) return false;
    ultimo = ahora;
    return true;
}

// `ultimo` belongs to the caller and lasts between calls. The status, which looks at the files on
// disk, is computed only when an event is due.
void avisar_progreso(std::chrono::steady_clock::time_point& ultimo, const Emisor& emitir) {
    auto e = entorno();
    if (toca_avisar(ultimo, e->reloj.monotono())) detalle::emitir_modelos(emitir);
}

void modelos_descargar(const Emisor& emitir) {
    {
        std::lock_guard bloqueo(DESCARGA.cerrojo);
        // The test and the setting of `bajando` share one lock, so two requests at once start a
        // single download.
        if (DESCARGA.estado.bajando) return;
        DESCARGA.estado.error.reset();
        DESCARGA.estado.hechos = 0;
        DESCARGA.estado.bajando = true;
    }
    // Clears a cancellation left from before, ahead of the thread that will read the flag.
    CANCELAR.store(false, std::memory_order_relaxed);
    detalle::emitir_modelos(emitir);
    try {
        // The thread outlives this call, so it takes its own copy of the emitter.
        std::thread([emitir] { bajar_modelos(emitir); }).detach();
    } catch (const std::system_error& e) {
        // Without its thread the download never ends by itself: end it here, as a failure.
        {
            std::lock_guard bloqueo(DESCARGA.cerrojo);
            DESCARGA.estado.bajando = false;
            DESCARGA.estado.error = e.what();
        }
        diag::linea("parakeet", std::string("no se pudieron bajar los modelos: ") + e.what());
        detalle::emitir_modelos(emitir);
    }
}

// Only raises the flag; the running download stops when it next reads it. With none running, the
// next modelos_descargar clears it.
void modelos_cancelar() { CANCELAR.store(true, std::memory_order_relaxed); }

void modelos_borrar(const Emisor& emitir) {
    {
        std::lock_guard bloqueo(DESCARGA.cerrojo);
        if (DESCARGA.estado.bajando) return;
    }
    // Moved out under the slot's lock but released after it, so that freeing a large model does
    // not keep others waiting for the slot.
    std::shared_ptr<Reconocedor> soltado;
    {
        std::lock_guard bloqueo(RECONOCEDOR.cerrojo);
        soltado = std::move(RECONOCEDOR.reconocedor);
    }
    // The recogniser goes here unless a recognition still holds it.
    soltado.reset();

    auto e = entorno();
    // Only these two names are deleted; other models in the table keep their folders.
    for (auto nombre : {MODELO_DE_VOZ, DIARIZADOR}) {
        for (const auto& m : e->modelos) {
            if (m.nombre != nombre) continue;
            // A folder that cannot be removed does not stop the rest; the status emitted at the
            // end is computed from what is left on disk.
            std::error_code ec;
            std::filesystem::remove_all(detalle::carpeta_del_modelo(*e, m), ec);
        }
    }
    {
        // Without this, an earlier download failure would make the state "error" instead of
        // "falta" after deleting.
        std::lock_guard bloqueo(DESCARGA.cerrojo);
        DESCARGA.estado.error.reset();
    }
    detalle::emitir_modelos(emitir);
}

}  // namespace kuvo::parakeet
