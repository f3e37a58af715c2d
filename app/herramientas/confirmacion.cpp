/*
 * Decides from the user's folded words, the turn number and a clock whether a power action or a
 * deletion may run now, and recognises plain greetings. A held-back call leaves a remembered
 * question in a shared slot and returns an instruction to ask the user. A later call can then pass
 * if it comes in a higher turn, inside the time window, with words that agree. Questions spoken by
 * the assistant feed the same slots through anotar_pregunta_delicada. The inner power gates touch
 * their slot without locking, so they must run under the lock that retener_energia takes.
 */
#include "app/herramientas/confirmacion.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <vector>

#include "app/acciones/confirmacion.hpp"
#include "app/confirmar.hpp"
#include "comun/diag.hpp"
#include "comun/texto.hpp"

namespace kuvo {

namespace {

using Lista = std::initializer_list<std::string_view>;

// Entries in the word lists here are compared with whole folded words, so they must be lower case
// and without accents: "espérate" is found through "esperate".
const Lista NEGATIVAS = {"no", "nop", "nope", "alto", "stop", "nunca", "espera", "cancela", "cancelar", "esperate",
                         "cancelalo"};
const Lista AFIRMATIVAS = {"si",     "ok",     "sip",      "yes",      "yep",      "dale",       "vale",      "okay",
                           "okey",   "yeah",   "claro",    "hazlo",    "venga",    "porfa",      "obvio",     "exacto",
                           "seguro", "adelante", "confirmo", "correcto", "confirmado", "afirmativo"};
const Lista EQUIPOS = {"pc", "equipo", "laptop", "portatil", "ordenador", "computador", "computadora"};
const Lista SALUDOS = {"hola", "ola",   "holi", "buenas", "buenos", "buen", "dia",   "dias",    "tardes", "noches",
                       "que",  "tal",   "como", "estas",  "esta",   "va",   "todo",  "y",       "tu",     "hey",
                       "ey",   "oye",   "kuvo", "hi",     "hello",  "saludos", "eh", "ah",      "ahi",    "amigo"};
// The order matters: when an answer fits several actions, anotar_pregunta_delicada remembers the
// first one that matches.
const std::array<std::string_view, 4> ACCIONES = {"apagar", "reiniciar", "suspender", "bloquear"};

// Compares whole words, so "nota" does not count as "no".
bool alguna_en(std::string_view plegado, const Lista& lista) {
    for (auto p : herramientas::palabras(plegado))
        if (std::find(lista.begin(), lista.end(), p) != lista.end()) return true;
    return false;
}

bool contiene(std::string_view t, std::string_view s) { return t.find(s) != std::string_view::npos; }

// Roots are searched as substrings of the whole text, which lets "apag" find "apagalo" and lets
// "power off" contain a blank. Copying an initializer_list does not copy its elements, so the
// lists must stay static for the returned value to remain valid. An unknown action gets no roots
// and so is never mentioned.
Lista raices(std::string_view accion) {
    static const Lista APAGAR = {"apag", "shut", "power off", "turn off"};
    static const Lista REINICIAR = {"reinici", "restart", "reboot"};
    static const Lista SUSPENDER = {"suspend", "reposo", "dormir", "hibern", "sleep"};
    static const Lista BLOQUEAR = {"bloque", "lock"};
    if (accion == "apagar") return APAGAR;
    if (accion == "reiniciar") return REINICIAR;
    if (accion == "suspender") return SUSPENDER;
    if (accion == "bloquear") return BLOQUEAR;
    return {};
}

// Counts characters rather than bytes: "да" takes four bytes in UTF-8 but counts as 2, which keeps
// it under the three-character limit in pregunta_nombra.
std::size_t caracteres(std::string_view t) {
    std::size_t n = 0, i = 0;
    while (i < t.size()) {
        texto::siguiente_caracter(t, i);
        ++n;
    }
    return n;
}

bool con_letra(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size())
        if (u_hasBinaryProperty(static_cast<UChar32>(texto::siguiente_caracter(t, i)), UCHAR_ALPHABETIC)) return true;
    return false;
}

// Every word of three or more characters with a letter in the file's folded stem is a word of the
// question, and there is at least one.
bool pregunta_nombra(std::string_view pregunta, std::string_view ruta) {
    std::string_view nombre = ruta.substr(ruta.find_last_of('/') == std::string_view::npos ? 0 : ruta.find_last_of('/') + 1);
    const auto punto = nombre.rfind('.');
    // A dot in first place is kept as part of the name, so ".perfil" is not reduced to an empty
    // stem.
    if (punto != std::string_view::npos && punto > 0) nombre = nombre.substr(0, punto);
    const std::string tallo = texto::simplificar(texto::minusculas(texto::reparar_utf8(nombre)));
    const auto de_pregunta = herramientas::palabras(pregunta);
    bool alguna = false;
    for (auto p : herramientas::palabras(tallo)) {
        // For "Acta final 2024.pdf" the question must contain "acta" and "final"; "2024" is
        // skipped because it has no letter. A stem with nothing but skipped words ends with
        // `alguna` false.
        if (caracteres(p) < 3 || !con_letra(p)) continue;
        if (std::find(de_pregunta.begin(), de_pregunta.end(), p) == de_pregunta.end()) return false;
        alguna = true;
    }
    return alguna;
}

// Takes the last mutex in the lock order, so it may be called while either or both of the others
// are held.
void retener_turno(std::uint32_t turno) {
    auto& t = herramientas::TURNO_RETENIDO();
    std::lock_guard g(t.cerrojo);
    t.valor = turno;
}

}  // namespace

// ---- acciones ----

namespace acciones {

bool tiene_negativa(std::string_view plegado) { return alguna_en(plegado, NEGATIVAS); }

// The refusal is tested first, because "no estoy seguro" also contains the affirmative "seguro".
bool es_confirmacion(std::string_view plegado) {
    if (tiene_negativa(plegado)) return false;
    return alguna_en(plegado, AFIRMATIVAS);
}

bool menciona_energia(std::string_view accion, std::string_view plegado) {
    for (auto r : raices(accion))
        if (contiene(plegado, r)) return true;
    return false;
}

// First gate for power actions. It passes when the user names the action, or when the user agrees
// to a question about this same action from an earlier turn. It takes no lock; the caller holds
// that of ACCION_PREGUNTADA.
bool permitir_energia(std::string_view accion, std::string_view dicho, std::uint32_t turno, const Reloj& reloj) {
    const std::string plegado = herramientas::normalizar(dicho);
    // Naming the action is a request only when nothing in the words refuses it ("no lo apagues").
    if (menciona_energia(accion, plegado) && !tiene_negativa(plegado)) return true;
    auto& a = herramientas::ACCION_PREGUNTADA().valor;
    const auto ahora = reloj.monotono();
    if (a && a->texto == accion && herramientas::en_ventana(*a, ahora) && a->turno < turno && es_confirmacion(plegado))
        return true;
    // Replaces whatever was remembered, so an agreement in the next turn refers to this action.
    // Its turn equals the current one, so a repeated call within this turn cannot use it as a past
    // question.
    a = herramientas::PreguntaRecordada{std::string(accion), ahora, turno};
    return false;
}

}  // namespace acciones

// ---- herramientas ----

namespace herramientas {

// Allocated once and never destroyed, so the mutex stays usable by threads still running while
// static objects are torn down at exit. The other two slots are built the same way.
Guardado<std::optional<PreguntaRecordada>>& ACCION_PREGUNTADA() {
    static auto* g = new Guardado<std::optional<PreguntaRecordada>>();
    return *g;
}

Guardado<std::optional<PreguntaRecordada>>& BORRADO_PREGUNTADO() {
    static auto* g = new Guardado<std::optional<PreguntaRecordada>>();
    return *g;
}

Guardado<std::optional<std::uint32_t>>& TURNO_RETENIDO() {
    static auto* g = new Guardado<std::optional<std::uint32_t>>();
    return *g;
}

std::optional<std::uint32_t> turno_retenido() {
    auto& t = TURNO_RETENIDO();
    std::lock_guard g(t.cerrojo);
    return t.valor;
}

std::string borrado_sin_confirmar(std::string_view donde, std::string_view ruta) {
    std::string s = "Aún no se borró nada. Pregúntale en una frase si quiere mandar ";
    s += donde;
    s += " a la papelera y espera su respuesta. Si dice que sí, vuelve a llamar con confirmado=true y que=«";
    s += ruta;
    s += "».";
    return s;
}

// Whole seconds are compared, so 119.9 s truncates to 119 and still counts, while 120 s does not.
bool en_ventana(const PreguntaRecordada& p, std::chrono::steady_clock::time_point ahora) {
    if (ahora <= p.momento) return true;
    return std::chrono::duration_cast<std::chrono::seconds>(ahora - p.momento).count() < 120;
}

// The views point into the text passed in, so the caller must keep that string alive while using
// them. Blanks at the ends or in a row yield nothing: "  si  claro " gives "si" and "claro".
std::vector<std::string_view> palabras(std::string_view t) {
    std::vector<std::string_view> v;
    std::size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && t[i] == ' ') ++i;
        const std::size_t a = i;
        while (i < t.size() && t[i] != ' ') ++i;
        if (i > a) v.push_back(t.substr(a, i - a));
    }
    return v;
}

std::string normalizar(std::string_view t) { return texto::simplificar(texto::minusculas(t)); }

// "Hola, ¿qué tal?" folds to three listed words and passes; "hola abre notas" fails at "abre".
bool es_saludo(std::string_view t) {
    const std::string plegado = normalizar(t);
    const auto v = palabras(plegado);
    if (v.empty()) return true;
    if (v.size() > 6) return false;
    return std::all_of(v.begin(), v.end(),
                       [](std::string_view p) { return std::find(SALUDOS.begin(), SALUDOS.end(), p) != SALUDOS.end(); });
}

// Needs both the flag and a question about the same action from an earlier turn. Asked in turn 7,
// a call with confirmado=true still fails in turn 7 and can pass in turn 8.
bool energia_confirmada(std::string_view accion, bool confirmado, std::uint32_t turno, const Reloj& reloj) {
    auto& a = ACCION_PREGUNTADA().valor;
    const auto ahora = reloj.monotono();
    if (a && a->texto == accion && en_ventana(*a, ahora) && confirmado && a->turno < turno) {
        // Spends the question, so one agreement serves a single call.
        a.reset();
        return true;
    }
    a = PreguntaRecordada{std::string(accion), ahora, turno};
    return false;
}

// "bórralo" passes through the root "borr", while "no lo borres" is stopped by "no" before the
// roots are tried. Empty words match nothing and give false.
bool permitir_borrar(std::string_view dicho) {
    const std::string plegado = normalizar(dicho);
    if (acciones::es_confirmacion(plegado)) return true;
    if (acciones::tiene_negativa(plegado)) return false;
    return contiene(plegado, "borr") || contiene(plegado, "elimin");
}

void anotar_pregunta_delicada(std::string_view respuesta, std::uint32_t turno, const Reloj& reloj) {
    if (!contiene(respuesta, "?")) return;
    const std::string plegado = normalizar(respuesta);
    // A word for the machine is required, so "¿Apago la luz?" is not remembered as a question
    // about power.
    if (alguna_en(plegado, EQUIPOS)) {
        for (auto accion : ACCIONES) {
            if (!acciones::menciona_energia(accion, plegado)) continue;
            diag::linea("guarda", "Kuvo preguntó si " + std::string(accion));
            // The guard ends with this block, so its lock is released before the one for
            // BORRADO_PREGUNTADO is taken further down.
            auto& a = ACCION_PREGUNTADA();
            std::lock_guard g(a.cerrojo);
            a.valor = PreguntaRecordada{std::string(accion), reloj.monotono(), turno};
            break;
        }
    }
    auto pregunta = confirmar::ultima_pregunta(respuesta);
    if (!pregunta) return;
    bool de_borrar = false;
    for (std::string_view r : {"papelera", "borr", "elimin", "suprim"}) de_borrar = de_borrar || contiene(*pregunta, r);
    // Both tests must hold: the last question has a deletion root, and confirmar accepts the
    // answer as a yes-or-no question.
    if (!de_borrar || !confirmar::pregunta_si_o_no(respuesta)) return;
    diag::linea("guarda", "Kuvo preguntó si borra algo");
    auto& b = BORRADO_PREGUNTADO();
    std::lock_guard g(b.cerrojo);
    b.valor = PreguntaRecordada{std::move(*pregunta), reloj.monotono(), turno};
}

// Runs the named-or-agreed gate for every action, then the explicit confirmation for "apagar" and
// "reiniciar". "Suspende el equipo" can therefore pass at once, while "apaga el equipo" is first
// held back and needs a later turn with confirmado=true.
std::optional<Salida> retener_energia(std::string_view accion_arg, bool confirmado, std::string_view dicho,
                                      std::uint32_t turno, const Reloj& reloj) {
    const std::string accion(texto::recortar(accion_arg));
    auto& a = ACCION_PREGUNTADA();
    // Held until return, so checking and replacing the remembered question is one step. The mutex
    // is not recursive: neither gate may lock it again.
    std::unique_lock g(a.cerrojo);
    if (!acciones::permitir_energia(accion, dicho, turno, reloj)) {
        diag::linea("guarda", "«" + accion + "» sin pedirlo (dijo: «" + std::string(dicho) + "»)");
        retener_turno(turno);
        return Salida{Salida::Instruccion{std::string(ENERGIA_SIN_PEDIR)}};
    }
    if (accion == "apagar" || accion == "reiniciar") {
        if (!energia_confirmada(accion, confirmado, turno, reloj)) {
            retener_turno(turno);
            return Salida{Salida::Instruccion{std::string(ENERGIA_SIN_CONFIRMAR)}};
        }
    }
    // Also clears the slot for "suspender" and "bloquear", which skip the second gate.
    a.valor.reset();
    return std::nullopt;
}

// A deletion needs confirmado=true, words that allow it and a question from an earlier turn. That
// question is either a held-back call for this exact path or a spoken question that names the
// file.
std::optional<Salida> retener_borrado(std::string_view ruta, std::string_view donde, bool confirmado,
                                      std::string_view dicho, std::uint32_t turno, const Reloj& reloj) {
    // The prefix keeps deletion keys apart from power actions, which share the same slot.
    const std::string clave = "borrar:" + std::string(ruta);
    auto& a = ACCION_PREGUNTADA();
    auto& b = BORRADO_PREGUNTADO();
    std::lock_guard ga(a.cerrojo);  // the documented order, never both at once the other way
    std::lock_guard gb(b.cerrojo);
    const auto ahora = reloj.monotono();
    bool permitido = false;
    if (confirmado) {
        if (a.valor && a.valor->texto == clave && en_ventana(*a.valor, ahora) && a.valor->turno < turno &&
            permitir_borrar(dicho))
            permitido = true;
        else if (b.valor && en_ventana(*b.valor, ahora) && b.valor->turno < turno && permitir_borrar(dicho) &&
                 pregunta_nombra(b.valor->texto, ruta))
            permitido = true;
    }
    // Both slots are emptied whichever of them matched, so the other cannot permit a second
    // deletion.
    if (permitido) {
        a.valor.reset();
        b.valor.reset();
        return std::nullopt;
    }
    // Overwrites a pending power question too, since the slot holds one entry; the spoken question
    // in BORRADO_PREGUNTADO is left as it was.
    a.valor = PreguntaRecordada{clave, ahora, turno};
    retener_turno(turno);
    return Salida{Salida::Instruccion{borrado_sin_confirmar(donde, ruta)}};
}

}  // namespace herramientas
}  // namespace kuvo
