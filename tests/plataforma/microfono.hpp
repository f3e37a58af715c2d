#pragma once
// The private sound server's microphone (scripts/microfono-de-pruebas.py) as the tests drive it: a
// change of its tone from a given instant, how late it kept to it, and which tone each 10 ms of a
// recording holds.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "comun/error.hpp"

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

// How the test microphone kept time about its last change of tone: when the change took effect
// (later than asked when the order came after it had written past that instant: written samples
// stay), and the longest its pipe's newest sample was behind the clock at any moment from `desde`
// to `hasta`. The server takes the newest sample in the pipe for one captured as it reads it, so
// it dates the microphone's audio that much late.
struct Puntualidad {
    std::chrono::steady_clock::time_point cambio;
    std::chrono::nanoseconds retraso;
};

inline Resultado<Puntualidad> puntualidad_del_microfono(std::chrono::steady_clock::time_point desde,
                                                        std::chrono::steady_clock::time_point hasta) {
    using namespace std::chrono_literals;
    const char* control = std::getenv("KUVO_MICROFONO");
    if (!control) return fallo("sin el micrófono de pruebas");
    // The answer comes through a pipe of ours beside the control pipe, in the server's private folder.
    const auto ruta = std::filesystem::path(control).parent_path() / ("puntualidad-" + std::to_string(getpid()));
    ::unlink(ruta.c_str());
    if (::mkfifo(ruta.c_str(), 0600) != 0) return fallo("no se pudo crear " + ruta.string());
    std::string respuesta;
    if (const int fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        const bool pedida = ordenar_al_microfono("informe " + ruta.string() + " " + en_nanosegundos(desde) + " " +
                                                 en_nanosegundos(hasta) + "\n");
        const auto limite = std::chrono::steady_clock::now() + 5s;
        while (pedida && respuesta.find('\n') == std::string::npos) {
            const auto queda =
                std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
            pollfd espera{fd, POLLIN, 0};
            if (queda <= 0ms || ::poll(&espera, 1, static_cast<int>(queda.count())) <= 0) break;
            char trozo[128];
            const auto n = ::read(fd, trozo, sizeof trozo);
            if (n <= 0) break;
            respuesta.append(trozo, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    ::unlink(ruta.c_str());
    long long cambio = 0, retraso = 0;
    if (std::sscanf(respuesta.c_str(), "%lld %lld", &cambio, &retraso) != 2)
        return fallo("el micrófono de pruebas no dijo su puntualidad: \"" + respuesta + "\"");
    return Puntualidad{std::chrono::steady_clock::time_point(std::chrono::nanoseconds(cambio)),
                       std::chrono::nanoseconds(retraso)};
}

// How late the microphone was about a change asked for `instante`: the change itself, plus its
// samples' lateness.
inline std::chrono::nanoseconds tarde(const Puntualidad& p, std::chrono::steady_clock::time_point instante) {
    return std::max(std::chrono::nanoseconds(0), p.cambio - instante) + p.retraso;
}

// The 10 ms blocks of what came before an instant that a capture cut there may hold when the
// microphone was `tarde` late: what it played past the instant, at least one block.
inline long bloques_de_antes(std::chrono::nanoseconds tarde) {
    constexpr std::chrono::nanoseconds bloque = std::chrono::milliseconds(10);
    return std::max<long>(1, static_cast<long>((tarde + bloque - std::chrono::nanoseconds(1)) / bloque));
}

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
