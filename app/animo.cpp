/*
 * Turns readings of processor, memory and battery into one mood and a sentence explaining it.
 * decidir compares each reading with the state left by the previous one, updates that state and
 * has motivo_de word the result. leer_animo does this on one static state, so every call counts as
 * a new reading, whoever makes it.
 */
#include "app/animo.hpp"

#include <charconv>
#include <cmath>

namespace kuvo::animo {

namespace {

constexpr double GIB = 1024.0 * 1024.0 * 1024.0;

std::string entero(double v) { return std::to_string(std::llround(v)); }

// One decimal with a point, whatever the locale.
std::string gib(std::uint64_t bytes) {
    char b[32];
    auto [fin, ec] = std::to_chars(b, b + sizeof b, static_cast<double>(bytes) / GIB, std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(b, fin) : std::string("0.0");
}

std::string motivo_de(const std::string& animo, const Lectura& l) {
    if (animo == "cpu_alta") return "Voy al límite: la CPU está al " + entero(l.cpu) + " %";
    if (animo == "memoria_llena")
        return "Me falta memoria: " + entero(l.ram_uso) + " % en uso (" + gib(l.ram_usada) + " de " +
               gib(l.ram_total) + " GB)";
    // The battery is optional; the 0 only avoids reading an absent one, since decidir gives the
    // battery moods only when there is one.
    const double porcentaje = l.bateria ? static_cast<double>(l.bateria->porcentaje) : 0;
    if (animo == "bateria_baja") return "Tengo sueño: batería al " + entero(porcentaje) + " %, enchúfame pronto";
    if (animo == "bateria_critica") return "Me quedo sin energía: batería al " + entero(porcentaje) + " %";
    return {};
}

}  // namespace

Animo decidir(EstadoAnimo& estado, const Lectura& l) {
    const Energia antes = estado.energia;
    const std::string previo = estado.animo;
    const Energia ahora = !l.bateria ? Energia::desconocida
                                     : (l.bateria->enchufado ? Energia::enchufado : Energia::bateria);
    estado.energia = ahora;

    // Entering takes two readings in a row: 90, 80, 90 does not enter, because 80 resets the
    // count. The count stops at 255, since wrapping to 0 would look like a fresh start.
    if (l.cpu >= 85) {
        if (estado.cpu_alta_seguidas < 255) ++estado.cpu_alta_seguidas;
    } else {
        estado.cpu_alta_seguidas = 0;
    }
    // Once in, 70 is enough to stay and 69 leaves.
    const bool cpu_alta = previo == "cpu_alta" ? l.cpu >= 70 : estado.cpu_alta_seguidas >= 2;
    const bool memoria_llena = l.ram_uso >= 90 || (previo == "memoria_llena" && l.ram_uso >= 85);

    std::string animo;
    if (ahora != Energia::bateria) {
        animo = cpu_alta ? "cpu_alta" : memoria_llena ? "memoria_llena" : "normal";
    } else {
        const double p = static_cast<double>(l.bateria->porcentaje);
        const bool critica = p <= 10 || (previo == "bateria_critica" && p <= 12);
        const bool baja = p <= 20 || (previo == "bateria_baja" && p <= 22);
        // A critical battery outranks processor and memory, but a low one yields to both. At 11 %
        // the mood stays critical if it already was; otherwise it is at most low.
        if (critica)
            animo = "bateria_critica";
        else if (cpu_alta)
            animo = "cpu_alta";
        else if (memoria_llena)
            animo = "memoria_llena";
        else
            animo = baja ? "bateria_baja" : "normal";
    }
    estado.animo = animo;

    Animo r;
    // True for the single reading in which power changes from battery to plugged in; the next one
    // already has antes as enchufado.
    r.enchufado = antes == Energia::bateria && ahora == Energia::enchufado &&
                  (previo == "bateria_baja" || previo == "bateria_critica");
    r.motivo = motivo_de(animo, l);
    r.animo = std::move(animo);
    return r;
}

Animo leer_animo(const Lectura& lectura) {
    static std::mutex cerrojo;
    static EstadoAnimo estado;
    std::lock_guard lock(cerrojo);
    return decidir(estado, lectura);
}

Json a_json(const Animo& a) { return Json{{"animo", a.animo}, {"motivo", a.motivo}, {"enchufado", a.enchufado}}; }

}  // namespace kuvo::animo
