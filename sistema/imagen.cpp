#include "sistema/imagen.hpp"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

#include "comun/texto.hpp"

namespace kuvo::imagen {

namespace {

constexpr int BITS = 14;  // fixed-point weights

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

}  // namespace

Imagen redimensionar(const Imagen& o, std::uint32_t ancho, std::uint32_t alto, Filtro filtro) {
    ancho = std::max<std::uint32_t>(ancho, 1);
    alto = std::max<std::uint32_t>(alto, 1);
    if (o.ancho == 0 || o.alto == 0) return Imagen{ancho, alto, std::vector<std::uint8_t>(std::size_t(ancho) * alto * 4)};
    if (o.ancho == ancho && o.alto == alto) return o;
    // Vertical pass first, over whole rows (the compiler vectorises it), then the horizontal
    // pass on the fewer rows left.
    Pesos pv = calcular_pesos(o.alto, alto, filtro);
    const std::size_t paso = static_cast<std::size_t>(o.ancho) * 4;
    // Scratch rows kept per thread: fresh pages cost more than the arithmetic here.
    thread_local std::vector<std::uint8_t> medio;
    thread_local std::vector<std::int32_t> acum;
    medio.resize(paso * alto);
    acum.resize(paso);
    for (std::uint32_t y = 0; y < alto; ++y) {
        std::fill(acum.begin(), acum.end(), 0);
        const std::int32_t* w = &pv.pesos[static_cast<std::size_t>(y) * pv.ventana];
        for (int i = 0; i < pv.cuantos[y]; ++i) {
            const std::uint8_t* fila = &o.rgba[static_cast<std::size_t>(pv.inicio[y] + i) * paso];
            const std::int32_t k = w[i];
            for (std::size_t c = 0; c < paso; ++c) acum[c] += k * fila[c];
        }
        std::uint8_t* dst = &medio[static_cast<std::size_t>(y) * paso];
        for (std::size_t c = 0; c < paso; ++c) dst[c] = saturar(acum[c]);
    }
    Pesos ph = calcular_pesos(o.ancho, ancho, filtro);
    Imagen s{ancho, alto, std::vector<std::uint8_t>(static_cast<std::size_t>(ancho) * alto * 4)};
    for (std::uint32_t y = 0; y < alto; ++y) {
        const std::uint8_t* fila = &medio[static_cast<std::size_t>(y) * paso];
        std::uint8_t* dst = &s.rgba[static_cast<std::size_t>(y) * ancho * 4];
        for (std::uint32_t x = 0; x < ancho; ++x) {
            const std::int32_t* w = &ph.pesos[static_cast<std::size_t>(x) * ph.ventana];
            const std::uint8_t* src = fila + static_cast<std::size_t>(ph.inicio[x]) * 4;
            std::int32_t r = 0, g = 0, b = 0, a = 0;
            for (int i = 0; i < ph.cuantos[x]; ++i, src += 4) {
                r += w[i] * src[0];
                g += w[i] * src[1];
                b += w[i] * src[2];
                a += w[i] * src[3];
            }
            dst[x * 4] = saturar(r);
            dst[x * 4 + 1] = saturar(g);
            dst[x * 4 + 2] = saturar(b);
            dst[x * 4 + 3] = saturar(a);
        }
    }
    return s;
}

Resultado<std::vector<std::uint8_t>> a_jpeg(const Imagen& im, int calidad) {
    if (im.ancho == 0 || im.alto == 0 || im.rgba.size() < std::size_t(im.ancho) * im.alto * 4)
        return fallo("imagen vacía");
    tjhandle tj = tjInitCompress();
    if (!tj) return fallo("no se pudo preparar el codificador JPEG");
    unsigned char* salida = nullptr;
    unsigned long tam = 0;
    // RGBX: the fourth byte is ignored, so alpha is dropped without blending.
    int r = tjCompress2(tj, im.rgba.data(), static_cast<int>(im.ancho), 0, static_cast<int>(im.alto), TJPF_RGBX,
                        &salida, &tam, TJSAMP_420, calidad, TJFLAG_FASTDCT);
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
    // Screenshots are large: a lighter deflate level keeps a full screen well under a quarter second
    // for a slightly bigger file. Set once, before any encoder reads it.
    [[maybe_unused]] static const bool nivel = (stbi_write_png_compression_level = 3, true);
    std::vector<std::uint8_t> bytes;
    int ok = stbi_write_png_to_func(
        [](void* ctx, void* datos, int n) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(ctx);
            v->insert(v->end(), static_cast<std::uint8_t*>(datos), static_cast<std::uint8_t*>(datos) + n);
        },
        &bytes, static_cast<int>(im.ancho), static_cast<int>(im.alto), 4, im.rgba.data(),
        static_cast<int>(im.ancho * 4));
    if (!ok) return fallo("no se pudo codificar el PNG");
    return bytes;
}

Resultado<Imagen> decodificar(const std::vector<std::uint8_t>& bytes, std::string_view tipo) {
    if (bytes.empty()) return fallo("imagen vacía");
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return fallo("imagen demasiado grande");
    const int n = static_cast<int>(bytes.size());
    // The size from the header first: a picture too large is refused before it is decoded.
    if (tipo == "webp") {
        int w = 0, h = 0;
        if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return fallo("imagen WebP dañada");
        if (std::uint64_t(w) * std::uint64_t(h) > MAXIMO_DE_PIXELES) return fallo("imagen demasiado grande");
        std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
        if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), rgba.data(), rgba.size(), w * 4))
            return fallo("imagen WebP dañada");
        return Imagen{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(rgba)};
    }
    int w = 0, h = 0, canales = 0;
    if (!stbi_info_from_memory(bytes.data(), n, &w, &h, &canales))
        return fallo(std::string("imagen dañada: ") + (stbi_failure_reason() ? stbi_failure_reason() : "?"));
    if (std::uint64_t(w) * std::uint64_t(h) > MAXIMO_DE_PIXELES) return fallo("imagen demasiado grande");
    unsigned char* px = stbi_load_from_memory(bytes.data(), n, &w, &h, &canales, 4);
    if (!px) return fallo(std::string("imagen dañada: ") + (stbi_failure_reason() ? stbi_failure_reason() : "?"));
    Imagen im{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
              std::vector<std::uint8_t>(px, px + std::size_t(w) * h * 4)};
    stbi_image_free(px);
    return im;
}

Resultado<Imagen> leer_archivo(const std::filesystem::path& ruta) {
    std::string ext = texto::minusculas(ruta.extension().string());
    if (!ext.empty()) ext.erase(0, 1);
    std::string tipo;
    if (ext == "png")
        tipo = "png";
    else if (ext == "jpg" || ext == "jpeg" || ext == "jfif" || ext == "jpe" || ext == "pjpeg" || ext == "pjp")
        tipo = "jpeg";
    else if (ext == "webp")
        tipo = "webp";
    else if (ext == "gif")
        tipo = "gif";
    else if (ext == "bmp" || ext == "dib")
        tipo = "bmp";
    else
        return fallo("formato de imagen no admitido");
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return fallo("no se pudo abrir la imagen");
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) return fallo("no se pudo leer la imagen");
    return decodificar(bytes, tipo);
}

}  // namespace kuvo::imagen
