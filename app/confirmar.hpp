#pragma once
// The yes/no prompt: the rule that tells whether an answer ends in a yes/no question, opening and
// closing the prompt, and its keys Y and N, which answer it only while nothing covers it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gancho/gancho.hpp"

namespace kuvo::plataforma::shell {
class Aplicacion;
}
namespace kuvo::voz {
struct Voz;
}

namespace kuvo::confirmar {

extern std::atomic<bool> PREGUNTA_ABIERTA;
extern std::atomic<std::uint32_t> NUMERO_PREGUNTA;

// Raised (counted) while the program sends synthetic input of its own, so a key it sends never
// answers a prompt. Hold an `Enviando` around the sending.
extern std::atomic<std::uint32_t> ENVIANDO;
struct Enviando {
    Enviando() { ENVIANDO.fetch_add(1); }
    ~Enviando() { ENVIANDO.fetch_sub(1); }
    Enviando(const Enviando&) = delete;
    Enviando& operator=(const Enviando&) = delete;
};

inline constexpr std::uint32_t TECLA_N = 78, TECLA_Y = 89;
// A press of Y or N right after another key is typing, not an answer.
inline constexpr std::chrono::milliseconds PAUSA_ANTES{1000};

// ---- The text rule ----

// The folded last question of the text; none without a "?".
std::optional<std::string> ultima_pregunta(std::string_view texto);
// Whether the text ends in a question answered with yes or no.
bool pregunta_si_o_no(std::string_view texto);
// At least three characters, the last one "o".
bool verbo_en_o(std::string_view palabra);

// ---- The prompt ----

// What the prompt reaches: the shell for events and focus, where an answer goes, how the expiry
// sleeps. Copied into the keys' actions and the expiry thread.
struct Manos {
    std::shared_ptr<plataforma::shell::Aplicacion> app;
    std::function<void(bool si)> al_responder;  // the answer task; empty: the answer goes nowhere
    std::function<void(std::chrono::seconds)> dormir;  // empty: a real sleep
};

// The program's hands: answers go to the voice with `decir_respuesta`.
Manos manos_del_programa(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<voz::Voz> voz);

// Opens a prompt (replacing an open one without a close event), shows it and starts its expiry.
void preguntar(const Manos& manos);
// Closes the open prompt with the answer (none: without one); false, and nothing emitted, when
// none was open.
bool cerrar(plataforma::shell::Aplicacion& app, std::optional<bool> si);
// Closes the open prompt without an answer through the hands it was opened with (a new input or
// push-to-talk); nothing when none is open.
void cerrar_abierta();
// The body of `confirmar_responder`: gives the focus back, closes and hands the answer on.
void responder(const Manos& manos, bool si);
// The action of the keys Y and N.
void responder_con_tecla(const Manos& manos, bool si);
// Body of the expiry thread: after 120 s, closes the prompt unless a newer one opened.
void caducar(const Manos& manos, std::uint32_t numero);
// Stops the voice and sends "Sí." or "No." as the user's typed turn.
void decir_respuesta(std::shared_ptr<voz::Voz> voz, bool si);

// ---- The keys ----

// Whether the keys may be taken now: a prompt is open and no panel, typing box or coding-agent
// request covers it.
bool teclas_a_la_vista();

// Takes Y and N from the other programs while the prompt is in view and frees them otherwise.
// Called when the prompt opens or closes, a panel opens or closes, and a coding-agent request
// starts or ends (without the bridge's lock).
void actualizar_teclas();

// The keys' guard, run while the keyboard is frozen: atomics only. False for the program's own
// synthetic input and for a press that follows another key within PAUSA_ANTES.
bool tecla_permitida();

// Replaces the confirmation keys and their guard (an empty list and no guard close them). Only
// those two fields of the keyboard state change; the hook then takes or frees the keys.
void poner_teclas(std::vector<gancho::TeclaConfirmar> teclas, gancho::Condicion condicion);

}  // namespace kuvo::confirmar
