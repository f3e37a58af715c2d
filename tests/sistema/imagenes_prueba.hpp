#pragma once
// Picture files for the tests, made without holding the picture: black PNGs of any size (their
// data is a run of zeros, deflated by hand), JPEGs written row by row, and the peak memory of one
// job run in a child process.

#include <fcntl.h>
#include <jpeglib.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kuvo::prueba {

inline std::uint32_t crc_png(std::string_view b) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char x : b) {
        c ^= x;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

inline std::string cuatro_bytes(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

inline std::string trozo_png(std::string_view tipo, std::string_view datos) {
    const std::string cuerpo = std::string(tipo) + std::string(datos);
    return cuatro_bytes(static_cast<std::uint32_t>(datos.size())) + cuerpo + cuatro_bytes(crc_png(cuerpo));
}

// A zlib stream of `n` zero bytes (n ≥ 1): one literal, then copies of 258 bytes at distance 1
// (13 bits each in the fixed code), so a gigabyte takes a few megabytes.
inline std::string zlib_de_ceros(std::uint64_t n) {
    std::string s = "\x78\x01";
    std::uint32_t acum = 0;
    int bits = 0;
    auto poner = [&](std::uint32_t v, int cuantos) {  // LSB first
        acum |= v << bits;
        bits += cuantos;
        while (bits >= 8) {
            s += static_cast<char>(acum & 0xFF);
            acum >>= 8;
            bits -= 8;
        }
    };
    auto codigo = [&](std::uint32_t c, int cuantos) {  // Huffman codes go MSB first
        for (int i = cuantos - 1; i >= 0; --i) poner((c >> i) & 1, 1);
    };
    poner(1, 1);  // last block
    poner(1, 2);  // fixed codes
    codigo(0x30, 8);  // literal 0
    std::uint64_t quedan = n - 1;
    for (; quedan >= 258; quedan -= 258) {
        codigo(0xC5, 8);  // length 258
        codigo(0, 5);     // distance 1
    }
    for (; quedan > 0; --quedan) codigo(0x30, 8);
    codigo(0, 7);  // end of block
    if (bits > 0) poner(0, 8 - bits);
    // Adler-32 of zeros: a stays 1, b counts the bytes.
    return s + cuatro_bytes(static_cast<std::uint32_t>((n % 65521) << 16 | 1));
}

// A black 8-bit RGB PNG (colour type 2) whose data inflates to `datos` zero bytes: h × (1 + 3w) for
// a whole picture, fewer for a header with nothing behind it, more for a decompression bomb.
inline std::string png_negro(std::uint32_t ancho, std::uint32_t alto, std::uint64_t datos,
                             std::uint8_t entrelazado = 0) {
    const std::string ihdr = cuatro_bytes(ancho) + cuatro_bytes(alto) + std::string{8, 2, 0, 0, char(entrelazado)};
    return std::string("\x89PNG\r\n\x1a\n", 8) + trozo_png("IHDR", ihdr) + trozo_png("IDAT", zlib_de_ceros(datos)) +
           trozo_png("IEND", "");
}

inline std::uint64_t bytes_de_png(std::uint32_t ancho, std::uint32_t alto) {
    return std::uint64_t(alto) * (1 + 3 * std::uint64_t(ancho));
}

// A JPEG written row by row from `pixel(x, y, rgb)`; progressive with `barridos` scans of one
// coefficient each after the DC scan, when asked.
inline void escribir_jpeg(const std::string& ruta, int ancho, int alto, int calidad,
                          const std::function<void(int, int, unsigned char*)>& pixel, bool progresiva = false,
                          int barridos = 0) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    FILE* f = std::fopen(ruta.c_str(), "wb");
    jpeg_stdio_dest(&c, f);
    c.image_width = ancho;
    c.image_height = alto;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, calidad, TRUE);
    std::vector<jpeg_scan_info> guion;
    if (progresiva && barridos > 0) {
        guion.push_back({3, {0, 1, 2}, 0, 0, 0, 0});
        int k = 1;
        for (; static_cast<int>(guion.size()) + 3 <= barridos && k < 63; ++k)
            for (int comp = 0; comp < 3; ++comp) guion.push_back({1, {comp}, k, k, 0, 0});
        for (int comp = 0; comp < 3; ++comp) guion.push_back({1, {comp}, k, 63, 0, 0});
        c.scan_info = guion.data();
        c.num_scans = static_cast<int>(guion.size());
    } else if (progresiva) {
        jpeg_simple_progression(&c);
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> fila(static_cast<std::size_t>(ancho) * 3);
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < ancho; ++x) pixel(x, y, &fila[static_cast<std::size_t>(x) * 3]);
        JSAMPROW p = fila.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// What a job did in a child process: its answer and the memory it added at its peak, in MB.
struct Medida {
    bool hecho = false;  // the child reported back
    std::string respuesta;
    double pico_mb = 0;
};

inline double campo_de_estado(const char* campo) {
    std::ifstream f("/proc/self/status");
    std::string linea;
    while (std::getline(f, linea))
        if (linea.rfind(campo, 0) == 0) return std::stod(linea.substr(std::strlen(campo))) / 1024.0;
    return 0;
}

// Runs `trabajo` in a fork of this process (peak resident memory reset just before it); waits for
// its report up to `espera_ms`.
inline Medida medir_en_hijo(const std::function<std::string()>& trabajo, int espera_ms = 120000) {
    int tubo[2];
    if (::pipe(tubo) != 0) return {};
    const pid_t hijo = ::fork();
    if (hijo == 0) {
        ::close(tubo[0]);
        std::ofstream("/proc/self/clear_refs") << "5";
        const double antes = campo_de_estado("VmRSS:");
        std::string r = trabajo();
        r = std::to_string(campo_de_estado("VmHWM:") - antes) + "\n" + r;
        [[maybe_unused]] auto n = ::write(tubo[1], r.data(), r.size());
        ::_exit(0);
    }
    ::close(tubo[1]);
    Medida m;
    std::string leido;
    pollfd p{tubo[0], POLLIN, 0};
    char b[512];
    while (::poll(&p, 1, espera_ms) > 0) {
        const ssize_t n = ::read(tubo[0], b, sizeof b);
        if (n <= 0) break;
        leido.append(b, static_cast<std::size_t>(n));
    }
    ::close(tubo[0]);
    if (hijo > 0) {
        ::kill(hijo, SIGKILL);  // gone already unless it hung
        ::waitpid(hijo, nullptr, 0);
    }
    const auto fin = leido.find('\n');
    if (fin == std::string::npos) return m;
    m.hecho = true;
    m.pico_mb = std::stod(leido.substr(0, fin));
    m.respuesta = leido.substr(fin + 1);
    return m;
}

}  // namespace kuvo::prueba
