#pragma once
// The private sound server's microphone (scripts/microfono-de-pruebas.py) as the tests drive it: a
// change of its tone from a given instant, and which tone each 10 ms of a recording holds.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace kuvo::prueba {

// One order line to the microphone's control pipe. False outside the test sound server.
inline bool ordenar_al_microfono(const std::string& linea) {
    const char* control = std::getenv("KUVO_MICROFONO");
    if (!control) return false;
    const int fd = ::open(control, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool escrita = ::write(fd, linea.data(), linea.size()) == static_cast<ssize_t>(linea.size());
    ::close(fd);
    return escrita;
}

// A steady-clock instant as the microphone's orders write it.
inline std::string en_nanosegundos(std::chrono::steady_clock::time_point t) {
    return std::to_string(std::chrono::nanoseconds(t.time_since_epoch()).count());
}

// From `desde` (steady clock) on, the microphone plays `tramos`: "1000 100 700" is 100 ms at 1000 Hz,
// then 700 Hz. False outside the test sound server.
inline bool cambiar_tono(std::chrono::steady_clock::time_point desde, const std::string& tramos) {
    return ordenar_al_microfono(en_nanosegundos(desde) + " " + tramos + "\n");
}

// Its usual 440 Hz, from now on.
inline void tono_de_siempre() { ordenar_al_microfono("ya 440\n"); }

// The tone of each 10 ms of 16 kHz audio: the strongest of `tonos` (Goertzel), or 0 when quiet.
inline std::vector<int> tono_cada_10ms(std::span<const std::int16_t> m, std::initializer_list<int> tonos) {
    std::vector<int> r;
    for (std::size_t i = 0; i + 160 <= m.size(); i += 160) {
        const auto bloque = m.subspan(i, 160);
        double energia = 0;
        for (auto x : bloque) energia += double(x) * x;
        int mejor = 0;
        double mayor = 0;
        for (int hz : tonos) {
            const double c = 2 * std::cos(2 * std::numbers::pi * hz / 16000.0);
            double s1 = 0, s2 = 0;
            for (auto x : bloque) {
                const double s = x + c * s1 - s2;
                s2 = s1;
                s1 = s;
            }
            const double p = s1 * s1 + s2 * s2 - c * s1 * s2;
            if (p > mayor) mayor = p, mejor = hz;
        }
        r.push_back(energia / 160 < 120.0 * 120.0 ? 0 : mejor);
    }
    return r;
}

}  // namespace kuvo::prueba
