#pragma once
// Time: an injectable clock and local time as text.

#include <chrono>
#include <ctime>
#include <functional>
#include <string>

namespace kuvo {

// Wall and monotonic time, injectable so that timing rules are tested without sleeping.
struct Reloj {
    std::function<std::chrono::system_clock::time_point()> pared;
    std::function<std::chrono::steady_clock::time_point()> monotono;
};

const Reloj& reloj_del_sistema();

namespace tiempo {

// Broken-down local time of an instant, with its offset from UTC in tm_gmtoff.
std::tm local(std::chrono::system_clock::time_point instante);

// Local time in RFC 3339 form with whole seconds and a numeric offset: "2026-12-16T21:57:30+01:00".
std::string rfc3339_local(std::chrono::system_clock::time_point instante);

// "%H:%M:%S%.3f" of the local time, as the log stamps its lines: "21:57:30.125".
std::string hora_con_milisegundos(std::chrono::system_clock::time_point instante);

}  // namespace tiempo
}  // namespace kuvo
