// The agenda's times as the model gives them: a moment read in the local zone (one with summer
// time), said back in words, and through the tools that book, remind and read the agenda. The
// input is four bytes of "now" (seconds after 2020 began), then the time text, then after a line
// feed a second time text for the end of a range.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cstring>

#include "app/agenda/agenda.hpp"
#include "fuzz.hpp"
#include "sistema/datos/datos.hpp"

using namespace kuvo;

namespace {

std::shared_ptr<datos::Datos> DATOS;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::aislar();
    ::setenv("TZ", "Europe/Madrid", 1);
    ::tzset();
    auto d = datos::abrir_en_memoria();
    fuzz::exigir(d.has_value(), "agenda: no se pudo abrir la base en memoria");
    DATOS = *d;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    if (n < 4) return 0;
    std::uint32_t tras_2020 = 0;
    std::memcpy(&tras_2020, datos, 4);
    const agenda::Instante ahora = std::chrono::system_clock::from_time_t(1'577'836'800) +
                                   std::chrono::seconds(tras_2020) + std::chrono::milliseconds(datos[0] % 2 ? 500 : 0);
    const auto [texto, hasta] = fuzz::partir(fuzz::como_texto(datos + 4, n - 4), "\n");

    if (auto m = agenda::leer_momento(texto, ahora)) {
        (void)agenda::comprobar_futuro(*m, ahora);
        (void)agenda::decir_cuando(*m, ahora);
        const agenda::Fecha f = agenda::fecha_de(*m);
        (void)agenda::inicio_del_dia(f);
        (void)agenda::dias_entre(agenda::fecha_de(agenda::local(ahora)), f);
    }
    if (auto m = agenda::leer_rfc3339(texto)) (void)agenda::decir_cuando(*m, ahora);
    datos::Cita cita;
    cita.inicio = std::string(texto);
    (void)agenda::decir_inicio(cita, ahora);

    // The tools, on a store that starts empty each time.
    {
        datos::Conexion c(*DATOS);
        fuzz::exigir(datos::ejecutar_lote(c, "DELETE FROM agenda; DELETE FROM tareas;").has_value(),
                     "agenda: no se pudo vaciar la agenda");
    }
    agenda::Entorno e;
    e.datos = DATOS;
    e.reloj.pared = [ahora] { return ahora; };
    e.reloj.monotono = [] { return std::chrono::steady_clock::time_point{}; };
    (void)agenda::agendar(e, "Dentista", texto, hasta, std::nullopt);
    (void)agenda::poner_recordatorio(e, "Llamar", texto);
    (void)agenda::ver_agenda(e, texto, hasta);
    (void)agenda::today_data(*DATOS, ahora);
    return 0;
}
