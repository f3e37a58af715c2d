/*
 * Formats one UTC instant under three explicit TZ rules, so the results do not depend on the
 * host's zone.
 */
#include "comun/tiempo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace kuvo {
namespace {

// Runs a check under a given TZ and puts the old one back.
template <class F>
void con_zona(const char* zona, F&& f) {
    const char* antes = std::getenv("TZ");
    // Copied because setenv can invalidate the pointer that getenv returned.
    std::string guardada = antes ? antes : "";
    setenv("TZ", zona, 1);
    tzset();
    f();
    if (antes) setenv("TZ", guardada.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST(Tiempo, Rfc3339LocalConDesfaseNumerico) {
    using namespace std::chrono;
    const auto instante = sys_days{year{2026} / 7 / 1} + 10h + 5min + 9s + 999ms;
    con_zona("UTC0", [&] { EXPECT_EQ(tiempo::rfc3339_local(instante), "2026-07-01T10:05:09+00:00"); });
    con_zona("CET-1CEST,M3.5.0,M10.5.0/3", [&] {
        EXPECT_EQ(tiempo::rfc3339_local(instante), "2026-07-01T12:05:09+02:00");
        EXPECT_EQ(tiempo::hora_con_milisegundos(instante), "12:05:09.999");
    });
    // POSIX counts offsets west of UTC as positive, so 3:30 means -03:30 and 10:05 becomes 06:35.
    con_zona("<-0330>3:30", [&] { EXPECT_EQ(tiempo::rfc3339_local(instante), "2026-07-01T06:35:09-03:30"); });
}

}  // namespace
}  // namespace kuvo
