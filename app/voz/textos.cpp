// The texts the model reads: the system instruction's pieces, the context line, the leads and the
// context note of a turn, and dates in Spanish words.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "app/paneles/filtros.hpp"
#include "app/preferencias.hpp"
#include "app/voz/voz.hpp"
#include "comun/texto.hpp"

namespace kuvo::voz {

namespace {

// Starts on Monday, while tm_wday starts on Sunday; fecha_hablada converts between the two.
constexpr std::array<std::string_view, 7> DIAS = {"lunes", "martes", "miércoles", "jueves",
                                                  "viernes", "sábado", "domingo"};
constexpr std::array<std::string_view, 12> MESES = {"enero", "febrero", "marzo",     "abril",   "mayo",      "junio",
                                                    "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};

// Each piece of the note begins with a space, because it is appended directly to the lead or to
// the piece before it.
constexpr std::string_view NOTA_REGION =
    " Hace poco rodeó una parte de su pantalla (la imagen que ya describiste): si dice «esto» o «eso», se refiere a ella.";

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long dias_desde_epoca(long y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first: -1 becomes -400 and
    // falls in era -1, not 0.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0: 1 March gives 2 / 5 = 0, and 1 May gives 308 / 5 = 61,
    // the 31 days of March plus the 30 of April.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 counts as year 1969: era 4, yoe 369, doy 306, doe 135080. Then 584388 + 135080 -
    // 719468 = 0.
    return era * 146097 + static_cast<long>(doe) - 719468;
}

bool bisiesto(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned dias_del_mes(long y, unsigned m) {
    static constexpr std::array<unsigned, 12> d = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be 1 to 12, since it indexes the table.
    return m == 2 && bisiesto(y) ? 29 : d[m - 1];
}

// Exactly `n` ASCII digits at `pos`.
bool digitos(std::string_view t, std::size_t pos, std::size_t n, int& valor) {
    // The length is tested before any character is read, so callers may ask for a position near or
    // past the end. `valor` is written only on success.
    if (pos + n > t.size()) return false;
    for (std::size_t i = pos; i < pos + n; ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    std::from_chars(t.data() + pos, t.data() + pos + n, valor);
    return true;
}

std::string dos_cifras(int n) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

}  // namespace

// ---- System instruction ----

std::string apps_instaladas_texto(std::span<const std::string> nombres) {
    // These are views into the caller's strings, which must stay unchanged until the text below is
    // built.
    std::vector<std::string_view> kept;
    kept.reserve(nombres.size());
    for (const auto& n : nombres)
        if (!paneles::es_enlace_de_ayuda(n)) kept.push_back(n);
    // unique removes only neighbours, so the sort has to come first. The cut comes last, so
    // duplicates use up no places; the order is by bytes, with "Zoom" before "audacity".
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    if (kept.size() > MAXIMO_DE_APPS) kept.resize(MAXIMO_DE_APPS);
    // No names means no heading either, and instruccion_del_sistema can append the result without
    // a test.
    if (kept.empty()) return {};
    std::string s = "\n\n# Apps instaladas en su equipo\n";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) s += ", ";
        s += kept[i];
    }
    s += '.';
    return s;
}

std::string instruccion_del_sistema(std::string_view apps, std::string_view reglas) {
    std::string s;
    s.reserve(PERSONA.size() + REGLAS_DE_AGENTE.size() + apps.size() + reglas.size() + 2);
    s += PERSONA;
    s += "\n\n";
    s += REGLAS_DE_AGENTE;
    // No separator is added here: the app list brings its own leading blank line, and an empty
    // piece leaves no gap.
    s += apps;
    s += reglas;
    return s;
}

live::ConfigSesion config_de_sesion(Voz& voz) {
    live::ConfigSesion c;
    c.modelo = std::string(MODELO);
    {
        // Lock order: the voice name, then the resumption handle.
        std::lock_guard gv(voz.voz.cerrojo);
        c.voz = voz.voz.valor;
        std::vector<std::string> apps;
        // Called with the voice lock held, so this service must not try to take that lock itself.
        if (voz.servicios.apps_instaladas) apps = voz.servicios.apps_instaladas();
        std::string reglas;
        if (voz.estado && voz.estado->datos) reglas = preferencias::bloque_de_reglas(*voz.estado->datos);
        c.instrucciones = instruccion_del_sistema(apps_instaladas_texto(apps), reglas);
        std::lock_guard gr(voz.reanudacion.cerrojo);
        // Both locks are held here, so a voice change that takes them in the same order cannot be
        // seen half made.
        c.reanudacion = voz.reanudacion.valor;
    }
    if (voz.servicios.declaraciones) c.herramientas = voz.servicios.declaraciones();
    c.silencio_ms = SILENCIO_MS;
    return c;
}

// ---- Dates ----

std::string fecha_hablada(const std::tm& t) {
    // Sunday, 0 in tm_wday, becomes 6 and Monday becomes 0. The clamps below keep an out-of-range
    // tm from reading outside the tables.
    const int dia_semana = (t.tm_wday + 6) % 7;  // from Monday
    std::string s;
    s.reserve(48);
    s += DIAS[static_cast<std::size_t>(std::clamp(dia_semana, 0, 6))];
    s += ' ';
    s += std::to_string(t.tm_mday);
    s += " de ";
    s += MESES[static_cast<std::size_t>(std::clamp(t.tm_mon, 0, 11))];
    s += " de ";
    s += std::to_string(t.tm_year + 1900);
    s += ", ";
    s += dos_cifras(t.tm_hour);
    s += ':';
    s += dos_cifras(t.tm_min);
    return s;
}

std::string fecha_hablada_de_texto(std::string_view texto) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM); the words use the fields as written.
    int y, mo, d, h, mi, se, oh, om;
    const std::string_view t = texto;
    // The size test stands before the first direct index: 19 characters of date and time plus at
    // least one for the zone. Text that fails this or a later check is returned unchanged.
    if (!digitos(t, 0, 4, y) || t.size() < 20 || t[4] != '-' || !digitos(t, 5, 2, mo) || t[7] != '-' ||
        !digitos(t, 8, 2, d) || (t[10] != 'T' && t[10] != 't') || !digitos(t, 11, 2, h) || t[13] != ':' ||
        !digitos(t, 14, 2, mi) || t[16] != ':' || !digitos(t, 17, 2, se))
        return std::string(texto);
    std::size_t pos = 19;
    if (pos < t.size() && t[pos] == '.') {
        std::size_t inicio = ++pos;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
        if (pos == inicio) return std::string(texto);
    }
    if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
        ++pos;
    } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
        // The offset is checked for form and range but not applied, so 09:05+02:00 is still spoken
        // as 09:05.
        if (!digitos(t, pos + 1, 2, oh) || pos + 3 >= t.size() || t[pos + 3] != ':' || !digitos(t, pos + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::string(texto);
        pos += 6;
    } else {
        return std::string(texto);
    }
    if (pos != t.size()) return std::string(texto);
    // The month test must precede dias_del_mes, which indexes by month. Second 60 is accepted as a
    // leap second; seconds are not spoken.
    if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > dias_del_mes(y, static_cast<unsigned>(mo)) ||
        h > 23 || mi > 59 || se > 60)
        return std::string(texto);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    const long dias = dias_desde_epoca(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // The remainder is negative before 1970, hence the + 7. For 2024-02-29, 19782 days leave 0,
    // and 11 % 7 = 4 is Thursday: "jueves 29 de febrero de 2024".
    tm.tm_wday = static_cast<int>(((dias % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    return fecha_hablada(tm);
}

std::string contexto_de_fecha(const Reloj& reloj) {
    return "[Contexto: " + fecha_hablada(tiempo::local(reloj.pared())) + "]";
}

// ---- Outside text ----

std::string texto_de_fuera(std::string_view entrada) {
    std::string s;
    s.reserve(entrada.size());
    std::size_t pos = 0;
    while (pos < entrada.size()) {
        const unsigned char b = static_cast<unsigned char>(entrada[pos]);
        // Printable ASCII is the same single byte in UTF-8 and needs no decoding. Square brackets
        // are left to the switch because they enclose the context line of contexto_de_fecha.
        if (b >= 0x20 && b < 0x7F && b != '[' && b != ']') {  // the common case, byte for byte
            s += static_cast<char>(b);
            ++pos;
            continue;
        }
        char32_t c = texto::siguiente_caracter(entrada, pos);
        switch (c) {
            case U'[':
            case U'\uFF3B':
            case U'\u3010':
                c = U'(';
                break;
            case U']':
            case U'\uFF3D':
            case U'\u3011':
                c = U')';
                break;
            // Double angle quotes enclose the window title in nota_de_contexto, so those inside
            // the text become single ones and cannot seem to close it early.
            case U'\u00AB':
                c = U'\u2039';
                break;
            case U'\u00BB':
                c = U'\u203A';
                break;
            case U'\u2028':
            case U'\u2029':
                c = U' ';
                break;
            default:
                // Control characters, line breaks and tabs included, become one space each, so the
                // text stays on a single line: "a[1]" and a newline give "a(1) ".
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
        }
        texto::anadir_caracter(s, c);
    }
    return s;
}

// ---- Inputs ----

bool Entrada::del_usuario() const {
    // enviar relies on this split: only these two kinds get a turn number, a stored request and a
    // context note.
    return std::holds_alternative<Audio>(dato) || std::holds_alternative<Texto>(dato);
}

std::string Entrada::texto_del_turno(std::string_view contexto, std::string_view nota) const {
    std::string s;
    auto poner = [&](std::string_view lead, bool con_nota) {
        s.reserve(contexto.size() + 1 + lead.size() + nota.size() + 8);
        s += contexto;
        s += ' ';
        s += lead;
        if (con_nota) s += nota;
    };
    struct Visita {
        decltype(poner)& con;
        std::string& s;
        void operator()(const Audio&) const { con(LEAD_AUDIO, true); }
        void operator()(const Texto& t) const {
            // The typed words come last, after a blank line, so the lead and the note do not run
            // into them.
            con(LEAD_TEXTO, true);
            s += "\n\n";
            s += t.texto;
        }
        void operator()(const Rodeo&) const { con(LEAD_RODEO, false); }
        void operator()(const Soltado&) const { con(LEAD_SOLTADO, false); }
        void operator()(const Aviso& a) const { con(a.texto, false); }
    };
    std::visit(Visita{poner, s}, dato);
    return s;
}

bool Entrada::enviar(const live::Salida& salida, std::string_view nota, const Reloj& reloj) const {
    std::string texto = texto_del_turno(contexto_de_fecha(reloj), nota);
    struct Visita {
        const live::Salida& salida;
        std::string& texto;
        bool operator()(const Audio& a) const {
            // Null samples are sent as an empty recording instead of being dereferenced. The
            // vector is static so that both branches yield a reference and the samples are not
            // copied.
            static const std::vector<std::int16_t> vacio;
            return live::turno_audio(salida, std::move(texto), a.muestras ? *a.muestras : vacio);
        }
        bool operator()(const Texto&) const { return live::turno_texto(salida, std::move(texto)); }
        bool operator()(const Rodeo& r) const { return live::turno_imagen(salida, std::move(texto), r.jpeg_base64); }
        bool operator()(const Soltado& s) const { return live::turno_archivos(salida, std::move(texto), s.partes); }
        bool operator()(const Aviso&) const { return live::turno_texto(salida, std::move(texto)); }
    };
    // visit runs just one branch, so moving `texto` out of the shared reference happens once. The
    // result is what the voice's enviar checks as `escrito`.
    return std::visit(Visita{salida, texto}, dato);
}

// ---- Context note ----

std::string nota_de_contexto(const Voz& voz) {
    const Instante ahora = voz.ahora();
    const Tiempos& t = voz.servicios.tiempos;
    std::string nota;
    // Both ages are measured against the same instant, and an event exactly as old as its limit is
    // already left out.
    if (auto r = voz.rodeado_en.leer(); r && edad(*r, ahora) < t.region) nota += NOTA_REGION;
    if (auto s = voz.soltado.leer(); s && edad(s->first, ahora) < t.soltado) {
        nota += " Hace poco te soltó en la isla ";
        nota += s->second;
        nota += " (ya le dijiste qué era): si dice «esto», «el archivo» o «el documento», se refiere a eso.";
    }
    if (voz.servicios.titulo_delante) {
        auto titulo = voz.servicios.titulo_delante();
        // A title that repair would alter is not valid UTF-8, and it is left out rather than shown
        // patched.
        if (titulo && !titulo->empty() && texto::reparar_utf8(*titulo) == *titulo) {
            nota += " Ventana activa ahora: «";
            // Cut first, so the limit applies to the title as it was: replacing a two-byte quote
            // with a three-byte one can lengthen the result.
            nota += texto_de_fuera(texto::cortar(*titulo, 120));
            nota += "».";
        }
    }
    return nota;
}

}  // namespace kuvo::voz
