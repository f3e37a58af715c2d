#pragma once
// The global shortcuts: the hook that takes the tap shortcuts and the Y/N keys of an open yes/no
// question, the watcher of the hold shortcuts (Win+Alt, Ctrl+Win, Ctrl+Shift), the one runner
// thread on which every shortcut handler runs, the handlers themselves, and the keyboard
// diagnostics of KUVO_KEYTEST.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "comun/error.hpp"
#include "comun/tiempo.hpp"
#include "plataforma/teclado.hpp"

namespace kuvo::estado {
struct AppState;
}

namespace kuvo::gancho {

using plataforma::teclado::ALT;
using plataforma::teclado::CTRL;
using plataforma::teclado::Mascara;
using plataforma::teclado::SHIFT;
using plataforma::teclado::WIN;
using Instante = std::chrono::steady_clock::time_point;

// A shortcut's action; `soltado` is false on press, true on release.
using Accion = std::shared_ptr<const std::function<void(bool soltado)>>;
Accion accion(std::function<void(bool soltado)> f);
// The guard of the confirmation keys.
using Condicion = std::shared_ptr<const std::function<bool()>>;

// ---- Keyboard state ----

struct AtajoTecla {
    std::uint32_t tecla = 0;
    Mascara modificadores = 0;  // must equal the mask held
    Accion accion;
};

struct TeclaConfirmar {
    std::uint32_t tecla = 0;
    Accion accion;
};

struct Teclado {
    std::mutex cerrojo;
    std::vector<AtajoTecla> atajos;
    std::vector<TeclaConfirmar> teclas_confirmar;
    Condicion condicion;
    std::unordered_set<std::uint32_t> tragadas;  // swallowed presses whose release is still due
    std::vector<std::pair<std::uint32_t, Accion>> al_soltar;
};

// The process-wide keyboard state, created empty on first use and never dropped.
Teclado& TECLADO();

// The keys the hook must take from the other programs for these tables: every tap shortcut, and
// each confirmation key alone and with Shift. Takes the lock.
std::vector<plataforma::teclado::Agarre> agarres(Teclado& t);

// Tells the hook thread that the tables of TECLADO changed. Call it without the lock.
void avisar_cambio();

// ---- Jobs ----

using Trabajo = std::move_only_function<void()>;

// An unbounded first-in first-out channel of jobs.
class ColaTrabajos {
public:
    // False once closed; the job is then dropped unrun.
    bool enviar(Trabajo t);
    // Blocks while empty; none once closed and drained.
    std::optional<Trabajo> recibir();
    void cerrar();

private:
    std::mutex cerrojo_;
    std::condition_variable cambio_;
    std::deque<Trabajo> trabajos_;
    bool cerrada_ = false;
};

// Puts a job on the process-wide queue; dropped when the keyboard has not started. Never blocks.
void encolar(Trabajo t);

// Body of the runner thread: runs the jobs one after another; a job that throws is abandoned and
// the next one runs. Returns once the queue is closed and drained.
void ejecutar_trabajos(std::shared_ptr<ColaTrabajos> cola);

// ---- The hook ----

// What the hook reaches outside its tables.
struct Salidas {
    std::function<void(Trabajo)> encolar;
    std::function<void()> enviar_tecla;
    std::function<Mascara()> mascara_ahora;  // for the diagnostic line
};

// Decides one event of a taken key under the table's lock; true when it is swallowed. Actions are
// only queued, never run here.
bool procesar_tecla(Teclado& t, const plataforma::teclado::Evento& e, const Salidas& s);

// The silent key through the keyboard in use.
void enviar_tecla();

// Body of the hook thread: answers true once it owns the keyboard's events (false when it has no
// keyboard), then keeps the taken keys in step with TECLADO and decides their events, forever.
void bucle_gancho(std::shared_ptr<plataforma::teclado::Teclado> teclado, std::promise<bool> listo);

// ---- Diagnostics (KUVO_KEYTEST=1) ----

bool modo_prueba_teclas();
// Hands one line to the diagnostics writer; dropped when diagnostics are off.
void registrar(std::string linea);
// "    2.047": seconds with three decimals, right-aligned in nine characters.
std::string sello(double segundos);
// "vk=54 down mods=8 take=true"
std::string linea_tecla(std::uint32_t vk, bool pulsada, Mascara mods, bool tragada);
// Opens the diagnostics file `kuvo-keyhook.log` in the folder for appending, user-only, refusing a
// link or a file that is not the user's own. The descriptor, or the reason it cannot be had.
Resultado<int> abrir_registro(const std::string& carpeta);

// ---- Shortcut texts ----

struct Combinacion {
    Mascara modificadores = 0;
    std::optional<std::uint32_t> tecla;
    bool operator==(const Combinacion&) const = default;
};

// "Win+T", "Ctrl + Shift", "Win+F13", "Win+VK41"…; none when the text is not a shortcut.
std::optional<Combinacion> leer_atajo(std::string_view texto);

// ---- Hold shortcuts ----

enum class Fase { Libre, Armado, Sostenido, Bloqueado };

struct EstadoSostenido {
    Fase fase = Fase::Libre;
    Instante desde{};  // when Armado: the instant the exact combination was first seen down
};

struct AtajoSostenido {
    std::chrono::milliseconds espera{0};
    EstadoSostenido estado;
    Accion manejador;
    bool avisa_toque = false;
    Mascara modificadores = 0;
};

struct AtajosSostenidos {
    std::mutex cerrojo;
    std::vector<AtajoSostenido> lista;
};

// Process-wide, created empty on first use.
AtajosSostenidos& ATAJOS_SOSTENIDOS();

enum class Informe { Pulsado, Soltado, Toque };

// The watcher's own state between cycles.
struct Vigia {
    std::uint64_t vueltas = 0;
    plataforma::teclado::Mascara mascara = 0;  // modifiers down at the last cycle
};

// One cycle of the watcher without its sleep: reads the keyboard, moves each hold shortcut on,
// sends the silent key after a press or tap, writes the diagnostic lines and queues one job per
// report.
void vuelta_vigia(Vigia& v, AtajosSostenidos& a, plataforma::teclado::Teclado& teclado, const Reloj& reloj,
                  const std::function<void(Trabajo)>& encolar);

// The job of one report: a tap is press, 40 ms, release, all in the one job.
Trabajo trabajo_de(Accion accion, Informe tipo);

// Body of the watcher thread: a cycle every 5 ms while a modifier is down, otherwise asleep until a
// key moves; until the program ends.
void vigilar_atajos(std::shared_ptr<plataforma::teclado::Teclado> teclado);

// ---- Handlers ----

// What the handlers and the tap shortcuts call in the rest of the program. An empty function
// does nothing (and `nota_grabando` counts as false).
struct Servicios {
    std::function<bool()> nota_grabando;             // a voice note is recording
    std::function<void()> pulsar_voz;                // push-to-talk pressed
    std::function<void(bool cancelar)> soltar_voz;   // push-to-talk released
    std::function<void()> empezar_grabacion;         // dictation starts (nothing when one runs)
    std::function<void()> terminar_grabacion;        // dictation ends (nothing when none runs)
    std::function<void()> rodear_empezar;
    std::function<void()> rodear_terminar;
    std::function<void()> alternar_isla;
    std::function<void()> escribir;                  // the typing box
    std::function<void(std::string_view panel)> abrir_panel;
};

// The application as the shortcuts see it.
struct App {
    std::shared_ptr<estado::AppState> estado;
    Servicios servicios;
    Reloj reloj = reloj_del_sistema();
    // How the dictation's release thread waits; tests replace it.
    std::function<void(std::chrono::milliseconds)> dormir;
};
using AppPtr = std::shared_ptr<const App>;

void atajo_voz(const AppPtr& app, bool soltado);
void atajo_dictado(const AppPtr& app, bool soltado);
void atajo_rodear(const AppPtr& app, bool soltado);
// Body of the dictation's release thread: 260 ms, then the recording stops unless it was locked.
void soltar_dictado(AppPtr app);

// ---- Registration ----

struct DefinicionAtajo {
    std::chrono::milliseconds espera{0};
    Accion accion;
    Combinacion combinacion;
    bool avisa_toque = false;
    // For a desktop that holds the shortcuts itself: a stable name and what its dialog shows.
    std::string id;
    std::string descripcion;
};

using Manejador = void (*)(const AppPtr&, bool);

// Appends the shortcut when the text parses; otherwise adds nothing.
void anadir_atajo(const AppPtr& app, std::vector<DefinicionAtajo>& lista, std::string_view texto,
                  std::chrono::milliseconds espera, bool avisa_toque, Manejador manejador);

// The program's shortcuts, in order: the three hold shortcuts, Win+T and the six panel keys.
std::vector<DefinicionAtajo> definiciones(const AppPtr& app);

// The shortcuts as a desktop that holds them itself is told of them.
std::vector<plataforma::teclado::AtajoDelEscritorio> del_escritorio(const std::vector<DefinicionAtajo>& defs);

// Installs the definitions: hold shortcuts held now get their release (queued with `a_la_cola`),
// keyed ones replace the tap table, the rest become the watcher's list, each blocked until one of
// its keys goes up.
void instalar(std::vector<DefinicionAtajo> defs, AtajosSostenidos& sostenidos, Teclado& teclado,
              const std::function<void(Trabajo)>& a_la_cola);

// Builds the program's shortcuts, installs them and starts the keyboard. Called once at set-up.
void registrar_atajos(AppPtr app);

// Starts the runner, the hook and the watcher on the keyboard in use (when none was set, the
// session's: the desktop's global shortcuts for `del_escritorio` where a Wayland session offers
// them, else the X11 display); true when the hook answered within 2 s. Only the first call does
// the work.
bool arrancar_hilos(const std::vector<plataforma::teclado::AtajoDelEscritorio>& del_escritorio = {});

}  // namespace kuvo::gancho
