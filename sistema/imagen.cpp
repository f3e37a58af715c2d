#include "sistema/imagen.hpp"

// jpeglib.h expects FILE and size_t declared before it.
#include <cstdio>

#include <emmintrin.h>
#include <jpeglib.h>
#include <png.h>
#include <stb/stb_image.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/decode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "comun/texto.hpp"
#include "sistema/archivo.hpp"

namespace kuvo::imagen {

namespace {

constexpr int BITS = 14;  // fixed-point weights

// What one decoding may hold besides the picture it returns. Fresh memory is what costs time when
// a picture is large: this keeps a dropped picture well under 300 MB and 2 s.
constexpr std::uint64_t MEMORIA_DE_TRABAJO = 128ull << 20;
// Each scan of a progressive JPEG is another pass over its blocks. Real files have about ten
// scans; a file may take as many as this many block visits allow, within these bounds.
constexpr std::uint64_t VISITAS_DE_BLOQUES = 40'000'000;
constexpr int MINIMO_DE_BARRIDOS = 12;
constexpr int MAXIMO_DE_BARRIDOS = 100;

constexpr const char* DEMASIADO_GRANDE = "imagen demasiado grande";

double triangulo(double x) {
    x = std::fabs(x);
    return x < 1 ? 1 - x : 0;
}

double sinc(double x) {
    if (x == 0) return 1;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos3(double x) { return std::fabs(x) < 3 ? sinc(x) * sinc(x / 3) : 0; }

// For each output position: the first input position and the fixed-point weights that follow it.
struct Pesos {
    std::vector<int> inicio;
    std::vector<int> cuantos;
    std::vector<std::int32_t> pesos;  // `ventana` per output position
    int ventana = 0;
};

Pesos calcular_pesos(std::uint32_t entrada, std::uint32_t salida, Filtro filtro) {
    const double escala = static_cast<double>(entrada) / salida;
    const double ancho = std::max(escala, 1.0);
    const double radio = (filtro == Filtro::triangulo ? 1.0 : 3.0) * ancho;
    auto f = filtro == Filtro::triangulo ? triangulo : lanczos3;
    Pesos p;
    p.ventana = static_cast<int>(std::ceil(radio)) * 2 + 1;
    p.inicio.resize(salida);
    p.cuantos.resize(salida);
    p.pesos.assign(static_cast<std::size_t>(salida) * p.ventana, 0);
    std::vector<double> w(p.ventana);
    for (std::uint32_t o = 0; o < salida; ++o) {
        double centro = (o + 0.5) * escala;
        int desde = std::max(0, static_cast<int>(std::floor(centro - radio + 0.5)));
        int hasta = std::min(static_cast<int>(entrada), static_cast<int>(std::floor(centro + radio + 0.5)));
        int n = std::min(hasta - desde, p.ventana);
        double suma = 0;
        for (int i = 0; i < n; ++i) {
            w[i] = f((desde + i - centro + 0.5) / ancho);
            suma += w[i];
        }
        if (n <= 0 || suma == 0) {  // degenerate: nearest input
            desde = std::min(static_cast<int>(centro), static_cast<int>(entrada) - 1);
            n = 1;
            w[0] = suma = 1;
        }
        p.inicio[o] = desde;
        p.cuantos[o] = n;
        std::int32_t* destino = &p.pesos[static_cast<std::size_t>(o) * p.ventana];
        for (int i = 0; i < n; ++i) destino[i] = static_cast<std::int32_t>(std::lround(w[i] / suma * (1 << BITS)));
    }
    return p;
}

// Sums stay well inside 32 bits: weights of 14 bits, samples of 8, a few dozen taps.
std::uint8_t saturar(std::int32_t v) {
    v = (v + (1 << (BITS - 1))) >> BITS;
    return static_cast<std::uint8_t>(std::clamp<std::int32_t>(v, 0, 255));
}

// The inner loops in SSE2, which every x86-64 processor has: samples widened to 16 bits and
// multiplied by 16-bit weights into 32-bit sums (pmaddwd), exactly the integer sums of the plain
// loops. Weights stay below 2.0 in Q14, so they fit 16 bits.
const __m128i CERO = _mm_setzero_si128();
const __m128i MEDIO = _mm_set1_epi32(1 << (BITS - 1));

// Lanes of 32-bit sums back to bytes, as saturar() does: the packs clamp to 0..255.
__m128i empaquetar(__m128i a, __m128i b, __m128i c, __m128i d) {
    auto bajar = [](__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, MEDIO), BITS); };
    return _mm_packus_epi16(_mm_packs_epi32(bajar(a), bajar(b)), _mm_packs_epi32(bajar(c), bajar(d)));
}

// acum (+)= k × fila over n samples. A row's first source sets its sums, so they are never cleared.
void sumar(std::int32_t* acum, const std::uint8_t* fila, std::int32_t k, std::size_t n, bool primera) {
    const __m128i kk = _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(k) & 0xffff));  // pairs (k, 0)
    std::size_t c = 0;
    for (; c + 16 <= n; c += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fila + c));
        const __m128i bajo = _mm_unpacklo_epi8(x, CERO), alto = _mm_unpackhi_epi8(x, CERO);
        const __m128i p[4] = {_mm_madd_epi16(_mm_unpacklo_epi16(bajo, CERO), kk),
                              _mm_madd_epi16(_mm_unpackhi_epi16(bajo, CERO), kk),
                              _mm_madd_epi16(_mm_unpacklo_epi16(alto, CERO), kk),
                              _mm_madd_epi16(_mm_unpackhi_epi16(alto, CERO), kk)};
        for (int j = 0; j < 4; ++j) {
            auto* a = reinterpret_cast<__m128i*>(acum + c + 4 * j);
            _mm_storeu_si128(a, primera ? p[j] : _mm_add_epi32(_mm_loadu_si128(a), p[j]));
        }
    }
    for (; c < n; ++c) acum[c] = (primera ? 0 : acum[c]) + k * fila[c];
}

void saturar_fila(std::uint8_t* destino, const std::int32_t* acum, std::size_t n) {
    std::size_t c = 0;
    for (; c + 16 <= n; c += 16) {
        auto cargar = [&](int j) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(acum + c + 4 * j)); };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destino + c), empaquetar(cargar(0), cargar(1), cargar(2), cargar(3)));
    }
    for (; c < n; ++c) destino[c] = saturar(acum[c]);
}

__m128i pixel(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// One output pixel: n source pixels from `src` under weights `w`, two taps per multiply (the
// channels of both pixels interleaved against the weight pair).
void cruzar_pixel(std::uint8_t* dst, const std::uint8_t* src, const std::int32_t* w, int n) {
    __m128i suma = CERO;
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128i par = _mm_unpacklo_epi8(_mm_unpacklo_epi8(pixel(src + 4 * i), pixel(src + 4 * i + 4)), CERO);
        const std::uint32_t pesos = (static_cast<std::uint32_t>(w[i + 1]) << 16) | (static_cast<std::uint32_t>(w[i]) & 0xffff);
        suma = _mm_add_epi32(suma, _mm_madd_epi16(par, _mm_set1_epi32(static_cast<int>(pesos))));
    }
    if (i < n) {
        const __m128i uno = _mm_unpacklo_epi8(_mm_unpacklo_epi8(pixel(src + 4 * i), CERO), CERO);
        suma = _mm_add_epi32(suma, _mm_madd_epi16(uno, _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(w[i]) & 0xffff))));
    }
    const std::int32_t v = _mm_cvtsi128_si32(empaquetar(suma, CERO, CERO, CERO));
    std::memcpy(dst, &v, 4);
}

// Brings rows that arrive top to bottom to the output size as they come: each row is weighed into
// the output rows whose window holds it, and an output row whose last source row has arrived is
// resampled across. Only those few open rows are held, never the whole source.
class Reductor {
public:
    Reductor(std::uint32_t ancho, std::uint32_t alto, std::uint32_t a_ancho, std::uint32_t a_alto, Filtro filtro)
        : ancho_(ancho),
          alto_(alto),
          salida_{a_ancho, a_alto, std::vector<std::uint8_t>(std::size_t(a_ancho) * a_alto * 4)} {
        if (a_alto != alto) pv_ = calcular_pesos(alto, a_alto, filtro);
        if (a_ancho != ancho) ph_ = calcular_pesos(ancho, a_ancho, filtro);
        if (a_alto != alto) medio_.resize(std::size_t(ancho) * 4);
    }

    // The next source row: ancho RGBA pixels.
    void fila(const std::uint8_t* p) {
        if (y_ >= alto_) return;
        const std::uint32_t y = y_++;
        if (salida_.alto == alto_) return cruzar(p, y);
        const std::size_t n = std::size_t(ancho_) * 4;
        while (abierta_ < salida_.alto && static_cast<std::uint32_t>(pv_.inicio[abierta_]) <= y) {
            Abierta a;
            if (!libres_.empty()) {
                a.acum = std::move(libres_.back());
                libres_.pop_back();
            }
            a.acum.resize(n);
            abiertas_.push_back(std::move(a));
            ++abierta_;
        }
        for (std::uint32_t o = hecha_; o < abierta_; ++o) {
            const int i = static_cast<int>(y) - pv_.inicio[o];
            if (i < 0 || i >= pv_.cuantos[o]) continue;
            const std::int32_t k = pv_.pesos[std::size_t(o) * pv_.ventana + i];
            if (k == 0) continue;
            Abierta& a = abiertas_[o - hecha_];
            sumar(a.acum.data(), p, k, n, a.vacia);
            a.vacia = false;
        }
        while (hecha_ < abierta_ && static_cast<std::uint32_t>(pv_.inicio[hecha_] + pv_.cuantos[hecha_]) <= y + 1) {
            Abierta& a = abiertas_.front();
            if (a.vacia) std::fill(a.acum.begin(), a.acum.end(), 0);
            saturar_fila(medio_.data(), a.acum.data(), n);
            cruzar(medio_.data(), hecha_++);
            libres_.push_back(std::move(a.acum));
            abiertas_.pop_front();
        }
    }

    Imagen terminar() && { return std::move(salida_); }

private:
    // Output row y from a row of the source's width.
    void cruzar(const std::uint8_t* fila, std::uint32_t y) {
        std::uint8_t* dst = &salida_.rgba[std::size_t(y) * salida_.ancho * 4];
        if (salida_.ancho == ancho_) {
            std::memcpy(dst, fila, std::size_t(ancho_) * 4);
            return;
        }
        for (std::uint32_t x = 0; x < salida_.ancho; ++x)
            cruzar_pixel(dst + x * 4, fila + static_cast<std::size_t>(ph_.inicio[x]) * 4,
                         &ph_.pesos[static_cast<std::size_t>(x) * ph_.ventana], ph_.cuantos[x]);
    }

    std::uint32_t ancho_, alto_;
    Imagen salida_;
    Pesos pv_, ph_;
    std::uint32_t y_ = 0;        // next source row
    std::uint32_t abierta_ = 0;  // next output row to open
    std::uint32_t hecha_ = 0;    // next output row to finish; rows hecha_ to abierta_ - 1 are open
    struct Abierta {
        std::vector<std::int32_t> acum;
        bool vacia = true;  // no source row weighed in yet
    };
    std::deque<Abierta> abiertas_;
    std::vector<std::vector<std::int32_t>> libres_;
    std::vector<std::uint8_t> medio_;
};

std::pair<std::uint32_t, std::uint32_t> destino(Medida medida, std::uint32_t ancho, std::uint32_t alto) {
    auto [w, h] = medida ? medida(ancho, alto) : std::pair{ancho, alto};
    return {std::clamp<std::uint32_t>(w, 1, ancho), std::clamp<std::uint32_t>(h, 1, alto)};
}

// The smallest of a decoder's own scales, n/8 of the stored size, that still covers the size asked;
// the filter does the rest.
unsigned octavos(std::uint32_t ancho, std::uint32_t alto, std::uint32_t a_ancho, std::uint32_t a_alto) {
    unsigned n = 1;
    while (n < 8 && ((std::uint64_t(ancho) * n + 7) / 8 < a_ancho || (std::uint64_t(alto) * n + 7) / 8 < a_alto)) ++n;
    return n;
}

std::uint32_t en_octavos(std::uint32_t v, unsigned n) { return static_cast<std::uint32_t>((std::uint64_t(v) * n + 7) / 8); }

// Null when a picture of this size may be decoded with `trabajo` bytes of working memory.
const char* sin_cabida(std::uint64_t ancho, std::uint64_t alto, std::uint64_t trabajo) {
    if (ancho == 0 || alto == 0) return "imagen vacía";
    if (ancho > MAXIMO_DE_LADO || alto > MAXIMO_DE_LADO || ancho * alto > MAXIMO_DE_PIXELES) return DEMASIADO_GRANDE;
    if (trabajo > MEMORIA_DE_TRABAJO) return DEMASIADO_GRANDE;
    return nullptr;
}

// The bytes of a picture as its decoder asks for them: held in memory, or read from an open file
// a piece at a time and never past the size it had when it was opened. A file is never held
// whole, except by the one decoder that needs it so (WebP).
class Fuente {
public:
    explicit Fuente(std::span<const std::uint8_t> bytes) : memoria_(bytes), total_(bytes.size()) {}
    Fuente(int fd, std::uint64_t tamano) : fd_(fd), total_(tamano), trozo_(64 << 10) {}

    std::uint64_t tamano() const { return total_; }
    std::optional<std::span<const std::uint8_t>> en_memoria() const {
        return fd_ < 0 ? std::optional(memoria_) : std::nullopt;
    }

    // Back to the first byte.
    void volver() {
        pos_ = 0;
        listos_ = {};
    }

    // The next bytes, as many as come at once; empty at the end or on a read error.
    std::span<const std::uint8_t> siguiente() {
        if (listos_.empty()) llenar();
        return std::exchange(listos_, {});
    }

    // Up to n bytes into p; fewer only at the end.
    std::size_t leer(std::uint8_t* p, std::size_t n) {
        std::size_t hecho = 0;
        while (hecho < n) {
            if (listos_.empty() && !llenar()) break;
            const std::size_t k = std::min(n - hecho, listos_.size());
            std::memcpy(p + hecho, listos_.data(), k);
            listos_ = listos_.subspan(k);
            hecho += k;
        }
        return hecho;
    }

    void saltar(std::uint64_t n) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, listos_.size()));
        listos_ = listos_.subspan(k);
        pos_ = std::min(total_, pos_ + (n - k));
    }

    bool al_final() const { return listos_.empty() && pos_ >= total_; }

private:
    bool llenar() {
        if (pos_ >= total_) return false;
        if (fd_ < 0) {
            listos_ = memoria_.subspan(static_cast<std::size_t>(pos_));
            pos_ = total_;
            return true;
        }
        const std::size_t pide = static_cast<std::size_t>(std::min<std::uint64_t>(trozo_.size(), total_ - pos_));
        ssize_t n;
        do n = ::pread(fd_, trozo_.data(), pide, static_cast<off_t>(pos_));
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            pos_ = total_;  // a read error ends the data, as a cut file would
            return false;
        }
        pos_ += static_cast<std::uint64_t>(n);
        listos_ = std::span(trozo_.data(), static_cast<std::size_t>(n));
        return true;
    }

    std::span<const std::uint8_t> memoria_;
    int fd_ = -1;
    std::uint64_t total_ = 0;
    std::uint64_t pos_ = 0;  // next byte to fetch
    std::vector<std::uint8_t> trozo_;
    std::span<const std::uint8_t> listos_;  // fetched, not yet taken
};

// ---- JPEG: libjpeg-turbo, scaled down by the decoder itself ----

struct ErrorJpeg {
    jpeg_error_mgr pub;
    std::jmp_buf salto;
    int barridos = MAXIMO_DE_BARRIDOS;  // the scans this file may take
};

[[noreturn]] void salir_jpeg(j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorJpeg*>(c->err)->salto, 1); }
void callar_jpeg(j_common_ptr, int) {}  // damaged data is decoded as far as it goes, silently

void vigilar_jpeg(j_common_ptr c) {
    auto* e = reinterpret_cast<ErrorJpeg*>(c->err);
    if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > e->barridos) std::longjmp(e->salto, 1);
}

struct OrigenJpeg {
    jpeg_source_mgr pub;
    Fuente* fuente;
};

void sin_nada(j_decompress_ptr) {}

boolean llenar_jpeg(j_decompress_ptr c) {
    // Past the end, a made-up end of picture: what is missing decodes grey, as libjpeg's own
    // sources do.
    static const JOCTET FIN[] = {0xFF, JPEG_EOI};
    auto d = reinterpret_cast<OrigenJpeg*>(c->src)->fuente->siguiente();
    c->src->next_input_byte = d.empty() ? FIN : d.data();
    c->src->bytes_in_buffer = d.empty() ? sizeof FIN : d.size();
    return TRUE;
}

void saltar_jpeg(j_decompress_ptr c, long n) {
    if (n <= 0) return;
    if (static_cast<std::size_t>(n) <= c->src->bytes_in_buffer) {
        c->src->next_input_byte += n;
        c->src->bytes_in_buffer -= static_cast<std::size_t>(n);
        return;
    }
    reinterpret_cast<OrigenJpeg*>(c->src)->fuente->saltar(static_cast<std::uint64_t>(n) - c->src->bytes_in_buffer);
    c->src->bytes_in_buffer = 0;
}

struct Jpeg {
    jpeg_decompress_struct info{};
    ErrorJpeg error{};
    jpeg_progress_mgr progreso{};
    OrigenJpeg origen{};
    std::optional<Reductor> reductor;
    std::vector<std::uint8_t> fila;
    const char* motivo = nullptr;  // our own refusal, when it was ours
    explicit Jpeg(Fuente& f) {
        info.err = jpeg_std_error(&error.pub);
        error.pub.error_exit = salir_jpeg;
        error.pub.emit_message = callar_jpeg;
        progreso.progress_monitor = vigilar_jpeg;
        origen.pub.init_source = sin_nada;
        origen.pub.fill_input_buffer = llenar_jpeg;
        origen.pub.skip_input_data = saltar_jpeg;
        origen.pub.resync_to_restart = jpeg_resync_to_restart;
        origen.pub.term_source = sin_nada;
        origen.fuente = &f;
    }
    ~Jpeg() { jpeg_destroy_decompress(&info); }
};

// Adobe's CMYK is stored inverted: each colour is its value times black.
void cmyk_a_rgba(std::uint8_t* p, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i, p += 4) {
        const unsigned k = p[3];
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * k + 127) / 255);
        p[3] = 255;
    }
}

// Every libjpeg call that can give up, jumping back here, is in this function, and everything it
// touches lives in `j`: nothing of this frame needs unwinding.
bool pasos_jpeg(Jpeg& j, Medida medida, Filtro filtro) {
    if (setjmp(j.error.salto)) return false;
    jpeg_create_decompress(&j.info);
    j.info.progress = &j.progreso;
    j.info.src = &j.origen.pub;
    jpeg_read_header(&j.info, TRUE);
    const std::uint32_t w = j.info.image_width, h = j.info.image_height;
    const auto [aw, ah] = destino(medida, std::max(w, 1u), std::max(h, 1u));
    const unsigned n = octavos(w, h, aw, ah);
    j.info.scale_num = n;
    j.info.scale_denom = 8;
    const bool cmyk = j.info.jpeg_color_space == JCS_CMYK || j.info.jpeg_color_space == JCS_YCCK;
    j.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_calc_output_dimensions(&j.info);
    // A file of several scans keeps every coefficient of the picture until the last one.
    std::uint64_t bloques = 0;
    for (int c = 0; c < j.info.num_components; ++c) {
        const jpeg_component_info& k = j.info.comp_info[c];
        bloques += std::uint64_t(k.width_in_blocks + k.h_samp_factor) * (k.height_in_blocks + k.v_samp_factor);
    }
    const bool varios = j.info.progressive_mode || j.info.comps_in_scan < j.info.num_components;
    std::uint64_t trabajo = varios ? bloques * DCTSIZE2 * sizeof(JCOEF) : 0;
    j.error.barridos = static_cast<int>(std::clamp<std::uint64_t>(VISITAS_DE_BLOQUES / std::max<std::uint64_t>(bloques, 1),
                                                                  MINIMO_DE_BARRIDOS, MAXIMO_DE_BARRIDOS));
    const std::uint32_t ow = j.info.output_width, oh = j.info.output_height;
    trabajo += std::uint64_t(ow) * 64;  // rows of scratch
    if (n < 8 || aw != w || ah != h) trabajo += std::uint64_t(aw) * ah * 4;
    if ((j.motivo = sin_cabida(w, h, trabajo))) return false;
    j.info.mem->max_memory_to_use = static_cast<long>(MEMORIA_DE_TRABAJO);
    jpeg_start_decompress(&j.info);
    if (j.info.output_components != 4) return false;
    j.reductor.emplace(ow, oh, aw, ah, filtro);
    j.fila.resize(std::size_t(ow) * 4);
    while (j.info.output_scanline < oh) {
        JSAMPROW p = j.fila.data();
        if (jpeg_read_scanlines(&j.info, &p, 1) != 1) return false;
        if (cmyk) cmyk_a_rgba(j.fila.data(), ow);
        j.reductor->fila(j.fila.data());
    }
    return true;
}

Resultado<Leida> decodificar_jpeg(Fuente& f, Medida medida, Filtro filtro) {
    Jpeg j(f);
    if (!pasos_jpeg(j, medida, filtro)) return fallo(j.motivo ? j.motivo : "imagen JPEG dañada");
    return Leida{std::move(*j.reductor).terminar(), j.info.image_width, j.info.image_height};
}

// ---- PNG: libpng, row by row ----

struct Png {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Fuente* fuente = nullptr;
    std::optional<Reductor> reductor;
    std::vector<std::uint8_t> pixeles;  // one row, or the whole picture when interlaced
    std::vector<png_bytep> filas;
    std::uint32_t ancho = 0, alto = 0;      // as stored
    std::uint32_t a_ancho = 0, a_alto = 0;  // as asked
    bool entrelazada = false;
    bool en_filas = false;  // reading rows, the header behind
    bool completa = false;  // every row delivered
    const char* motivo = nullptr;
    ~Png() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void leer_png(png_structp p, png_bytep destino, png_size_t n) {
    auto* e = static_cast<Png*>(png_get_io_ptr(p));
    // Past the last row libpng would inflate whatever data follows, however much, only to find
    // where it ends: it is given none, and the picture is complete.
    if (e->en_filas &&
        (png_get_current_pass_number(p) >= 7 || (!e->entrelazada && png_get_current_row_number(p) >= e->alto))) {
        e->completa = true;
        png_error(p, "complete");
    }
    if (e->fuente->leer(destino, n) != n) png_error(p, "truncated");
}

[[noreturn]] void salir_png(png_structp p, png_const_charp) { png_longjmp(p, 1); }
void callar_png(png_structp, png_const_charp) {}

// Chunks that do not change the pixels: skipped unread, so none of them is decompressed.
constexpr png_byte SIN_USO[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0"
                               "sRGB\0sTER\0tEXt\0tIME\0zTXt";

// As with JPEG: every libpng call that can jump back here, with its state in `e`.
bool pasos_png(Png& e, Medida medida, Filtro filtro) {
    if (setjmp(png_jmpbuf(e.png))) return e.completa;
    png_set_read_fn(e.png, &e, leer_png);
    // Our own limits speak, after the header and before any row is allocated.
    png_set_user_limits(e.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Lenient as browsers are: a wrong checksum does not lose the picture.
    png_set_crc_action(e.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(e.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_set_keep_unknown_chunks(e.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(e.png, PNG_HANDLE_CHUNK_NEVER, SIN_USO, sizeof SIN_USO / 5);
    png_read_info(e.png, e.info);
    e.ancho = png_get_image_width(e.png, e.info);
    e.alto = png_get_image_height(e.png, e.info);
    e.entrelazada = png_get_interlace_type(e.png, e.info) != PNG_INTERLACE_NONE;
    std::tie(e.a_ancho, e.a_alto) = destino(medida, std::max(e.ancho, 1u), std::max(e.alto, 1u));
    const bool igual = e.a_ancho == e.ancho && e.a_alto == e.alto;
    // An interlaced picture arrives in seven passes over the whole of it.
    std::uint64_t trabajo = std::uint64_t(e.ancho) * 64;  // rows of scratch
    if (e.entrelazada && !igual) trabajo += std::uint64_t(e.ancho) * e.alto * 4;
    if (!igual) trabajo += std::uint64_t(e.a_ancho) * e.a_alto * 4;
    if ((e.motivo = sin_cabida(e.ancho, e.alto, trabajo))) return false;
    // 8-bit RGBA whatever is stored: palettes and low depths expanded, 16 bits cut to their high
    // byte, grey made RGB, opaque alpha added where there is none.
    png_set_expand(e.png);
    png_set_strip_16(e.png);
    png_set_gray_to_rgb(e.png);
    png_set_filler(e.png, 0xff, PNG_FILLER_AFTER);
    const int pasadas = png_set_interlace_handling(e.png);
    png_read_update_info(e.png, e.info);
    if (png_get_rowbytes(e.png, e.info) != std::size_t(e.ancho) * 4) return false;
    e.en_filas = true;
    if (pasadas > 1) {
        e.pixeles.resize(std::size_t(e.ancho) * e.alto * 4);
        e.filas.resize(e.alto);
        for (std::uint32_t y = 0; y < e.alto; ++y) e.filas[y] = &e.pixeles[std::size_t(y) * e.ancho * 4];
        png_read_image(e.png, e.filas.data());
        return true;
    }
    // Each row is passed on once the next is asked for: the last one stays for the caller, as
    // reading it usually ends in the jump above.
    e.reductor.emplace(e.ancho, e.alto, e.a_ancho, e.a_alto, filtro);
    e.pixeles.resize(std::size_t(e.ancho) * 4);
    for (std::uint32_t y = 0; y < e.alto; ++y) {
        if (y > 0) e.reductor->fila(e.pixeles.data());
        png_read_row(e.png, e.pixeles.data(), nullptr);
    }
    return true;
}

Resultado<Leida> decodificar_png(Fuente& f, Medida medida, Filtro filtro) {
    Png e;
    e.fuente = &f;
    e.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &e, salir_png, callar_png);
    if (e.png) e.info = png_create_info_struct(e.png);
    if (!e.png || !e.info) return fallo("no se pudo preparar el lector PNG");
    if (!pasos_png(e, medida, filtro)) return fallo(e.motivo ? e.motivo : "imagen PNG dañada");
    if (!e.entrelazada) {
        e.reductor->fila(e.pixeles.data());
        return Leida{std::move(*e.reductor).terminar(), e.ancho, e.alto};
    }
    // An interlaced picture is whole by now: kept as it is, or reduced.
    if (e.a_ancho == e.ancho && e.a_alto == e.alto)
        return Leida{Imagen{e.ancho, e.alto, std::move(e.pixeles)}, e.ancho, e.alto};
    Reductor r(e.ancho, e.alto, e.a_ancho, e.a_alto, filtro);
    for (png_bytep fila : e.filas) r.fila(fila);
    return Leida{std::move(r).terminar(), e.ancho, e.alto};
}

// Written row by row from the picture itself: no filtered copy of the whole of it is made.
struct PngEscrito {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t> bytes;
    ~PngEscrito() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void escribir_png(png_structp p, png_bytep datos, png_size_t n) {
    auto& bytes = static_cast<PngEscrito*>(png_get_io_ptr(p))->bytes;
    // No exception may cross libpng's C frames: a failed allocation ends the encoding instead.
    bool sin_memoria = false;
    try {
        bytes.insert(bytes.end(), datos, datos + n);
    } catch (const std::bad_alloc&) {
        sin_memoria = true;
    }
    if (sin_memoria) png_error(p, "out of memory");
}
void vaciar_png(png_structp) {}

bool pasos_png_escrito(PngEscrito& e, const Imagen& im) {
    if (setjmp(png_jmpbuf(e.png))) return false;
    png_set_write_fn(e.png, &e, escribir_png, vaciar_png);
    png_set_IHDR(e.png, e.info, im.ancho, im.alto, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Screenshots are large and mostly flat: a light deflate level and no row filter take a
    // fraction of the time of the adaptive filters and give a file no bigger for screen content.
    png_set_compression_level(e.png, 3);
    png_set_filter(e.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(e.png, e.info);
    for (std::uint32_t y = 0; y < im.alto; ++y)
        png_write_row(e.png, const_cast<png_bytep>(&im.rgba[std::size_t(y) * im.ancho * 4]));
    png_write_end(e.png, e.info);
    return true;
}

// ---- WebP, GIF, BMP ----

Resultado<Leida> decodificar_webp(Fuente& f, Medida medida, Filtro filtro) {
    // libwebp decodes from one block of memory: a file is read whole for it.
    std::vector<std::uint8_t> leidos;
    std::span<const std::uint8_t> b;
    if (auto m = f.en_memoria()) {
        b = *m;
    } else {
        leidos.resize(static_cast<std::size_t>(f.tamano()));
        leidos.resize(f.leer(leidos.data(), leidos.size()));
        b = leidos;
    }
    WebPDecoderConfig c;
    if (!WebPInitDecoderConfig(&c) || WebPGetFeatures(b.data(), b.size(), &c.input) != VP8_STATUS_OK)
        return fallo("imagen WebP dañada");
    const std::uint32_t w = static_cast<std::uint32_t>(std::max(c.input.width, 0));
    const std::uint32_t h = static_cast<std::uint32_t>(std::max(c.input.height, 0));
    const auto [aw, ah] = destino(medida, std::max(w, 1u), std::max(h, 1u));
    // Scaled by the decoder as a JPEG is: lossy data row by row; lossless data is always held
    // whole by the decoder, and alpha as a plane of its own.
    const unsigned n = octavos(w, h, aw, ah);
    const std::uint32_t ow = en_octavos(w, n), oh = en_octavos(h, n);
    const bool igual = aw == ow && ah == oh;
    std::uint64_t trabajo = leidos.size() + std::uint64_t(ow) * oh * 4;
    if (c.input.format != 1) trabajo += std::uint64_t(w) * h * 4;
    else if (c.input.has_alpha) trabajo += std::uint64_t(w) * h * 2;
    if (!igual) trabajo += std::uint64_t(aw) * ah * 4;
    if (auto m = sin_cabida(w, h, trabajo)) return fallo(m);
    std::vector<std::uint8_t> rgba(std::size_t(ow) * oh * 4);
    c.options.use_scaling = n < 8;
    c.options.scaled_width = static_cast<int>(ow);
    c.options.scaled_height = static_cast<int>(oh);
    c.output.colorspace = MODE_RGBA;
    c.output.is_external_memory = 1;
    c.output.u.RGBA.rgba = rgba.data();
    c.output.u.RGBA.stride = static_cast<int>(ow * 4);
    c.output.u.RGBA.size = rgba.size();
    const VP8StatusCode r = WebPDecode(b.data(), b.size(), &c);
    WebPFreeDecBuffer(&c.output);
    if (r != VP8_STATUS_OK) return fallo("imagen WebP dañada");
    if (igual) return Leida{Imagen{ow, oh, std::move(rgba)}, w, h};
    return Leida{redimensionar(Vista(rgba.data(), ow, oh, std::size_t(ow) * 4), aw, ah, filtro), w, h};
}

int leer_stb(void* f, char* p, int n) {
    return static_cast<int>(static_cast<Fuente*>(f)->leer(reinterpret_cast<std::uint8_t*>(p), static_cast<std::size_t>(n)));
}
void saltar_stb(void* f, int n) {
    if (n > 0) static_cast<Fuente*>(f)->saltar(static_cast<std::uint64_t>(n));
}
int fin_stb(void* f) { return static_cast<Fuente*>(f)->al_final(); }
constexpr stbi_io_callbacks LECTOR_STB = {leer_stb, saltar_stb, fin_stb};

// stb's decoders: a GIF's first frame takes its picture, a background and a history (9 bytes a
// pixel); a BMP only its picture. Either is copied out or reduced, then freed.
Resultado<Leida> decodificar_stb(Fuente& f, Medida medida, Filtro filtro, std::uint64_t por_pixel,
                                 const char* danada) {
    int w = 0, h = 0, canales = 0;
    if (!stbi_info_from_callbacks(&LECTOR_STB, &f, &w, &h, &canales) || w <= 0 || h <= 0) return fallo(danada);
    const auto [aw, ah] = destino(medida, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    std::uint64_t trabajo = std::uint64_t(w) * h * por_pixel;
    if (aw != std::uint32_t(w) || ah != std::uint32_t(h)) trabajo += std::uint64_t(aw) * ah * 4;
    if (auto m = sin_cabida(w, h, trabajo)) return fallo(m);
    f.volver();
    std::unique_ptr<unsigned char, void (*)(void*)> px(
        stbi_load_from_callbacks(&LECTOR_STB, &f, &w, &h, &canales, 4), stbi_image_free);
    if (!px) return fallo(danada);
    const auto uw = static_cast<std::uint32_t>(w), uh = static_cast<std::uint32_t>(h);
    return Leida{redimensionar(Vista(px.get(), uw, uh, std::size_t(uw) * 4), aw, ah, filtro), uw, uh};
}

// By what the bytes hold, not by the file's name: a PNG saved as .jpg still opens.
Resultado<Leida> decodificar_de(Fuente& f, Medida medida, Filtro filtro) {
    if (f.tamano() == 0) return fallo("imagen vacía");
    if (f.tamano() > MAXIMO_DE_ARCHIVO) return fallo(DEMASIADO_GRANDE);
    std::uint8_t firma[12] = {};
    const std::size_t n = f.leer(firma, sizeof firma);
    f.volver();
    auto es = [&](std::string_view s, std::size_t desde = 0) {
        return n >= desde + s.size() && std::memcmp(firma + desde, s.data(), s.size()) == 0;
    };
    if (es("\x89PNG\r\n\x1a\n")) return decodificar_png(f, medida, filtro);
    if (es("\xff\xd8\xff")) return decodificar_jpeg(f, medida, filtro);
    if (es("RIFF") && es("WEBP", 8)) return decodificar_webp(f, medida, filtro);
    if (es("GIF8")) return decodificar_stb(f, medida, filtro, 9, "imagen GIF dañada");
    if (es("BM")) return decodificar_stb(f, medida, filtro, 4, "imagen BMP dañada");
    return fallo("imagen dañada");
}

Resultado<Leida> leer_de(const std::filesystem::path& ruta, Medida medida, Filtro filtro) {
    std::string ext = texto::minusculas(ruta.extension().string());
    if (!ext.empty()) ext.erase(0, 1);
    static constexpr std::string_view ADMITIDAS[] = {"png", "jpg", "jpeg", "jfif", "jpe", "pjpeg",
                                                     "pjp", "webp", "gif", "bmp", "dib"};
    if (std::find(std::begin(ADMITIDAS), std::end(ADMITIDAS), ext) == std::end(ADMITIDAS))
        return fallo("formato de imagen no admitido");
    auto a = archivo::abrir_regular(ruta);
    if (!a) return fallo(a.error().mensaje == archivo::NO_ES_REGULAR ? a.error().mensaje : "no se pudo abrir la imagen");
    // Refused before a byte is read.
    if (a->tamano > MAXIMO_DE_ARCHIVO) return fallo(DEMASIADO_GRANDE);
    Fuente f(a->fd, a->tamano);
    return decodificar_de(f, medida, filtro);
}

}  // namespace

Imagen redimensionar(const Vista& o, std::uint32_t ancho, std::uint32_t alto, Filtro filtro) {
    ancho = std::max<std::uint32_t>(ancho, 1);
    alto = std::max<std::uint32_t>(alto, 1);
    if (o.ancho == 0 || o.alto == 0 || !o.rgba)
        return Imagen{ancho, alto, std::vector<std::uint8_t>(std::size_t(ancho) * alto * 4)};
    Reductor r(o.ancho, o.alto, ancho, alto, filtro);
    for (std::uint32_t y = 0; y < o.alto; ++y) r.fila(o.rgba + std::size_t(y) * o.paso);
    return std::move(r).terminar();
}

Resultado<std::vector<std::uint8_t>> a_jpeg(const Vista& im, int calidad) {
    if (im.ancho == 0 || im.alto == 0 || !im.rgba || im.paso < std::size_t(im.ancho) * 4) return fallo("imagen vacía");
    tjhandle tj = tjInitCompress();
    if (!tj) return fallo("no se pudo preparar el codificador JPEG");
    unsigned char* salida = nullptr;
    unsigned long tam = 0;
    // RGBX: the fourth byte is ignored, so alpha is dropped without blending.
    int r = tjCompress2(tj, im.rgba, static_cast<int>(im.ancho), static_cast<int>(im.paso), static_cast<int>(im.alto),
                        TJPF_RGBX, &salida, &tam, TJSAMP_420, calidad, TJFLAG_FASTDCT);
    std::string error = r != 0 ? tjGetErrorStr2(tj) : "";
    std::vector<std::uint8_t> bytes;
    if (r == 0) bytes.assign(salida, salida + tam);
    if (salida) tjFree(salida);
    tjDestroy(tj);
    if (r != 0) return fallo("no se pudo codificar el JPEG: " + error);
    return bytes;
}

Resultado<std::vector<std::uint8_t>> a_png(const Imagen& im) {
    if (im.ancho == 0 || im.alto == 0 || im.rgba.size() < std::size_t(im.ancho) * im.alto * 4)
        return fallo("imagen vacía");
    PngEscrito e;
    e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e, salir_png, callar_png);
    if (e.png) e.info = png_create_info_struct(e.png);
    if (!e.png || !e.info) return fallo("no se pudo preparar el codificador PNG");
    if (!pasos_png_escrito(e, im)) return fallo("no se pudo codificar el PNG");
    return std::move(e.bytes);
}

Resultado<Imagen> decodificar(std::span<const std::uint8_t> bytes) {
    Fuente f(bytes);
    auto l = decodificar_de(f, nullptr, Filtro::triangulo);
    if (!l) return std::unexpected(std::move(l.error()));
    return std::move(l->imagen);
}

Resultado<Imagen> leer_archivo(const std::filesystem::path& ruta) {
    auto l = leer_de(ruta, nullptr, Filtro::triangulo);
    if (!l) return std::unexpected(std::move(l.error()));
    return std::move(l->imagen);
}

Resultado<Leida> leer_reducida(const std::filesystem::path& ruta, Medida medida, Filtro filtro) {
    return leer_de(ruta, medida, filtro);
}

}  // namespace kuvo::imagen
