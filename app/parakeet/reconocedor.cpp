// The shared recogniser: loaded on first use, kept while used, freed after eight idle minutes; and
// recognition of long audio cut into pieces at quiet moments, with word times.

#include <unicode/uchar.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "app/estado/estado.hpp"
#include "app/parakeet/interno.hpp"
#include "app/parakeet/parakeet.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"

namespace kuvo::parakeet {

// The slot has a lock of its own, held just long enough to copy, store or move the pointer.
// Callers work on their own shared_ptr, so emptying the slot does not destroy a recogniser that is
// still in use.
Ranura RECONOCEDOR;
// Held for a whole load so that two threads do not load the model at once. It is apart from the
// slot's lock, so the slot can still be read during a load; it is taken first, the slot's lock
// inside it.
std::mutex CARGA;
UltimoUso ULTIMO_USO;

namespace {

constexpr double FRECUENCIA = 16000.0;
constexpr std::size_t MAXIMO_DE_PIEZA = 448000;  // 28 s
constexpr std::size_t INICIO_DE_BUSQUEDA = 320000;  // 20 s
constexpr std::size_t VENTANA = 1600;  // 100 ms
constexpr std::size_t PASO = 800;      // 50 ms
// 0.25 s; shorter pieces are not sent to the recogniser.
constexpr std::size_t PIEZA_MINIMA = 4000;
// Amplitude on the -1 to 1 scale. For 16-bit samples 0.004 * 32768 is about 131.07, so values from
// -131 to 131 count as silent.
constexpr float SILENCIO = 0.004f;
constexpr auto INACTIVIDAD = std::chrono::seconds(480);

void sellar_uso(const Entorno& e) {
    auto ahora = e.reloj.monotono();
    std::lock_guard bloqueo(ULTIMO_USO.cerrojo);
    ULTIMO_USO.instante = ahora;
}

std::shared_ptr<Reconocedor> en_la_ranura() {
    std::lock_guard bloqueo(RECONOCEDOR.cerrojo);
    return RECONOCEDOR.reconocedor;
}

bool empieza_palabra(std::string_view token) {
    return token.starts_with(' ') || token.starts_with("\u2581");
}

// Strips repeated marks too; the three bytes removed are the UTF-8 length of U+2581.
std::string sin_marcas_iniciales(std::string_view token) {
    for (;;) {
        if (token.starts_with(' '))
            token.remove_prefix(1);
        else if (token.starts_with("\u2581"))
            token.remove_prefix(3);
        else
            break;
    }
    return std::string(token);
}

// Without Unicode white space at either end.
std::string recortado(std::string_view s) {
    // inicio equal to the size means that no visible character has been seen yet, and fin is the
    // end of the last one. For " hola " they end as 1 and 5; for blank text fin stays 0 and the
    // result is empty.
    std::size_t pos = 0;
    std::size_t inicio = s.size();
    std::size_t fin = 0;
    while (pos < s.size()) {
        std::size_t antes = pos;
        char32_t c = texto::siguiente_caracter(s, pos);
        if (!u_isUWhiteSpace(static_cast<UChar32>(c))) {
            if (inicio == s.size()) inicio = antes;
            fin = pos;
        }
    }
    return inicio < fin ? std::string(s.substr(inicio, fin - inicio)) : std::string();
}

float como_f32(float m) { return m; }
float como_f32(std::int16_t m) { return static_cast<float>(m) * (1.0f / 32768.0f); }

std::span<const float> en_f32(std::span<const float> pieza, std::vector<float>&) { return pieza; }
// The returned span points into destino, so it holds only until the next conversion into the same
// vector. The float overload above passes its input through without a copy.
std::span<const float> en_f32(std::span<const std::int16_t> pieza, std::vector<float>& destino) {
    a_f32(pieza, destino);
    return destino;
}

template <class T>
bool callada(std::span<const T> pieza) {
    // Written as "not below" so that a NaN sample counts as sound rather than silence.
    for (T m : pieza)
        if (!(std::fabs(como_f32(m)) < SILENCIO)) return false;
    return true;
}

// Pieces are contiguous and cover every sample. Each cut falls in the middle of the quietest 100
// ms window between 20 and 28 s after the piece's start. For 480000 samples (30 s) of pure
// silence, the first window wins: the cut is at 320000 + 800 = 320800, leaving a last piece of
// 159200.
template <class T>
std::vector<Pieza> piezas(std::span<const T> muestras) {
    std::vector<Pieza> salida;
    std::size_t e = 0;
    const std::size_t n = muestras.size();
    while (n - e > MAXIMO_DE_PIEZA) {
        double mejor = std::numeric_limits<double>::max();
        // Used when no window compares as quieter, as with NaN energies; the loop still advances
        // by a full piece.
        std::size_t corte = e + MAXIMO_DE_PIEZA;
        for (std::size_t w = e + INICIO_DE_BUSQUEDA; w + VENTANA <= e + MAXIMO_DE_PIEZA; w += PASO) {
            double energia = 0;
            for (std::size_t i = w; i < w + VENTANA; ++i) {
                const double m = como_f32(muestras[i]);
                energia += m * m;
            }
            // Strictly less, so the earliest of equally quiet windows wins.
            if (energia < mejor) {
                mejor = energia;
                corte = w + PASO;
            }
        }
        salida.push_back({e, corte - e});
        e = corte;
    }
    if (e < n) salida.push_back({e, n - e});
    return salida;
}

}  // namespace

void a_f32(std::span<const std::int16_t> muestras, std::vector<float>& destino) {
    destino.resize(muestras.size());
    for (std::size_t i = 0; i < muestras.size(); ++i) destino[i] = como_f32(muestras[i]);
}

// hardware_concurrency() gives 0 when the count is unknown, hence the fixed answer of two;
// otherwise one thread per processor up to four.
int hilos_para(unsigned procesadores) {
    if (procesadores == 0) return 2;
    return static_cast<int>(std::min(procesadores, 4u));
}

// Looks in the slot first, and takes CARGA only when a load seems needed. Returns null when the
// model is absent or incomplete or the load fails; a failure leaves the slot empty, so the next
// call tries again.
std::shared_ptr<Reconocedor> reconocedor() {
    auto e = entorno();
    // Stamped before the slot is read, so an idle check made after this sees a recent use.
    sellar_uso(*e);
    if (auto r = en_la_ranura()) return r;

    const Modelo* modelo = nullptr;
    for (const auto& m : e->modelos)
        if (m.nombre == MODELO_DE_VOZ) modelo = &m;
    if (modelo == nullptr || !detalle::modelo_completo(*e, *modelo)) return nullptr;

    std::lock_guard carga(CARGA);
    // Another thread may have finished loading while this one waited for CARGA.
    if (auto r = en_la_ranura()) return r;

    auto ruta = [&](std::string_view nombre) {
        return (detalle::carpeta_del_modelo(*e, *modelo) / std::string(nombre)).string();
    };
    ConfiguracionDelReconocedor configuracion{
        .encoder = ruta("encoder.int8.onnx"),
        .decoder = ruta("decoder.int8.onnx"),
        .joiner = ruta("joiner.int8.onnx"),
        .tokens = ruta("tokens.txt"),
        .hilos = hilos_para(std::thread::hardware_concurrency()),
    };
    auto inicio = e->reloj.monotono();
    std::shared_ptr<Reconocedor> nuevo;
    try {
        // A missing loader and one that throws both end as a failed load.
        nuevo = e->cargar ? e->cargar(configuracion) : nullptr;
    } catch (...) {
        nuevo = nullptr;
    }
    if (nuevo) {
        float segundos = std::chrono::duration<float>(e->reloj.monotono() - inicio).count();
        char linea[64];
        std::snprintf(linea, sizeof linea, "cargado en %.1f s", static_cast<double>(segundos));
        diag::linea("parakeet", linea);
        try {
            std::thread(soltar_si_no_se_usa).detach();
        } catch (const std::system_error&) {
            // Without its idle thread the recogniser stays until the models are deleted.
        }
    } else {
        diag::linea("parakeet", "no se pudo cargar el modelo");
    }
    {
        std::lock_guard bloqueo(RECONOCEDOR.cerrojo);
        RECONOCEDOR.reconocedor = nuevo;
    }
    return nuevo;
}

// Returns at once and loads on another thread. The checks here only avoid starting a thread for
// nothing; reconocedor() repeats them, and CARGA makes a simultaneous load wait.
void precargar() {
    auto e = entorno();
    sellar_uso(*e);
    const Modelo* modelo = nullptr;
    for (const auto& m : e->modelos)
        if (m.nombre == MODELO_DE_VOZ) modelo = &m;
    if (modelo == nullptr || !detalle::modelo_completo(*e, *modelo)) return;
    if (en_la_ranura()) return;
    try {
        std::thread([] { reconocedor(); }).detach();
    } catch (const std::system_error&) {
        // The first recognition loads it instead.
    }
}

// Runs on the thread started after a load. It ends when the sleep reports false, when the slot is
// already empty, or once it has emptied the slot itself.
void soltar_si_no_se_usa() {
    for (;;) {
        auto e = entorno();
        if (!estado::dormir(e->pausa_de_inactividad)) return;
        if (!en_la_ranura()) return;
        bool libre;
        {
            auto ahora = e->reloj.monotono();
            std::lock_guard bloqueo(ULTIMO_USO.cerrojo);
            // The clock is read before the lock, so a use stamped in between can be later than
            // ahora; that counts as in use. Exactly 480 s is not yet idle.
            libre = !ULTIMO_USO.instante ||
                    (ahora > *ULTIMO_USO.instante && ahora - *ULTIMO_USO.instante > INACTIVIDAD);
        }
        if (!libre) continue;
        std::shared_ptr<Reconocedor> soltado;
        {
            std::lock_guard bloqueo(RECONOCEDOR.cerrojo);
            // Moved out under the lock but destroyed after it, so a slow release does not hold up
            // threads reading the slot.
            soltado = std::move(RECONOCEDOR.reconocedor);
        }
        soltado.reset();
        diag::linea("parakeet", "suelto el modelo (sin usar)");
        return;
    }
}

std::vector<Pieza> cortar_en_piezas(std::span<const float> muestras) { return piezas(muestras); }
std::vector<Pieza> cortar_en_piezas(std::span<const std::int16_t> muestras) { return piezas(muestras); }

// Joins tokens into words and shifts their times by the piece's offset. With offset 20 and
// duration 10, " ho" at 1.0, "la" at 1.2 and " tú" at 1.5 give "hola" from 21.0 to 21.5 and "tú"
// from 21.5 to 21.83.
std::vector<Palabra> palabras_de_pieza(const Json& resultado, double offset, double duracion) {
    std::vector<Palabra> palabras;
    const Json& tokens = json::lista(resultado, "tokens");
    const Json& tiempos = json::lista(resultado, "timestamps");
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        std::string token = tokens[k].is_string() ? tokens[k].get<std::string>() : std::string();
        // A token without a numeric time is placed at the start of the piece.
        double t = offset;
        if (k < tiempos.size() && tiempos[k].is_number()) t = offset + tiempos[k].get<double>();
        if (palabras.empty() || empieza_palabra(token)) {
            // A word lasts until the next one starts, but its end never moves back when that start
            // is earlier.
            if (!palabras.empty()) palabras.back().fin = std::max(palabras.back().fin, t);
            auto limpio = sin_marcas_iniciales(token);
            if (!limpio.empty()) palabras.push_back({std::move(limpio), t, t + 0.08});
        } else {
            palabras.back().texto += token;
            palabras.back().fin = t + 0.08;
        }
    }
    if (!palabras.empty()) {
        auto& ultima = palabras.back();
        // No word follows to set the end, so 0.25 s is added, limited to the end of the piece and
        // never before the word's start.
        ultima.fin = std::max(ultima.inicio, std::min(ultima.fin + 0.25, offset + duracion));
    }
    return palabras;
}

namespace {

// None means that there is no recogniser. A piece that is skipped or fails adds nothing, so the
// result may be partial or empty.
template <class T>
std::optional<Reconocimiento> transcribir_muestras(std::span<const T> muestras) {
    // Held for the whole call, so an idle release cannot destroy the recogniser between pieces.
    auto r = reconocedor();
    if (!r) return std::nullopt;
    auto e = entorno();
    Reconocimiento resultado;
    std::vector<float> f32;  // one piece of 16-bit samples at a time
    for (const auto& pieza : piezas(muestras)) {
        auto trozo = muestras.subspan(pieza.inicio, pieza.largo);
        if (pieza.largo < PIEZA_MINIMA || callada(trozo)) continue;
        // Stamped again for each piece, so a long recording does not look idle while it is being
        // worked through.
        sellar_uso(*e);
        std::optional<std::string> salida;
        try {
            salida = r->reconocer(en_f32(trozo, f32));
        } catch (...) {
            salida.reset();
        }
        if (!salida) continue;
        auto leido = json::leer(*salida);
        if (!leido || !leido->is_object()) continue;
        double offset = static_cast<double>(pieza.inicio) / FRECUENCIA;
        double duracion = static_cast<double>(pieza.largo) / FRECUENCIA;
        auto palabras = palabras_de_pieza(*leido, offset, duracion);
        resultado.palabras.insert(resultado.palabras.end(), std::make_move_iterator(palabras.begin()),
                                  std::make_move_iterator(palabras.end()));
        auto texto = recortado(json::texto(*leido, "text"));
        if (!texto.empty()) {
            if (!resultado.texto.empty()) resultado.texto += ' ';
            resultado.texto += texto;
        }
    }
    return resultado;
}

}  // namespace

std::optional<Reconocimiento> transcribir(std::span<const float> muestras) { return transcribir_muestras(muestras); }
std::optional<Reconocimiento> transcribir(std::span<const std::int16_t> muestras) {
    return transcribir_muestras(muestras);
}

}  // namespace kuvo::parakeet
