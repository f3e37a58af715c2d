#pragma once
// The confirmation rule for power actions and deletions, and the text guards the voice session
// runs over each turn.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/herramientas/herramientas.hpp"
#include "comun/tiempo.hpp"

namespace kuvo::herramientas {

// A remembered question of the assistant, or a held-back action.
struct PreguntaRecordada {
    std::string texto;
    std::chrono::steady_clock::time_point momento{};
    std::uint32_t turno = 0;
};

template <class T>
struct Guardado {
    std::mutex cerrojo;
    T valor{};
};

// Lock order: ACCION_PREGUNTADA, then BORRADO_PREGUNTADO, then TURNO_RETENIDO.
// A power action ("apagar"…) or a deletion key ("borrar:" + full path).
Guardado<std::optional<PreguntaRecordada>>& ACCION_PREGUNTADA();
// The folded last question of an answer that asked about deleting.
Guardado<std::optional<PreguntaRecordada>>& BORRADO_PREGUNTADO();
// The turn in which a call was last held back; never cleared.
Guardado<std::optional<std::uint32_t>>& TURNO_RETENIDO();

inline constexpr std::string_view ENERGIA_SIN_PEDIR =
    "No se hizo nada: en lo que dijo el usuario no aparece que quiera bloquear, suspender, reiniciar ni apagar el "
    "equipo. Si de verdad crees que lo quiere, pregúntaselo en una frase y espera su sí; si no, contesta a lo que "
    "preguntó de verdad.";
inline constexpr std::string_view ENERGIA_SIN_CONFIRMAR =
    "No lo hagas aún: pregúntale en una frase si está seguro y espera su respuesta. Si dice que sí, vuelve a llamar "
    "con confirmado=true.";
// `donde` says where the file lies; `ruta` is its full path.
std::string borrado_sin_confirmar(std::string_view donde, std::string_view ruta);

// Whether a remembered entry still counts: fewer than 120 whole seconds since it was taken (a clock
// that reads earlier counts as none).
bool en_ventana(const PreguntaRecordada& p, std::chrono::steady_clock::time_point ahora);

// The words of a folded text (split at blanks, none empty).
std::vector<std::string_view> palabras(std::string_view plegado);

// Unicode lower case, then accented vowels and ñ folded and every sign one blank; one character
// out for each character in, untrimmed.
std::string normalizar(std::string_view texto);

// Only greeting words, at most six (an empty text counts).
bool es_saludo(std::string_view texto);

// The second gate of "apagar" and "reiniciar"; the caller holds ACCION_PREGUNTADA's lock.
bool energia_confirmada(std::string_view accion, bool confirmado, std::uint32_t turno,
                        const Reloj& reloj = reloj_del_sistema());

// Whether the user's words allow a deletion (empty when unknown).
bool permitir_borrar(std::string_view dicho);

// Remembers the assistant's questions about power and deletion in its spoken answer.
void anotar_pregunta_delicada(std::string_view respuesta, std::uint32_t turno, const Reloj& reloj = reloj_del_sistema());

// The rule of the `energia` arm: none when the action may run now; otherwise the held-back answer.
std::optional<Salida> retener_energia(std::string_view accion, bool confirmado, std::string_view dicho,
                                      std::uint32_t turno, const Reloj& reloj = reloj_del_sistema());

// The rule of the `borrar_archivo` arm for one file: none when it may go to the recycle bin now;
// otherwise the held-back answer. `donde` is the words that say where the file lies.
std::optional<Salida> retener_borrado(std::string_view ruta, std::string_view donde, bool confirmado,
                                      std::string_view dicho, std::uint32_t turno,
                                      const Reloj& reloj = reloj_del_sistema());

// The turn held back last, read alone.
std::optional<std::uint32_t> turno_retenido();

}  // namespace kuvo::herramientas
