/*
 * Decides whether a reply ends in a yes-or-no question, and runs the prompt that lets the user
 * answer it with a key or a button. Opening a prompt raises the flag, stores its hands, installs
 * the Y and N keys, tells the island and starts a timer. Answers and the timeout all go through
 * cerrar, where an atomic exchange lets just one of them close the prompt. The winning answer is
 * then passed to al_responder, which in the running program sends it to the voice as a text turn.
 */
#include "app/confirmar.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include "app/claude/sesiones.hpp"
#include "app/herramientas/confirmacion.hpp"
#include "app/isla.hpp"
#include "app/voz/voz.hpp"
#include "comun/texto.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/shell.hpp"
#include "plataforma/teclado.hpp"

namespace kuvo::confirmar {

std::atomic<bool> PREGUNTA_ABIERTA{false};
// Grows by one with each prompt, so an old timer can tell that its prompt has been replaced.
std::atomic<std::uint32_t> NUMERO_PREGUNTA{0};
// While this is not zero, tecla_permitida refuses the answer keys.
std::atomic<std::uint32_t> ENVIANDO{0};

namespace {

using Lista = std::initializer_list<std::string_view>;

// These lists are compared with text that went through herramientas::normalizar, so new entries
// must be spelled as it spells words.
const Lista INTERROGATIVAS = {"que",    "por",    "cual",   "como",   "para",    "donde",   "quien",  "cuales",
                              "adonde", "cuando", "cuanto", "cuanta", "cuantos", "cuantas", "quienes"};
const Lista MAS_AYUDA = {"algo mas", "otra cosa", "en que mas", "mas ayuda", "te puedo ayudar", "puedo ayudarte"};
const Lista APERTURAS = {"quieres",  "quiere",    "deseas",   "prefieres", "te gustaria", "seguro",
                         "segura",   "estas seguro", "estas segura", "confirmas", "procedo", "lo hago",
                         "es este",  "es ese",    "es esta",  "es esa",    "es el",       "es la",
                         "te refieres", "te parece", "de acuerdo", "vale",  "sigo",        "continuo"};
const Lista EN_O_SIN_VERBO = {"cuanto", "nuevo", "todo", "algo", "solo", "como", "esto"};
const Lista PRONOMBRES = {"lo", "la", "los", "las", "le", "te"};

bool en(const Lista& l, std::string_view p) { return std::find(l.begin(), l.end(), p) != l.end(); }

std::u32string caracteres(std::string_view t) {
    std::u32string r;
    std::size_t i = 0;
    while (i < t.size()) r.push_back(texto::siguiente_caracter(t, i));
    return r;
}

// The hands of the open prompt, for the keys; and the lock that makes each recomputation of the
// keys one step. Order: this lock, then TECLADO's.
std::mutex CERROJO_MANOS;
// Stays set after a prompt closes; PREGUNTA_ABIERTA is what tells whether one is open.
std::optional<Manos> MANOS;

void emitir(plataforma::shell::Aplicacion& app, const Json& carga) { isla::emitir(app, "isla-confirmar", carga); }

}  // namespace

// ---- The text rule ----

std::optional<std::string> ultima_pregunta(std::string_view t) {
    const auto q = t.rfind('?');
    if (q == std::string_view::npos) return std::nullopt;
    const std::string_view antes = t.substr(0, q);
    std::size_t inicio = 0;
    // The opening mark is two bytes in UTF-8, hence the step of 2. It is tried before the sentence
    // ends, so "¿Abro informe.pdf?" keeps the whole question, where a cut at the last point would
    // leave only "pdf".
    if (auto a = antes.rfind("\xC2\xBF"); a != std::string_view::npos) {
        inicio = a + 2;
    } else if (auto p = antes.find_last_of(".!\n"); p != std::string_view::npos) {
        inicio = p + 1;
    }
    return herramientas::normalizar(t.substr(inicio, q - inicio));
}

bool verbo_en_o(std::string_view palabra) {
    const auto c = caracteres(palabra);
    return c.size() >= 3 && c.back() == U'o';
}

// The rejections come before the acceptances: "quieres algo mas" opens like a yes-or-no question
// but is refused as an offer of help, and "sigo o paro" is refused because it asks for a choice.
// "lo envio" passes at the end, as a pronoun followed by a verb in "o".
bool pregunta_si_o_no(std::string_view t) {
    const auto pregunta = ultima_pregunta(t);
    if (!pregunta) return false;
    const auto v = herramientas::palabras(*pregunta);
    if (v.empty()) return false;
    std::string unida;
    for (auto p : v) {
        if (!unida.empty()) unida.push_back(' ');
        unida.append(p);
    }
    if (en(INTERROGATIVAS, v[0])) return false;
    if (std::find(v.begin(), v.end(), "o") != v.end()) return false;
    for (auto m : MAS_AYUDA)
        if (unida.find(m) != std::string::npos) return false;
    for (auto a : APERTURAS)
        if (unida == a || (unida.size() > a.size() && unida.starts_with(a) && unida[a.size()] == ' ')) return true;
    const auto primera = caracteres(v[0]);
    if (primera.size() > 3 && primera.back() == U'o' && !en(EN_O_SIN_VERBO, v[0])) return true;
    return v.size() >= 2 && en(PRONOMBRES, v[0]) && verbo_en_o(v[1]);
}

// ---- The keys ----

void poner_teclas(std::vector<gancho::TeclaConfirmar> teclas, gancho::Condicion condicion) {
    auto& t = gancho::TECLADO();
    {
        // Keys and condition change under one lock, so a reader that holds it never pairs new keys
        // with an old condition.
        std::lock_guard g(t.cerrojo);
        t.teclas_confirmar = std::move(teclas);
        t.condicion = std::move(condicion);
    }
    gancho::avisar_cambio();
}

bool teclas_a_la_vista() {
    if (!PREGUNTA_ABIERTA.load() || isla::PANEL_ABIERTO.load()) return false;
    auto p = claude::puente();
    return !(p && claude::hay_pendientes(*p));
}

// Travels with the keys as their condition. It looks at the prompt and the panel again because
// both can change after the keys were installed.
bool tecla_permitida() {
    if (!PREGUNTA_ABIERTA.load() || isla::PANEL_ABIERTO.load()) return false;
    if (ENVIANDO.load() != 0) return false;
    return !plataforma::teclado::otra_tecla_antes(PAUSA_ANTES);
}

void actualizar_teclas() {
    // This mutex is not recursive, so callers must have released it before they get here.
    std::lock_guard g(CERROJO_MANOS);
    if (!MANOS || !teclas_a_la_vista()) {
        poner_teclas({}, nullptr);
        return;
    }
    // The actions keep their own copy, because the next prompt overwrites MANOS.
    const Manos m = *MANOS;
    auto no = gancho::accion([m](bool) { responder_con_tecla(m, false); });
    auto si = gancho::accion([m](bool) { responder_con_tecla(m, true); });
    poner_teclas({{TECLA_N, std::move(no)}, {TECLA_Y, std::move(si)}},
                 std::make_shared<const std::function<bool()>>(tecla_permitida));
}

// ---- The prompt ----

Manos manos_del_programa(std::shared_ptr<plataforma::shell::Aplicacion> app, std::shared_ptr<voz::Voz> voz) {
    Manos m;
    m.app = std::move(app);
    m.al_responder = [voz = std::move(voz)](bool si) {
        if (voz) decir_respuesta(voz, si);
    };
    return m;
}

void preguntar(const Manos& manos) {
    const std::uint32_t numero = NUMERO_PREGUNTA.fetch_add(1) + 1;
    // The flag and the hands must both be set before actualizar_teclas, which removes the keys if
    // either is missing.
    PREGUNTA_ABIERTA.store(true);
    {
        std::lock_guard g(CERROJO_MANOS);
        MANOS = manos;
    }
    actualizar_teclas();
    if (manos.app) emitir(*manos.app, Json{{"visible", true}});
    // The detached thread outlives this call, so it holds copies of the hands and the number.
    std::thread([manos, numero] { caducar(manos, numero); }).detach();
}

bool cerrar(plataforma::shell::Aplicacion& app, std::optional<bool> si) {
    // Only the caller that finds the flag still up goes on, so a key press and the timeout
    // arriving together give one answer. The flag is already down when the keys are recomputed,
    // which removes them.
    if (!PREGUNTA_ABIERTA.exchange(false)) return false;
    actualizar_teclas();
    Json carga = Json::object();
    carga["visible"] = false;
    carga["si"] = si ? Json(*si) : Json();
    emitir(app, carga);
    return true;
}

void cerrar_abierta() {
    std::shared_ptr<plataforma::shell::Aplicacion> app;
    {
        // The pointer is copied and the lock released first, since cerrar takes the same lock
        // through actualizar_teclas and would deadlock.
        std::lock_guard g(CERROJO_MANOS);
        if (MANOS) app = MANOS->app;
    }
    if (app) cerrar(*app, std::nullopt);
}

void responder_con_tecla(const Manos& manos, bool si) {
    if (!manos.app) return;
    // A second press finds the prompt closed, so al_responder is not called twice for it.
    if (cerrar(*manos.app, si) && manos.al_responder) manos.al_responder(si);
}

void responder(const Manos& manos, bool si) {
    if (!manos.app) return;
    if (!isla::PANEL_ABIERTO.load()) {
        auto escritorio = plataforma::escritorio::actual();
        auto isla_v = isla::ventana_isla(*manos.app);
        // If the island's own window is in front, the focus goes back to the last recorded window
        // before the prompt closes; 0 means none is recorded.
        if (escritorio && isla_v && *isla_v != 0 && escritorio->ventana_delante() == *isla_v) {
            const auto ultima = isla::ULTIMA_VENTANA.load();
            if (ultima != 0) escritorio->activar(ultima);
        }
    }
    if (cerrar(*manos.app, si) && manos.al_responder) manos.al_responder(si);
}

void caducar(const Manos& manos, std::uint32_t numero) {
    if (manos.dormir)
        manos.dormir(std::chrono::seconds(120));
    else
        std::this_thread::sleep_for(std::chrono::seconds(120));
    // If prompt 1 is followed by prompt 2 within the two minutes, the first timer wakes, reads 2
    // and leaves the newer prompt open.
    if (NUMERO_PREGUNTA.load() == numero && manos.app) cerrar(*manos.app, std::nullopt);
}

void decir_respuesta(std::shared_ptr<voz::Voz> voz, bool si) {
    // Must come before the move below, which gives the pointer away; voz must not be null.
    voz->callar();
    voz::enviar_turno(std::move(voz), voz::Entrada{voz::Entrada::Texto{si ? "Sí." : "No."}});
}

}  // namespace kuvo::confirmar
