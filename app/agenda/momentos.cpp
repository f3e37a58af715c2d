// Agenda times: reading a time the model gives as text, refusing the past, saying a moment in
// Spanish words and the bounds of a local day. Local time follows glibc's rules, as the store's
// own time stamps do.

#include <ctime>

#include "app/agenda/agenda.hpp"
#include "app/voz/voz.hpp"
#include "comun/texto.hpp"

namespace kuvo::agenda {

namespace {

using namespace std::chrono;

constexpr std::string_view HORA_INEXISTENTE = "esa hora no existe en este huso horario (cambio de hora)";

struct Hora {
    int h = 0, m = 0, s = 0;
};

std::int64_t dia_civil(Fecha f) {
    return sys_days{year_month_day{year{f.anio}, month{f.mes}, day{f.dia}}}.time_since_epoch().count();
}

Fecha fecha_civil(std::int64_t dias) {
    const year_month_day ymd{sys_days{days{dias}}};
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

// Division rounded down, where C++ rounds towards zero. For -1 / 86400 the quotient is 0 with a
// remainder and opposite signs, so the result is -1: a second before 1970 belongs to the previous
// day.
std::int64_t dividir_abajo(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Seconds of the moment on its own wall clock.
std::int64_t segundos_de_pared(const Momento& m) { return segundos(m.instante) + m.desfase; }

// The signed checks come first, so no negative value reaches the unsigned casts; ok() then rejects
// days the month lacks, such as 30 February.
bool fecha_valida(int anio, int mes, int dia) {
    return mes >= 1 && mes <= 12 && dia >= 1 &&
           year_month_day{year{anio}, month{static_cast<unsigned>(mes)}, day{static_cast<unsigned>(dia)}}.ok();
}

// Strict field readers: each advances `pos` only on success.
bool cifras(std::string_view t, std::size_t& pos, std::size_t minimo, std::size_t maximo, int& valor) {
    // Stops at the maximum even if more digits follow and leaves them for the next reader, which
    // then fails: with a maximum of 2, «123:» yields 12 and the colon is not found at «3».
    std::size_t n = 0;
    int v = 0;
    while (n < maximo && pos + n < t.size() && t[pos + n] >= '0' && t[pos + n] <= '9') {
        v = v * 10 + (t[pos + n] - '0');
        ++n;
    }
    if (n < minimo) return false;
    pos += n;
    valor = v;
    return true;
}

bool literal(std::string_view t, std::size_t& pos, char c) {
    if (pos >= t.size() || t[pos] != c) return false;
    ++pos;
    return true;
}

// A failure midway leaves pos after the fields already read, so callers give up on the text when
// this returns false.
bool leer_fecha_en(std::string_view t, std::size_t& pos, int& a, int& me, int& d) {
    return cifras(t, pos, 4, 4, a) && literal(t, pos, '-') && cifras(t, pos, 1, 2, me) && literal(t, pos, '-') &&
           cifras(t, pos, 1, 2, d);
}

bool hora_valida(const Hora& h) { return h.h >= 0 && h.h <= 23 && h.m >= 0 && h.m <= 59 && h.s >= 0 && h.s <= 59; }

// "%H:%M", the whole text.
std::optional<Hora> leer_hora(std::string_view t) {
    std::size_t pos = 0;
    Hora h;
    if (!cifras(t, pos, 1, 2, h.h) || !literal(t, pos, ':') || !cifras(t, pos, 1, 2, h.m) || pos != t.size())
        return std::nullopt;
    if (!hora_valida(h)) return std::nullopt;
    return h;
}

// "%Y-%m-%dT%H:%M:%S" or "%Y-%m-%dT%H:%M", the whole text.
std::optional<std::pair<Fecha, Hora>> leer_fecha_y_hora(std::string_view t) {
    std::size_t pos = 0;
    int a = 0, me = 0, d = 0;
    Hora h;
    if (!leer_fecha_en(t, pos, a, me, d) || !literal(t, pos, 'T') || !cifras(t, pos, 1, 2, h.h) ||
        !literal(t, pos, ':') || !cifras(t, pos, 1, 2, h.m))
        return std::nullopt;
    // The seconds are optional, and stay at 0 when the text ends after the minutes.
    if (pos < t.size() && (!literal(t, pos, ':') || !cifras(t, pos, 1, 2, h.s))) return std::nullopt;
    if (pos != t.size() || !fecha_valida(a, me, d) || !hora_valida(h)) return std::nullopt;
    return std::pair{Fecha{a, static_cast<unsigned>(me), static_cast<unsigned>(d)}, h};
}

// The wall-clock time placed in the local zone: none when it falls in a gap; the earlier instant
// when it happens twice.
std::optional<std::time_t> colocar(Fecha f, Hora h) {
    std::optional<std::time_t> mejor;
    // Tries the time as standard and as summer time. When clocks go back from 03:00 to 02:00,
    // 02:30 is valid in both, and the summer reading, an hour earlier, wins. When they go forward
    // over 02:30, neither survives.
    for (int verano : {0, 1}) {
        std::tm tm{};
        tm.tm_year = f.anio - 1900;
        tm.tm_mon = static_cast<int>(f.mes) - 1;
        tm.tm_mday = static_cast<int>(f.dia);
        tm.tm_hour = h.h;
        tm.tm_min = h.m;
        tm.tm_sec = h.s;
        tm.tm_isdst = verano;
        // mktime rewrites tm with the fields it settled on; comparing them below is what tells
        // whether the requested time exists.
        const std::time_t t = std::mktime(&tm);
        // A normalised field or another DST flag means this reading does not exist.
        if (tm.tm_isdst != verano || tm.tm_year != f.anio - 1900 || tm.tm_mon != static_cast<int>(f.mes) - 1 ||
            tm.tm_mday != static_cast<int>(f.dia) || tm.tm_hour != h.h || tm.tm_min != h.m || tm.tm_sec != h.s)
            continue;
        if (!mejor || t < *mejor) mejor = t;
    }
    return mejor;
}

// Whether Unix seconds fit the clock's nanoseconds (years 1677 to 2262); outside, the product wraps.
bool cabe_en_el_reloj(std::int64_t s) {
    // Kept one second inside the range, so a fraction of a second can still be added without
    // overflow.
    constexpr std::int64_t limite = duration_cast<seconds>(system_clock::duration::max()).count() - 1;
    return s > -limite && s < limite;
}

// Nothing when the date is past what the clock holds.
std::optional<Resultado<Momento>> momento_local(Fecha f, Hora h) {
    // The two layers mean different things: an inner failure is a time skipped by the clock change
    // and goes to the user as such, while an empty outer value lets leer_momento go on to its
    // general message.
    auto t = colocar(f, h);
    if (!t) return fallo(std::string(HORA_INEXISTENTE));
    if (!cabe_en_el_reloj(*t)) return std::nullopt;
    return local(system_clock::from_time_t(*t));
}

std::string dos_cifras(std::int64_t v) {
    std::string s(2, '0');
    s[0] = static_cast<char>('0' + v / 10 % 10);
    s[1] = static_cast<char>('0' + v % 10);
    return s;
}

}  // namespace

// Pairs the instant with the local offset in force at that instant, in seconds east of UTC, so
// summer and winter moments carry different offsets.
Momento local(Instante instante) {
    const std::tm tm = tiempo::local(instante);
    return {instante, static_cast<std::int32_t>(tm.tm_gmtoff)};
}

// The day on the moment's own wall clock, not in UTC: 23:30 UTC with an offset of 3600 is 00:30 of
// the next day.
Fecha fecha_de(const Momento& m) { return fecha_civil(dividir_abajo(segundos_de_pared(m), 86400)); }

// Counts calendar days, so a 23 or 25 hour day does not shift the result.
Fecha sumar_dias(Fecha f, int dias) { return fecha_civil(dia_civil(f) + dias); }

int dias_entre(Fecha a, Fecha b) { return static_cast<int>(dia_civil(b) - dia_civil(a)); }

std::optional<Momento> leer_rfc3339(std::string_view t) {
    std::size_t pos = 0;
    int a = 0, me = 0, d = 0;
    Hora h;
    // The date reader also takes one-digit months and days; requiring position 10 rules them out,
    // as «2025-3-04» would end at 9.
    if (!leer_fecha_en(t, pos, a, me, d) || pos != 10 || pos >= t.size()) return std::nullopt;
    if (t[pos] != 'T' && t[pos] != 't' && t[pos] != ' ') return std::nullopt;
    ++pos;
    const std::size_t inicio_hora = pos;
    if (!cifras(t, pos, 2, 2, h.h) || !literal(t, pos, ':') || !cifras(t, pos, 2, 2, h.m) || !literal(t, pos, ':') ||
        !cifras(t, pos, 2, 2, h.s) || pos != inicio_hora + 8)
        return std::nullopt;
    std::int64_t nanos = 0;
    if (pos < t.size() && t[pos] == '.') {
        ++pos;
        std::size_t n = 0;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            // Digits past the ninth are consumed but ignored, which truncates to nanoseconds and
            // keeps the number from overflowing.
            if (n < 9) nanos = nanos * 10 + (t[pos] - '0');
            ++n;
            ++pos;
        }
        if (n == 0) return std::nullopt;
        // Scales short fractions up to nanoseconds: «.5» gives 5 with one digit read, and eight
        // more factors of ten make 500000000.
        for (; n < 9; ++n) nanos *= 10;
    }
    if (pos >= t.size()) return std::nullopt;
    std::int32_t desfase = 0;
    if (t[pos] == 'z' || t[pos] == 'Z') {
        ++pos;
    } else if (t[pos] == '+' || t[pos] == '-') {
        const int signo = t[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        const std::size_t inicio = pos;
        if (!cifras(t, pos, 2, 2, oh) || !literal(t, pos, ':') || !cifras(t, pos, 2, 2, om) || pos != inicio + 5 ||
            oh > 23 || om > 59)
            return std::nullopt;
        desfase = signo * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    if (pos != t.size() || !fecha_valida(a, me, d) || !hora_valida(h)) return std::nullopt;
    // Taking the offset away from the wall-clock seconds gives UTC: 10:00 at +02:00 is 36000 -
    // 7200 = 28800, or 08:00.
    const std::int64_t pared = dia_civil({a, static_cast<unsigned>(me), static_cast<unsigned>(d)}) * 86400 +
                               h.h * 3600 + h.m * 60 + h.s;
    // Must precede the conversion to the clock's own unit, where a far date would wrap.
    if (!cabe_en_el_reloj(pared - desfase)) return std::nullopt;
    const Instante instante{duration_cast<system_clock::duration>(seconds{pared - desfase} + nanoseconds{nanos})};
    return Momento{instante, desfase};
}

// Tries three forms in turn: a full time with a numeric offset, a bare hour, and a local date and
// time. Any final Z is removed first, so «2025-03-04T10:00:00Z» is taken as 10:00 local time and
// not as UTC. Only an explicit offset such as +02:00 fixes the instant, which is then expressed in
// local time.
Resultado<Momento> leer_momento(std::string_view recibido, Instante ahora) {
    std::string_view t = texto::recortar(recibido);
    while (!t.empty() && t.back() == 'Z') t.remove_suffix(1);

    if (auto m = leer_rfc3339(t)) return local(m->instante);

    if (auto h = leer_hora(t)) {
        const Momento hoy = local(ahora);
        const std::int64_t pared = segundos_de_pared(hoy);
        const std::int64_t del_dia = pared - dividir_abajo(pared, 86400) * 86400;
        const std::int64_t pedida = h->h * 3600 + h->m * 60;
        const bool fraccion = ahora - floor<seconds>(ahora) > system_clock::duration::zero();
        Fecha f = fecha_de(hoy);
        // A bare hour means its next occurrence. At 10:00:00 exactly, «10:00» is today; a fraction
        // of a second later it is already past and moves to tomorrow.
        if (pedida < del_dia || (pedida == del_dia && fraccion)) f = sumar_dias(f, 1);
        if (auto m = momento_local(f, *h)) return std::move(*m);
    }

    // Lets «2025-03-04 10:00» be read like the form with a T.
    std::string con_t(t);
    for (char& c : con_t)
        if (c == ' ') c = 'T';
    if (auto fh = leer_fecha_y_hora(con_t))
        if (auto m = momento_local(fh->first, fh->second)) return std::move(*m);

    return fallo("no entiendo la fecha «" + std::string(recibido) + "»: va como AAAA-MM-DDTHH:MM, en hora local");
}

Resultado<Momento> comprobar_futuro(const Momento& momento, Instante ahora) {
    // The minute of tolerance covers times given without seconds: «2025-03-04T10:00» is still
    // accepted at 10:00:40, and refused from just after 10:01:00.
    if (momento.instante >= ahora - seconds{60}) return momento;
    return fallo("esa hora ya pasó: era " + decir_cuando(momento, ahora) + " y ahora es " +
                 decir_cuando(local(ahora), ahora));
}

// Yesterday, today and tomorrow are judged by calendar day, not by elapsed hours: at 23:50, a
// moment twenty minutes ahead is «mañana a las 00:10». The hour shown is the one on the moment's
// own offset.
std::string decir_cuando(const Momento& momento, Instante ahora) {
    const std::int64_t pared = segundos_de_pared(momento);
    const std::int64_t dia = dividir_abajo(pared, 86400);
    const std::int64_t del_dia = pared - dia * 86400;
    const std::string hora = dos_cifras(del_dia / 3600) + ":" + dos_cifras(del_dia / 60 % 60);
    const std::int64_t d = dia - dia_civil(fecha_de(local(ahora)));
    if (d == -1) return "ayer a las " + hora;
    if (d == 0) return "hoy a las " + hora;
    if (d == 1) return "mañana a las " + hora;

    const Fecha f = fecha_civil(dia);
    std::tm tm{};
    tm.tm_year = f.anio - 1900;
    tm.tm_mon = static_cast<int>(f.mes) - 1;
    tm.tm_mday = static_cast<int>(f.dia);
    tm.tm_wday = static_cast<int>(weekday{sys_days{days{dia}}}.c_encoding());
    tm.tm_hour = static_cast<int>(del_dia / 3600);
    tm.tm_min = static_cast<int>(del_dia / 60 % 60);
    std::string palabras = voz::fecha_hablada(tm);
    // Keeps only what comes before the first comma and space; the hour is added in digits, as in
    // the short forms.
    if (auto coma = palabras.find(", "); coma != std::string::npos) palabras.resize(coma);
    return "el " + palabras + " a las " + hora;
}

// A stored start that cannot be read yields an empty text instead of an error, so the rest of the
// line is still produced.
std::string decir_inicio(const datos::Cita& cita, Instante ahora) {
    auto m = leer_rfc3339(cita.inicio);
    return m ? decir_cuando(*m, ahora) : std::string();
}

// Rounds down rather than towards zero, so half a second before 1970 is -1 and not 0.
std::int64_t segundos(Instante t) { return floor<seconds>(t.time_since_epoch()).count(); }

// The Unix second at which the local day begins. If midnight happens twice, colocar gives the
// first.
std::int64_t inicio_del_dia(Fecha fecha) {
    if (auto t = colocar(fecha, {})) return static_cast<std::int64_t>(*t);
    // Midnight skipped: the day starts when the clock jumps, which is midnight on the old offset.
    std::tm tm{};
    tm.tm_year = fecha.anio - 1900;
    tm.tm_mon = static_cast<int>(fecha.mes) - 1;
    tm.tm_mday = static_cast<int>(fecha.dia);
    // With the flag at 0, mktime reads midnight in standard time. If clocks jump from 00:00 to
    // 01:00, that is the instant of the jump, shown locally as 01:00.
    tm.tm_isdst = 0;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace kuvo::agenda
