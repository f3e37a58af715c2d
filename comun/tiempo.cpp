#include "comun/tiempo.hpp"

#include <cstdio>
#include <cstdlib>

namespace kuvo {

const Reloj& reloj_del_sistema() {
    static const Reloj reloj{
        [] { return std::chrono::system_clock::now(); },
        [] { return std::chrono::steady_clock::now(); },
    };
    return reloj;
}

namespace tiempo {

std::tm local(std::chrono::system_clock::time_point instante) {
    std::time_t t = std::chrono::system_clock::to_time_t(instante);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string rfc3339_local(std::chrono::system_clock::time_point instante) {
    std::tm tm = local(instante);
    long desfase = tm.tm_gmtoff;
    char signo = desfase < 0 ? '-' : '+';
    desfase = std::labs(desfase) / 60;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, signo, desfase / 60, desfase % 60);
    return buf;
}

std::string hora_con_milisegundos(std::chrono::system_clock::time_point instante) {
    std::tm tm = local(instante);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(instante.time_since_epoch()).count() % 1000;
    if (ms < 0) ms += 1000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

}  // namespace tiempo
}  // namespace kuvo
