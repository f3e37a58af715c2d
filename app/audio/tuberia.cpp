// From device buffers to 16 kHz frames: mono mix, linear resampling, framing, and the consumers.

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include "app/audio/audio.hpp"

namespace kuvo::audio {

// The float travels as its 32 bits in an atomic integer. Relaxed order is enough for a value that
// stands alone and announces no other data.
void guardar_nivel(CeldaNivel& celda, float nivel) {
    celda.store(std::bit_cast<std::uint32_t>(nivel), std::memory_order_relaxed);
}

float leer_nivel(const CeldaNivel& celda) {
    return std::bit_cast<float>(celda.load(std::memory_order_relaxed));
}

// Reads the input every `paso` samples and interpolates between neighbours. `posicion` carries the
// read point over to the next buffer, so calls must follow the order of the stream. With paso 3
// and 10 samples from position 0 it reads at 0, 3, 6 and 9, then keeps 12 - 10 = 2 for the next
// call.
void Remuestreo::empujar(std::span<const float> entrada, std::vector<float>& salida) {
    if (std::abs(paso - 1.0) < 1e-9) {
        salida.insert(salida.end(), entrada.begin(), entrada.end());
        return;
    }
    const std::size_t n = entrada.size();
    const double total = static_cast<double>(n);
    double pos = posicion;
    salida.reserve(salida.size() + static_cast<std::size_t>(total / paso) + 2);
    while (pos < total) {
        const auto i = static_cast<std::size_t>(pos);
        const float a = entrada[i];
        // The next buffer's first sample is not known yet, so after the last one its value is
        // held.
        const float b = i + 1 < n ? entrada[i + 1] : a;
        const auto f = static_cast<float>(pos - static_cast<double>(i));
        salida.push_back(a + (b - a) * f);
        pos += paso;
    }
    posicion = pos - total;
}

Tuberia nueva_tuberia(Consumidor consumidor, unsigned canales, std::uint32_t frecuencia, std::uint8_t pista) {
    Tuberia tuberia;
    tuberia.remuestreo.paso = static_cast<double>(frecuencia) / static_cast<double>(FRECUENCIA);
    // a_mono_de divides by this count and advances by it, so zero would leave its loop standing
    // still.
    tuberia.canales = std::max(canales, 1u);
    tuberia.pista = pista;
    tuberia.consumidor = std::move(consumidor);
    tuberia.acumulado.reserve(4 * MUESTRAS_POR_TRAMA);
    return tuberia;
}

// Takes one frame from the front, or all that is left when there is less; the remainder moves up
// to the start.
std::vector<float> sacar_trama(std::vector<float>& acumulado) {
    const auto fin = acumulado.begin() +
                     static_cast<std::ptrdiff_t>(std::min(MUESTRAS_POR_TRAMA, acumulado.size()));
    std::vector<float> trama(acumulado.begin(), fin);
    acumulado.erase(acumulado.begin(), fin);
    return trama;
}

namespace {

// Limited to [-1, 1], scaled by 32767 and truncated toward zero; NaN gives 0.
std::int16_t a_16_bits(float x) {
    // Tested first because clamp lets NaN through, and converting NaN to an integer is undefined.
    if (std::isnan(x)) return 0;
    return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

// The level is stored before looking at `grabacion`, so it keeps changing while there is nothing
// to record into.
void al_recibir_audio_voz(ConsumidorVoz& c, std::vector<std::int16_t>& trama, float pico) {
    if (c.nivel) guardar_nivel(*c.nivel, pico);
    if (!c.grabacion) return;
    std::lock_guard cerrojo(c.grabacion->cerrojo);
    c.grabacion->muestras.insert(c.grabacion->muestras.end(), trama.begin(), trama.end());
}

void al_recibir_audio_notas(ConsumidorNotas& c, std::vector<std::int16_t>& trama, float pico) {
    if (c.nivel) guardar_nivel(*c.nivel, pico);
    if (!c.cerrojo || !c.trocear) return;
    // Held over both the cutting and the sending, so no other holder of this mutex can act between
    // the two.
    std::lock_guard cerrojo(*c.cerrojo);
    auto pieza = c.trocear(trama);
    // A closed piece channel drops the piece; the capture goes on.
    if (pieza && c.enviar) c.enviar(std::move(*pieza));
}

void al_recibir_audio_llamadas(ConsumidorLlamada& c, std::vector<std::int16_t>& trama, std::uint8_t pista) {
    if (!c.enviar) return;
    // Read when the frame is handed over, not when its samples were taken: frames cut from one
    // device buffer get almost the same time.
    const auto ahora = c.reloj.monotono ? c.reloj.monotono() : std::chrono::steady_clock::now();
    // A clock reading earlier than `inicio` counts as 0, not as a negative time.
    const double segundos = ahora > c.inicio ? std::chrono::duration<double>(ahora - c.inicio).count() : 0.0;
    c.enviar(TramaLlamada{std::move(trama), segundos, pista});
}

void entregar(Tuberia& t, const std::vector<float>& trama) {
    float pico = 0;  // before clipping, so a float device may report more than 1
    std::vector<std::int16_t> muestras(trama.size());
    for (std::size_t i = 0; i < trama.size(); ++i) {
        const float a = std::abs(trama[i]);
        if (a > pico) pico = a;  // NaN never compares greater
        muestras[i] = a_16_bits(trama[i]);
    }
    std::visit(
        [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            // The branch is chosen at compile time, and the last one takes every remaining type: a
            // new consumer needs its own branch here.
            if constexpr (std::is_same_v<C, ConsumidorVoz>)
                al_recibir_audio_voz(c, muestras, pico);
            else if constexpr (std::is_same_v<C, ConsumidorNotas>)
                al_recibir_audio_notas(c, muestras, pico);
            else
                al_recibir_audio_llamadas(c, muestras, t.pista);
        },
        t.consumidor);
}

inline float a_flotante(float x) { return x; }
// Scaled by 1/32768, so -32768 becomes exactly -1 and 32767 stays just below 1.
inline float a_flotante(std::int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); }

// Averages the interleaved channels, resamples, and delivers each full frame; a shorter rest waits
// in `acumulado` for the next buffer. An incomplete last group is dropped: 5 samples in 2 channels
// give 2 mono samples.
template <class T>
void a_mono_de(Tuberia& t, std::span<const T> bufer) {
    t.mono.clear();
    const std::size_t canales = t.canales;
    const float divisor = static_cast<float>(canales);
    for (std::size_t i = 0; i + canales <= bufer.size(); i += canales) {
        float suma = 0;
        for (std::size_t c = 0; c < canales; ++c) suma += a_flotante(bufer[i + c]);
        t.mono.push_back(suma / divisor);
    }
    t.remuestreo.empujar(t.mono, t.acumulado);
    while (t.acumulado.size() >= MUESTRAS_POR_TRAMA) entregar(t, sacar_trama(t.acumulado));
}

}  // namespace

// Counts whole windows whose RMS reaches RMS_DE_VOZ and stops at `hasta`, so a caller that needs
// only a minimum pays for no more. A short tail is not counted.
std::size_t tramas_con_voz(std::span<const std::int16_t> muestras, std::size_t hasta) {
    // The sum of squares against the threshold's, in integers: exact at the threshold.
    constexpr std::int64_t UMBRAL = RMS_DE_VOZ * RMS_DE_VOZ * static_cast<std::int64_t>(MUESTRAS_POR_TRAMA_DE_VOZ);
    std::size_t halladas = 0;
    for (std::size_t i = 0; halladas < hasta && i + MUESTRAS_POR_TRAMA_DE_VOZ <= muestras.size();
         i += MUESTRAS_POR_TRAMA_DE_VOZ) {
        const std::int16_t* m = muestras.data() + i;
        std::int64_t suma = 0;
        // One square is at most 32768 * 32768 = 1073741824, which fits in 32 bits; two of them
        // already would not, hence the 64-bit sum.
        for (std::size_t j = 0; j < MUESTRAS_POR_TRAMA_DE_VOZ; ++j) suma += static_cast<std::int32_t>(m[j]) * m[j];
        if (suma >= UMBRAL) ++halladas;
    }
    return halladas;
}

void a_mono(Tuberia& tuberia, std::span<const std::int16_t> bufer) { a_mono_de(tuberia, bufer); }
void a_mono(Tuberia& tuberia, std::span<const float> bufer) { a_mono_de(tuberia, bufer); }

}  // namespace kuvo::audio
