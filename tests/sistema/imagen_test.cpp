// Decoding picture files within fixed limits, straight to the size asked, and resizing.

#include "sistema/imagen.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <sys/stat.h>
#include <webp/encode.h>

#include <array>
#include <cmath>
#include <csetjmp>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "sistema/pantalla.hpp"
#include "tests/app/adjunto/fixtura.hpp"
#include "tests/sistema/imagenes_prueba.hpp"

namespace kuvo::imagen {
namespace {

namespace fs = std::filesystem;
using prueba_adjunto::Carpeta;

// Gives a view over the string's own memory without copying it, so the string must outlive the
// span. The tests keep the bytes in a local while the decoder reads them.
std::span<const std::uint8_t> bytes_de(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The picture stb decodes from these bytes, as RGBA.
Imagen segun_stb(std::string_view bytes) {
    // The last argument, 4, makes stb expand every picture to RGBA, whatever channel count it
    // reports in n. On failure the result is an empty picture with width 0, which is why tests
    // check the reference's width or size, or compare against a known one, before trusting an
    // equality.
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load_from_memory(bytes_de(bytes).data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
    if (!px) return {};
    // The pixels are copied into a vector so that stb's own buffer can be given back with
    // stbi_image_free. Widening w first makes the whole product w * h * 4 a size_t computation.
    Imagen im{std::uint32_t(w), std::uint32_t(h), std::vector<std::uint8_t>(px, px + std::size_t(w) * h * 4)};
    stbi_image_free(px);
    return im;
}

// Peak signal-to-noise ratio of the colour channels, in dB.
double psnr(const Imagen& a, const Imagen& b) {
    // Pictures of different size score 0, which fails any minimum a test sets. Identical ones
    // score 99, since a zero error would otherwise be a division by zero. In between, a mean
    // squared error of 1 gives 10·log10(65025), about 48 dB.
    if (a.ancho != b.ancho || a.alto != b.alto || a.rgba.size() != b.rgba.size()) return 0;
    double suma = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        // Index 3 of each group of four is alpha. It is skipped and not counted in n, because an
        // opaque channel that always matches would raise the score.
        if (i % 4 == 3) continue;
        const double d = double(a.rgba[i]) - double(b.rgba[i]);
        suma += d * d;
        ++n;
    }
    return suma == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (suma / double(n)));
}

// A photograph-like scene: smooth colour fields, fine texture and a little noise.
void escena(int x, int y, unsigned char* rgb) {
    // The texture repeats about every 19 pixels across and 27 down, fine enough for a poor
    // reduction to show. The noise is a function of the coordinates alone, from -8 to 8, so every
    // run writes the same photograph.
    const double t = 25 * std::sin(x / 3.1) * std::sin(y / 4.3);
    const double ruido = ((x * 7919 + y * 104729) % 17) - 8;
    const double v[3] = {128 + 100 * std::sin(x / 570.0) * std::cos(y / 600.0) + t, 128 + 90 * std::sin((x + y) / 360.0) + t / 2,
                         128 + 80 * std::cos(std::hypot(x - 2000, y - 1500) / 100.0) - t};
    // The sum can leave the range of a byte: 128 + 100 + 25 + 8 is 261. It is clamped first
    // because converting an out-of-range double to unsigned char is undefined.
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<unsigned char>(std::clamp(v[c] + ruido, 0.0, 255.0));
}

// Cheap stripes for pictures whose content does not matter, only their size.
void rayas(int x, int y, unsigned char* rgb) {
    // The casts keep the low eight bits, so the values wrap and form stripes: 300 becomes 44.
    rgb[0] = static_cast<unsigned char>(x * 3 + y);
    rgb[1] = static_cast<unsigned char>(x ^ y);
    rgb[2] = static_cast<unsigned char>(y * 5);
}

// ---- PNG through libpng: every kind of pixel comes out as the previous decoder gave it ----

struct TipoPng {
    const char* nombre;
    int color;
    // Bits per sample, or per palette index, not per pixel: RGB at 16 takes 48 bits a pixel.
    int bits;
    bool trns = false;
    bool entrelazada = false;
};

// Collects the encoded file in memory. The write callback gets its address back through libpng's
// io pointer and appends each piece as it comes.
struct SalidaPng {
    std::string bytes;
};

// Encodes a w × h picture of random samples of the given kind and returns the file's bytes, or an
// empty string if libpng reports an error.
std::string escribir_png(const TipoPng& t, int w, int h) {
    SalidaPng s;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here with a non-zero value. The structures are then
    // freed and the empty result makes the test stop at its check for an empty file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &s,
        [](png_structp p, png_bytep d, png_size_t n) {
            static_cast<SalidaPng*>(png_get_io_ptr(p))->bytes.append(reinterpret_cast<char*>(d), n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, t.bits, t.color, t.entrelazada ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The seed comes from the colour type and depth, so each kind gets the same pixels on every
    // run and a failure can be repeated.
    std::mt19937 azar(static_cast<unsigned>(t.color * 100 + t.bits));
    // One entry for each value an index can take, so random pixels never point outside the
    // palette: 2 bits give 4 entries. The cap at 8 keeps 16-bit kinds at 256; they build the table
    // too, but only palette pictures write it.
    std::vector<png_color> paleta(std::size_t(1) << std::min(t.bits, 8));
    std::vector<png_byte> alfas(paleta.size());
    for (std::size_t i = 0; i < paleta.size(); ++i) {
        paleta[i] = {png_byte(azar()), png_byte(azar()), png_byte(azar())};
        alfas[i] = png_byte(azar());
    }
    if (t.color == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, paleta.data(), static_cast<int>(paleta.size()));
    // Rows are padded to whole bytes. A row of 37 one-bit pixels takes (37 + 7) / 8 = 5 bytes, and
    // one of 37 two-bit pixels takes 10.
    const png_size_t fila = png_get_rowbytes(png, info) ? png_get_rowbytes(png, info)
                                                       : (std::size_t(w) * png_get_channels(png, info) * t.bits + 7) / 8;
    std::vector<png_byte> pixeles(fila * h);
    for (auto& b : pixeles) b = png_byte(azar());
    if (t.trns) {
        // The first sample is the transparent colour, so it occurs.
        png_color_16 clave{};
        // PNG stores 16-bit samples with the high byte first, so the bytes 0x12 0x34 make the key
        // 0x1234.
        clave.gray = t.bits == 16 ? png_uint_16(pixeles[0] << 8 | pixeles[1]) : pixeles[0];
        clave.red = pixeles[0], clave.green = pixeles[1], clave.blue = pixeles[2];
        // A tRNS chunk has two forms. Palette pictures carry one alpha per entry; grey and RGB
        // carry a single colour to be made transparent, so their alpha count is 0 and only the key
        // matters.
        png_set_tRNS(png, info, alfas.data(), t.color == PNG_COLOR_TYPE_PALETTE ? static_cast<int>(alfas.size()) : 0,
                     &clave);
    }
    png_write_info(png, info);
    // png_write_image wants a pointer to every row at once because, for an interlaced picture, it
    // goes over them once per pass. The pointers lead into pixeles, which must stay alive and
    // unresized until the write ends.
    std::vector<png_bytep> filas(h);
    for (int y = 0; y < h; ++y) filas[y] = &pixeles[fila * y];
    png_write_image(png, filas.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return s.bytes;
}

// The odd size is deliberate work for the unpacking: at 1 bit, 37 pixels leave 3 unused bits in
// each row's last byte, and the interlaced passes come out uneven. Equality is exact, so
// transparent keys and the reduction of 16-bit samples to 8 must match stb's too.
TEST(ImagenPng, CadaTipoDePixelComoAntes) {
    const TipoPng tipos[] = {
        {"gris 1 bit", PNG_COLOR_TYPE_GRAY, 1},
        {"gris 8 con tRNS", PNG_COLOR_TYPE_GRAY, 8, true},
        {"gris 16 con tRNS", PNG_COLOR_TYPE_GRAY, 16, true},
        {"gris y alfa", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"RGB con tRNS", PNG_COLOR_TYPE_RGB, 8, true},
        {"RGB 16", PNG_COLOR_TYPE_RGB, 16},
        {"RGBA 16", PNG_COLOR_TYPE_RGBA, 16},
        {"paleta de 2 bits", PNG_COLOR_TYPE_PALETTE, 2},
        {"paleta con tRNS", PNG_COLOR_TYPE_PALETTE, 8, true},
        {"RGBA entrelazada", PNG_COLOR_TYPE_RGBA, 8, false, true},
    };
    for (const auto& t : tipos) {
        const std::string png = escribir_png(t, 37, 23);
        ASSERT_FALSE(png.empty()) << t.nombre;
        const Imagen esperada = segun_stb(png);
        ASSERT_EQ(esperada.ancho, 37u) << t.nombre;
        auto leida = decodificar(bytes_de(png));
        ASSERT_TRUE(leida) << t.nombre << ": " << leida.error().mensaje;
        EXPECT_EQ(leida->ancho, 37u) << t.nombre;
        EXPECT_EQ(leida->alto, 23u) << t.nombre;
        EXPECT_EQ(leida->rgba, esperada.rgba) << t.nombre;
    }
}

TEST(ImagenPng, NadaSeLeeTrasLaUltimaFila) {
    // Data that goes on past the picture is never inflated, however much there is: the file may
    // even end in it, well after the pixels (libpng reads 8 KiB at a time).
    const std::string png = prueba::png_negro(40, 40, prueba::bytes_de_png(40, 40) + 10'000'000);
    // The cut falls 20,000 bytes after the chunk's name, beyond two reads of 8 KiB (16,384 bytes),
    // so the reader has room to finish the pixels before the file runs out.
    const std::string cortada = png.substr(0, png.find("IDAT") + 20'000);
    auto r = decodificar(bytes_de(cortada));
    ASSERT_TRUE(r) << r.error().mensaje;
    EXPECT_EQ(r->ancho, 40u);
    // Index 6399 is the alpha of the last pixel, so an opaque value there shows that the final row
    // was delivered.
    EXPECT_EQ(r->rgba[4 * 40 * 40 - 1], 255);
}

// ---- Resizing ----

TEST(ImagenRedimensionar, UnaRampaSigueSiendoUnaRampa) {
    // Each channel a different line across the picture: channels must not mix, taps must pair
    // with their weights, and a linear picture stays linear under either filter.
    for (const bool horizontal : {true, false}) {
        const std::uint32_t largo = 1000, corto = 9;
        Imagen im{horizontal ? largo : corto, horizontal ? corto : largo, {}};
        im.rgba.resize(std::size_t(largo) * corto * 4);
        // The four slopes all differ (255, -255, 127 and -150), so a channel mixed with another or
        // swapped for it shows up. All the values stay within 0 to 255 and nothing is clipped.
        auto canales = [](double t) {  // t in 0..1
            return std::array<double, 4>{255 * t, 255 * (1 - t), 127 * t + 64, 200 - 150 * t};
        };
        for (std::uint32_t y = 0; y < im.alto; ++y)
            for (std::uint32_t x = 0; x < im.ancho; ++x) {
                // Dividing by largo - 1 puts the first pixel at t = 0 and the last, 999, at t = 1.
                const auto v = canales(double(horizontal ? x : y) / (largo - 1));
                for (int c = 0; c < 4; ++c) im.rgba[(std::size_t(y) * im.ancho + x) * 4 + c] = std::uint8_t(std::lround(v[c]));
            }
        for (const auto filtro : {Filtro::triangulo, Filtro::lanczos3}) {
            const std::uint32_t destino = 333;
            const Imagen r = redimensionar(im, horizontal ? destino : corto, horizontal ? corto : destino, filtro);
            // Away from the edges, where the window is cut.
            for (std::uint32_t i = 12; i < destino - 12; ++i) {
                // Maps the centre of output pixel i to a source coordinate: i = 12 gives 12.5 ·
                // 1000 / 333 - 0.5, about 37.04. Without the two halves the expected ramp would be
                // off by about one source pixel.
                const double centro = (i + 0.5) * double(largo) / destino - 0.5;
                const auto v = canales(centro / (largo - 1));
                // Along the short side, row or column 4 is the middle of the nine. That side keeps
                // its size, so only one axis is really resampled.
                const std::uint32_t x = horizontal ? i : 4, y = horizontal ? 4 : i;
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(r.rgba[(std::size_t(y) * r.ancho + x) * 4 + c], v[c], 1.5)
                        << (horizontal ? "across " : "down ") << i << " channel " << c;
            }
        }
    }
}

// ---- JPEG through libjpeg-turbo ----

TEST(ImagenJpeg, ReducidaAlDecodificarCasiComoEntera) {
    // The model's picture of a 4000 × 3000 photograph: decoded at 3/8 and resampled once, against
    // the previous road (stb's full decode, then the same filter to the same size).
    Carpeta c;
    const auto ruta = c.raiz() / "foto.jpg";
    prueba::escribir_jpeg(ruta, 4000, 3000, 90, escena);
    std::ifstream f(ruta, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    const Imagen entera = segun_stb(bytes);
    ASSERT_EQ(entera.ancho, 4000u);
    auto [w, h] = pantalla::tamano_para_modelo(4000, 3000);
    // The reference goes through the same filter to the same size, so what is left to compare is
    // the decoding at reduced scale.
    const Imagen antes = redimensionar(entera, w, h, Filtro::triangulo);

    // The size is passed as a function because the picture's own dimensions are only known once
    // its header is read. The result carries those original dimensions beside the reduced picture.
    auto ahora = leer_reducida(ruta, pantalla::tamano_para_modelo, Filtro::triangulo);
    ASSERT_TRUE(ahora) << ahora.error().mensaje;
    EXPECT_EQ(ahora->ancho, 4000u);
    EXPECT_EQ(ahora->alto, 3000u);
    ASSERT_EQ(ahora->imagen.ancho, w);
    ASSERT_EQ(ahora->imagen.alto, h);
    // 42 dB is a root mean square error of about 2 levels out of 255. The whole decode below must
    // reach 50 dB, about 0.8 levels, since no scaling separates the two pictures there.
    EXPECT_GT(psnr(ahora->imagen, antes), 42) << "scaled decode drifted from the full decode";
    // Decoded whole, libjpeg-turbo and stb agree closely too.
    auto completa = decodificar(bytes_de(bytes));
    ASSERT_TRUE(completa);
    EXPECT_GT(psnr(*completa, entera), 50);
}

TEST(ImagenJpeg, GrisYCmykComoAntes) {
    // A flat colour through the grey and the Adobe CMYK readings.
    for (const J_COLOR_SPACE espacio : {JCS_GRAYSCALE, JCS_CMYK}) {
        jpeg_compress_struct c;
        jpeg_error_mgr e;
        c.err = jpeg_std_error(&e);
        jpeg_create_compress(&c);
        // Starting from a null buffer lets libjpeg allocate the output and grow it as needed. It
        // remains the caller's: jpeg_destroy_compress does not release it, hence the free after
        // the copy.
        unsigned char* salida = nullptr;
        unsigned long tam = 0;
        jpeg_mem_dest(&c, &salida, &tam);
        c.image_width = 48;
        c.image_height = 32;
        // The component count and colour space must be set before jpeg_set_defaults, which derives
        // the file's colour space from them; for CMYK it also turns on the Adobe marker. Quality
        // comes afterwards, as the defaults would overwrite it.
        c.input_components = espacio == JCS_CMYK ? 4 : 1;
        c.in_color_space = espacio;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 95, TRUE);
        jpeg_start_compress(&c, TRUE);
        const std::vector<unsigned char> fila = espacio == JCS_CMYK ? [] {
            std::vector<unsigned char> f;
            for (int x = 0; x < 48; ++x) f.insert(f.end(), {200, 120, 60, 180});
            return f;
        }() : std::vector<unsigned char>(48, 90);
        // jpeg_write_scanlines advances next_scanline itself, so the same row is sent 32 times and
        // the loop ends.
        while (c.next_scanline < c.image_height) {
            JSAMPROW p = const_cast<unsigned char*>(fila.data());
            jpeg_write_scanlines(&c, &p, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        const std::string bytes(reinterpret_cast<char*>(salida), tam);
        std::free(salida);
        const Imagen esperada = segun_stb(bytes);
        auto leida = decodificar(bytes_de(bytes));
        ASSERT_TRUE(leida) << leida.error().mensaje;
        // Equal sizes are required first, because the loop indexes both buffers by the reference's
        // length. The tolerance of 3 leaves room for the decoders' different rounding.
        ASSERT_EQ(leida->rgba.size(), esperada.rgba.size());
        for (std::size_t i = 0; i < esperada.rgba.size(); ++i)
            ASSERT_NEAR(leida->rgba[i], esperada.rgba[i], 3) << (espacio == JCS_CMYK ? "CMYK " : "gris ") << i;
    }
}

TEST(ImagenJpeg, DemasiadosBarridosSeRechazan) {
    Carpeta c;
    const auto gris = [](int x, int y, unsigned char* p) { p[0] = p[1] = p[2] = static_cast<unsigned char>(x + y); };
    // Both files share their size, quality and content and differ only in the last argument, 20
    // against 130, so the scan count is what decides. The refusal uses the same text as a damaged
    // JPEG.
    prueba::escribir_jpeg(c.raiz() / "normal.jpg", 64, 64, 90, gris, true, 20);
    prueba::escribir_jpeg(c.raiz() / "excesiva.jpg", 64, 64, 90, gris, true, 130);
    EXPECT_TRUE(leer_archivo(c.raiz() / "normal.jpg"));
    auto r = leer_archivo(c.raiz() / "excesiva.jpg");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje, "imagen JPEG dañada");
}

// ---- The other formats, and the bytes deciding the decoder ----

TEST(ImagenFormatos, PorLoQueContienen) {
    Carpeta c;
    std::vector<std::uint8_t> rgba(64 * 48 * 4);
    std::mt19937 azar(7);
    // Alpha is fixed at 255 because the simple lossless WebP encoder may change the colour under
    // fully transparent pixels, which would spoil the exact comparison further down.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 255 : std::uint8_t(azar());
    auto a_cadena = [](const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); };
    std::string bmp;
    // stb calls the function several times with pieces of the file, so it must append. The string
    // travels through the void pointer because a C callback cannot capture.
    stbi_write_bmp_to_func([](void* s, void* d, int n) { static_cast<std::string*>(s)->append(static_cast<char*>(d), n); },
                           &bmp, 64, 48, 4, rgba.data());
    std::uint8_t* sin_perdida = nullptr;
    // The fourth argument is the stride in bytes, 256 for 64 RGBA pixels. The encoder allocates
    // the output, to be released with WebPFree once copied to disk.
    const std::size_t n_sin = WebPEncodeLosslessRGBA(rgba.data(), 64, 48, 64 * 4, &sin_perdida);
    std::vector<std::uint8_t> lisa(std::size_t(3000) * 2000 * 4);
    // A flat colour keeps its value through scaling and filtering, so the expected result is known
    // for every pixel.
    for (std::size_t i = 0; i < lisa.size(); i += 4) lisa[i] = 40, lisa[i + 1] = 160, lisa[i + 2] = 220, lisa[i + 3] = 255;
    std::uint8_t* con_perdida = nullptr;
    const std::size_t n_con = WebPEncodeRGBA(lisa.data(), 3000, 2000, 3000 * 4, 80, &con_perdida);
    // A 2 × 1 GIF: palette of red and blue, one pixel each.
    const std::string gif("GIF89a\x02\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff,\x00\x00\x00\x00\x02\x00\x01\x00"
                          "\x00\x02\x02\x44\x0a\x00;",
                          35);
    c.escribir("a.bmp", bmp);
    c.escribir("b.webp", a_cadena(sin_perdida, n_sin));
    c.escribir("c.webp", a_cadena(con_perdida, n_con));
    c.escribir("d.gif", gif);
    c.escribir("e.jpg", prueba::png_negro(5, 3, prueba::bytes_de_png(5, 3)));  // a PNG by another name
    WebPFree(sin_perdida);
    WebPFree(con_perdida);

    auto sin = leer_archivo(c.raiz() / "b.webp");
    ASSERT_TRUE(sin) << sin.error().mensaje;
    EXPECT_EQ(sin->rgba, rgba) << "lossless is exact";
    auto bm = leer_archivo(c.raiz() / "a.bmp");
    ASSERT_TRUE(bm) << bm.error().mensaje;
    EXPECT_EQ(bm->rgba, segun_stb(bmp).rgba);
    auto gi = leer_archivo(c.raiz() / "d.gif");
    ASSERT_TRUE(gi) << gi.error().mensaje;
    EXPECT_EQ(gi->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
    // The name says JPEG and the content is PNG: getting a width of 5 shows that the bytes, not
    // the extension, choose the decoder.
    auto otro = leer_archivo(c.raiz() / "e.jpg");
    ASSERT_TRUE(otro) << otro.error().mensaje;
    EXPECT_EQ(otro->ancho, 5u);
    // A large lossy WebP is scaled by its decoder, then filtered to the model's size.
    auto grande = leer_reducida(c.raiz() / "c.webp", pantalla::tamano_para_modelo, Filtro::triangulo);
    ASSERT_TRUE(grande) << grande.error().mensaje;
    EXPECT_EQ(grande->ancho, 3000u);
    EXPECT_EQ(std::pair(grande->imagen.ancho, grande->imagen.alto), pantalla::tamano_para_modelo(3000, 2000));
    // Any pixel would do in a flat picture; this one is column 100 of the middle row. The margin
    // of 4 allows for lossy coding at quality 80 and its colour conversion.
    const std::uint8_t* centro = &grande->imagen.rgba[(std::size_t(grande->imagen.alto / 2) * grande->imagen.ancho + 100) * 4];
    EXPECT_NEAR(centro[0], 40, 4);
    EXPECT_NEAR(centro[1], 160, 4);
    EXPECT_NEAR(centro[2], 220, 4);
}

// ---- Limits and failures ----

TEST(ImagenLimites, RechazadasAntesDeDecodificar) {
    Carpeta c;
    // A small progressive JPEG whose frame header is made to say 8000 × 6000.
    prueba::escribir_jpeg(c.raiz() / "p.jpg", 16, 16, 90, [](int, int, unsigned char* p) { p[0] = p[1] = p[2] = 9; }, true);
    std::ifstream f(c.raiz() / "p.jpg", std::ios::binary);
    std::string progresiva((std::istreambuf_iterator<char>(f)), {});
    const auto sof = progresiva.find("\xff\xc2");
    ASSERT_NE(sof, std::string::npos);
    // After the two marker bytes come two of length and one of precision, so the height starts at
    // offset 5 and the width at 7, both high byte first: 6000 is 23, 112 and 8000 is 31, 64. Four
    // bytes replace four, so the rest of the file does not move.
    progresiva.replace(sof + 5, 4, std::string{char(6000 >> 8), char(6000 & 255), char(8000 >> 8), char(8000 & 255)});
    // A GIF whose screen is 4000 × 4000 around a frame of one pixel.
    const std::string gif("GIF89a\xa0\x0f\xa0\x0f\x80\x00\x00\xff\x00\x00\x00\x00\xff,\x00\x00\x00\x00\x01\x00\x01\x00"
                          "\x00\x02\x02\x44\x01\x00;",
                          35);
    const std::pair<const char*, std::string> casos[] = {
        {"lado.png", prueba::png_negro(70000, 10, 4)},                // a side over 65535
        {"entrelazada.png", prueba::png_negro(6000, 6000, 4, 1)},     // held whole: 144 MB
        {"progresiva.jpg", progresiva},                               // coefficients: 144 MB
        {"pantalla.gif", gif},                                        // 9 bytes a pixel: 144 MB
    };
    // These files declare large pictures but hold very little data. The text must be the one for
    // size, not the one for damage that a decoder would give on reaching the missing pixels.
    for (const auto& [nombre, bytes] : casos) {
        c.escribir(nombre, bytes);
        auto r = leer_reducida(c.raiz() / nombre, pantalla::tamano_para_modelo, Filtro::triangulo);
        ASSERT_FALSE(r) << nombre;
        EXPECT_EQ(r.error().mensaje, "imagen demasiado grande") << nombre;
    }
    // The same picture streamed row by row fits: only the interlaced one needs holding whole.
    c.escribir("fila_a_fila.png", prueba::png_negro(6000, 6000, prueba::bytes_de_png(6000, 6000)));
    auto fila_a_fila = leer_reducida(c.raiz() / "fila_a_fila.png", pantalla::tamano_para_modelo, Filtro::triangulo);
    ASSERT_TRUE(fila_a_fila) << fila_a_fila.error().mensaje;
    EXPECT_EQ(fila_a_fila->imagen.ancho, 1072u);
}

TEST(ImagenLimites, TextosDeFallo) {
    Carpeta c;
    const std::string png = prueba::png_negro(40, 40, prueba::bytes_de_png(40, 40));
    c.escribir("rota.png", "no es una imagen");
    c.escribir("cortada.png", png.substr(0, png.size() / 2));
    c.escribir("cortada.jpg", "\xff\xd8\xff\xe0\x00\x10JFIF");
    c.escribir("vacia.gif", "");
    c.escribir("a.tiff", "II*\0");
    const auto grande = c.escribir("grande.png", png);
    // One byte over the limit is enough. The content still starts with a valid PNG, so only the
    // file's size can cause the refusal.
    fs::resize_file(grande, MAXIMO_DE_ARCHIVO + 1);  // sparse
    // Opening a pipe for reading normally waits for a writer, and none ever comes here. The reader
    // has to notice that it is no regular file without blocking, or the test would hang.
    ASSERT_EQ(::mkfifo((c.raiz() / "tubo.png").c_str(), 0600), 0);
    const std::pair<const char*, const char*> casos[] = {
        {"rota.png", "imagen dañada"},
        {"cortada.png", "imagen PNG dañada"},
        {"cortada.jpg", "imagen JPEG dañada"},
        {"vacia.gif", "imagen vacía"},
        {"a.tiff", "formato de imagen no admitido"},
        {"grande.png", "imagen demasiado grande"},
        {"tubo.png", "no es un archivo normal"},
        {"falta.png", "no se pudo abrir la imagen"},
    };
    // Each cause keeps its own text, and falta.png is never created, to reach the failure to open.
    // Changing a message in the reader means changing it here.
    for (const auto& [nombre, texto] : casos) {
        auto r = leer_archivo(c.raiz() / nombre);
        ASSERT_FALSE(r) << nombre;
        EXPECT_EQ(r.error().mensaje, texto) << nombre;
    }
}

// ---- Memory ----

TEST(ImagenMemoria, UnaImagenSoltadaCabeEn300MB) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's quarantine holds freed memory";
#endif
    Carpeta c;
    fs::resize_file(c.escribir("falsa.png", ""), std::uintmax_t(1) << 30);  // 1 GiB, sparse
    // 9950 × 9950 is 99 million pixels, 396 MB as RGBA, so holding it whole would already break
    // the 300 MB limit. It passes only if rows are reduced as they are decoded.
    c.escribir("99mp.png", prueba::png_negro(9950, 9950, prueba::bytes_de_png(9950, 9950)));
    // A 1000 × 1000 picture whose data inflates to 1.5 GB.
    c.escribir("bomba.png", prueba::png_negro(1000, 1000, 1'500'000'000));
    prueba::escribir_jpeg(c.raiz() / "48mp.jpg", 8000, 6000, 90, rayas);
    // At the 3 bytes a pixel behind the 144 MB of the refused 8000 × 6000 progressive picture,
    // this one needs 72 MB for its coefficients, so it is accepted.
    prueba::escribir_jpeg(c.raiz() / "24mp-progresiva.jpg", 6000, 4000, 90, rayas, true);
    const std::pair<const char*, const char*> casos[] = {
        {"falsa.png", "imagen demasiado grande"},
        {"99mp.png", "9950×9950"},
        {"bomba.png", "1000×1000"},
        {"48mp.jpg", "8000×6000"},
        {"24mp-progresiva.jpg", "6000×4000"},
    };
    for (const auto& [nombre, esperado] : casos) {
        const fs::path ruta = c.raiz() / nombre;
        // Each case runs in its own child because peak memory never goes down within a process:
        // one heavy picture would hide the figures of those after it.
        const auto m = prueba::medir_en_hijo([&] {
            auto p = pantalla::preparar_imagen(ruta);
            // The answer is the original size on success or the error text on failure, so one
            // string comparison covers accepted and refused files alike.
            return p ? std::to_string(p->ancho) + "×" + std::to_string(p->alto) : p.error().mensaje;
        });
        ASSERT_TRUE(m.hecho) << nombre << ": the child did not report";
        EXPECT_EQ(m.respuesta, esperado) << nombre;
        EXPECT_LT(m.pico_mb, 300) << nombre;
    }
}

// Every pixel comes back exactly as it was, alpha included, as another decoder reads the file.
TEST(ImagenPng, SeCodificaSinPerdidas) {
    std::mt19937 azar(5);
    auto al_azar = [&](std::uint32_t w, std::uint32_t h) {
        Imagen im{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
        // Alpha is random too, so colour under low alpha must survive: an encoder that multiplied
        // colour by alpha would lose it and fail the comparison.
        for (auto& b : im.rgba) b = static_cast<std::uint8_t>(azar());
        return im;
    };
    const Imagen casos[] = {
        {1, 1, {0, 0, 0, 0}},
        al_azar(3, 2),
        al_azar(257, 5),
        al_azar(1920, 4),
    };
    for (const Imagen& im : casos) {
        auto png = a_png(im);
        ASSERT_TRUE(png) << im.ancho << "×" << im.alto;
        const Imagen leida = segun_stb({reinterpret_cast<const char*>(png->data()), png->size()});
        EXPECT_EQ(leida.ancho, im.ancho);
        EXPECT_EQ(leida.alto, im.alto);
        // The buffers are compared inside EXPECT_TRUE so that a failure prints only the size, not
        // up to 30,720 bytes.
        EXPECT_TRUE(leida.rgba == im.rgba) << im.ancho << "×" << im.alto;
    }
    // A picture without pixels cannot be encoded, and neither can one whose buffer is too short: 2
    // × 2 needs 16 bytes and gets 15. Both must return an error instead of reading past the end.
    EXPECT_FALSE(a_png(Imagen{}));
    EXPECT_FALSE(a_png(Imagen{2, 2, std::vector<std::uint8_t>(15)}));
}

}  // namespace
}  // namespace kuvo::imagen
